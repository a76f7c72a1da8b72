#pragma once

#include <QChar>
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

namespace vl {

// Material Icons, drawn from the font that ships in the packaged-assets folder (never the
// system's copy, which may be missing or another version). Icons are named by code point.
namespace Icons {

// Code points of the icons the screens use.
inline constexpr char16_t menu = 0xe5d2;
inline constexpr char16_t menuOpen = 0xe9bd;
inline constexpr char16_t settings = 0xe8b8;
inline constexpr char16_t place = 0xe55f;
inline constexpr char16_t search = 0xe8b6;
inline constexpr char16_t close = 0xe5cd;
inline constexpr char16_t clear = 0xe14c;
inline constexpr char16_t arrowDropDown = 0xe5c5;
inline constexpr char16_t arrowDropUp = 0xe5c7;
inline constexpr char16_t chevronRight = 0xe5cc;
inline constexpr char16_t chevronLeft = 0xe5cb;
inline constexpr char16_t arrowBack = 0xe5c4;
inline constexpr char16_t flag = 0xe153;
inline constexpr char16_t coffee = 0xefef;
inline constexpr char16_t tune = 0xe429;
inline constexpr char16_t error = 0xe000;
inline constexpr char16_t errorOutline = 0xe001;
inline constexpr char16_t dns = 0xe875;
inline constexpr char16_t networkCheck = 0xe640;
inline constexpr char16_t save = 0xe161;
inline constexpr char16_t key = 0xe73c;
inline constexpr char16_t map = 0xe55b;
inline constexpr char16_t systemUpdate = 0xe62a;
inline constexpr char16_t info = 0xe88e;
inline constexpr char16_t powerSettings = 0xe8ac;
inline constexpr char16_t wallpaper = 0xe1bc;
inline constexpr char16_t stop = 0xe047;
inline constexpr char16_t download = 0xf090;

// Loads the packaged font once; false when it is missing or unreadable (icons then show as
// empty boxes, nothing else changes).
bool load();
// The icon font at a pixel size.
QFont font(int pixelSize);
// One icon as text for a label or button drawn with `font`.
inline QString text(char16_t codePoint) {
    return QString(QChar(codePoint));
}
// One icon as a QIcon, drawn in a colour at a logical size.
QIcon icon(char16_t codePoint, const QColor& color, int size = 24);

} // namespace Icons

} // namespace vl
