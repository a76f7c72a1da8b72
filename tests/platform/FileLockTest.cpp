/*
 * Checks tryLockFile. A first lock returns a non-null holder and leaves the file empty, while a
 * second try on the same path returns nullptr. Releasing the holder leaves the file in place and
 * lets a new lock succeed, and a path that cannot be opened throws IoError.
 */
#include "platform/FileLock.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "support/Errors.h"
#include "support/TempDataDir.h"

namespace vl {
namespace {

TEST(FileLock, OneHolderAtATimeAndTheFileStaysEmptyAndInPlace) {
    test::TempDataDir dir;
    const QString path = dir.write(QStringLiteral("app.lock"), "left over");

    auto first = tryLockFile(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(QFile(path).size(), 0);
    EXPECT_EQ(tryLockFile(path), nullptr);

    first.reset();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_NE(tryLockFile(path), nullptr);
}

TEST(FileLock, FileThatCannotBeOpenedIsAnErrorNotContention) {
    test::TempDataDir dir;
    QDir().mkpath(dir.root() + QStringLiteral("/a folder"));
    EXPECT_THROW(tryLockFile(dir.root() + QStringLiteral("/a folder")), IoError);
    EXPECT_THROW(tryLockFile(dir.root() + QStringLiteral("/missing/app.lock")), IoError);
}

} // namespace
} // namespace vl
