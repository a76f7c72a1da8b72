#pragma once

#include <QByteArray>
#include <QString>

namespace vl {

// Whether downloaded bytes can become a wallpaper, decided on their header before they are
// stored: a picture is what our header reader or the decoder's header check takes, and its
// header may declare at most 100 million pixels (more would cost gigabytes to decode).
struct PictureCheck {
    enum class Verdict { Usable, NoPicture, TooLarge };
    Verdict verdict = Verdict::NoPicture;
    qint64 width = 0; // as the header declares them; 0 for no picture
    qint64 height = 0;

    // "the picture is W x H pixels, more than 100 million"
    QString tooLargeText() const;
};

PictureCheck checkPicture(const QByteArray& bytes);

} // namespace vl
