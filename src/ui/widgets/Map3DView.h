#pragma once

#include <memory>

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;

namespace vl {

class BusySpinner;
class Clock;
class Map3DWebView;
class Timer;

// The 3D view of the selected location in an embedded web page. Long-lived: the home screen
// hands new inputs to `rebuild`; unchanged inputs load nothing. While `hidden` is set, while the
// widget itself is hidden (the settings screen replaced the home content, the window went to
// the tray) and once it is destroyed, it holds no web view at all. The web view runs in a page
// process of its own (Map3DWebView), which ends with it.
class Map3DView : public QWidget {
    Q_OBJECT
public:
    Map3DView(double lat, double lng, int range, QString apiKey, bool hidden, Clock& clock,
              QWidget* parent = nullptr);
    ~Map3DView() override;

    void rebuild(double lat, double lng, int range, QString apiKey, bool hidden);

    double lat() const { return _lat; }
    double lng() const { return _lng; }
    int range() const { return _range; }
    const QString& apiKey() const { return _apiKey; }
    bool isHiddenInput() const { return _hidden; }

    // What the view shows now.
    Map3DWebView* webView() const { return _controller; }
    bool isLoading() const { return _loading; }
    bool isFailed() const { return _failed; }

    // The page text for a set of inputs.
    static QString _html(double lat, double lng, int range, const QString& apiKey);
    // A coordinate as the page writes it: the shortest text that reads back as the same double,
    // ".0" after a whole number, exponent form only below one millionth.
    static QString _number(double value);
    // Percent-encoding as ECMAScript's encodeURIComponent does it.
    static QString _encodeUriComponent(const QString& text);
    // The document's base URL: the product's web-site root.
    static QUrl baseUrl();
    // Tests: the page process to start instead of the one beside the application library.
    static void setPageProgram(const QString& program);
    // Tests: make creating a web view fail, as it does where the web view runtime is missing.
    static void setWebViewsUnavailable(bool unavailable);
    // Tests: how many times any view tried to create its web view.
    static int webViewAttempts();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _init();
    void _load();
    void _startLoadTimer();
    void _setLoaded();
    void _setFailed();
    void _disposeController();

    Map3DWebView* _createWebView();
    void _onMessage(Map3DWebView* from, const QString& message);
    void _placeOverlays();
    void _watchWindow();
    bool _covered() const;
    void _redraw();

    // Inputs.
    double _lat = 0;
    double _lng = 0;
    int _range = 0;
    QString _apiKey;
    bool _hidden = false;
    Clock& _clock;

    // State.
    Map3DWebView* _controller = nullptr;
    bool _loading = true;
    bool _failed = false;
    std::unique_ptr<Timer> _loadTimer;

    // Torn down because the widget was hidden; showing it again builds the web view anew.
    bool _tornDown = false;
    // A Qt modal dialog blocks the window.
    bool _blocked = false;
    QPointer<QWidget> _watchedWindow;
    QLabel* _unavailable = nullptr;
    BusySpinner* _spinner = nullptr;
};

} // namespace vl
