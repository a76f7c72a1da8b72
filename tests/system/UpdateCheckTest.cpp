/*
 * Tests UpdateService, first its pure helpers and then its asynchronous check. The helpers parse
 * version strings, read versions from artifact file names, match names to a platform key, pull
 * artifact links out of HTML and parse the updates.json manifest. The check runs against a
 * FakeUpdateSite served locally, with timeouts driven by a FakeClock rather than real time. It
 * fetches the manifest first and requests the release page only when the manifest leaves the
 * answer open for the platform key. Table rows carry a description that is streamed into each
 * failure message.
 */
#include <optional>

#include <gtest/gtest.h>

#include "support/DeepJson.h"

#include "FakeUpdateSite.h"
#include "support/Errors.h"
#include "support/FakeClock.h"
#include "support/TestWait.h"
#include "system/UpdateService.h"

// Readable failure messages; internal linkage, since other tests of this executable may print
// QString their own way.
static void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace vl {

// gtest finds this overload for vl::UpdateCheck by argument-dependent lookup. Absent optional
// fields print as "-".
void PrintTo(const UpdateCheck& c, std::ostream* os) {
    *os << "{latestVersion=" << c.latestVersion.value_or("-").toStdString()
        << ", artifact=" << c.artifact.value_or("-").toStdString()
        << ", source=" << toString(c.source).toStdString()
        << ", error=" << c.error.value_or("-").toStdString() << "}";
}

namespace {

using namespace std::chrono_literals;
using test::ScriptedResponse;
using V = ParsedVersion;

// Serves as an empty optional of any type in the tables below, including "answer 404" in SiteCase.
constexpr auto none = std::nullopt;

TEST(UpdateVersions, ParseVersion) {
    struct Row {
        const char* text;
        std::optional<ParsedVersion> expected;
    };
    // Surrounding spaces are trimmed. Missing parts count as 0, and anything after the third
    // numeric part is ignored, whether a build "+45", a prerelease "-beta.2" or a fourth part.
    // Leading zeros are accepted, and parts up to INT64_MAX fit. A non-digit first character, an
    // empty string or non-ASCII digits give nullopt.
    const Row rows[] = {
        {"0.1.7", V{0, 1, 7}},
        {"1.0", V{1, 0, 0}},
        {"2", V{2, 0, 0}},
        {" 0.1.7+45 ", V{0, 1, 7}},
        {"0.1.7-beta.2", V{0, 1, 7}},
        {"1.2.3.4", V{1, 2, 3}},
        {"007.08.09", V{7, 8, 9}},
        {"9223372036854775807.0.0", V{INT64_MAX, 0, 0}},
        {"v1.0", none},
        {"", none},
        {"+1.0", none},
        {".1.0", none},
        {"\u0661.\u0662.\u0663", none}, // digits, but not ASCII ones
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UpdateService::parseVersion(QString::fromUtf8(row.text)), row.expected) << row.text;
    }

    // A part beyond int64 does not give nullopt; it throws FormatError. The printed text is
    // checked exactly because the update check reports the same text as its error.
    try {
        UpdateService::parseVersion("0.99999999999999999999.1");
        FAIL() << "no failure";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.printed(), "FormatException: Version part out of range: 99999999999999999999");
    }
}

TEST(UpdateVersions, IsNewer) {
    struct Row {
        const char* first;
        const char* second;
        bool newer;
    };
    // Only the three numeric parts are compared, and numerically: 0.1.10 is newer than 0.1.9,
    // "1.0" equals "1.0.0", and build or prerelease suffixes never make a version newer. If either
    // side is unparsable the result is false rather than an exception.
    const Row rows[] = {
        {"0.2.0", "0.1.7", true},      {"0.1.8", "0.1.7", true},  {"1.0", "0.9.99", true},
        {"0.1.10", "0.1.9", true},     {"0.1.7", "0.1.7", false}, {"0.1.7+99", "0.1.7", false},
        {"0.1.7-rc1", "0.1.7", false}, {"0.1.6", "0.1.7", false}, {"1.0", "1.0.0", false},
        {"v9.0.0", "0.1.7", false},    {"0.2.0", "junk", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UpdateService::isNewer(row.first, row.second), row.newer)
            << row.first << " vs " << row.second;
    }
}

TEST(UpdateVersions, VersionFromFilename) {
    struct Row {
        const char* name;
        std::optional<QString> key;
        std::optional<QString> expected;
    };
    // Without a key, the naming of any platform is accepted: exe, deb, dmg and apk rows all yield
    // versions. With a key, the name must also match that platform. A two-part version in a name
    // yields nothing, unlike parseVersion, and an unknown key yields nothing.
    const Row rows[] = {
        {"vistaloom-0.2.0-x64.exe", none, "0.2.0"},
        {"downloads/vistaloom_0.3.0_amd64.deb", none, "0.3.0"},
        {"  C:\\dl\\VISTALOOM-1.2.3-X64.EXE  ", "windows", "1.2.3"},
        {"vistaloom-1.0.0-universal.dmg", none, "1.0.0"},
        {"vistaloom-2.0.0.apk", none, "2.0.0"},
        {"vistaloomx64.exe", "windows", none},        // a name without a version
        {"Vistaloom_0.3.0_amd64.deb", "linux", none}, // the Linux package's name is exact
        {"vistaloom-0.2.0-x64.exe", "linux", none},
        {"vistaloom_0.2.0_amd64.deb", "windows", none},
        {"vistaloom-0.2-x64.exe", none, none},
        {"notes.txt", none, none},
        {"vistaloom-0.2.0-x64.exe", "plan9", none},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UpdateService::versionFromFilename(row.name, row.key), row.expected) << row.name;
    }
}

TEST(UpdateArtifacts, MatchesPlatformForEachKey) {
    struct Row {
        const char* key;
        const char* name;
        bool matches;
    };
    // The windows match ignores surrounding spaces, directories, URL prefixes and letter case. The
    // name must still begin with the product word and end exactly in the x64 installer suffix,
    // while the version is optional. The linux match is case-sensitive, and an unknown key matches
    // nothing.
    const Row rows[] = {
        {"windows", "vistaloom-0.2.0-x64.exe", true},
        {"windows", "vistaloomx64.exe", true},
        {"windows", " https://site.example/dl/vistaloom-0.2.0-X64.EXE ", true},
        {"windows", "VistaLoom-0.2.0-x64.exe", true},
        {"windows", "vistaloom-0.2.0-x64.exe.sig", false},
        {"windows", "old-vistaloom-0.2.0-x64.exe", false},
        {"windows", "vistaloom-0.2.0-x86.exe", false},
        {"windows", "vistaloom_0.2.0_amd64.deb", false},
        {"linux", "vistaloom_0.2.0_amd64.deb", true},
        {"linux", "pool/vistaloom_amd64.deb", true},
        {"linux", "VISTALOOM_0.2.0_AMD64.DEB", false},
        {"linux", "vistaloom-0.2.0-x64.exe", false},
        {"plan9", "vistaloom-0.2.0-x64.exe", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UpdateService::matchesPlatform(row.name, row.key), row.matches)
            << row.key << " " << row.name;
    }
    // The one-argument form uses the compiled-in updatePlatformKey, so the expectation is computed
    // from it and holds on every build platform.
    EXPECT_EQ(UpdateService::matchesPlatform("vistaloom-0.2.0-x64.exe"),
              QString::fromUtf8(updatePlatformKey) == "windows");
}

TEST(UpdateArtifacts, NewestArtifact) {
    struct Row {
        const char* what;
        const char* key;
        QStringList names;
        std::optional<UpdateArtifact> expected;
    };
    // Only names that match the key and carry a parsable version compete. The highest version wins
    // numerically, so 0.2.0 beats 0.1.10, and a tie keeps the earlier name. The result holds the
    // trimmed base name without its directory, or nullopt when nothing qualifies.
    const Row rows[] = {
        {"highest version wins",
         "windows",
         {"vistaloom-0.1.9-x64.exe", "vistaloom-0.2.0-x64.exe", "vistaloom-0.1.10-x64.exe"},
         UpdateArtifact{"vistaloom-0.2.0-x64.exe", "0.2.0"}},
        {"the earlier of two equal versions wins",
         "windows",
         {"vistaloom-0.2.0-X64.EXE", "vistaloom-0.2.0-x64.exe"},
         UpdateArtifact{"vistaloom-0.2.0-X64.EXE", "0.2.0"}},
        {"trimmed base name",
         "windows",
         {" dl/vistaloom-0.3.0-x64.exe "},
         UpdateArtifact{"vistaloom-0.3.0-x64.exe", "0.3.0"}},
        {"no version", "windows", {"vistaloomx64.exe"}, none},
        {"other platforms only", "windows", {"vistaloom_0.9.0_amd64.deb", "vistaloom-0.9.0.apk"}, none},
        {"linux key",
         "linux",
         {"vistaloom-0.9.0-x64.exe", "vistaloom_0.2.0_amd64.deb"},
         UpdateArtifact{"vistaloom_0.2.0_amd64.deb", "0.2.0"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UpdateService::newestArtifact(row.names, row.key), row.expected) << row.what;
    }
}

TEST(UpdateArtifacts, LinksFromHtml) {
    const QString page = QStringLiteral(R"(<html><body>
        <a href="vistaloom-0.1.9-x64.exe">0.1.9</a>
        <A HREF = 'files/vistaloom-0.2.0-x64.exe?dl=1&x=/y'>0.2.0</A>
        <a href="/dl/vistaloom-0.2.0-x64.exe#sha256">0.2.0 again</a>
        <a href="VistaLoom-0.3.0-x64.exe">wrong case of the product word</a>
        <a href="vistaloom-0.2.1-X64.EXE'>mixed quotes</a>
        <a href='a\b\vistaloom_0.2.0_amd64.deb/'>backslashes, trailing separator</a>
        <a href="readme.html">readme</a> <a href="vistaloom<b>.exe">broken</a>
        <link href=""><a href="?only=query">
        <a href="https://mirror.example/vistaloom-0.1.9-x64.exe">mirror of the first</a>
    </body></html>)");
    // The href attribute is read in any letter case, with either quote kind, even mismatched ones,
    // and with spaces around "=". Query and fragment are cut, and directories, URL prefixes and
    // trailing separators are removed, with backslashes counting as separators. Repeats are
    // dropped while first-seen order is kept, so the mirror of 0.1.9 disappears. Links for any
    // platform stay; names that match none are dropped.
    EXPECT_EQ(UpdateService::artifactLinksFromHtml(page),
              QStringList({"vistaloom-0.1.9-x64.exe", "vistaloom-0.2.0-x64.exe", "vistaloom-0.2.1-X64.EXE",
                           "vistaloom_0.2.0_amd64.deb"}));
    EXPECT_TRUE(UpdateService::artifactLinksFromHtml("no links at all").isEmpty());
}

TEST(UpdateManifests, ParseManifest) {
    // Builds an expected manifest. Artifacts go in through insertOrAssign, so a repeated key would
    // keep its last value.
    const auto manifest = [](QString latest, std::initializer_list<std::pair<QString, QString>> artifacts) {
        UpdateManifest m;
        m.latest = std::move(latest);
        for (const auto& [k, v] : artifacts) {
            m.artifacts.insertOrAssign(k, v);
        }
        return std::optional<UpdateManifest>(m);
    };
    struct Row {
        const char* what;
        const char* json;
        std::optional<UpdateManifest> expected;
    };
    // Artifact values are trimmed, and non-string or blank values are dropped. Unknown fields such
    // as "notes" are ignored, and a numeric latest is kept as its text. When latest is missing,
    // null or unparsable, the highest artifact name version stands in: 0.4.0, 0.5.0 and 0.4.9 give
    // 0.5.0. Without a usable version anywhere, or when the root is not an object or the JSON is
    // malformed, the result is nullopt.
    const Row rows[] = {
        {"full",
         R"({"latest":"0.2.0","artifacts":{"windows":" dl/vistaloom-0.2.0-x64.exe ","linux":"vistaloom_0.2.0_amd64.deb"},"notes":1})",
         manifest("0.2.0",
                  {{"windows", "dl/vistaloom-0.2.0-x64.exe"}, {"linux", "vistaloom_0.2.0_amd64.deb"}})},
        {"number as latest", R"({"latest":1.0})", manifest("1.0", {})},
        {"unusable artifact values dropped",
         R"({"latest":" 0.3.0 ","artifacts":{"windows":7,"linux":"   ","macos":"vistaloom-0.3.0.dmg"}})",
         manifest("0.3.0", {{"macos", "vistaloom-0.3.0.dmg"}})},
        {"latest from the only artifact", R"({"artifacts":{"linux":"vistaloom_0.3.0_amd64.deb"}})",
         manifest("0.3.0", {{"linux", "vistaloom_0.3.0_amd64.deb"}})},
        {"latest from the highest artifact",
         R"({"latest":null,"artifacts":{"a":"vistaloom-0.4.0-x64.exe","b":"vistaloom_0.5.0_amd64.deb","c":"vistaloom-0.4.9.apk"}})",
         manifest("0.5.0", {{"a", "vistaloom-0.4.0-x64.exe"},
                            {"b", "vistaloom_0.5.0_amd64.deb"},
                            {"c", "vistaloom-0.4.9.apk"}})},
        {"artifacts not an object", R"({"latest":"0.2.0","artifacts":["vistaloom-0.2.0-x64.exe"]})",
         manifest("0.2.0", {})},
        {"no usable version anywhere", R"({"latest":"v2","artifacts":{"windows":"vistaloomx64.exe"}})", none},
        {"empty object", "{}", none},
        {"not an object", R"(["0.2.0"])", none},
        {"a string", R"("0.2.0")", none},
        {"syntax error", R"({"latest":)", none},
        {"64 deep", nullptr, manifest("0.2.0", {})},
        {"65 deep", nullptr, none},
        {"30,000 deep", nullptr, none},
    };
    // The outer object counts as one level, so deep(64) nests 63 arrays under "notes". Sixty-four
    // levels parse; 65 and deeper give nullopt.
    const auto deep = [](int depth) {
        return R"({"latest":"0.2.0","notes":)" + test::nestedArrays(depth - 1) + "}";
    };
    for (const Row& row : rows) {
        // Rows without JSON text choose their generated document by the leading digits of their
        // description.
        const QByteArray text = row.json                                ? QByteArray(row.json)
                                : QByteArray(row.what).startsWith("64") ? deep(64)
                                : QByteArray(row.what).startsWith("65") ? deep(65)
                                                                        : deep(30000);
        EXPECT_EQ(UpdateService::parseManifest(QString::fromUtf8(text)), row.expected) << row.what;
    }
    // An out-of-range part in latest throws rather than giving nullopt, and the check reports that
    // error instead of falling back to the page.
    EXPECT_THROW(UpdateService::parseManifest(R"({"latest":"99999999999999999999.0.0"})"), FormatError);
}

// One row per shape of the update site; "%BASE%" in an error stands for the site's base URL.
struct SiteCase {
    const char* what;
    std::optional<ScriptedResponse> manifest; // none: 404
    std::optional<ScriptedResponse> page;     // none: 404
    const char* key;
    UpdateCheck expected;
    // Whether the check went on to request the release page. The manifest is requested exactly
    // once in every row.
    bool pageFetched;
};

ScriptedResponse json(const char* body) {
    return ScriptedResponse::json(body);
}
ScriptedResponse html(const char* body) {
    return ScriptedResponse::ok(body, "text/html");
}
UpdateCheck found(const char* version, const char* artifact, UpdateSource source) {
    return UpdateCheck{version, artifact, source, none};
}
// The source decided, and it offers nothing newer.
UpdateCheck current(UpdateSource source) {
    return UpdateCheck{none, none, source, none};
}
// No source decided; only the error text is set.
UpdateCheck failed(const char* error) {
    return UpdateCheck{none, none, UpdateSource::none, error};
}

// Both 0.2.0 installer links reduce to the same name once query and fragment are cut. Windows
// therefore finds vistaloom-0.2.0-x64.exe and linux finds the 0.2.0 deb.
const char* const releasesPage = R"(<ul>
    <li><a href="vistaloom-0.1.9-x64.exe">0.1.9</a>
    <li><a href="vistaloom-0.2.0-x64.exe?from=page">0.2.0</a> <a href='vistaloom-0.2.0-x64.exe#notes'>notes</a>
    <li><a href="vistaloom_0.2.0_amd64.deb">Debian package</a>
</ul>)";

// A non-breaking space before the version: read as UTF-8 it is trimmed away, read as Latin-1 it
// becomes two characters that spoil the version.
const QByteArray nbspManifest = "{\"latest\":\"\xC2\xA0"
                                "0.2.0\",\"artifacts\":{\"windows\":\"vistaloomx64.exe\"}}";

// Replaces all headers, so the given Content-Type alone decides how the body is decoded.
ScriptedResponse typed(const QByteArray& body, const QByteArray& contentType) {
    ScriptedResponse r = ScriptedResponse::ok(body);
    r.headers = {{"Content-Type", contentType}};
    return r;
}

TEST(UpdateCheck, DecidesFromTheSite) {
    const char* const unreachable = "Could not reach %BASE% (no updates.json or page HTML)";
    // A manifest whose version is not newer ends the check, even without an artifact for the key.
    // A newer version without an artifact for the key, such as a linux-only manifest on windows,
    // sends the check to the page. A 404 or an unreadable manifest also falls through to the page.
    // Decoding follows the charset parameter, quoted or not. Without a charset parameter, JSON is
    // read as UTF-8 and text as Latin-1, which spoils the version so the manifest counts as
    // unusable.
    const SiteCase rows[] = {
        {"manifest not newer",
         json(R"({"latest":"0.1.7","artifacts":{"windows":"vistaloom-9.0.0-x64.exe"}})"), html(releasesPage),
         "windows", current(UpdateSource::manifest), false},
        {"manifest with build number is not newer", json(R"({"latest":"0.1.7+12"})"), html(releasesPage),
         "windows", current(UpdateSource::manifest), false},
        {"manifest names the installer by path; its name's version is not examined",
         json(
             R"({"latest":"0.2.0","artifacts":{"windows":"https://cdn.example/x/vistaloom-9.9.9-x64.exe"}})"),
         none, "windows", found("0.2.0", "vistaloom-9.9.9-x64.exe", UpdateSource::manifest), false},
        {"manifest for linux only: the page decides for windows",
         json(R"({"artifacts":{"linux":"vistaloom_0.3.0_amd64.deb"}})"), html(releasesPage), "windows",
         found("0.2.0", "vistaloom-0.2.0-x64.exe", UpdateSource::html), true},
        {"manifest for linux only, linux build",
         json(R"({"artifacts":{"linux":"vistaloom_0.3.0_amd64.deb"}})"), html(releasesPage), "linux",
         found("0.3.0", "vistaloom_0.3.0_amd64.deb", UpdateSource::manifest), false},
        {"no manifest, no page", none, none, "windows", failed(unreachable), true},
        {"manifest without this platform, no page", json(R"({"latest":"0.2.0","artifacts":{"linux":"x"}})"),
         none, "windows", failed("updates.json lists no windows artifact and the page could not be read"),
         true},
        {"linux build, manifest without linux, no page",
         json(R"({"latest":"0.2.0","artifacts":{"windows":"vistaloom-0.2.0-x64.exe"}})"), none, "linux",
         failed("updates.json lists no linux artifact and the page could not be read"), true},
        {"broken manifest: the newest page link, cut at query and fragment", json(R"({"latest":)"),
         html(releasesPage), "windows", found("0.2.0", "vistaloom-0.2.0-x64.exe", UpdateSource::html), true},
        {"page for a linux build", none, html(releasesPage), "linux",
         found("0.2.0", "vistaloom_0.2.0_amd64.deb", UpdateSource::html), true},
        {"page with an unversioned installer only", none, html(R"(<a href="vistaloomx64.exe">get</a>)"),
         "windows", current(UpdateSource::html), true},
        {"page with older installers only", none, html(R"(<a href="vistaloom-0.1.7-x64.exe">0.1.7</a>)"),
         "windows", current(UpdateSource::html), true},
        {"page with other platforms only", json("[]"),
         html(R"(<a href="vistaloom_0.2.0_amd64.deb">deb</a><a href="vistaloom-0.2.0.dmg">mac</a>)"),
         "windows", failed("No windows artifact published at %BASE%"), true},
        {"letter case: product word dropped, capital suffix kept", none,
         html(R"(<a href="VistaLoom-0.3.0-x64.exe">a</a><a href="vistaloom-0.2.0-X64.EXE">b</a>)"), "windows",
         found("0.2.0", "vistaloom-0.2.0-X64.EXE", UpdateSource::html), true},
        {"manifest version too large", json(R"({"latest":"0.99999999999999999999.0"})"), html(releasesPage),
         "windows", failed("FormatException: Version part out of range: 99999999999999999999"), false},
        {"page version too large", none,
         html(R"(<a href="vistaloom-1.0.99999999999999999999-x64.exe">x</a>)"), "windows",
         failed("FormatException: Version part out of range: 99999999999999999999"), true},
        {"JSON without a charset is UTF-8", typed(nbspManifest, "application/json"), none, "windows",
         found("0.2.0", "vistaloomx64.exe", UpdateSource::manifest), false},
        {"text without a charset is Latin-1", typed(nbspManifest, "text/plain"), none, "windows",
         failed(unreachable), true},
        {"the named charset wins over the type", typed(nbspManifest, "text/plain; charset=\"UTF-8\""), none,
         "windows", found("0.2.0", "vistaloomx64.exe", UpdateSource::manifest), false},
        {"Latin-1 JSON", typed(nbspManifest, "application/json; charset=ISO-8859-1"), none, "windows",
         failed(unreachable), true},
    };
    for (const SiteCase& row : rows) {
        test::FakeUpdateSite site;
        test::FakeClock clock;
        if (row.manifest) {
            site.manifest(*row.manifest);
        }
        if (row.page) {
            site.page(*row.page);
        }
        // The trailing "//" is stripped from the base URL, so errors carry site.baseUrl()
        // unchanged.
        UpdateService service(site.baseUrl() + "//", clock, row.key);

        UpdateCheck expected = row.expected;
        if (expected.error) {
            expected.error->replace("%BASE%", site.baseUrl());
        }
        EXPECT_EQ(test::wait(service.check()), expected) << row.what;
        // Even when the page decides, the manifest was requested first and only once.
        EXPECT_EQ(site.manifestRequests(), 1) << row.what;
        EXPECT_EQ(site.pageRequests(), row.pageFetched ? 1 : 0) << row.what;
        // Every request of a check is a GET that names the program in its User-Agent header.
        for (const auto& request : site.server.requests()) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.header("User-Agent"), "vistaloom");
        }
        // Both requests of a check go over the one client, so the page reuses the connection.
        EXPECT_EQ(site.server.connections(), 1) << row.what;
    }
}

TEST(UpdateCheck, NetworkFailureEndsTheCheckWithoutThePage) {
    test::FakeClock clock;
    {
        // Port 1 on loopback refuses the connection, and the error is the system's text alone.
        UpdateService service("http://127.0.0.1:1/dl", clock);
        EXPECT_EQ(test::wait(service.check()), failed("Connection refused"));
    }
    {
        test::FakeUpdateSite site;
        // A network failure, unlike a 404, ends the check without trying the page.
        ScriptedResponse cut = json(R"({"latest":"0.2.0"})");
        cut.cutAfter = 3;
        site.manifest(cut);
        site.page(html(releasesPage));
        UpdateService service(site.baseUrl(), clock);
        const UpdateCheck result = test::wait(service.check());
        EXPECT_EQ(result.source, UpdateSource::none);
        EXPECT_FALSE(result.error.value_or("").isEmpty());
        EXPECT_EQ(site.pageRequests(), 0);
    }
    {
        UpdateService service("not a url at all", clock);
        const UpdateCheck result = test::wait(service.check());
        EXPECT_EQ(result.source, UpdateSource::none);
        EXPECT_FALSE(result.error.value_or("").isEmpty());
    }
}

TEST(UpdateCheck, FollowsFiveRedirectsAndNoMore) {
    // With 5 hops, the manifest redirects to /hop1 and /hop1 through /hop4 redirect onward, which
    // is five redirects before /hop5 answers. With 6 hops, the sixth redirect ends the check with
    // an error and no page request.
    for (const int hops : {5, 6}) {
        test::FakeUpdateSite site;
        test::FakeClock clock;
        site.manifest(ScriptedResponse::redirect("/hop1"));
        for (int i = 1; i < hops; ++i) {
            site.server.route("/hop" + QByteArray::number(i),
                              ScriptedResponse::redirect("/hop" + QByteArray::number(i + 1)));
        }
        site.server.route("/hop" + QByteArray::number(hops),
                          json(R"({"latest":"0.2.0","artifacts":{"windows":"vistaloom-0.2.0-x64.exe"}})"));
        UpdateService service(site.baseUrl(), clock, "windows");
        const UpdateCheck result = test::wait(service.check());
        if (hops == 5) {
            EXPECT_EQ(result, found("0.2.0", "vistaloom-0.2.0-x64.exe", UpdateSource::manifest));
        } else {
            EXPECT_EQ(result.source, UpdateSource::none);
            EXPECT_TRUE(result.error.has_value());
            EXPECT_EQ(site.pageRequests(), 0);
        }
    }
}

// A head that never comes and a body that stops both end the check after 30 s on the clock, so
// a connection that died quietly never leaves a check running for the rest of the session.
TEST(UpdateCheck, SilenceBeforeOrAfterTheHeadEndsTheCheck) {
    struct Row {
        const char* what;
        bool onPage;
        ScriptedResponse response;
        const char* printed;
    };
    ScriptedResponse silent;
    silent.neverRespond = true;
    ScriptedResponse stalled =
        json(R"({"latest":"0.2.0","artifacts":{"windows":"vistaloom-0.2.0-x64.exe"}})");
    stalled.stallAfter = 5;
    ScriptedResponse stalledPage = html(releasesPage);
    stalledPage.stallAfter = 20;
    const Row rows[] = {
        {"no head from the manifest", false, silent,
         "TimeoutException after 0:00:30.000000: No response from "},
        {"manifest body stalls", false, stalled, "TimeoutException after 0:00:30.000000: Transfer from "},
        {"page body stalls", true, stalledPage, "TimeoutException after 0:00:30.000000: Transfer from "},
    };
    for (const Row& row : rows) {
        test::FakeUpdateSite site;
        test::FakeClock clock;
        if (row.onPage) {
            site.page(row.response);
        } else {
            site.manifest(row.response);
        }
        UpdateService service(site.baseUrl(), clock, "windows");
        // The page lives at the base URL's directory and the manifest at updates.json within it.
        const QByteArray waitedOn = row.onPage ? "/dl/" : "/dl/updates.json";
        bool advanced = false;
        const UpdateCheck result = test::wait(service.check(), 10s, [&] {
            // A stalling answer first sends its head (the head's limit goes, the stall's stays)
            // and the first bytes with it; only then does the silence start.
            const bool started = row.response.neverRespond || clock.activeTimers() == 1;
            // The clock is advanced once only, after the awaited path has been requested and, for
            // a stalling answer, its head has arrived.
            if (!advanced && site.server.count(waitedOn) == 1 && started) {
                // Stepping 29999 ms and then 1 ms shows the limit is exactly 30 s, counted from
                // when the silence starts.
                clock.advance(29999ms);
                // Nothing has given up yet: the limit is the next thing due, 1 ms away.
                EXPECT_EQ(clock.untilNext(), std::optional<Duration>(1ms)) << row.what;
                clock.advance(1ms);
                advanced = true;
            }
        });
        EXPECT_EQ(result.source, UpdateSource::none) << row.what;
        EXPECT_TRUE(result.error.value_or("").startsWith(row.printed))
            << row.what << ": " << result.error.value_or("").toStdString();
        // Only the stalled page row reached the page; it did so because the manifest answered 404.
        // A manifest timeout ends the check without it.
        EXPECT_EQ(site.pageRequests(), row.onPage ? 1 : 0) << row.what;
    }
}

TEST(UpdateCheck, SourceTextsAndBaseUrl) {
    EXPECT_EQ(toString(UpdateSource::manifest), "UpdateSource.manifest");
    EXPECT_EQ(toString(UpdateSource::html), "UpdateSource.html");
    EXPECT_EQ(toString(UpdateSource::none), "UpdateSource.none");
    // Trailing slashes are stripped, and the platform key defaults to the compiled-in
    // updatePlatformKey.
    EXPECT_EQ(UpdateService("https://site.example/dl///").baseUrl(), "https://site.example/dl");
    EXPECT_EQ(UpdateService("https://site.example/dl").platformKey(), QString::fromUtf8(updatePlatformKey));
    // hasUpdate needs both a version and an artifact; a version alone gives false.
    EXPECT_TRUE(found("1.0.0", "a", UpdateSource::html).hasUpdate());
    EXPECT_FALSE((UpdateCheck{"1.0.0", none, UpdateSource::html, none}.hasUpdate()));
}

} // namespace
} // namespace vl
