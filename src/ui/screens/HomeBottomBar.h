#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QCheckBox>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "ui/widgets/PillButton.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace vl {

class AppState;
class ProgressRing;

// The strip across the bottom of the home screen: status and countdown, the two links, the AI
// and run-at-startup check boxes, the second way into settings, the monitor chips and the
// wallpaper button. It scrolls sideways rather than cut anything when the window is narrow.
class HomeBottomBar : public QWidget {
    Q_OBJECT
public:
    // A labelled check box that can also show its job working (a ring), its place in the AI
    // server's queue (a badge) and its last error (an icon whose tooltip holds the text). It is
    // controlled: a click asks for the other value and the box shows `value` until told.
    class Checkbox : public QWidget {
    public:
        Checkbox(QString label, std::function<void(bool)> onChanged, QWidget* parent = nullptr);

        void set(bool value, bool busy = false, std::optional<double> progress = std::nullopt,
                 std::optional<int> queuePosition = std::nullopt,
                 std::optional<QString> error = std::nullopt);

        QCheckBox* box() const { return _box; }
        QLabel* label() const { return _label; }
        ProgressRing* ring() const { return _ring; }
        QLabel* badge() const { return _badge; }
        QLabel* errorIcon() const { return _error; }

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override;

    private:
        QWidget* _gap(QWidget* item);

        std::function<void(bool)> _onChanged;
        bool _value = false;
        QCheckBox* _box = nullptr;
        QLabel* _label = nullptr;
        ProgressRing* _ring = nullptr;
        QLabel* _badge = nullptr;
        QLabel* _error = nullptr;
        QWidget* _ringGap = nullptr;
        QWidget* _badgeGap = nullptr;
        QWidget* _errorGap = nullptr;
    };

    // A chip with a monitor's number; every click calls `onTap`, selected or not.
    class MonitorToggle : public QAbstractButton {
    public:
        MonitorToggle(int number, std::function<void()> onTap, QWidget* parent = nullptr);

        void set(QSizeF size, bool selected);
        bool selected() const { return _selected; }
        // "Monitor 2 (2560x1440)": the size cut toward zero.
        static QString tooltipFor(int number, QSizeF size);

        QSize sizeHint() const override;

    protected:
        void paintEvent(QPaintEvent* event) override;
        void keyPressEvent(QKeyEvent* event) override;

    private:
        void _restyle();

        int _number;
        bool _selected = false;
    };

    HomeBottomBar(AppState& state, std::function<void()> openSettings, QWidget* parent = nullptr);

    void refresh();

    // As tall as the row, plus the scroll bar when the row is wider than `width`. The layout asks
    // this when it places the bar, so the answer always comes from the polished row at the
    // bar's real width.
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Hands a link to the desktop's own handler (browser, mail program); a refusal shows
    // nothing, and a link that does not parse is never handed on.
    static void _launch(const QUrl& url);
    static const QUrl& _reportBrokenUri();
    static const QUrl& _donateUrl();

    QLabel* statusLabel() const { return _status; }
    QToolButton* reportBrokenButton() const { return _reportBroken; }
    QToolButton* donateButton() const { return _donate; }
    QToolButton* comfySettingsButton() const { return _comfySettings; }
    Checkbox* upsampleBox() const { return _upsample; }
    Checkbox* aspectFillBox() const { return _aspectFill; }
    Checkbox* runAtStartupBox() const { return _runAtStartup; }
    const QList<MonitorToggle*>& chips() const { return _chips; }
    QPushButton* wallpaperButton() const { return _wallpaper; }
    QScrollArea* scrollArea() const { return _scroll; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* _iconButton(char16_t icon, const QString& tooltip);
    // Has the window lay the bar out again when it needs another height at its width.
    void _askForHeight();

    AppState& _state;
    QScrollArea* _scroll = nullptr;
    QWidget* _row = nullptr;
    QLabel* _status = nullptr;
    QToolButton* _reportBroken = nullptr;
    QToolButton* _donate = nullptr;
    QToolButton* _comfySettings = nullptr;
    Checkbox* _upsample = nullptr;
    Checkbox* _aspectFill = nullptr;
    Checkbox* _runAtStartup = nullptr;
    QWidget* _chipRow = nullptr;
    QList<MonitorToggle*> _chips;
    PillButton* _wallpaper = nullptr;
};

} // namespace vl
