#pragma once

namespace vl {

// The built-in workflow template: pretty-printed JSON in the server's API format, used when no
// template file is found.
const char* defaultWorkflowText();

} // namespace vl
