#include "platform/win/WinRegularFile.h"

#include <algorithm>
#include <exception>

#include <windows.h>

#include "platform/win/WinHandle.h"
#include "platform/win/WinStrings.h"

namespace vl::win {

namespace {

// The handle of a regular file at the path, and its size; invalid otherwise. Opening the
// reparse point itself means a link is seen as one instead of being followed; without backup
// semantics a folder does not open at all.
HANDLE openRegular(const std::string& path, DWORD access, std::uint64_t& size) {
    std::wstring wide;
    try {
        wide = toWide(path);
    } catch (const std::exception&) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD refused = FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & refused) != 0) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return handle;
}

} // namespace

std::optional<std::string> readRegularFile(const std::string& path, std::uint64_t maxBytes) {
    std::uint64_t size = 0;
    const Handle file(openRegular(path, GENERIC_READ, size));
    if (!file.valid() || size > maxBytes) {
        return std::nullopt;
    }
    // Room for one byte more than the size said, so a file that grew meanwhile is turned away.
    std::string bytes(std::size_t(size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const DWORD want = DWORD(std::min<std::size_t>(bytes.size() - filled, 1 << 20));
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + filled, want, &got, nullptr)) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    if (filled > size) {
        return std::nullopt;
    }
    bytes.resize(filled);
    return bytes;
}

bool touchRegularFile(const std::string& path, std::int64_t msecsSinceEpoch) {
    std::uint64_t size = 0;
    const Handle file(openRegular(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, size));
    if (!file.valid()) {
        return false;
    }
    // FILETIME counts 100-nanosecond steps since 1601.
    constexpr std::int64_t epochSteps = 116444736000000000LL;
    const std::int64_t steps = epochSteps + msecsSinceEpoch * 10000;
    if (steps < 0) {
        return false;
    }
    FILETIME written{};
    written.dwLowDateTime = DWORD(std::uint64_t(steps) & 0xFFFFFFFFu);
    written.dwHighDateTime = DWORD(std::uint64_t(steps) >> 32);
    return SetFileTime(file.get(), nullptr, nullptr, &written) != 0;
}

} // namespace vl::win
