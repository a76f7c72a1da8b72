/*
 * Loads the packaged icon font on first use and turns code points into fonts, text or painted
 * icons. load records the registered family name in state that font reads, and every font call
 * goes through load first. The outcome of the first load stands, so a missing font is not looked
 * for again.
 */
#include "ui/config/Icons.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

#include "core/utils/PackagedAssets.h"

namespace vl::Icons {

namespace {

QString family;

} // namespace

bool load() {
    static bool tried = false;
    if (tried) {
        return !family.isEmpty();
    }
    tried = true;
    // Always the copy beside the program: tests point the packaged-asset reader elsewhere for
    // their catalogues, and the icons must not go with it.
    const QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/data/") +
                         QLatin1String(PackagedAssets::folderName) +
                         QStringLiteral("/MaterialIcons-Regular.ttf");
    const int id = QFontDatabase::addApplicationFont(file);
    if (id < 0) {
        return false;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) {
        family = families.first();
    }
    return !family.isEmpty();
}

QFont font(int pixelSize) {
    load();
    // Without a registered family, Qt resolves this family name by itself, which may find another
    // copy or none.
    QFont f(family.isEmpty() ? QStringLiteral("Material Icons") : family);
    f.setPixelSize(pixelSize);
    // Without merging, Qt cannot draw a missing glyph from some other font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QIcon icon(char16_t codePoint, const QColor& color, int size) {
    const qreal ratio =
        qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? qApp->devicePixelRatio() : 1.0;
    // Size 24 at ratio 2 gives a 48-pixel pixmap that is drawn as 24 logical pixels.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font(size));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, text(codePoint));
    painter.end();
    return QIcon(pixmap);
}

} // namespace vl::Icons
