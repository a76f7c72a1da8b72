// The real vistaloom.exe under Wine, started with raw command lines, in layouts of its own:
// <folder>\vistaloom.exe with <folder>\data\app.dll, the stand-in library (tests/host/probe)
// that records what the program handed it and what it found inside the process.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>

#include <gtest/gtest.h>

namespace {

std::wstring laneFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L'\\'));
}

std::wstring widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    // UTF-8 never needs more UTF-16 units than it has bytes, so utf8.size() units always suffice;
    // the result is then shrunk to what was written.
    std::wstring wide(utf8.size(), L'\0');
    const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                          static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(units));
    return wide;
}

// Reads two hex digits per byte, so "61" gives "a"; a trailing odd digit is dropped, and a non-hex
// pair makes std::stoi throw.
std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string readAll(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// code keeps 0xFFFFFFFF when the process could not be started; error holds everything the program
// wrote to its standard output and error.
struct Outcome {
    DWORD code = 0xFFFFFFFF;
    std::string error;
};

// written is set by any line in the record file, so an absent or empty file is how a test tells
// that the library's entry never ran.
struct Record {
    bool written = false;
    std::wstring module;
    std::vector<std::string> args;
    std::string com;
    std::string icon;
};

enum class Library { Probe, WithoutEntry, None };

class HostLayout {
public:
    // Each layout lives under the temp folder as <folderName>-<process id>, holding the program,
    // data\app.dll (unless Library::None) and an empty cwd folder to start in.
    explicit HostLayout(Library library, const std::wstring& folderName = L"vistaloom-host") {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        // Wine hands out process ids again, so a folder of an earlier test may have the same
        // name: it is cleared first, and removed again at the end.
        _root = std::wstring(temp) + folderName + L"-" + std::to_wstring(GetCurrentProcessId());
        std::error_code ignored;
        std::filesystem::remove_all(_root, ignored);
        CreateDirectoryW(_root.c_str(), nullptr);
        CreateDirectoryW((_root + L"\\data").c_str(), nullptr);
        CreateDirectoryW(cwd().c_str(), nullptr);
        EXPECT_TRUE(CopyFileW((laneFolder() + L"\\vistaloom.exe").c_str(), program().c_str(), FALSE));
        if (library != Library::None) {
            const wchar_t* name =
                library == Library::Probe ? L"\\host_probe.dll" : L"\\host_probe_noentry.dll";
            EXPECT_TRUE(CopyFileW((laneFolder() + name).c_str(), libraryPath().c_str(), FALSE));
        }
    }

    ~HostLayout() {
        std::error_code ignored;
        std::filesystem::remove_all(_root, ignored);
    }
    HostLayout(const HostLayout&) = delete;
    HostLayout& operator=(const HostLayout&) = delete;

    std::wstring program() const { return _root + L"\\vistaloom.exe"; }
    std::wstring libraryPath() const { return _root + L"\\data\\app.dll"; }
    // The folder the program is started in.
    std::wstring cwd() const { return _root + L"\\cwd"; }
    std::wstring recordPath() const { return _root + L"\\record.txt"; }

    // Copies of the stand-in where a careless loader would look: the current folder, its "data"
    // folder and a folder on PATH.
    void plantDecoys() const {
        const std::wstring probe = laneFolder() + L"\\host_probe.dll";
        CreateDirectoryW((cwd() + L"\\data").c_str(), nullptr);
        EXPECT_TRUE(CopyFileW(probe.c_str(), (cwd() + L"\\app.dll").c_str(), FALSE));
        EXPECT_TRUE(CopyFileW(probe.c_str(), (cwd() + L"\\data\\app.dll").c_str(), FALSE));
        // 32768 units hold the longest value an environment variable can have; the current folder
        // is put first on PATH, and the change stays for the rest of this process.
        std::vector<wchar_t> path(32768, L'\0');
        GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
        SetEnvironmentVariableW(L"PATH", (cwd() + L";" + path.data()).c_str());
    }

    // commandLine: the whole raw command line, as CreateProcessW takes it.
    Outcome runRaw(const std::wstring& commandLine, const char* exitCode = nullptr) const {
        // Both variables are set in this process and reach the child because CreateProcessW is
        // given no environment of its own; a null exitCode removes VL_HOST_PROBE_EXIT so no
        // earlier run's value leaks in.
        SetEnvironmentVariableW(L"VL_HOST_PROBE_RECORD", recordPath().c_str());
        SetEnvironmentVariableW(L"VL_HOST_PROBE_EXIT",
                                exitCode != nullptr ? widen(exitCode).c_str() : nullptr);
        const std::wstring errorPath = _root + L"\\stderr.txt";
        // The handle is inheritable and bInheritHandles is TRUE, so the child writes its output
        // and error into the same file.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE error = CreateFileW(errorPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(error, INVALID_HANDLE_VALUE);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = error;
        startup.hStdError = error;
        PROCESS_INFORMATION process{};
        // CreateProcessW may write into the command line it is given, so it gets a copy.
        std::wstring mutableLine = commandLine;
        Outcome outcome;
        if (CreateProcessW(program().c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           cwd().c_str(), &startup, &process)) {
            WaitForSingleObject(process.hProcess, INFINITE);
            GetExitCodeProcess(process.hProcess, &outcome.code);
            CloseHandle(process.hThread);
            CloseHandle(process.hProcess);
        } else {
            ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        }
        // The file is read only after this process's handle is closed and the child has ended.
        CloseHandle(error);
        outcome.error = readAll(errorPath);
        return outcome;
    }

    // The program quoted, then the given tail as it stands.
    Outcome run(const std::wstring& tail, const char* exitCode = nullptr) const {
        // The quotes keep the program's path one argument even in a folder with spaces; each tail
        // starts with its own leading space.
        return runRaw(L"\"" + program() + L"\"" + tail, exitCode);
    }

    Record record() const {
        Record record;
        std::istringstream in(readAll(recordPath()));
        std::string line;
        while (std::getline(in, line)) {
            record.written = true;
            // Lines look like key=value, with module and arg hex-encoded UTF-8; a line without '='
            // gets npos, so key and value both become the whole line and it is ignored.
            const size_t equals = line.find('=');
            const std::string key = line.substr(0, equals);
            const std::string value = line.substr(equals + 1);
            if (key == "module") {
                record.module = widen(unhex(value));
            } else if (key == "arg") {
                record.args.push_back(unhex(value));
            } else if (key == "com") {
                record.com = value;
            } else if (key == "icon") {
                record.icon = value;
            }
        }
        return record;
    }

private:
    std::wstring _root;
};

// The program's one line about a library it could not use: the library's path, then the
// system's reason.
void expectFailureLine(const Outcome& outcome, const HostLayout& layout) {
    EXPECT_EQ(outcome.code, 1u);
    const std::string expectedStart = "Failed to load ";
    ASSERT_EQ(outcome.error.rfind(expectedStart, 0), 0u) << outcome.error;
    const size_t reason = outcome.error.find(": ");
    ASSERT_NE(reason, std::string::npos) << outcome.error;
    EXPECT_EQ(
        _wcsicmp(widen(outcome.error.substr(expectedStart.size(), reason - expectedStart.size())).c_str(),
                 layout.libraryPath().c_str()),
        0)
        << outcome.error;
    std::string rest = outcome.error.substr(reason + 2);
    EXPECT_GT(rest.size(), 2u) << "no reason given";
    // The first newline must be the last character, so the message is exactly one line.
    EXPECT_EQ(rest.find('\n'), rest.size() - 1) << "not one line: " << outcome.error;
}

struct CommandLineCase {
    const char* name;
    std::wstring tail;
    std::vector<std::string> received;
};

// Lets gtest show a row by its name instead of its bytes.
void PrintTo(const CommandLineCase& row, std::ostream* out) {
    *out << row.name;
}

class HostCommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(HostCommandLine, ReachesTheEntryAsUtf8ArgumentsWithoutTheProgram) {
    const HostLayout layout(Library::Probe);
    const Outcome outcome = layout.run(GetParam().tail);
    EXPECT_EQ(outcome.code, 0u) << outcome.error;
    const Record record = layout.record();
    ASSERT_TRUE(record.written) << outcome.error;
    EXPECT_EQ(record.args, GetParam().received);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostCommandLine,
    testing::Values(
        CommandLineCase{"None", L"", {}}, CommandLineCase{"EmptyBetweenTwo", L" a \"\" b", {"a", "", "b"}},
        // Windows' own rules: backslashes count only before a quote.
        CommandLineCase{"QuotesAndBackslashes",
                        LR"( "a\"b" c\\d "e f\\" \\\"g)",
                        {R"(a"b)", R"(c\\d)", R"(e f\)", R"(\"g)"}},
        CommandLineCase{
            "QtOptionNames", L" -platform offscreen -reverse", {"-platform", "offscreen", "-reverse"}},
        CommandLineCase{"OutsideTheBasicPlane", L" \xD83D\xDE00", {"\xF0\x9F\x98\x80"}},
        CommandLineCase{
            "LoneSurrogatesAmidIntactNeighbours", L" left \xD800 x\xDC00y right", {"left", "", "", "right"}}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

TEST(HostProgram, RunsFromAFolderWithSpacesInItsPath) {
    const HostLayout layout(Library::Probe, L"vistaloom host with spaces");
    const Outcome outcome = layout.run(L" one \"two three\"");
    EXPECT_EQ(outcome.code, 0u) << outcome.error;
    const Record record = layout.record();
    EXPECT_EQ(record.args, (std::vector<std::string>{"one", "two three"}));
    EXPECT_EQ(_wcsicmp(record.module.c_str(), layout.libraryPath().c_str()), 0);
}

TEST(HostProgram, PassesTheEntrysResultBack) {
    const HostLayout layout(Library::Probe);
    for (const char* code : {"0", "1"}) {
        const Outcome outcome = layout.run(L"", code);
        EXPECT_EQ(outcome.code, static_cast<DWORD>(std::stoul(code)));
        EXPECT_EQ(outcome.error, "");
    }
}

TEST(HostProgram, EntersTheLibraryInASingleThreadedApartmentWithItsIconAtHand) {
    const HostLayout layout(Library::Probe);
    layout.run(L"");
    const Record record = layout.record();
    ASSERT_TRUE(record.written);
    // The multithreaded apartment is refused on a thread that is in a single-threaded one.
    EXPECT_EQ(record.com, "80010106");
    EXPECT_EQ(record.icon, "1");
}

TEST(HostProgram, TakesTheLibraryBesideItselfNotFromTheCurrentFolderOrPath) {
    const HostLayout layout(Library::Probe);
    layout.plantDecoys();
    const Outcome outcome = layout.run(L"");
    EXPECT_EQ(outcome.code, 0u) << outcome.error;
    // With decoys in the current folder, its data folder and PATH, the recorded module must still
    // be the copy beside the program, compared case-insensitively.
    EXPECT_EQ(_wcsicmp(layout.record().module.c_str(), layout.libraryPath().c_str()), 0);
}

TEST(HostProgram, WithoutItsLibrarySaysSoAndEndsWith1EvenWithDecoysAround) {
    const HostLayout layout(Library::None);
    layout.plantDecoys();
    const Outcome outcome = layout.run(L" a");
    expectFailureLine(outcome, layout);
    EXPECT_FALSE(layout.record().written);
}

TEST(HostProgram, WithoutTheEntrySaysSoAndEndsWith1) {
    const HostLayout layout(Library::WithoutEntry);
    // The library loads but lacks the entry, and the message must still name its path.
    expectFailureLine(layout.run(L""), layout);
}

} // namespace
