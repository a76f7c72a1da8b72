// The real program, started as a user would start it, in a layout of its own: bin/vistaloom
// with bin/data/libapp.so, the stand-in library that records what it was handed.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QTemporaryDir>

// The test process's own environment, copied into each child so the program runs with everything
// the test runner had, apart from the names run() sets itself.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// How the started program ended. exited is true only when it returned normally, and code is its
// exit status then. Otherwise code stays -1, which also covers a failed fork or waitpid. error
// holds everything it wrote to standard error.
struct Outcome {
    bool exited = false;
    int code = -1;
    std::string error;
};

struct Record {
    bool written = false;
    std::string module;
    std::vector<std::string> args;
    bool terminated = false;
};

// Turns each pair of hex digits back into one byte, so "612f" becomes "a/". A trailing odd digit
// is dropped, and std::stoi throws on a pair that is not hex.
std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Reads the file whole as bytes; a file that cannot be opened yields an empty string.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A private folder tree for one run, removed with the QTemporaryDir when the layout goes. The
// program and its library sit under bin, cwd is a separate folder to start in, and the record file
// lies at the root, outside both.
class HostLayout {
public:
    // library: the file copied to bin/data/libapp.so, or empty for none.
    explicit HostLayout(const std::string& library) {
        fs::create_directories(bin() / "data");
        // cwd is kept apart from bin, so a lookup relative to the current folder cannot reach the
        // library beside the program.
        fs::create_directories(cwd());
        // The built program is copied rather than run in place, so the folder it sits in is one
        // the test controls; copy_file throws if the target already exists.
        fs::copy_file(VL_HOST_PROGRAM, program());
        // An empty name leaves bin/data without a library, the layout the load-failure test needs.
        if (!library.empty()) {
            fs::copy_file(library, libraryPath());
        }
    }

    fs::path root() const { return _dir.path().toStdString(); }
    fs::path bin() const { return root() / "bin"; }
    fs::path program() const { return bin() / "vistaloom"; }
    fs::path libraryPath() const { return bin() / "data" / "libapp.so"; }
    // The folder the program is started in.
    fs::path cwd() const { return root() / "cwd"; }
    // The record file is outside both bin and cwd, so neither a decoy nor the program's folder can
    // hold a stale one.
    fs::path recordPath() const { return root() / "record.txt"; }

    // Copies of the stand-in where a careless loader would look: the current folder, its data/
    // and LD_LIBRARY_PATH.
    void plantDecoys() const {
        // data must exist before the second copy. copy_file throws if a decoy is already there, so
        // this is called at most once per layout.
        fs::create_directories(cwd() / "data");
        fs::copy_file(VL_HOST_PROBE, cwd() / "libapp.so");
        fs::copy_file(VL_HOST_PROBE, cwd() / "data" / "libapp.so");
    }

    Outcome run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}) const {
        // Standard error goes to a file rather than a pipe, so the parent reads it after waitpid
        // and never has to drain it during the run.
        const fs::path errorPath = root() / "stderr.txt";
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            // Drops inherited entries for names the test sets itself, so each name appears once in
            // the child's environment. The name is the text before the first '='.
            if (env.count(name) == 0 && name != "VL_HOST_PROBE_RECORD" && name != "LD_LIBRARY_PATH") {
                environment.push_back(entry);
            }
        }
        environment.push_back("VL_HOST_PROBE_RECORD=" + recordPath().string());
        // LD_LIBRARY_PATH points at cwd, where plantDecoys puts a copy, so a program that searched
        // the library path would load that copy instead.
        environment.push_back("LD_LIBRARY_PATH=" + cwd().string());
        // The caller's values come last; their names were filtered out above, so none appears
        // twice.
        for (const auto& [name, value] : env) {
            environment.push_back(name + "=" + value);
        }
        // envp and argv point into environment, programText and argStore, which are locals of this
        // call and so outlive execve.
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string programText = program().string();
        std::vector<std::string> argStore = args;
        // argv[0] is the program's full path, the same path execve is given as the file to run.
        std::vector<char*> argv{programText.data()};
        for (std::string& arg : argStore) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const std::string cwdText = cwd().string();
        const std::string errorText = errorPath.string();

        // Everything the child needs is built before fork, so between fork and execve the child
        // only opens, redirects, changes folder and execs.
        const pid_t child = fork();
        if (child == 0) {
            const int fd = open(errorText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // A failed open, dup2 or chdir, or execve returning, ends the child with 127 through
            // _exit, which skips the destructors and stdio buffers it copied from the parent; the
            // test then sees exited true with code 127.
            if (fd < 0 || dup2(fd, 2) < 0 || chdir(cwdText.c_str()) != 0) {
                _exit(127);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        Outcome outcome;
        int status = 0;
        // When fork returns -1 or waitpid fails, the Outcome keeps exited false and code -1.
        if (child > 0 && waitpid(child, &status, 0) == child) {
            outcome.exited = WIFEXITED(status);
            outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
        }
        // Read after the wait, so it holds all the program wrote; it is empty if the child never
        // created the file.
        outcome.error = readAll(errorPath);
        return outcome;
    }

    // Parses key=value lines. Keys other than module, arg and terminated are ignored, and arg
    // lines are kept in file order.
    Record record() const {
        Record record;
        std::ifstream in(recordPath());
        std::string line;
        while (std::getline(in, line)) {
            record.written = true;
            // A line without '=' gives npos, and npos + 1 wraps to 0, so key and value are then
            // both the whole line.
            const size_t equals = line.find('=');
            const std::string key = line.substr(0, equals);
            const std::string value = line.substr(equals + 1);
            if (key == "module") {
                record.module = unhex(value);
            } else if (key == "arg") {
                record.args.push_back(unhex(value));
            } else if (key == "terminated") {
                record.terminated = value == "1";
            }
        }
        return record;
    }

private:
    QTemporaryDir _dir;
};

// One table row: the arguments given on the command line, and those the library must record, byte
// for byte.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> given;
    std::vector<std::string> received;
};

// Named rows in test output, not their bytes.
void PrintTo(const ArgumentCase& row, std::ostream* out) {
    *out << row.name;
}

class HostArguments : public testing::TestWithParam<ArgumentCase> {};

// A fresh layout per row, so no record file from another row can be read back.
TEST_P(HostArguments, ReachTheEntryAsUtf8OrEmptyInTheirPlace) {
    const HostLayout layout(VL_HOST_PROBE);
    const Outcome outcome = layout.run(GetParam().given);
    ASSERT_TRUE(outcome.exited) << outcome.error;
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    const Record record = layout.record();
    // Stops here when no record was written, before args is compared with the expected row.
    ASSERT_TRUE(record.written);
    // Arguments that are not valid UTF-8 must arrive as empty strings in the same positions, and
    // the others unchanged.
    EXPECT_EQ(record.args, GetParam().received);
    // The list handed to the entry must end in a null pointer right after its count.
    EXPECT_TRUE(record.terminated);
}

// The name callback makes each row's name its test name, so the names must be unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, HostArguments,
    testing::Values(
        ArgumentCase{"None", {}, {}}, ArgumentCase{"EmptyBetweenTwo", {"a", "", "b"}, {"a", "", "b"}},
        // Qt's own option names are the application's business, not the program's.
        ArgumentCase{"QuotesBackslashesAndQtOptions",
                     {"\"quoted\"", "back\\slash\\", "-platform", "offscreen", "-reverse", "--tray"},
                     {"\"quoted\"", "back\\slash\\", "-platform", "offscreen", "-reverse", "--tray"}},
        ArgumentCase{"OutsideTheBasicPlane", {"\xF0\x9F\x98\x80"}, {"\xF0\x9F\x98\x80"}},
        // U+D800 written as if it were a character: no UTF-8 text holds it.
        ArgumentCase{"LoneSurrogateAmidIntactNeighbours",
                     {"before", "x\xED\xA0\x80y", "after"},
                     {"before", "", "after"}},
        ArgumentCase{"InvalidBytes",
                     {"\xFF", "\xC0\xAF", "\xE2\x82", "\xF4\x90\x80\x80", "\x80", "ok"},
                     {"", "", "", "", "", "ok"}},
        ArgumentCase{"EdgesOfTheValidRanges",
                     {"\xC2\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                     {"\xC2\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF"}}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

class HostExitCode : public testing::TestWithParam<int> {};

TEST_P(HostExitCode, IsTheEntrysResult) {
    const HostLayout layout(VL_HOST_PROBE);
    // VL_HOST_PROBE_EXIT is set only in the child's environment, through run's env map.
    const Outcome outcome = layout.run({}, {{"VL_HOST_PROBE_EXIT", std::to_string(GetParam())}});
    ASSERT_TRUE(outcome.exited) << outcome.error;
    EXPECT_EQ(outcome.code, GetParam());
    // A run must write nothing to standard error, even when the entry returns 1.
    EXPECT_EQ(outcome.error, "");
}

INSTANTIATE_TEST_SUITE_P(Table, HostExitCode, testing::Values(0, 1));

// Copies sit in cwd and cwd/data, and LD_LIBRARY_PATH points at cwd, yet the module the record
// names must be the one under bin/data.
TEST(HostLibrary, IsTakenFromBesideTheProgramNotFromTheCurrentFolderOrSearchPath) {
    const HostLayout layout(VL_HOST_PROBE);
    layout.plantDecoys();
    const Outcome outcome = layout.run({});
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.code, 0) << outcome.error;
    EXPECT_EQ(fs::path(layout.record().module), layout.libraryPath());
}

TEST(HostLibrary, MissingBesideTheProgramFailsWithOneLineEvenWithDecoysAround) {
    // An empty name: bin/data exists but holds no libapp.so.
    const HostLayout layout("");
    layout.plantDecoys();
    const Outcome outcome = layout.run({"a"});
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.code, 1);
    const std::string expectedStart = "Failed to load " + layout.libraryPath().string() + ": ";
    // rfind with position 0 can only match at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(outcome.error.rfind(expectedStart, 0), 0u) << outcome.error;
    // The + 1 leaves room for the final newline, so at least one character of reason must follow
    // the prefix.
    EXPECT_GT(outcome.error.size(), expectedStart.size() + 1) << "no reason given";
    // The loader's reason, not the path a second time.
    EXPECT_EQ(outcome.error.find(layout.libraryPath().string(), expectedStart.size()), std::string::npos);
    // The first newline must be the last character: exactly one line, ending in a newline. For an
    // empty error, size() - 1 wraps to npos and find also returns npos, so the checks before this
    // are what rule that case out.
    EXPECT_EQ(outcome.error.find('\n'), outcome.error.size() - 1) << outcome.error;
    // The library never ran, so no record file exists.
    EXPECT_FALSE(layout.record().written);
}

TEST(HostLibrary, WithoutTheEntryFailsWithOneLineNamingIt) {
    // VL_HOST_PROBE_NOENTRY names a library that loads but lacks the entry.
    const HostLayout layout(VL_HOST_PROBE_NOENTRY);
    const Outcome outcome = layout.run({});
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.error.rfind("Failed to load " + layout.libraryPath().string() + ": ", 0), 0u)
        << outcome.error;
    // The reason must name the missing entry symbol.
    EXPECT_NE(outcome.error.find("vistaloom_app_main"), std::string::npos) << outcome.error;
    EXPECT_EQ(outcome.error.find('\n'), outcome.error.size() - 1) << outcome.error;
}

} // namespace
