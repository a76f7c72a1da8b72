#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace vl {

// Reads the assets that ship with the program, from data/app_assets/ beside the executable
// (the same place in the build tree and in an installation).
class PackagedAssets {
public:
    // The folder's name, shared with the host program's layout.
    static constexpr const char* folderName = "app_assets";

    // The asset's bytes, or none when it is missing or cannot be read.
    static std::optional<QByteArray> read(const QString& name);
    // The asset's path on disk (it may not exist).
    static QString path(const QString& name);

    static QString root();
    // Tests point the reader at a folder of their own; an empty path restores the default.
    static void setRoot(const QString& folder);
};

} // namespace vl
