#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>

#include "ui/HomeScreenFixture.h"
#include "ui/config/Theme.h"
#include "ui/screens/SettingsScreen.h"
#include "ui/widgets/ConfirmOverlay.h"
#include "ui/widgets/ControlledBox.h"
#include "ui/widgets/PillButton.h"
#include "ui/widgets/RoundedBox.h"
#include "ui/widgets/Scrim.h"
#include "ui/widgets/Switch.h"
#include "ui/widgets/TransientNotice.h"

// Colours print as #aarrggbb when a comparison fails.
static void PrintTo(const QColor& c, std::ostream* os) {
    *os << c.name(QColor::HexArgb).toStdString();
}

namespace vl::test {
namespace {

using Checkbox = HomeBottomBar::Checkbox;

// One thing a person has to make out, against what it stands on: a text (4.5:1) or a
// control's outline, fill or mark (3:1), as WCAG 2.1 counts contrast.
struct Pair {
    const QWidget* widget;
    std::string what;
    QColor front;
    QColor back;
    double need;
    bool fixed; // one of the colours that stay the same in both themes
};

std::string describe(const QWidget* w, const QString& text) {
    std::string name = w->metaObject()->className();
    if (!w->objectName().isEmpty()) {
        name += '#';
        name += w->objectName().toStdString();
    } else {
        // An unnamed widget goes by its nearest named ancestor (a message box, a field).
        for (const QWidget* up = w->parentWidget(); up; up = up->parentWidget()) {
            if (!up->objectName().isEmpty() && !up->objectName().startsWith(QLatin1String("qt_"))) {
                name += " in ";
                name += up->objectName().toStdString();
                break;
            }
        }
    }
    QString shown = text.left(32);
    // Icon-font glyphs read as their code point.
    if (shown.size() == 1 && shown[0].unicode() >= 0xe000) {
        shown = QStringLiteral("icon U+%1").arg(shown[0].unicode(), 4, 16, QLatin1Char('0'));
    }
    name += " \"";
    name += shown.toStdString();
    name += '"';
    return name;
}

QColor active(const QWidget* w, QPalette::ColorRole role) {
    return w->palette().color(QPalette::Active, role);
}

// A screen as it was drawn, and what it shows under and around each of its widgets. The
// backdrop is read from the picture, not worked out from the widgets' fills, so a fill that
// is not painted, or one painted over, counts as what it looks like.
class Rendered {
public:
    explicit Rendered(const QWidget* root)
        : _root(root)
        , _image(const_cast<QWidget*>(root)->grab().toImage()) {}

    // The part of the widget that the screen shows: clipped by every ancestor (a scrolling
    // strip shows only part of its row).
    QRect shownRect(const QWidget* w) const {
        QRect r(w->mapTo(_root, QPoint(0, 0)), w->size());
        for (const QWidget* up = w->parentWidget(); up && up != _root; up = up->parentWidget()) {
            r &= QRect(up->mapTo(_root, QPoint(0, 0)), up->size());
        }
        return r & _root->rect();
    }

    // Whether a see-through cover (a scrim, a question's shade) lies over the widget: what is
    // under it is dimmed on purpose and is measured where it stands uncovered.
    bool covered(const QWidget* w) const {
        for (const QWidget* n = w; n && n != _root; n = n->parentWidget()) {
            const QObjectList& siblings = n->parentWidget()->children();
            for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(n)) + 1; i < siblings.size(); ++i) {
                const auto* above = qobject_cast<const QWidget*>(siblings[i]);
                if (above && above->isVisible() &&
                    (dynamic_cast<const Scrim*>(above) || dynamic_cast<const ConfirmOverlay*>(above)) &&
                    above->geometry().intersects(n->geometry())) {
                    return true;
                }
            }
        }
        return false;
    }

    // What the widget's own content stands on: the colour most of its area shows, apart from
    // pixels of its ink.
    QColor inside(const QWidget* w, const QColor& ink) const { return _mostCommon(shownRect(w), {}, ink); }
    // What the widget's edge stands on: the colour most of a band just outside it shows.
    QColor outside(const QWidget* w, const QColor& ink) const {
        const QRect r = shownRect(w);
        const QRect clip = w->parentWidget() ? shownRect(w->parentWidget()) : _root->rect();
        return _mostCommon(r.adjusted(-2, -2, 2, 2) & clip, r, ink);
    }

private:
    QColor _mostCommon(const QRect& area, const QRect& hole, const QColor& ink) const {
        QHash<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                if (hole.contains(x, y)) {
                    continue;
                }
                const QColor c = _image.pixelColor(x, y);
                if (colourDistance(c, ink) > 24) {
                    ++counts[c.rgb()];
                }
            }
        }
        QRgb best = ink.rgb();
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                best = it.key();
                most = it.value();
            }
        }
        // Nothing but ink: the content is the colour of what it stands on.
        return QColor::fromRgb(best);
    }

    const QWidget* _root;
    QImage _image;
};

// Whether a person sees the widget: shown, enabled and not under a cover.
bool onScreen(const QWidget* w, const QWidget* root, const Rendered& shot) {
    return w->isVisibleTo(root) && w->isEnabled() && !shot.shownRect(w).isEmpty() && !shot.covered(w);
}

// Every widget that shows a text, found without the classification below: each must be walked.
QSet<const QWidget*> textsOnScreen(const QWidget* root, const Rendered& shot) {
    QSet<const QWidget*> texts;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<const QLabel*>(w);
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        const auto* edit = qobject_cast<const QLineEdit*>(w);
        // A field's own icon buttons show the action's picture, whatever its text.
        const bool picture = button && qobject_cast<const QLineEdit*>(w->parentWidget());
        const bool text = (label && !label->text().isEmpty()) ||
                          (button && !button->text().isEmpty() && !picture) ||
                          (edit && !(edit->text().isEmpty() && edit->placeholderText().isEmpty()));
        if (text && onScreen(w, root, shot)) {
            texts.insert(w);
        }
    }
    return texts;
}

// Every visible, enabled text and control under `root`, with the colours its widget uses (its
// palette, which the theme helper fills) and what the screen shows under and around it.
std::vector<Pair> pairsUnder(const QWidget* root, const Rendered& shot) {
    std::vector<Pair> pairs;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!onScreen(w, root, shot)) {
            continue;
        }
        const QWidget* parent = w->parentWidget();
        // Content on what the widget's area shows; an edge or a fill on what lies around it.
        const auto text = [&](const std::string& what, QPalette::ColorRole front) {
            pairs.push_back({w, what, active(w, front), shot.inside(w, active(w, front)), 4.5,
                             Theme::isFixed(w, front) || Theme::isFixedBackdrop(w)});
        };
        const auto edge = [&](const std::string& what, QPalette::ColorRole front) {
            pairs.push_back({w, what, active(w, front), shot.outside(w, active(w, front)), 3,
                             Theme::isFixed(w, front) || Theme::isFixedBackdrop(parent)});
        };
        // A mark on the control's own fill, which the palette gives.
        const auto mark = [&](const std::string& what, QPalette::ColorRole front, const QColor& fill) {
            pairs.push_back({w, what, active(w, front), fill, 3, false});
        };
        if (const auto* label = qobject_cast<const QLabel*>(w); label && !label->text().isEmpty()) {
            text(describe(w, label->text()), label->foregroundRole());
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
            if (!edit->text().isEmpty()) {
                text(describe(w, edit->text()), QPalette::Text);
            }
            if (!edit->placeholderText().isEmpty()) {
                text(describe(w, edit->placeholderText()) + " placeholder", QPalette::PlaceholderText);
            }
        } else if (const auto* box = dynamic_cast<const ControlledBox*>(w)) {
            if (box->isChecked()) {
                edge(describe(w, box->accessibleName()) + " ticked fill", QPalette::Highlight);
                mark(describe(w, box->accessibleName()) + " tick", QPalette::HighlightedText,
                     active(w, QPalette::Highlight));
            } else {
                edge(describe(w, box->accessibleName()) + " outline", QPalette::Mid);
            }
        } else if (const auto* toggle = dynamic_cast<const Switch*>(w)) {
            if (toggle->isChecked()) {
                edge(describe(w, toggle->accessibleName()) + " on track", QPalette::Highlight);
                mark(describe(w, toggle->accessibleName()) + " on knob", QPalette::HighlightedText,
                     shot.inside(w, active(w, QPalette::HighlightedText)));
            } else {
                edge(describe(w, toggle->accessibleName()) + " off outline", QPalette::Mid);
                mark(describe(w, toggle->accessibleName()) + " off knob", QPalette::Mid,
                     shot.inside(w, active(w, QPalette::Mid)));
            }
        } else if (qobject_cast<const QLineEdit*>(parent)) {
            // A field's own icon buttons show the action's picture, drawn in the field's muted
            // colour; their palette holds nothing they paint.
            continue;
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w);
                   button && !button->text().isEmpty()) {
            text(describe(w, button->text()), QPalette::ButtonText);
            const auto* pill = dynamic_cast<const PillButton*>(w);
            const bool outlined = (pill && pill->kind() == PillButton::Kind::Outlined) ||
                                  dynamic_cast<const HomeBottomBar::MonitorToggle*>(w);
            if (outlined) {
                edge(describe(w, button->text()) + " outline", QPalette::Mid);
            }
        } else if (const auto* frame = dynamic_cast<const RoundedBox*>(w);
                   frame && frame->edge() == RoundedBox::Edge::Control) {
            edge(describe(w, QString()) + " outline", QPalette::Mid);
        } else if (dynamic_cast<const ProgressRing*>(w)) {
            text(describe(w, QString()), QPalette::Highlight);
            pairs.back().need = 3;
        }
    }
    return pairs;
}

struct Measured {
    double ratio;
    double need;
    bool fixed;
};
// Pair name to its ratio in the light and the dark theme.
using Table = std::map<std::string, std::map<bool, Measured>>;

// Measures every pair on the screen as drawn now. Every text the screen shows must have been
// walked, and so must each of `expected` (a few widgets the screen is known to show), so a
// screen that shows nothing, or a walk that misses something, fails.
void measure(const QWidget* root, bool dark, Table& table, const QList<const QWidget*>& expected) {
    // The screen at rest: no control lit by the pointer.
    QCursor::setPos(root->mapToGlobal(QPoint(-1000, -1000)));
    QApplication::processEvents();
    const Rendered shot(root);
    const std::vector<Pair> pairs = pairsUnder(root, shot);
    QSet<const QWidget*> walked;
    for (const Pair& p : pairs) {
        walked.insert(p.widget);
        const double ratio = Theme::contrast(p.front, p.back);
        table[p.what][dark] = {ratio, p.need, p.fixed};
        if (!p.fixed) {
            EXPECT_GE(ratio, p.need) << (dark ? "dark: " : "light: ") << p.what << ": "
                                     << str(p.front.name(QColor::HexArgb)) << " on " << str(p.back.name());
        }
    }
    const QSet<const QWidget*> texts = textsOnScreen(root, shot);
    EXPECT_FALSE(texts.isEmpty());
    for (const QWidget* w : texts) {
        EXPECT_TRUE(walked.contains(w)) << "not measured: " << describe(w, QString());
    }
    for (const QWidget* w : expected) {
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        EXPECT_TRUE(walked.contains(w))
            << "not shown or not measured: " << describe(w, button ? button->text() : QString());
    }
}

void print(const char* title, const Table& table) {
    std::printf("%s\n  %-72s %7s %7s %5s\n", title, "pair", "light", "dark", "need");
    for (const bool fixed : {false, true}) {
        if (fixed) {
            std::printf("  fixed colours, listed and not held to the minimum:\n");
        }
        for (const auto& [what, themes] : table) {
            const auto any = themes.begin()->second;
            if (any.fixed != fixed) {
                continue;
            }
            const auto cell = [&](bool dark) {
                const auto it = themes.find(dark);
                return it == themes.end() ? std::string("   -   ")
                                          : QString::asprintf("%7.2f", it->second.ratio).toStdString();
            };
            std::printf("  %-72s %s %s %5.1f\n", what.c_str(), cell(false).c_str(), cell(true).c_str(),
                        any.need);
        }
    }
}

class ThemeContrast : public HomeScreenFixture {
protected:
    void TearDown() override {
        settings.reset();
        Theme::apply(false);
        HomeScreenFixture::TearDown();
    }

    void start() {
        catalogue(3);
        makeState({{1920, 1080}, {2560, 1440}});
        init();
        // An update to offer, so the banner and the settings screen's boxes show.
        state->latestVersion = QStringLiteral("2.0.0");
        state->latestArtifact = QStringLiteral("vistaloom-2.0.0-x64.exe");
        state->updateError = QStringLiteral("The download stopped");
        state->updateStatus = QStringLiteral("Update failed");
        state->aiUpsample = true;
        state->aiAspectFill = true;
    }

    // The bottom bar's first box with the ring, the badge and the error icon all showing.
    void busyBoxes() {
        // The start's own downloads end first: their news would draw the box afresh.
        ASSERT_TRUE(test::waitForSpawned());
        settle();
        bar().upsampleBox()->set(true, true, 0.5, 2, QStringLiteral("boom"));
        settle();
    }

    SettingsScreen& openSettings() {
        settings = std::make_unique<SettingsScreen>(*state, [] {});
        settings->resize(800, 1400);
        settings->show();
        settle();
        // The connection test's two boxes never show at once; each is shown here as it looks.
        for (const char* name : {"testResultBox", "testErrorBox"}) {
            auto* box = settings->findChild<QWidget*>(QString::fromLatin1(name));
            box->findChildren<QLabel*>().last()->setText(QStringLiteral("An answer"));
            box->show();
        }
        settle();
        return *settings;
    }

    std::unique_ptr<SettingsScreen> settings;
};

TEST_F(ThemeContrast, EveryTextAndOutlineStandsOutInBothThemes) {
    start();
    Table home;
    Table compact;
    Table dialog;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Theme::apply(dark);
        // Wide enough that the whole bottom bar shows.
        show({1400, 720});
        busyBoxes();
        const Checkbox* upsample = bar().upsampleBox();
        measure(screen.get(), dark, home,
                {bar().statusLabel(), bar().wallpaperButton(), bar().chips()[0], bar().chips()[1],
                 upsample->box(), upsample->label(), upsample->ring(), upsample->badge(),
                 upsample->errorIcon(), content().titleBar()->taglineLabel()});

        screen->resize(450, 720);
        settle();
        measure(screen.get(), dark, compact,
                {bar().statusLabel(), bar().reportBrokenButton(), content().titleBar()->menuButton()});
        screen->openPanel();
        settle();
        measure(
            screen.get(), dark, compact,
            {content().panelTitle(), content().searchField(), content().panelClose(), bar().statusLabel()});
        screen.reset();

        SettingsScreen& s = openSettings();
        const auto named = [&s](const char* name) {
            return static_cast<const QWidget*>(s.findChild<QWidget*>(QString::fromLatin1(name)));
        };
        measure(&s, dark, dialog,
                {named("serverUrlField"), named("testConnectionButton"), named("runAtStartupSwitch"),
                 named("updatesSwitch"), named("updateButton"), named("closeButton"), named("saveButton")});
        new TransientNotice(QStringLiteral("Settings saved"), clock, std::chrono::seconds(2), &s);
        settle();
        measure(&s, dark, dialog, {named("transientNotice")});
        QTest::mouseClick(s.findChild<QPushButton*>(QStringLiteral("updateButton")), Qt::LeftButton);
        settle();
        ASSERT_NE(s.findChild<ConfirmOverlay*>(), nullptr);
        measure(
            &s, dark, dialog,
            {named("confirmTitle"), named("confirmText"), named("confirmCancel"), named("confirmAccept")});
        settings.reset();
    }
    print("home screen, wide:", home);
    print("home screen, compact (tab, then panel):", compact);
    print("settings screen, notice and install question:", dialog);
}

TEST_F(ThemeContrast, CheckBoxesShowTheirEdgeAndTheirTick) {
    start();
    state->runAtStartup = false;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Theme::apply(dark);
        show();
        const QCheckBox* ticked = bar().upsampleBox()->box();
        const QCheckBox* clear = bar().runAtStartupBox()->box();
        ASSERT_TRUE(ticked->isChecked());
        ASSERT_FALSE(clear->isChecked());
        const QColor barColor = Theme::backdrop(&bar());
        EXPECT_EQ(barColor, Theme::scheme().surface);
        // Clear: an outline that stands out on the bar. Ticked: a filled square with its tick.
        EXPECT_GE(Theme::contrast(active(clear, QPalette::Mid), barColor), 3.0);
        EXPECT_GE(Theme::contrast(active(ticked, QPalette::Highlight), barColor), 3.0);
        EXPECT_GE(
            Theme::contrast(active(ticked, QPalette::HighlightedText), active(ticked, QPalette::Highlight)),
            3.0);
        screen.reset();
    }
}

TEST_F(ThemeContrast, MessageBoxesTakeTheThemesSuccessAndErrorColours) {
    start();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Theme::apply(dark);
        SettingsScreen& s = openSettings();
        const ColorScheme& scheme = dark ? AppTheme::dark() : AppTheme::light();
        const struct {
            const char* box;
            QColor fill, text;
        } cases[] = {
            {"testResultBox", scheme.successContainer, scheme.onSuccessContainer},
            {"updateAvailableBox", scheme.successContainer, scheme.onSuccessContainer},
            {"testErrorBox", scheme.errorContainer, scheme.onErrorContainer},
            {"updateErrorBox", scheme.errorContainer, scheme.onErrorContainer},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.box);
            const QLabel* text =
                s.findChild<QWidget*>(QString::fromLatin1(c.box))->findChildren<QLabel*>().last();
            EXPECT_EQ(Theme::backdrop(text), c.fill);
            EXPECT_EQ(active(text, QPalette::WindowText), c.text);
            EXPECT_FALSE(Theme::isFixedBackdrop(text));
        }
        settings.reset();
    }
}

TEST_F(ThemeContrast, ASwitchRestylesTheOpenScreensInPlace) {
    start();
    Theme::apply(false);
    show();
    SettingsScreen& s = openSettings();
    const QLabel* status = bar().statusLabel();
    const QLabel* boxText =
        s.findChild<QWidget*>(QStringLiteral("testErrorBox"))->findChildren<QLabel*>().last();
    const QLineEdit* url = s.findChild<QLineEdit*>(QStringLiteral("serverUrlField"));
    EXPECT_EQ(active(status, QPalette::WindowText), AppTheme::light().onSurface);

    Theme::apply(true);
    settle();
    const ColorScheme& dark = AppTheme::dark();
    EXPECT_EQ(active(status, QPalette::WindowText), dark.onSurface);
    EXPECT_EQ(Theme::backdrop(status), dark.surface);
    EXPECT_EQ(active(bar().runAtStartupBox()->box(), QPalette::Mid), dark.onSurfaceVariant);
    EXPECT_EQ(Theme::backdrop(boxText), dark.errorContainer);
    EXPECT_EQ(active(boxText, QPalette::WindowText), dark.onErrorContainer);
    EXPECT_EQ(active(url, QPalette::Text), dark.onSurface);
    EXPECT_EQ(Theme::backdrop(url), dark.surface);
}

} // namespace
} // namespace vl::test
