#pragma once

namespace vl {

// Whether this process may start the embedded web engine. Chromium refuses to run as root with
// its sandbox, and ends the whole process when asked to; as root it may start only when the
// sandbox was switched off on purpose (QTWEBENGINE_DISABLE_SANDBOX, or --no-sandbox among
// QTWEBENGINE_CHROMIUM_FLAGS). The program itself never switches it off.
bool webEngineCanStart();

} // namespace vl
