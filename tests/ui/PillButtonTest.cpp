#include <QHBoxLayout>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "ui/widgets/PillButton.h"

namespace vl::test {
namespace {

// What the button's owner last said holds once a disabled panel around it comes back: a button
// disabled meanwhile stays disabled, one enabled meanwhile takes clicks again.
TEST(PillButtonEnabled, KeepsItsOwnStateUnderADisabledPanel) {
    const struct {
        const char* name;
        bool enabled; // what the owner says while the panel is disabled
    } rows[] = {
        {"disabled meanwhile", false},
        {"enabled meanwhile", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        auto* panel = new QWidget(&window);
        auto* layout = new QHBoxLayout(panel);
        auto* button = new PillButton(QStringLiteral("Save"), PillButton::Kind::Filled, panel);
        layout->addWidget(button);
        int clicks = 0;
        QObject::connect(button, &PillButton::clicked, [&] { ++clicks; });
        window.resize(300, 100);
        window.show();
        // Starts in the other state, so the owner's word changes it.
        button->setEnabledKeepingFocus(!row.enabled);
        panel->setEnabled(false);
        button->setEnabledKeepingFocus(row.enabled);
        EXPECT_FALSE(button->isEnabled());
        panel->setEnabled(true);
        EXPECT_EQ(button->isEnabled(), row.enabled);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        EXPECT_EQ(clicks, row.enabled ? 1 : 0);
    }
}

} // namespace
} // namespace vl::test
