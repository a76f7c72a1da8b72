#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/HomeScreenFixture.h"
#include "ui/config/Theme.h"
#include "ui/screens/SettingsScreen.h"
#include "ui/widgets/ConfirmOverlay.h"
#include "ui/widgets/ControlledBox.h"
#include "ui/widgets/PillButton.h"
#include "ui/widgets/RoundedBox.h"
#include "ui/widgets/Switch.h"
#include "ui/widgets/TransientNotice.h"

// Colours print as #aarrggbb when a comparison fails.
static void PrintTo(const QColor& c, std::ostream* os) {
    *os << c.name(QColor::HexArgb).toStdString();
}

namespace vl::test {
namespace {

// One thing a person has to make out, against what it stands on: a text (4.5:1) or a
// control's outline, fill or mark (3:1), as WCAG 2.1 counts contrast.
struct Pair {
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

// Every visible, enabled text and control under `root`, with the colours its widget uses: its
// palette, which the theme helper fills, and the backdrop the helper resolves for it.
std::vector<Pair> pairsUnder(const QWidget* root) {
    std::vector<Pair> pairs;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || !w->isEnabled() || w->width() == 0 || w->height() == 0) {
            continue;
        }
        const QWidget* parent = w->parentWidget();
        const auto add = [&](const std::string& what, QPalette::ColorRole front, const QColor& back,
                             double need, bool backFixed) {
            pairs.push_back({what, active(w, front), back, need, Theme::isFixed(w, front) || backFixed});
        };
        const QColor back = Theme::backdrop(w);
        const bool backFixed = Theme::isFixedBackdrop(w);
        if (const auto* label = qobject_cast<const QLabel*>(w); label && !label->text().isEmpty()) {
            add(describe(w, label->text()), label->foregroundRole(), back, 4.5, backFixed);
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
            if (!edit->text().isEmpty()) {
                add(describe(w, edit->text()), QPalette::Text, back, 4.5, backFixed);
            }
            if (!edit->placeholderText().isEmpty()) {
                add(describe(w, edit->placeholderText()) + " placeholder", QPalette::PlaceholderText, back,
                    4.5, backFixed);
            }
        } else if (const auto* box = dynamic_cast<const ControlledBox*>(w)) {
            const QColor under = Theme::backdrop(parent);
            if (box->isChecked()) {
                add(describe(w, box->accessibleName()) + " ticked fill", QPalette::Highlight, under, 3,
                    false);
                add(describe(w, box->accessibleName()) + " tick", QPalette::HighlightedText,
                    active(w, QPalette::Highlight), 3, false);
            } else {
                add(describe(w, box->accessibleName()) + " outline", QPalette::Mid, under, 3, false);
            }
        } else if (const auto* toggle = dynamic_cast<const Switch*>(w)) {
            const QColor under = Theme::backdrop(parent);
            if (toggle->isChecked()) {
                add(describe(w, toggle->accessibleName()) + " on track", QPalette::Highlight, under, 3,
                    false);
                add(describe(w, toggle->accessibleName()) + " on knob", QPalette::HighlightedText,
                    active(w, QPalette::Highlight), 3, false);
            } else {
                add(describe(w, toggle->accessibleName()) + " off outline", QPalette::Mid, under, 3, false);
                add(describe(w, toggle->accessibleName()) + " off knob", QPalette::Mid,
                    active(w, QPalette::Window), 3, false);
            }
        } else if (qobject_cast<const QLineEdit*>(parent)) {
            // A field's own icon buttons show the action's picture, drawn in the field's muted
            // colour; their palette holds nothing they paint.
            continue;
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w);
                   button && !button->text().isEmpty()) {
            add(describe(w, button->text()), QPalette::ButtonText, back, 4.5, backFixed);
            const auto* pill = dynamic_cast<const PillButton*>(w);
            const bool outlined = (pill && pill->kind() == PillButton::Kind::Outlined) ||
                                  dynamic_cast<const HomeBottomBar::MonitorToggle*>(w);
            if (outlined) {
                add(describe(w, button->text()) + " outline", QPalette::Mid, Theme::backdrop(parent), 3,
                    Theme::isFixedBackdrop(parent));
            }
        } else if (const auto* frame = dynamic_cast<const RoundedBox*>(w);
                   frame && frame->edge() == RoundedBox::Edge::Control) {
            add(describe(w, QString()) + " outline", QPalette::Mid, Theme::backdrop(parent), 3,
                Theme::isFixedBackdrop(parent));
        } else if (dynamic_cast<const ProgressRing*>(w)) {
            add(describe(w, QString()), QPalette::Highlight, back, 3, backFixed);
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

void measure(const QWidget* root, bool dark, Table& table) {
    for (const Pair& p : pairsUnder(root)) {
        const double ratio = Theme::contrast(p.front, p.back);
        table[p.what][dark] = {ratio, p.need, p.fixed};
        if (!p.fixed) {
            EXPECT_GE(ratio, p.need) << (dark ? "dark: " : "light: ") << p.what << ": "
                                     << str(p.front.name(QColor::HexArgb)) << " on " << str(p.back.name());
        }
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
        show({1100, 720});
        busyBoxes();
        measure(screen.get(), dark, home);

        screen->resize(450, 720);
        settle();
        measure(screen.get(), dark, compact);
        screen->openPanel();
        settle();
        measure(screen.get(), dark, compact);
        screen.reset();

        SettingsScreen& s = openSettings();
        measure(&s, dark, dialog);
        new TransientNotice(QStringLiteral("Settings saved"), clock, std::chrono::seconds(2), &s);
        QTest::mouseClick(s.findChild<QPushButton*>(QStringLiteral("updateButton")), Qt::LeftButton);
        settle();
        ASSERT_NE(s.findChild<ConfirmOverlay*>(), nullptr);
        measure(&s, dark, dialog);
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
