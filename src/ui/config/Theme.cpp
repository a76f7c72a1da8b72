/*
 * Keeps a table from each themed widget to the palette entries it was given, repaints those
 * widgets from the current scheme on every switch, and works out what colour a widget's content
 * stands on. use and fill record their entries and paint at once. apply rebuilds every recorded
 * palette and then calls the restyle callbacks whose owners still live. An entry leaves the table
 * when its widget is destroyed, and callbacks of dead owners are pruned at the next switch.
 */
#include "ui/config/Theme.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QApplication>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace vl {

namespace {

// The entries the widget was given, and the palette role it fills its area with, when fill named
// one.
struct Record {
    QList<Theme::Use> uses;
    std::optional<QPalette::ColorRole> fill;
};

// Every widget that takes colours here, forgotten when it goes. One UI thread uses it.
QHash<const QObject*, Record>& records() {
    static QHash<const QObject*, Record> all;
    return all;
}

struct Restyler {
    QPointer<QObject> owner;
    std::function<void()> restyle;
};

QList<Restyler>& restylers() {
    static QList<Restyler> all;
    return all;
}

Record& recordOf(QWidget* widget) {
    auto& all = records();
    auto it = all.find(widget);
    if (it == all.end()) {
        // Connected only when the record is first made, so each widget gets one removal handler
        // and the table never keeps a destroyed widget.
        QObject::connect(widget, &QObject::destroyed, [](QObject* gone) { records().remove(gone); });
        it = all.insert(widget, Record{});
    }
    return *it;
}

void paint(QWidget* widget, const Record& record, const ColorScheme& scheme) {
    // Only the entries given here: a palette read back from the widget would also carry what it
    // inherits, and setting that would stop it following its parent at the next switch.
    QPalette palette;
    // Entries for every group come first, because use sorts them that way, so a later single-group
    // entry overrides only that group.
    for (const Theme::Use& use : record.uses) {
        palette.setColor(use.group, use.target, use.color.in(scheme));
    }
    widget->setPalette(palette);
}

double luminance(const QColor& c) {
    // sRGB linearisation as WCAG 2.1 defines relative luminance; a channel of 0.5 gives about
    // 0.214.
    const auto linear = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

std::optional<QColor> fillOf(const QWidget* widget) {
    const auto it = records().constFind(widget);
    // A recorded fill role wins; otherwise only a widget that Qt fills itself, or a window, counts
    // as having a fill.
    if (it != records().constEnd() && it->fill) {
        return widget->palette().color(*it->fill);
    }
    if (widget->autoFillBackground() || widget->isWindow()) {
        return widget->palette().color(widget->backgroundRole());
    }
    return std::nullopt;
}

} // namespace

Theme::Color::Color(Role role, qreal alpha)
    : _role(role)
    , _alpha(alpha) {}

Theme::Color::Color(const QColor& fixed)
    : _fixed(fixed) {}

Theme::Color::Color(Qt::GlobalColor fixed)
    : _fixed(fixed) {}

QColor Theme::Color::in(const ColorScheme& scheme) const {
    if (!_role) {
        return _fixed;
    }
    QColor c = scheme.*_role;
    // The factor multiplies the role's own alpha: an opaque role with factor 0.5 ends at alpha
    // 0.5.
    c.setAlphaF(c.alphaF() * _alpha);
    return c;
}

const ColorScheme& Theme::scheme() {
    return AppTheme::current();
}

QColor Theme::color(const Color& color) {
    return color.in(scheme());
}

void Theme::use(QWidget* widget, std::initializer_list<Use> uses) {
    Record& record = recordOf(widget);
    for (const Use& use : uses) {
        // Matched on both role and group, so the same role given for another group stays.
        record.uses.removeIf(
            [&](const Use& old) { return old.target == use.target && old.group == use.group; });
        record.uses.append(use);
    }
    // An entry for every group first, then the ones for a single group on top of it.
    std::stable_sort(record.uses.begin(), record.uses.end(), [](const Use& a, const Use& b) {
        // All-group entries compare as greater and so go first; the stable sort keeps each side in
        // the order given.
        return (a.group == QPalette::All) > (b.group == QPalette::All);
    });
    paint(widget, record, scheme());
}

void Theme::fill(QWidget* widget, Color color, bool autoFill, QPalette::ColorRole role) {
    use(widget, {{role, color}});
    // Set after use has painted; backdrop later reads this role back from the widget's palette.
    recordOf(widget).fill = role;
    widget->setAutoFillBackground(autoFill);
    if (autoFill) {
        widget->setBackgroundRole(role);
    }
}

void Theme::onSwitch(QObject* owner, std::function<void()> restyle) {
    restylers().append({owner, std::move(restyle)});
}

void Theme::apply(bool dark) {
    AppTheme::apply(dark);
    const ColorScheme& now = scheme();
    // The loop runs over a copy, so a widget that is destroyed or created while repainting cannot
    // disturb the iteration.
    const auto all = records();
    for (auto it = all.begin(); it != all.end(); ++it) {
        // Only widgets live at this point are in the table; each is its own key.
        paint(static_cast<QWidget*>(const_cast<QObject*>(it.key())), it.value(), now);
    }
    restylers().removeIf([](const Restyler& r) { return !r.owner; });
    // Also a copy: a callback that registers another callback does not see it run until the next
    // switch.
    const QList<Restyler> calls = restylers();
    for (const Restyler& r : calls) {
        if (r.owner) {
            r.restyle();
        }
    }
}

QColor Theme::backdrop(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const std::optional<QColor> own = fillOf(w);
        if (!own) {
            continue;
        }
        // An opaque fill, or a fill with no parent beneath it, ends the walk; its alpha is forced
        // to 255.
        if (own->alpha() == 255 || !w->parentWidget()) {
            QColor opaque = *own;
            opaque.setAlpha(255);
            return opaque;
        }
        // A see-through fill is blended over its parent's backdrop, found recursively; black at
        // alpha 128 over white gives a mid grey.
        return over(*own, backdrop(w->parentWidget()));
    }
    // No widget on the chain has a fill, so the application palette's window colour is used.
    return QApplication::palette().color(QPalette::Window);
}

bool Theme::isFixed(const QWidget* widget, QPalette::ColorRole role) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const auto it = records().constFind(w);
        if (it == records().constEnd()) {
            continue;
        }
        for (const Use& use : it->uses) {
            // The nearest widget that has an all-group or active entry for the role decides;
            // otherwise the walk goes on to its ancestors.
            if (use.target == role && (use.group == QPalette::All || use.group == QPalette::Active)) {
                return use.color.fixed();
            }
        }
    }
    return false;
}

bool Theme::isFixedBackdrop(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const auto it = records().constFind(w);
        if (it != records().constEnd() && it->fill) {
            // A see-through fill lets the one beneath decide.
            if (w->palette().color(*it->fill).alpha() == 0) {
                continue;
            }
            return isFixed(w, *it->fill);
        }
        if (fillOf(w)) {
            return isFixed(w, w->backgroundRole());
        }
    }
    return false;
}

QColor Theme::over(const QColor& front, const QColor& back) {
    const double a = front.alphaF();
    return QColor::fromRgbF(static_cast<float>(front.redF() * a + back.redF() * (1 - a)),
                            static_cast<float>(front.greenF() * a + back.greenF() * (1 - a)),
                            static_cast<float>(front.blueF() * a + back.blueF() * (1 - a)));
}

double Theme::contrast(const QColor& front, const QColor& back) {
    const QColor solid = front.alpha() == 255 ? front : over(front, back);
    const double a = luminance(solid);
    const double b = luminance(back);
    // Black on white gives (1 + 0.05) / (0 + 0.05) = 21; two equal colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace vl
