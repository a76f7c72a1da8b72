/*
 * Tests the 3D map view's static page builders and how it behaves when no web view can be made.
 * Number formatting and URI encoding are checked row by row against exact text. The assembled HTML
 * is then scanned for its required parts in order, and for a fixed count of script tags even when
 * the key holds markup. The fixture tests build a view on a fake clock and read a static attempt
 * counter that keeps counting across tests. For that reason each test takes the counter's starting
 * value before it acts.
 */
#include <cmath>
#include <limits>
#include <string>

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "support/FakeClock.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/Map3DView.h"

namespace vl::test {
namespace {

// Gives gtest a std::string, so a mismatch prints readable text instead of a QString object.
std::string str(const QString& s) {
    return s.toStdString();
}

// Integral values keep a ".0", and 0.1 + 0.2 keeps every digit needed to read back the same
// double. Exponent form starts below 1e-6 and has no plus sign or zero padding. 1e21 is written
// out in full, and NaN and the infinities become words. Negative zero keeps its sign.
TEST(Map3DViewPage, WritesNumbersAsTheyReadBack) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } rows[] = {
        {39.0, "39.0"},
        {-98.0, "-98.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "1e-7"},
        {-1.5e-7, "-1.5e-7"},
        {1e-6, "0.000001"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1e21, "1000000000000000000000.0"},
        {123456.789, "123456.789"},
        {-33.8688, "-33.8688"},
        {5e-324, "5e-324"},
        {std::nan(""), "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
    };
    for (const auto& row : rows) {
        // The streamed text names the failing row, because a loop gives every failure the same
        // line.
        EXPECT_EQ(str(Map3DView::_number(row.value)), row.text) << row.text;
    }
}

// Letters, digits and - _ . ! ~ * ' ( ) pass through unchanged. Every other UTF-8 byte becomes %XX
// in upper-case hex, so '&' and '=' inside a key cannot add query parameters. A four-byte
// character becomes four escapes, and the empty key stays empty.
TEST(Map3DViewPage, EncodesTheKeyAsAUriComponent) {
    const struct {
        const char* key;
        const char* encoded;
    } rows[] = {
        {"a b", "a%20b"},
        {"AIza-_.!~*'()09", "AIza-_.!~*'()09"},
        {"k&libraries=x", "k%26libraries%3Dx"},
        {"\"><script>", "%22%3E%3Cscript%3E"},
        {"\u00e9", "%C3%A9"},
        {"\U0001F600", "%F0%9F%98%80"},
        {"", ""},
    };
    for (const auto& row : rows) {
        // fromUtf8 makes the non-ASCII rows reach the encoder as characters rather than as single
        // Latin-1 bytes.
        EXPECT_EQ(str(Map3DView::_encodeUriComponent(QString::fromUtf8(row.key))), row.encoded) << row.key;
    }
}

// The key holds a space, a quote, an ampersand and a non-ASCII letter. Only the key is
// percent-encoded (with ' kept), while the query's own separators appear as &amp; because they sit
// inside an attribute.
TEST(Map3DViewPage, BuildsTheDocument) {
    const QString page = Map3DView::_html(39.0, -98.0, 2500, QStringLiteral("a b'&\u00e9"));
    const QString parts[] = {
        QStringLiteral("<!doctype html>"),
        QStringLiteral("<meta charset=\"utf-8\">"),
        QStringLiteral("html, body { margin: 0; height: 100%; width: 100%; }"),
        QStringLiteral("#map { position: absolute; inset: 0; background-color: #0a0f1e; }"),
        QStringLiteral(
            "<gmp-map-3d id=\"map\" center=\"39.0,-98.0\" range=\"2500\" tilt=\"45\" heading=\"45\" "
            "mode=\"hybrid\" gesture-handling=\"auto\" default-ui-hidden></gmp-map-3d>"),
        QStringLiteral("function __vlmFail()"),
        QStringLiteral("function __vlmStart()"),
        QStringLiteral("<script async src=\"https://maps.googleapis.com/maps/api/js?loading=async&amp;"
                       "key=a%20b'%26%C3%A9&amp;libraries=maps3d&amp;callback=__vlmStart\" "
                       "onerror=\"window.__vlmFail()\"></script>"),
        QStringLiteral("</body>"),
    };
    // In this order.
    qsizetype at = 0;
    // Each part is searched from just past the previous match. A part that comes too early is
    // therefore not found (-1 < at) and fails, and a missing part leaves `at` unchanged so the
    // later parts are still checked.
    for (const QString& part : parts) {
        const qsizetype found = page.indexOf(part, at);
        EXPECT_GE(found, at) << str(part);
        if (found >= 0) {
            at = found + part.size();
        }
    }
    // The body holds the map, the inline script and the loader, nothing else.
    const QString body = page.section(QStringLiteral("<body>"), 1).section(QStringLiteral("</body>"), 0, 0);
    // Exactly two scripts: the inline one with the start and fail functions, and the async loader.
    EXPECT_EQ(body.count(QStringLiteral("<script")), 2);
    EXPECT_EQ(body.count(QStringLiteral("<gmp-map-3d")), 1);

    // NaN and infinity as coordinates, a negative range, and a key that is itself a script tag.
    const QString odd = Map3DView::_html(std::nan(""), std::numeric_limits<double>::infinity(), -1,
                                         QStringLiteral("\"><script>alert(1)</script>"));
    // Non-finite coordinates and a negative range are written through as text, not clamped or
    // rejected.
    EXPECT_TRUE(odd.contains(QStringLiteral("center=\"NaN,Infinity\" range=\"-1\"")));
    // '/' is encoded as well, so the key cannot close a tag.
    EXPECT_TRUE(odd.contains(QStringLiteral("key=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E&amp;")));
    // Counted over the whole page: the key added no script tag anywhere.
    EXPECT_EQ(odd.count(QStringLiteral("<script")), 2);
}

TEST(Map3DViewPage, BaseUrlIsTheSiteRoot) {
    const QUrl base = Map3DView::baseUrl();
    EXPECT_EQ(str(base.scheme()), "https");
    EXPECT_TRUE(base.path().endsWith(u'/'));
}

// Without a web engine in this process the view cannot build its web view, which is also what a
// machine without the runtime sees.
class Map3DViewWithoutWebEngine : public ::testing::Test {
protected:
    bool unavailableShown() const {
        // Dereferences without a null check, so the label and the spinner must exist from
        // construction on. isVisibleTo judges visibility relative to the view, whatever the
        // top-level window is doing.
        return view->findChild<QLabel*>(QStringLiteral("mapsUnavailable"))->isVisibleTo(view.get());
    }
    bool spinnerShown() const { return view->findChild<BusySpinner*>()->isVisibleTo(view.get()); }

    // Timers run only when the test advances this clock, so activeTimers() shows whether a retry
    // was scheduled.
    FakeClock clock;
    std::unique_ptr<Map3DView> view;
};

// A rebuild tries to make a web view again only when an input's text differs from the last
// attempt, or when the view comes back from being hidden.
TEST_F(Map3DViewWithoutWebEngine, ShowsMapsUnavailableAndRetriesOnlyForSomethingNew) {
    int attempts = Map3DView::webViewAttempts();
    // The boolean is the same hidden flag that rebuild takes; false means the view should show.
    view = std::make_unique<Map3DView>(39.0, -98.0, 2500, QStringLiteral("k"), false, clock);
    view->resize(300, 200);
    view->show();
    // Showing the view makes exactly one attempt.
    EXPECT_EQ(Map3DView::webViewAttempts(), ++attempts);
    EXPECT_EQ(view->webView(), nullptr);
    EXPECT_TRUE(view->isFailed());
    EXPECT_FALSE(view->isLoading());
    EXPECT_TRUE(unavailableShown());
    EXPECT_FALSE(spinnerShown());
    // A failed attempt leaves no timer, so nothing retries just because time passes.
    EXPECT_EQ(clock.activeTimers(), 0);

    struct Row {
        const char* name;
        double lat, lng;
        int range;
        const char* key;
        bool hidden;
        bool tries;
    };
    // Each row is compared with the row before it. Two NaN rows in a row make no new attempt, even
    // though NaN never equals itself. Moving from -0.0 to 0.0 does make one, although the two are
    // equal as doubles. This fits inputs being compared by their written text ("NaN", "-0.0",
    // "0.0").
    const Row rows[] = {
        {"redraw", 39.0, -98.0, 2500, "k", false, false},
        {"redraw again", 39.0, -98.0, 2500, "k", false, false},
        {"other latitude", 40.0, -98.0, 2500, "k", false, true},
        {"other longitude", 40.0, -97.0, 2500, "k", false, true},
        {"other range", 40.0, -97.0, 2000, "k", false, true},
        {"other key", 40.0, -97.0, 2000, "k2", false, true},
        {"hidden", 40.0, -97.0, 2000, "k2", true, false},
        {"still hidden", 40.0, -97.0, 2000, "k2", true, false},
        {"back from hidden", 40.0, -97.0, 2000, "k2", false, true},
        {"not a number", std::nan(""), -97.0, 2000, "k2", false, true},
        {"still not a number", std::nan(""), -97.0, 2000, "k2", false, false},
        {"negative zero is another text", std::nan(""), -0.0, 2000, "k2", false, true},
        {"zero", std::nan(""), 0.0, 2000, "k2", false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Hidden rows make no attempt and hide the label. The first visible row after them tries
        // again even though its inputs are unchanged.
        view->rebuild(row.lat, row.lng, row.range, QString::fromUtf8(row.key), row.hidden);
        if (row.tries) {
            ++attempts;
        }
        EXPECT_EQ(Map3DView::webViewAttempts(), attempts);
        // The label follows visibility: shown whenever the view is not hidden, because every
        // attempt here fails.
        EXPECT_EQ(unavailableShown(), !row.hidden);
        EXPECT_FALSE(spinnerShown());
        EXPECT_EQ(view->webView(), nullptr);
    }

    // Hidden with the window and shown again: built anew, so it tries once more. New inputs
    // while put away wait for that showing.
    view->hide();
    // While the widget is hidden, a rebuild only records the new inputs and makes no attempt.
    view->rebuild(1.0, 2.0, 3, QStringLiteral("k3"), false);
    EXPECT_EQ(Map3DView::webViewAttempts(), attempts);
    // Showing it again makes the one deferred attempt, with the inputs from the hidden rebuild.
    view->show();
    EXPECT_EQ(Map3DView::webViewAttempts(), ++attempts);
    EXPECT_TRUE(unavailableShown());
}

// A view created hidden makes no attempt when shown, shows no label and schedules no timer.
TEST_F(Map3DViewWithoutWebEngine, CreatedHiddenHoldsNothing) {
    const int attempts = Map3DView::webViewAttempts();
    view = std::make_unique<Map3DView>(39.0, -98.0, 2500, QStringLiteral("k"), true, clock);
    view->show();
    EXPECT_EQ(Map3DView::webViewAttempts(), attempts);
    EXPECT_FALSE(unavailableShown());
    EXPECT_FALSE(spinnerShown());
    EXPECT_EQ(clock.activeTimers(), 0);
}

} // namespace
} // namespace vl::test
