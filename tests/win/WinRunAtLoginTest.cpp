/*
 * Checks the run-at-login entry. registerRunEntry writes the quoted command as a REG_SZ under
 * runKey and a twelve-byte REG_BINARY approval under approvedKey, and unregisterRunEntry removes
 * both. isRunEntryEnabled holds only when the run value is exactly the expected string and the
 * approval is not switched off. readRaw and writeRaw reach the registry directly, both to plant
 * values and to inspect them. The fixture removes the entry before and after every test.
 */
#include "platform/win/WinRunAtLogin.h"

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/win/WinStrings.h"

namespace vl::win {
namespace {

// readRaw and writeRaw hard-code the value name, so this must stay the same text.
const std::string name = "Vistaloom";
// The space in the path is what makes quoting necessary.
const std::string installed = "C:\\Program Files\\Vistaloom\\vistaloom.exe";

struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Reads a value straight from Wine's registry, bypassing the code under test.
std::optional<RawValue> readRaw(const wchar_t* key) {
    DWORD type = 0;
    DWORD size = 0;
    // The first call passes no buffer and only learns the size. The second call fills the resized
    // buffer.
    if (RegGetValueW(HKEY_CURRENT_USER, key, L"Vistaloom", RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RawValue value;
    value.data.resize(size);
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, L"Vistaloom", RRF_RT_ANY | RRF_NOEXPAND, &type,
                           value.data.data(), &size),
              ERROR_SUCCESS);
    // Trims the buffer to the size the second call actually returned.
    value.data.resize(size);
    value.type = type;
    return value;
}

void writeRaw(const wchar_t* key, DWORD type, const std::vector<BYTE>& data) {
    HKEY handle = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(handle, L"Vistaloom", 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

std::vector<BYTE> wideBytes(const std::wstring& text) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    // Includes the terminating NUL, so registerRunEntry must store it for the byte comparison to
    // match.
    return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

std::vector<BYTE> approval(BYTE first) {
    // Twelve bytes, all zero except the first, which the cases vary.
    std::vector<BYTE> data(12, 0);
    data[0] = first;
    return data;
}

// Every test starts and ends on a profile without the entry.
class WinRunAtLogin : public ::testing::Test {
protected:
    void SetUp() override { unregisterRunEntry(name); }
    void TearDown() override { unregisterRunEntry(name); }
    const std::string command = runCommandLine(installed, {"--tray"});
};

TEST_F(WinRunAtLogin, CommandQuotesThePath) {
    EXPECT_EQ(command, "\"C:\\Program Files\\Vistaloom\\vistaloom.exe\" --tray");
    // Only the argument containing a space is quoted.
    EXPECT_EQ(runCommandLine("C:\\V\\v.exe", {"a b", "c"}), "\"C:\\V\\v.exe\" \"a b\" c");
}

TEST_F(WinRunAtLogin, EnablingOnACleanProfileWritesBothValues) {
    EXPECT_FALSE(isRunEntryEnabled(name, command));

    registerRunEntry(name, command);

    const auto run = readRaw(runKey);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(run->data, wideBytes(toWide(command)));
    const auto approved = readRaw(approvedKey);
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(approved->data, approval(0x02));
    EXPECT_TRUE(isRunEntryEnabled(name, command));
}

TEST_F(WinRunAtLogin, UserSwitchingTheEntryOffDisablesItUntilEnabledAgain) {
    registerRunEntry(name, command);
    // Writing 0x03 in the first byte switches the entry off the way the test treats a user turning
    // it off.
    writeRaw(approvedKey, REG_BINARY, approval(0x03));

    EXPECT_FALSE(isRunEntryEnabled(name, command));

    // Registering again must rewrite the approval back to 0x02, not keep the switched-off value.
    registerRunEntry(name, command);
    EXPECT_EQ(readRaw(approvedKey)->data, approval(0x02));
    EXPECT_TRUE(isRunEntryEnabled(name, command));
}

TEST_F(WinRunAtLogin, ApprovalValueRule) {
    struct Case {
        const char* name;
        std::optional<std::pair<DWORD, std::vector<BYTE>>> value;
        bool enabled;
    };
    // Only a non-empty REG_BINARY value whose first byte has bit 0 set disables the entry. A
    // missing value, an empty value, another type, or bit 0 clear (0x06) all leave it enabled. The
    // one-byte case shows the length need not be twelve.
    const std::vector<Case> cases = {
        {"missing", std::nullopt, true},
        {"zero bytes", std::pair<DWORD, std::vector<BYTE>>{REG_BINARY, {}}, true},
        {"not binary", std::pair<DWORD, std::vector<BYTE>>{REG_DWORD, {3, 0, 0, 0}}, true},
        {"approved", std::pair<DWORD, std::vector<BYTE>>{REG_BINARY, approval(0x02)}, true},
        {"bit 0 clear", std::pair<DWORD, std::vector<BYTE>>{REG_BINARY, approval(0x06)}, true},
        {"switched off", std::pair<DWORD, std::vector<BYTE>>{REG_BINARY, approval(0x03)}, false},
        {"one byte, bit 0 set", std::pair<DWORD, std::vector<BYTE>>{REG_BINARY, {0x01}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a clean profile with a correct run value, so only the approval
        // value varies.
        unregisterRunEntry(name);
        writeRaw(runKey, REG_SZ, wideBytes(toWide(command)));
        if (c.value) {
            writeRaw(approvedKey, c.value->first, c.value->second);
        }
        EXPECT_EQ(isRunEntryEnabled(name, command), c.enabled);
    }
}

TEST_F(WinRunAtLogin, RunValueMustBeOurQuotedCommand) {
    struct Case {
        const char* name;
        DWORD type;
        std::wstring data;
    };
    // The comparison is exact: a different path, a missing quote, different letter case, or a
    // non-string type each fail.
    const std::vector<Case> cases = {
        {"moved program", REG_SZ, L"\"D:\\Elsewhere\\vistaloom.exe\" --tray"},
        {"unquoted path", REG_SZ, L"C:\\Program Files\\Vistaloom\\vistaloom.exe --tray"},
        {"other letter case", REG_SZ, L"\"c:\\program files\\vistaloom\\vistaloom.exe\" --tray"},
        {"not a string", REG_BINARY, L"\"C:\\Program Files\\Vistaloom\\vistaloom.exe\" --tray"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(runKey, c.type, wideBytes(c.data));
        EXPECT_FALSE(isRunEntryEnabled(name, command));
    }
}

TEST_F(WinRunAtLogin, DisablingRemovesBothValuesAndSucceedsWithoutThem) {
    registerRunEntry(name, command);

    unregisterRunEntry(name);

    EXPECT_FALSE(readRaw(runKey));
    EXPECT_FALSE(readRaw(approvedKey));
    // Removing an entry that is already gone must not throw.
    EXPECT_NO_THROW(unregisterRunEntry(name));
    EXPECT_FALSE(isRunEntryEnabled(name, command));
}

} // namespace
} // namespace vl::win
