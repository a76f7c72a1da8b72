/*
 * Hosts a 3D map page in a separate web view and keeps a spinner or a "Maps unavailable" plate
 * over it. Each input set becomes an HTML page that is loaded into the view. Loading ends as ready
 * or failed through page messages, the view's failed signal or a 20-second watchdog. The flags for
 * hidden, torn down, blocked, loading and failed all feed _redraw, which decides what is visible.
 * The web view is released on a hide by input or a real hide, and built again on the next showing
 * or on new inputs. Statics shared by every instance let tests set the page program, deny web
 * views and count creation attempts.
 */
#include "ui/widgets/Map3DView.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QShowEvent>

#include "platform/WebSandbox.h"
#include "support/BuildConfig.h"
#include "support/Clock.h"
#include "ui/config/Theme.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/ConfirmOverlay.h"
#include "ui/widgets/Map3DWebView.h"

namespace vl {

namespace {

// A load that neither reports ready nor fails within this time is marked failed.
constexpr Duration loadLimit = std::chrono::seconds(20);

bool webViewsUnavailable = false;
// Counts every call to _createWebView, including those that return no view.
int attempts = 0;
QString pageProgram;

// Inputs count as the same only when they would write the same page.
bool sameNumber(double a, double b) {
    // Bit patterns make 0.0 and -0.0 differ, since _number prints them as "0.0" and "-0.0". Any
    // two NaNs count as equal because both print "NaN".
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

} // namespace

Map3DView::Map3DView(double lat, double lng, int range, QString apiKey, bool hidden, Clock& clock,
                     QWidget* parent)
    : QWidget(parent)
    , _lat(lat)
    , _lng(lng)
    , _range(range)
    , _apiKey(std::move(apiKey))
    , _hidden(hidden)
    , _clock(clock) {
    setObjectName(QStringLiteral("map3DView"));

    // The plate and the spinner are made once and kept; _redraw only shows or hides them.
    _unavailable = new QLabel(QStringLiteral("Maps unavailable"), this);
    _unavailable->setObjectName(QStringLiteral("mapsUnavailable"));
    _unavailable->setTextFormat(Qt::PlainText);
    _unavailable->setAlignment(Qt::AlignCenter);
    _unavailable->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont small = _unavailable->font();
    small.setPixelSize(12);
    _unavailable->setFont(small);
    // A small plate of the surface colour behind the text, so the muted text reads over the
    // page's dark background in either theme.
    Theme::use(_unavailable, {{QPalette::WindowText, &ColorScheme::onSurfaceVariant}});
    Theme::fill(_unavailable, &ColorScheme::surface);
    _unavailable->setContentsMargins(10, 4, 10, 4);
    _spinner = new BusySpinner(24, 2, this);
    _spinner->setObjectName(QStringLiteral("mapSpinner"));

    // A view created hidden builds no web view; _redraw still places the plate and the spinner and
    // keeps both hidden.
    if (!_hidden) {
        _init();
    }
    _redraw();
}

Map3DView::~Map3DView() {
    _disposeController();
}

void Map3DView::rebuild(double lat, double lng, int range, QString apiKey, bool hidden) {
    // The hidden flag is left out here; coming back from hidden is handled through wasHidden.
    const bool changed =
        !sameNumber(lat, _lat) || !sameNumber(lng, _lng) || range != _range || apiKey != _apiKey;
    const bool wasHidden = _hidden;
    _lat = lat;
    _lng = lng;
    _range = range;
    _apiKey = std::move(apiKey);
    _hidden = hidden;

    // Hiding through the inputs releases the web view at once; the inputs are kept for the next
    // showing.
    if (_hidden) {
        _disposeController();
        _redraw();
        return;
    }
    if (_tornDown) {
        // Put away with its parent: the inputs wait for the next showing, which builds anew.
        return;
    }
    if (!_controller) {
        // A view that could not be built, or whose page could not load, tries again only for
        // something new: other inputs, or coming back from hidden. Redraws alone do not retry.
        if (changed || wasHidden) {
            _init();
        }
        _redraw();
        return;
    }
    // The inputs are the same and the view is live, so nothing reloads and the current loading or
    // failed state stands.
    if (!changed) {
        return;
    }
    // The new page loads into the same web view, and _load restarts the watchdog.
    _load();
    _redraw();
}

void Map3DView::_init() {
    _loading = true;
    _failed = false;
    Map3DWebView* view = _createWebView();
    if (!view) {
        // These are set directly because _setFailed does nothing without a controller.
        _loading = false;
        _failed = true;
        return;
    }
    _controller = view;
    _load();
}

void Map3DView::_load() {
    if (!_controller) {
        return;
    }
    _loading = true;
    _failed = false;
    // The timer starts before the load, so a load that fails at once cancels it again in
    // _setFailed.
    _startLoadTimer();
    // A page process that has ended loads nothing: it says so now, not when the watchdog fires.
    if (!_controller->load(_html(_lat, _lng, _range, _apiKey), baseUrl())) {
        _setFailed();
    }
}

void Map3DView::_startLoadTimer() {
    if (_loadTimer) {
        _loadTimer->cancel();
    }
    // The timer captures `this`. _disposeController, which the destructor also calls, cancels it
    // first.
    _loadTimer = _clock.singleShot(loadLimit, [this] {
        // This fires only while still loading, so a failure that was already reported is not
        // reported twice.
        if (_loading && !_failed) {
            _setFailed();
        }
    });
}

void Map3DView::_setLoaded() {
    if (_loadTimer) {
        _loadTimer->cancel();
    }
    // A ready that arrives after the watchdog fired clears the failure and brings the map back. A
    // late ready while hidden or without a view is ignored.
    if (!_hidden && _controller && (_loading || _failed)) {
        _loading = false;
        _failed = false;
        _redraw();
    }
}

void Map3DView::_setFailed() {
    if (_loadTimer) {
        _loadTimer->cancel();
    }
    // Checking !_failed means repeated failures cause only one redraw.
    if (!_hidden && _controller && !_failed) {
        _loading = false;
        _failed = true;
        _redraw();
    }
}

void Map3DView::_disposeController() {
    if (_loadTimer) {
        _loadTimer->cancel();
        _loadTimer.reset();
    }
    // Emptied first, so that late messages, timers and load reports find no web view.
    Map3DWebView* view = std::exchange(_controller, nullptr);
    if (!view) {
        return;
    }
    view->hide();
    // This cuts the lambdas connected in _createWebView, so the old view's signals no longer reach
    // this widget.
    view->disconnect(this);
    view->blank();
    // Its page process ends with it, and the web engine's processes with that.
    view->deleteLater();
}

Map3DWebView* Map3DView::_createWebView() {
    ++attempts;
    // When no program is set, the web view's default program is used.
    const QString program = pageProgram.isEmpty() ? Map3DWebView::defaultProgram() : pageProgram;
    // No view is made when tests deny web views, when the engine cannot start, or when the program
    // is not an executable file. The caller then shows the unavailable plate.
    if (webViewsUnavailable || !webEngineCanStart() || !QFileInfo(program).isExecutable()) {
        return nullptr;
    }
    auto* view = new Map3DWebView(program, this);
    // The channel is relayed from the start, so no message can be missed.
    connect(view, &Map3DWebView::messageReceived, this,
            [this, view](const QString& message) { _onMessage(view, message); });
    connect(view, &Map3DWebView::failed, this, [this, view] {
        // A page that failed to load, whose process died or that could not start at all.
        if (view == _controller) {
            _setFailed();
        }
    });
    // The page's window is a native one: the web view, the text and the spinner are native
    // windows too, made before the page's window arrives, so it sits inside the web view's
    // window and the text and the spinner stack above it.
    view->setAttribute(Qt::WA_NativeWindow);
    _unavailable->setAttribute(Qt::WA_NativeWindow);
    _spinner->setAttribute(Qt::WA_NativeWindow);
    // When the page's native window arrives, a redraw raises the plate and the spinner above it.
    connect(view, &Map3DWebView::embeddedWindow, this, &Map3DView::_redraw);
    view->setGeometry(rect());
    // Lowering keeps the plate and the spinner, which are siblings, above the web view.
    view->lower();
    view->show();
    return view;
}

void Map3DView::_onMessage(Map3DWebView* from, const QString& message) {
    if (from != _controller) {
        return;
    }
    // A substring test is used, and "ready" is checked first, so a message that holds both words
    // counts as loaded.
    if (message.contains(QStringLiteral("ready"))) {
        _setLoaded();
    } else if (message.contains(QStringLiteral("error"))) {
        _setFailed();
    }
}

bool Map3DView::_covered() const {
    // ConfirmOverlay keeps its count in a window property; any count above zero covers the map, as
    // a blocking modal does.
    return _blocked || ConfirmOverlay::countOn(window()) > 0;
}

void Map3DView::_redraw() {
    const bool shown = !_hidden && !_covered();
    if (_controller) {
        // The web view is hidden outright rather than left under the overlay, because its native
        // window would draw over it.
        _controller->setVisible(shown);
    }
    _placeOverlays();
    // A failure wins over loading, so the plate and the spinner never show together.
    _unavailable->setVisible(shown && _failed);
    _spinner->setVisible(shown && _loading && !_failed);
    // Both are raised on every redraw to stay above a page window that may have just been
    // embedded.
    _unavailable->raise();
    _spinner->raise();
    update();
}

void Map3DView::_watchWindow() {
    QWidget* w = window();
    if (w == _watchedWindow) {
        return;
    }
    if (_watchedWindow) {
        _watchedWindow->removeEventFilter(this);
    }
    _watchedWindow = w;
    // A view with no parent is its own window and gets no filter on itself.
    if (w != this) {
        w->installEventFilter(this);
    }
    // The new window counts as unblocked until it sends WindowBlocked.
    _blocked = false;
}

bool Map3DView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watchedWindow) {
        switch (event->type()) {
        case QEvent::WindowBlocked:
            _blocked = true;
            _redraw();
            break;
        case QEvent::WindowUnblocked:
            _blocked = false;
            _redraw();
            break;
        case QEvent::DynamicPropertyChange:
            // ConfirmOverlay changes this property on the top-level window, and Qt reports that as
            // a dynamic property change.
            if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() ==
                ConfirmOverlay::windowProperty) {
                _redraw();
            }
            break;
        default:
            break;
        }
    }
    // The base class answers, so the watched window still receives every event.
    return QWidget::eventFilter(watched, event);
}

void Map3DView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A new parent may put the view in another top-level window, which then has to be watched.
    if (event->type() == QEvent::ParentChange) {
        _watchWindow();
    } else if (event->type() == QEvent::PaletteChange) {
        _redraw();
    }
}

void Map3DView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_controller) {
        // The web view always covers the whole widget.
        _controller->setGeometry(rect());
    }
    _placeOverlays();
}

void Map3DView::_placeOverlays() {
    const QSize plate = _unavailable->sizeHint();
    // This centres the plate using integer division: a 301-pixel width with a 100-pixel plate
    // gives x = 100.
    _unavailable->setGeometry((width() - plate.width()) / 2, (height() - plate.height()) / 2, plate.width(),
                              plate.height());
    const QSize s = _spinner->size();
    _spinner->move((width() - s.width()) / 2, (height() - s.height()) / 2);
}

void Map3DView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _watchWindow();
    // A spontaneous show (a window restored from minimised) follows a spontaneous hide that kept
    // the page, so only a real show builds again.
    if (_tornDown && !event->spontaneous()) {
        _tornDown = false;
        // A view hidden through its inputs stays without a web view even when shown.
        if (!_hidden && !_controller) {
            _init();
        }
    }
    _redraw();
}

void Map3DView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising only unmaps the window; a real hide (tray, settings screen) lets go of the page.
    if (event->spontaneous()) {
        return;
    }
    if (_controller) {
        _disposeController();
    }
    // While this is set, rebuild only stores inputs until the next real show.
    _tornDown = true;
}

QString Map3DView::_html(double lat, double lng, int range, const QString& apiKey) {
    // For example, 51.5 and -0.12 give "51.5,-0.12".
    const QString center = _number(lat) + u',' + _number(lng);
    // The ampersands are written as &amp; because the address sits inside an HTML attribute. The
    // key is percent-encoded so characters such as & or a space cannot break the query.
    const QString loader = QStringLiteral("https://maps.googleapis.com/maps/api/js?loading=async&amp;key=") +
                           _encodeUriComponent(apiKey) +
                           QStringLiteral("&amp;libraries=maps3d&amp;callback=__vlmStart");
    // __vlmStart is the loader's callback. It reports "ready" and turns the heading by 0.1 degree
    // every 40 ms while no pointer is held; its guard keeps a second call from starting a second
    // rotation. A failed script load reports "error". The single multi-argument arg call fills %1
    // to %3 in one pass, so a % in the encoded key is never read as a marker.
    return QStringLiteral(R"page(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<style>
html, body { margin: 0; height: 100%; width: 100%; }
#map { position: absolute; inset: 0; background-color: #0a0f1e; }
</style>
</head>
<body>
<gmp-map-3d id="map" center="%1" range="%2" tilt="45" heading="45" mode="hybrid" gesture-handling="auto" default-ui-hidden></gmp-map-3d>
<script>
function __vlmFail() {
  try { window.vlm.postMessage("error"); } catch (e) {}
}
var __vlmTurning = false;
function __vlmStart() {
  if (!__vlmTurning) {
    __vlmTurning = true;
    var map = document.getElementById("map");
    var h = 45;
    var pressed = false;
    map.addEventListener("pointerdown", function () { pressed = true; });
    window.addEventListener("pointerup", function () { pressed = false; });
    setInterval(function () {
      if (pressed) { return; }
      h = (h + 0.1) % 360;
      if (typeof map.heading === "number") { map.heading = h; } else { map.setAttribute("heading", h.toFixed(1)); }
    }, 40);
  }
  try { window.vlm.postMessage("ready"); } catch (e) {}
}
</script>
<script async src="%3" onerror="window.__vlmFail()"></script>
</body>
</html>
)page")
        .arg(center, QString::number(range), loader);
}

// Writes the shortest round-trip digits, in plain decimal unless the exponent is below -6. Whole
// numbers keep ".0", and NaN and the infinities get their own words.
QString Map3DView::_number(double value) {
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    const QString sign = std::signbit(value) ? QStringLiteral("-") : QString();
    if (value == 0) {
        // The sign of zero is kept: -0.0 gives "-0.0".
        return sign + QStringLiteral("0.0");
    }
    // The shortest round-trip digits, as d.ddde±x.
    char buffer[64];
    // Scientific form with no precision gives the shortest round-trip digits: 51.5 becomes
    // "5.15e+01".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const std::size_t e = text.find('e');
    std::string digits = text.substr(0, e);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    // atoi reads "+01" as 1 and "-07" as -7.
    const int exponent = std::atoi(text.c_str() + e + 1);

    // For example, 1.5e-7 has digits "15" and exponent -7 and gives "1.5e-7"; 5e-7 gives "5e-7".
    if (exponent < -6) {
        std::string mantissa = digits.substr(0, 1);
        if (digits.size() > 1) {
            mantissa += '.' + digits.substr(1);
        }
        return sign + QString::fromStdString(mantissa + 'e' + std::to_string(exponent));
    }
    // Where the decimal point falls among the digits.
    const int point = exponent + 1;
    std::string fixed;
    if (point <= 0) {
        // For example, 0.00012 has digits "12" and exponent -4, so point is -3, giving "0." +
        // "000" + "12" = "0.00012".
        fixed = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // For example, 1500 has digits "15" and point 4, giving "1500.0". Large values never take
        // an exponent form.
        fixed = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        // For example, 51.5 has digits "515" and point 2, giving "51.5".
        fixed = digits.substr(0, static_cast<std::size_t>(point)) + '.' +
                digits.substr(static_cast<std::size_t>(point));
    }
    return sign + QString::fromStdString(fixed);
}

// Percent-encodes every UTF-8 byte except letters, digits and -_.!~*'(). For example, "a b&"
// becomes "a%20b%26".
QString Map3DView::_encodeUriComponent(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    for (const char c : text.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                          std::strchr("-_.!~*'()", b) != nullptr;
        // strchr also finds the terminating zero, so a NUL byte passes the keep test and has to be
        // excluded here.
        if (keep && b != 0) {
            out += QLatin1Char(static_cast<char>(b));
        } else {
            out += u'%';
            // The high nibble comes first, in uppercase hex.
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xf]);
        }
    }
    return out;
}

QUrl Map3DView::baseUrl() {
    // The page loads with the build's site address as its base URL.
    return QUrl(QString::fromUtf8(build::siteUrl));
}

void Map3DView::setPageProgram(const QString& program) {
    // This affects later web view creation in every instance; an empty string brings back the
    // default program.
    pageProgram = program;
}

void Map3DView::setWebViewsUnavailable(bool unavailable) {
    // While this is set, _createWebView returns no view, so every map shows as unavailable.
    webViewsUnavailable = unavailable;
}

int Map3DView::webViewAttempts() {
    return attempts;
}

} // namespace vl
