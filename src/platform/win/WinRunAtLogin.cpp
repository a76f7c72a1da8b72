/*
 * Keeps a start-at-login entry for the current user as two registry values with one name: the
 * command line under the run key and a 12-byte approval flag under the approved key. Registering
 * writes both, unregistering deletes both, and the check reads both and compares the stored
 * command with the expected one. Both calls should therefore get the same runCommandLine string.
 */
#include "platform/win/WinRunAtLogin.h"

#include <cstring>

#include <windows.h>

#include "platform/win/WinErrors.h"
#include "platform/win/WinStrings.h"

namespace vl::win {

namespace {

// Owns an opened registry key and closes it when the scope ends, so a check that throws after the
// key is opened does not leave it open.
class Key {
public:
    Key() = default;
    ~Key() {
        if (handle) {
            RegCloseKey(handle);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY handle = nullptr;
};

std::string keyName(const wchar_t* path) {
    return "HKEY_CURRENT_USER\\" + toUtf8(path);
}

// Registry calls return their error code rather than setting the last error, so the status itself
// is passed on as the code.
void check(LSTATUS status, const std::string& what) {
    if (status != ERROR_SUCCESS) {
        throw SystemFailure(what, static_cast<unsigned long>(status));
    }
}

void setValue(const wchar_t* path, const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
    Key key;
    check(
        RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key.handle, nullptr),
        "Cannot open " + keyName(path));
    check(RegSetValueExW(key.handle, name.c_str(), 0, type, data, size),
          "Cannot write " + toUtf8(name) + " in " + keyName(path));
}

void deleteValue(const wchar_t* path, const std::wstring& name) {
    Key key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_SET_VALUE, &key.handle);
    // A missing key or value already means there is nothing to delete, so unregistering an entry
    // twice is not an error.
    if (opened == ERROR_FILE_NOT_FOUND) {
        return;
    }
    check(opened, "Cannot open " + keyName(path));
    const LSTATUS deleted = RegDeleteValueW(key.handle, name.c_str());
    if (deleted != ERROR_FILE_NOT_FOUND) {
        check(deleted, "Cannot delete " + toUtf8(name) + " in " + keyName(path));
    }
}

struct Value {
    bool found = false;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

Value readValue(const wchar_t* path, const std::wstring& name) {
    Value value;
    Key key;
    const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key.handle);
    if (opened == ERROR_FILE_NOT_FOUND) {
        return value;
    }
    check(opened, "Cannot open " + keyName(path));
    // The value may change between asking its size and reading it; try again when it grew.
    for (;;) {
        DWORD size = 0;
        LSTATUS status = RegQueryValueExW(key.handle, name.c_str(), nullptr, &value.type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            return value;
        }
        check(status, "Cannot read " + toUtf8(name) + " in " + keyName(path));
        value.data.assign(size, 0);
        status = RegQueryValueExW(key.handle, name.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            continue;
        }
        // The value can also vanish between the two reads; that counts as not found, just like a
        // missing key.
        if (status == ERROR_FILE_NOT_FOUND) {
            return value;
        }
        check(status, "Cannot read " + toUtf8(name) + " in " + keyName(path));
        value.data.resize(size);
        value.found = true;
        return value;
    }
}

// Only empty arguments and those containing a space or tab are quoted; the quotes keep an empty
// argument from disappearing.
bool needsQuotes(const std::string& argument) {
    return argument.empty() || argument.find_first_of(" \t") != std::string::npos;
}

} // namespace

// The executable is always quoted. For example, C:\A\b.exe with the arguments --tray and "my dir"
// gives "C:\A\b.exe" --tray "my dir".
std::string runCommandLine(const std::string& executable, const std::vector<std::string>& arguments) {
    std::string command = "\"" + executable + "\"";
    for (const std::string& argument : arguments) {
        command += ' ';
        command += needsQuotes(argument) ? "\"" + argument + "\"" : argument;
    }
    return command;
}

void registerRunEntry(const std::string& name, const std::string& command) {
    const std::wstring wideName = toWide(name);
    const std::wstring wideCommand = toWide(command);
    // The size is in bytes and counts the terminating null, so a 3-character command stores 8
    // bytes.
    setValue(runKey, wideName, REG_SZ, reinterpret_cast<const BYTE*>(wideCommand.c_str()),
             static_cast<DWORD>((wideCommand.size() + 1) * sizeof(wchar_t)));
    // Only the first byte is set, to 0x02, and the rest are zero; isRunEntryEnabled treats a first
    // byte with its low bit clear as enabled.
    const BYTE approved[12] = {0x02};
    setValue(approvedKey, wideName, REG_BINARY, approved, sizeof approved);
}

void unregisterRunEntry(const std::string& name) {
    const std::wstring wideName = toWide(name);
    deleteValue(runKey, wideName);
    deleteValue(approvedKey, wideName);
}

bool isRunEntryEnabled(const std::string& name, const std::string& command) {
    const std::wstring wideName = toWide(name);
    const Value run = readValue(runKey, wideName);
    if (!run.found || (run.type != REG_SZ && run.type != REG_EXPAND_SZ)) {
        return false;
    }
    std::wstring stored(run.data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(stored.data(), run.data.data(), stored.size() * sizeof(wchar_t));
    // Stored strings usually carry their terminator, but the registry does not insist on it.
    while (!stored.empty() && stored.back() == L'\0') {
        stored.pop_back();
    }
    if (stored != toWide(command)) {
        return false;
    }
    const Value approval = readValue(approvedKey, wideName);
    // A missing, non-binary or empty approval counts as enabled; otherwise an odd first byte, such
    // as 0x03, marks the entry disabled.
    return !approval.found || approval.type != REG_BINARY || approval.data.empty() ||
           (approval.data[0] & 1) == 0;
}

} // namespace vl::win
