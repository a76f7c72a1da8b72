#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace vl {

// Decodes strict UTF-8; none when the bytes are not valid UTF-8.
std::optional<QString> decodeUtf8(const QByteArray& bytes);

} // namespace vl
