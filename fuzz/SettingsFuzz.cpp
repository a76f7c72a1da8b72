// The settings file: any file loads (on defaults when it cannot be used; a file that is not
// UTF-8 then stays as it was, and text that is no TOML only gains the tables it does not name),
// the file a load leaves loads again to the same settings and needs no second repair, and what
// save writes loads back to the same settings.
#include <cstddef>
#include <cstdint>

#include <QFile>

#include <toml++/toml.h>

#include "FuzzKit.h"
#include "core/services/AppSettings.h"
#include "core/utils/AppPaths.h"
#include "core/utils/Utf8.h"

using namespace vl;

namespace {

void writeSettings(const QByteArray& bytes) {
    QFile out(AppPaths::settingsFile());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        fuzz::fail("cannot write the settings file");
    }
}

bool parses(const QString& text) {
    try {
        (void)toml::parse(text.toStdString());
        return true;
    } catch (const toml::parse_error&) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    writeSettings(input);
    const AppSettings loaded = fuzz::run(AppSettings::load());
    const QByteArray after = fuzz::readFile(AppPaths::settingsFile());
    const auto text = decodeUtf8(input);
    if (!text && after != input) {
        fuzz::fail("a file that is not UTF-8 was changed");
    }
    if (after != input && !after.startsWith(input)) {
        fuzz::fail("the repair changed what the file held");
    }
    if (text && !parses(*text) && (!after.contains("[maps]") || !after.contains("[updates]"))) {
        fuzz::fail("text that is no TOML was left without a table");
    }
    // What the first start reads is what the file it leaves says, repaired or not.
    const auto afterText = decodeUtf8(after);
    if (afterText && !parses(*afterText) && !(loaded == AppSettings())) {
        fuzz::fail("a file that is no TOML did not give the defaults");
    }
    if (!(fuzz::run(AppSettings::load()) == loaded)) {
        fuzz::fail("the file the first load left loads to other settings");
    }
    if (fuzz::readFile(AppPaths::settingsFile()) != after) {
        fuzz::fail("the file the first load left was repaired again");
    }
    // The update URL is trimmed before its trailing slashes go, so " x /" is kept as "x " and
    // "/" as ""; reading that back normalises it once more.
    AppSettings expected = loaded;
    expected.updatesBaseUrl = AppSettings::_normalizedUpdatesUrl(loaded.updatesBaseUrl);
    writeSettings(loaded.toToml());
    if (!(fuzz::run(AppSettings::load()) == expected)) {
        fuzz::fail("what save writes loads to other settings");
    }
    return 0;
}
