#pragma once

#include <QPointer>
#include <QPushButton>

namespace vl {

// A Material button with fully rounded ends, in one of four looks: filled (the main action),
// tonal, outlined and text. It may carry an icon-font glyph before its text; an icon set on
// it (a busy ring) takes the glyph's place.
class PillButton : public QPushButton {
public:
    enum class Kind { Filled, Tonal, Outlined, Text };

    PillButton(const QString& text, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return _kind; }
    void setGlyph(char16_t glyph);
    // Room left and right of the content, and above and below it.
    void setPadding(int horizontal, int vertical);
    // For a button that is disabled while its own work runs. Qt hands the focus of a widget
    // being disabled to the next control, where the user's next key press would act; here it
    // waits on the parent instead and comes back once the button is enabled again, unless the
    // user has moved it meanwhile.
    void setEnabledKeepingFocus(bool enabled);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    int _iconWidth() const;

    Kind _kind;
    char16_t _glyph = 0;
    int _padX;
    int _padY = 8;
    QPointer<QWidget> _focusHeldBy; // the parent holding the focus while the button is disabled
};

} // namespace vl
