/*
 * Builds the settings screen once. A top bar with Back heads a scrolling column of cards for the
 * ComfyUI server URL, the Maps key, run-at-startup and updates, followed by Close and Save.
 * _refresh reads the app state and the screen's own flags (_testing, _saving, _testResult,
 * _testError) into the widgets after each state change and at each step of the connection test and
 * the save. Long work runs as coroutines started with spawn, and each of the screen's own
 * coroutines checks a QPointer after its await before touching the screen. Back, Close and Escape
 * all go through the onClose callback, and a timer turns a ring on any busy button.
 */
#include "ui/screens/SettingsScreen.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "ai/ComfyUiService.h"
#include "core/providers/AppState.h"
#include "core/services/AppSettings.h"
#include "support/BuildConfig.h"
#include "support/Clock.h"
#include "support/Spawn.h"
#include "ui/config/Icons.h"
#include "ui/config/Theme.h"
#include "ui/widgets/BusySpinner.h"
#include "ui/widgets/ConfirmOverlay.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/PillButton.h"
#include "ui/widgets/RoundedBox.h"
#include "ui/widgets/Switch.h"
#include "ui/widgets/TransientNotice.h"

namespace vl {

namespace {

// Icons only this screen draws.
constexpr char16_t checkCircleIcon = 0xe86c;
constexpr char16_t errorIcon = 0xe000;
constexpr char16_t refreshIcon = 0xe5d5;
constexpr char16_t installIcon = 0xe884;

// How long the "Settings saved" notice stays up.
constexpr Duration noticeTime = std::chrono::seconds(2);
// Shared by every button's icon square and by the busy ring frames, so the ring fills exactly the
// glyph's place.
constexpr int iconSize = 18;

const QString connectionFailed =
    QStringLiteral("Could not connect to ComfyUI. Check URL and ensure server is running.");

// The ring a busy button turns is in its text's colour, as the button's state shows it.
QColor ringColor(const QPushButton* b) {
    return b->palette().color(b->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
}

enum class Look { Normal, Muted, Small };

// Normal text uses onSurface; Muted and Small both use onSurfaceVariant, Small also at 12 px.
// Every label wraps words and shows plain text.
QLabel* plainLabel(const QString& text, QWidget* parent, Look look = Look::Normal) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    Theme::use(label, {{QPalette::WindowText,
                        look == Look::Normal ? &ColorScheme::onSurface : &ColorScheme::onSurfaceVariant}});
    if (look == Look::Small) {
        QFont f = label->font();
        f.setPixelSize(12);
        label->setFont(f);
    }
    return label;
}

// Top-aligned so an icon beside wrapped text stays level with its first line.
QLabel* glyphLabel(char16_t icon, int size, Theme::Role color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Icons::font(size));
    label->setText(Icons::text(icon));
    label->setAlignment(Qt::AlignTop);
    Theme::use(label, {{QPalette::WindowText, color}});
    return label;
}

// Every button reserves an iconSize square, which the busy ring later fills; the default glyph of
// 0 is passed on for buttons given none.
PillButton* button(const QString& text, PillButton::Kind kind, QWidget* parent, char16_t glyph = 0) {
    auto* b = new PillButton(text, kind, parent);
    b->setIconSize(QSize(iconSize, iconSize));
    b->setGlyph(glyph);
    return b;
}

// Radius 12, surface fill and a decorative outlineVariant edge; every card on the screen is made
// here.
QFrame* card(QWidget* parent) {
    auto* frame = new RoundedBox(12, parent);
    frame->setFill(&ColorScheme::surface);
    frame->setEdge(RoundedBox::Edge::Decorative, &ColorScheme::outlineVariant);
    return frame;
}

// A green box (success, or an update to have) or a red one (a failure), with an icon and a
// text; both take their colours from the scheme, so they follow the theme.
enum class Verdict { Good, Bad };

// Returns the box hidden and hands its text label back through text; _refresh later sets the text
// and shows the box. The text is mouse-selectable so a message can be copied.
QFrame* messageBox(Verdict verdict, char16_t icon, QLabel** text, QWidget* parent) {
    using S = ColorScheme;
    const bool good = verdict == Verdict::Good;
    auto* box = new RoundedBox(8, parent);
    box->setFill(good ? &S::successContainer : &S::errorContainer);
    box->setEdge(RoundedBox::Edge::Decorative, good ? &S::success : &S::error);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(glyphLabel(icon, 20, good ? &S::success : &S::error, box));
    *text = new QLabel(box);
    (*text)->setTextFormat(Qt::PlainText);
    (*text)->setWordWrap(true);
    (*text)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::use(*text, {{QPalette::WindowText, good ? &S::onSuccessContainer : &S::onErrorContainer}});
    row->addWidget(*text, 1);
    box->hide();
    return box;
}

// A 24 px primary-coloured icon centred beside a bold 16 px title that takes the rest of the row.
QWidget* header(char16_t icon, const QString& title, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* iconLabel = glyphLabel(icon, 24, &ColorScheme::primary, row);
    iconLabel->setAlignment(Qt::AlignVCenter);
    layout->addWidget(iconLabel);
    auto* titleLabel = plainLabel(title, row);
    QFont f = titleLabel->font();
    f.setBold(true);
    f.setPixelSize(16);
    titleLabel->setFont(f);
    layout->addWidget(titleLabel, 1);
    return row;
}

// 20 px padding on every side and 12 px between the card's rows.
QVBoxLayout* cardLayout(QFrame* frame) {
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(20, 20, 20, 20);
    l->setSpacing(12);
    return l;
}

// A card that opens with an icon, a bold title and, when given, a muted description.
QVBoxLayout* titledCardLayout(QFrame* frame, char16_t icon, const QString& title,
                              const QString& description) {
    QVBoxLayout* l = cardLayout(frame);
    l->addWidget(header(icon, title, frame));
    if (!description.isEmpty()) {
        l->addWidget(plainLabel(description, frame, Look::Muted));
    }
    return l;
}

// A field with its label above, an icon in front and a clear button behind, in an outlined frame
// that turns to the accent colour while the field has the focus.
QLineEdit* field(const QString& label, char16_t icon, const char* objectName, QVBoxLayout* into,
                 QWidget* parent) {
    // The caption goes into the given layout above the frame, and its buddy is the edit, so the
    // caption's mnemonic focuses the field.
    auto* caption = plainLabel(label, parent, Look::Small);
    into->addWidget(caption);
    auto* frame = new RoundedBox(4, parent);
    frame->setFill(&ColorScheme::surface);
    frame->setEdge(RoundedBox::Edge::Control, &ColorScheme::outline);
    auto* inside = new QHBoxLayout(frame);
    inside->setContentsMargins(2, 2, 2, 2);
    auto* edit = new QLineEdit(frame);
    edit->setObjectName(QString::fromLatin1(objectName));
    edit->setFrame(false);
    edit->setTextMargins(4, 6, 4, 6);
    Theme::use(edit, {{QPalette::Base, &ColorScheme::surface},
                      {QPalette::Text, &ColorScheme::onSurface},
                      {QPalette::PlaceholderText, &ColorScheme::onSurfaceVariant}});
    inside->addWidget(edit);
    // The frame watches the edit's focus to switch its edge to the accent colour.
    frame->setFocusWatched(edit);
    caption->setBuddy(edit);
    auto* lead = new QAction(edit);
    lead->setObjectName(QStringLiteral("leadingAction"));
    edit->addAction(lead, QLineEdit::LeadingPosition);
    auto* clear = new QAction(edit);
    clear->setObjectName(QStringLiteral("clearAction"));
    clear->setToolTip(QStringLiteral("Clear"));
    clear->setText(QStringLiteral("Clear"));
    edit->addAction(clear, QLineEdit::TrailingPosition);
    // The trailing action empties the field; nothing is stored until Save.
    QObject::connect(clear, &QAction::triggered, edit, &QLineEdit::clear);
    // Actions show pictures, which no palette recolours: they are drawn again on each switch.
    const auto drawIcons = [lead, clear, icon] {
        const QColor muted = Theme::color(&ColorScheme::onSurfaceVariant);
        lead->setIcon(Icons::icon(icon, muted));
        clear->setIcon(Icons::icon(Icons::clear, muted));
    };
    // Drawn once now and again by Theme::onSwitch, which is tied to the edit.
    drawIcons();
    Theme::onSwitch(edit, drawIcons);
    into->addWidget(frame);
    return edit;
}

QWidget* switchRow(const QString& title, const QString& subtitle, const char* objectName,
                   QAbstractButton** toggle, QWidget* parent) {
    // The texts column takes all spare width, so the switch sits at the right edge, vertically
    // centred.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* titleLabel = plainLabel(title, row);
    QFont f = titleLabel->font();
    f.setPixelSize(15);
    titleLabel->setFont(f);
    texts->addWidget(titleLabel);
    texts->addWidget(plainLabel(subtitle, row, Look::Muted));
    layout->addLayout(texts, 1);
    *toggle = new Switch(row);
    (*toggle)->setObjectName(QString::fromLatin1(objectName));
    (*toggle)->setAccessibleName(title);
    // The Switch, handed back through toggle, takes the title as its accessible name.
    layout->addWidget(*toggle, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

SettingsScreen::SettingsScreen(AppState& state, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , _state(state)
    , _onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("settingsScreen"));
    // It takes the focus when shown, so Escape reaches it, but it is no stop of its own on
    // the way round with Tab: a stop has to show a mark, and the whole screen has none.
    setFocusPolicy(Qt::ClickFocus);
    // Must run first: the field setters, the shortcut and _refresh below all use widgets it
    // creates.
    _build();

    // The fields are filled once; later changes of the state never touch what is being typed.
    _comfyUrlController->setText(_state.settings.comfyUiServerUrl);
    // The key comes from the state's mapsApiKey, not from its settings block like the URL.
    _mapsKeyController->setText(_state.mapsApiKey);

    _escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape fires while the focus is on this screen or any child of it, such as a field.
    _escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(_escape, &QShortcut::activated, this, [this] {
        // While the install question is up, Escape answers it and nothing else.
        if (_dialog) {
            _dialog->answer(false);
            return;
        }
        _handleClose();
    });

    // Ticks at the spinner's frame interval, but _refresh only keeps it running while something is
    // busy.
    _spinTimer.setInterval(BusySpinner::frameMs);
    connect(&_spinTimer, &QTimer::timeout, this, &SettingsScreen::_spinStep);

    connect(&_state, &AppState::changed, this, &SettingsScreen::_refresh);
    // Sets texts, visibility and switch positions before the screen is first shown.
    _refresh();
}

SettingsScreen::~SettingsScreen() = default;

void SettingsScreen::_build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(_buildTopBar());

    // The scrolling column, centred, at most 680 wide.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab goes straight to the controls inside, which the area scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    Theme::fill(scroll->viewport(), &ColorScheme::surface);
    auto* body = new QWidget(scroll);
    body->setObjectName(QStringLiteral("settingsBody"));
    auto* centre = new QHBoxLayout(body);
    centre->setContentsMargins(16, 16, 16, 24);
    auto* column = new QWidget(body);
    column->setMaximumWidth(680);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Zero-factor stretches on both sides and factor 1 for the column: a body wider than 680
    // centres the column, a narrower one lets it fill the width.
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    auto* cards = new QVBoxLayout(column);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(16);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    cards->addWidget(_buildComfyCard(column));
    cards->addWidget(_buildMapsCard(column));
    cards->addWidget(_buildStartupCard(column));
    cards->addWidget(_buildUpdatesCard(column));
    // Close and save, 24 below the last card.
    cards->addSpacing(8);
    cards->addLayout(_buildActions(column));
    // The trailing stretch keeps the cards at the top when the viewport is taller than they are.
    cards->addStretch(1);
}

QWidget* SettingsScreen::_buildTopBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("settingsTopBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 8, 16, 8);
    auto* back = new IconButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setToolTip(QStringLiteral("Back"));
    back->setAccessibleName(QStringLiteral("Back"));
    back->setAutoRaise(true);
    back->setFont(Icons::font(24));
    back->setText(Icons::text(Icons::arrowBack));
    back->setFixedSize(40, 40);
    back->setCursor(Qt::PointingHandCursor);
    Theme::use(back, {{QPalette::ButtonText, &ColorScheme::onSurface}});
    barLayout->addWidget(back);
    auto* title = plainLabel(QStringLiteral("Settings"), bar);
    QFont titleFont = title->font();
    titleFont.setPixelSize(22);
    title->setFont(titleFont);
    barLayout->addWidget(title, 1);
    // Back closes exactly as Close and Escape do.
    connect(back, &QToolButton::clicked, this, &SettingsScreen::_handleClose);
    return bar;
}

QFrame* SettingsScreen::_buildComfyCard(QWidget* column) {
    QFrame* c = card(column);
    c->setObjectName(QStringLiteral("comfyCard"));
    QVBoxLayout* l =
        titledCardLayout(c, Icons::dns, QStringLiteral("ComfyUI Server"),
                         QStringLiteral("URL of the ComfyUI server running the Qwen Image Edit 2.1 "
                                        "workflow for AI upsampling and aspect-ratio fill."));
    _comfyUrlController = field(QStringLiteral("Server URL"), Icons::dns, "serverUrlField", l, c);
    // The default URL shows as a placeholder while the field is empty.
    _comfyUrlController->setPlaceholderText(AppSettings::defaultServerUrl);
    auto* row = new QHBoxLayout;
    _testButton = button(QStringLiteral("Test connection"), PillButton::Kind::Tonal, c, Icons::networkCheck);
    _testButton->setObjectName(QStringLiteral("testConnectionButton"));
    auto* reset = button(QStringLiteral("Reset to default"), PillButton::Kind::Text, c);
    reset->setObjectName(QStringLiteral("resetServerUrlButton"));
    row->addWidget(_testButton);
    row->addWidget(reset);
    row->addStretch();
    l->addLayout(row);
    _testResultBox = messageBox(Verdict::Good, checkCircleIcon, &_testResultText, c);
    _testResultBox->setObjectName(QStringLiteral("testResultBox"));
    _testErrorBox = messageBox(Verdict::Bad, errorIcon, &_testErrorText, c);
    _testErrorBox->setObjectName(QStringLiteral("testErrorBox"));
    l->addWidget(_testResultBox);
    l->addWidget(_testErrorBox);
    // Each click starts a new test; a second one is held off only by _refresh disabling the button
    // while _testing is set.
    connect(_testButton, &QPushButton::clicked, this, [this] { spawn(_testComfyConnection()); });
    connect(reset, &QPushButton::clicked, this,
            [this] { _comfyUrlController->setText(AppSettings::defaultServerUrl); });
    return c;
}

QFrame* SettingsScreen::_buildMapsCard(QWidget* column) {
    QFrame* c = card(column);
    c->setObjectName(QStringLiteral("mapsCard"));
    QVBoxLayout* l =
        titledCardLayout(c, Icons::map, QStringLiteral("Google Maps API Key"),
                         QStringLiteral("Google Maps JavaScript API key used for rendering the 3D "
                                        "photorealistic map view."));
    _mapsKeyController = field(QStringLiteral("Maps API Key"), Icons::key, "mapsKeyField", l, c);
    // Bullets only, also after "Reset to default"; nothing can switch it to plain text.
    _mapsKeyController->setEchoMode(QLineEdit::Password);
    auto* row = new QHBoxLayout;
    auto* reset = button(QStringLiteral("Reset to default"), PillButton::Kind::Text, c);
    reset->setObjectName(QStringLiteral("resetMapsKeyButton"));
    row->addWidget(reset);
    row->addStretch();
    l->addLayout(row);
    connect(reset, &QPushButton::clicked, this,
            [this] { _mapsKeyController->setText(AppSettings::defaultMapsApiKey()); });
    return c;
}

QFrame* SettingsScreen::_buildStartupCard(QWidget* column) {
    QFrame* c = card(column);
    c->setObjectName(QStringLiteral("startupCard"));
    QVBoxLayout* l = cardLayout(c);
    l->addWidget(switchRow(QStringLiteral("Run at startup"),
                           QStringLiteral("Launch Vistaloom automatically when logging in."),
                           "runAtStartupSwitch", &_runAtStartupSwitch, c));
    // The click's own flip is undone at once, so the switch keeps showing the stored value; it
    // moves only when the state changes and _refresh reads the new value.
    connect(_runAtStartupSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        _runAtStartupSwitch->setChecked(_state.runAtStartup);
        spawn(_state.setRunAtStartup(on));
    });
    return c;
}

QFrame* SettingsScreen::_buildUpdatesCard(QWidget* column) {
    QFrame* c = card(column);
    c->setObjectName(QStringLiteral("updatesCard"));
    // The description names the current site, so it is filled at each refresh.
    QVBoxLayout* l = titledCardLayout(c, Icons::systemUpdate, QStringLiteral("Updates"), QString());
    _updatesDescription = plainLabel(QString(), c, Look::Muted);
    _updatesDescription->setObjectName(QStringLiteral("updatesDescription"));
    l->addWidget(_updatesDescription);
    QLabel* version = nullptr;
    l->addWidget(_infoLine(QStringLiteral("Current version"), &version));
    version->setObjectName(QStringLiteral("currentVersion"));
    // The version line is set once from the build configuration and never refreshed.
    version->setText(QString::fromUtf8(build::appVersion));
    l->addWidget(_infoLine(QStringLiteral("Last checked"), &_lastChecked));
    _lastChecked->setObjectName(QStringLiteral("lastChecked"));
    _updateAvailableBox = messageBox(Verdict::Good, Icons::download, &_updateAvailableText, c);
    _updateAvailableBox->setObjectName(QStringLiteral("updateAvailableBox"));
    _updateErrorBox = messageBox(Verdict::Bad, errorIcon, &_updateErrorText, c);
    _updateErrorBox->setObjectName(QStringLiteral("updateErrorBox"));
    l->addWidget(_updateAvailableBox);
    l->addWidget(_updateErrorBox);
    _updateStatus = plainLabel(QString(), c, Look::Small);
    _updateStatus->setObjectName(QStringLiteral("updateStatus"));
    l->addWidget(_updateStatus);
    auto* row = new QHBoxLayout;
    _checkButton = button(QStringLiteral("Check now"), PillButton::Kind::Tonal, c, refreshIcon);
    _checkButton->setObjectName(QStringLiteral("checkNowButton"));
    _updateButton = button(QStringLiteral("Update"), PillButton::Kind::Filled, c, installIcon);
    _updateButton->setObjectName(QStringLiteral("updateButton"));
    row->addWidget(_checkButton);
    row->addWidget(_updateButton);
    row->addStretch();
    l->addLayout(row);
    l->addWidget(switchRow(QStringLiteral("Check for updates automatically"),
                           QStringLiteral("Checks about every 24 hours; the feed is set in settings.toml "
                                          "under [updates]."),
                           "updatesSwitch", &_updatesSwitch, c));
    // A click while a check runs does nothing; see _checkForUpdates.
    connect(_checkButton, &QPushButton::clicked, this, [this] { spawn(_checkForUpdates()); });
    connect(_updateButton, &QPushButton::clicked, this, &SettingsScreen::_installUpdate);
    // Same pattern as the startup switch: revert now, request the change, and let _refresh show
    // the outcome.
    connect(_updatesSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        _updatesSwitch->setChecked(_state.settings.updatesEnabled);
        spawn(_state.setUpdatesEnabled(on));
    });
    return c;
}

QHBoxLayout* SettingsScreen::_buildActions(QWidget* column) {
    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* close = button(QStringLiteral("Close"), PillButton::Kind::Outlined, column);
    close->setObjectName(QStringLiteral("closeButton"));
    _saveButton = button(QStringLiteral("Save Settings"), PillButton::Kind::Filled, column, Icons::save);
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    actions->addWidget(close);
    actions->addWidget(_saveButton);
    connect(close, &QPushButton::clicked, this, &SettingsScreen::_handleClose);
    // Save disables itself through _saving while the write runs.
    connect(_saveButton, &QPushButton::clicked, this, [this] { spawn(_saveSettings()); });
    return actions;
}

// A muted label at its natural width, then a medium-weight value taking the rest; the value label
// comes back through value for the caller to name and fill.
QWidget* SettingsScreen::_infoLine(const QString& label, QLabel** value) {
    auto* line = new QWidget(this);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(plainLabel(label, line, Look::Muted), 0);
    *value = plainLabel(QString(), line);
    QFont f = (*value)->font();
    f.setWeight(QFont::Medium);
    (*value)->setFont(f);
    layout->addWidget(*value, 1);
    return line;
}

void SettingsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The focus is taken on every show, not only the first.
    setFocus(Qt::OtherFocusReason);
}

void SettingsScreen::_refresh() {
    // A busy button shows the turning ring in place of its glyph. The ring is drawn only when
    // that changes; the spin timer draws its frames.
    const auto setBusy = [&](PillButton* b, bool busy) {
        // The last busy flag lives in a dynamic property; an unset property counts as a change, so
        // the first refresh always sets the icon, either to the ring or to an empty icon.
        const QVariant was = b->property("busy");
        if (was.isValid() && was.toBool() == busy) {
            return;
        }
        b->setProperty("busy", busy);
        // The ring starts at the current _spinPhase, so a button that turns busy runs in step with
        // the others.
        b->setIcon(busy ? BusySpinner::frame(ringColor(b), iconSize, 2, _spinPhase) : QIcon());
    };

    _testButton->setText(_testing ? QStringLiteral("Testing\u2026") : QStringLiteral("Test connection"));
    // Disabled while testing; the label switches to "Testing…" at the same time.
    _testButton->setEnabledKeepingFocus(!_testing);
    setBusy(_testButton, _testing);
    // With no result the text is emptied and the box hidden; the error box follows _testError the
    // same way.
    _testResultText->setText(_testResult.value_or(QString()));
    _testResultBox->setVisible(_testResult.has_value());
    _testErrorText->setText(_testError.value_or(QString()));
    _testErrorBox->setVisible(_testError.has_value());

    {
        // Blocks the switch's signals while it is set from the state, so no handler runs for this
        // change.
        const QSignalBlocker block(_runAtStartupSwitch);
        _runAtStartupSwitch->setChecked(_state.runAtStartup);
    }

    _updatesDescription->setText(
        QStringLiteral("Looks for a newer published build at ") + _state.settings.updatesBaseUrl +
        QStringLiteral(" (updates.json first, then the artifact links on the page)."));
    // Shown in local time, or "Never" while no check has run.
    _lastChecked->setText(_state.lastUpdateCheck ? _formatDateTime(*_state.lastUpdateCheck)
                                                 : QStringLiteral("Never"));
    // Available only when both the version and the artifact are known; a known version without an
    // artifact hides the green box and the Update button.
    const bool available = _state.latestVersion && _state.latestArtifact;
    _updateAvailableBox->setVisible(available);
    if (available) {
        _updateAvailableText->setText(QStringLiteral("Version ") + *_state.latestVersion +
                                      QStringLiteral(" available (") + *_state.latestArtifact +
                                      QStringLiteral(")"));
    }
    _updateErrorBox->setVisible(_state.updateError.has_value());
    _updateErrorText->setText(_state.updateError.value_or(QString()));
    _updateStatus->setVisible(_state.updateStatus.has_value());
    _updateStatus->setText(_state.updateStatus.value_or(QString()));

    _checkButton->setText(_state.updateChecking ? QStringLiteral("Checking\u2026")
                                                : QStringLiteral("Check now"));
    // Check now is disabled while a check or an install runs; Update is disabled only while
    // installing.
    _checkButton->setEnabledKeepingFocus(!_state.updateChecking && !_state.updateApplying);
    setBusy(_checkButton, _state.updateChecking);
    _updateButton->setVisible(available);
    _updateButton->setText(_state.updateApplying ? QStringLiteral("Installing\u2026")
                                                 : QStringLiteral("Update"));
    _updateButton->setEnabledKeepingFocus(!_state.updateApplying);
    setBusy(_updateButton, _state.updateApplying);

    {
        const QSignalBlocker block(_updatesSwitch);
        _updatesSwitch->setChecked(_state.settings.updatesEnabled);
    }

    _saveButton->setEnabledKeepingFocus(!_saving);
    setBusy(_saveButton, _saving);

    // The timer is started only when inactive, because start() would restart its interval on every
    // refresh while busy.
    const bool spinning = _testing || _saving || _state.updateChecking || _state.updateApplying;
    if (spinning && !_spinTimer.isActive()) {
        _spinTimer.start();
    } else if (!spinning) {
        _spinTimer.stop();
    }
}

void SettingsScreen::_spinStep() {
    // The phase wraps at BusySpinner::steps; only buttons whose busy property is true get a new
    // frame, so idle buttons keep their glyph.
    _spinPhase = (_spinPhase + 1) % BusySpinner::steps;
    for (PillButton* b : {_testButton, _checkButton, _updateButton, _saveButton}) {
        if (b->property("busy").toBool()) {
            b->setIcon(BusySpinner::frame(ringColor(b), iconSize, 2, _spinPhase));
        }
    }
}

void SettingsScreen::_handleClose() {
    // With a null callback, Back, Close and Escape do nothing.
    if (_onClose) {
        _onClose();
    }
}

QCoro::Task<void> SettingsScreen::_testComfyConnection() {
    // Both messages are cleared and the busy state shown before the await, so a stale verdict
    // never sits beside "Testing…".
    _testing = true;
    _testResult.reset();
    _testError.reset();
    _refresh();

    // Trimmed, so spaces around the typed URL are not sent.
    const QString url = _comfyUrlController->text().trimmed();
    QPointer<SettingsScreen> self(this);
    const std::optional<QString> answer = co_await ComfyUiService::testConnection(url, _state.clock());
    // The screen can be deleted during the await, for instance by leaving settings; then none of
    // its members are touched.
    if (!self) {
        co_return;
    }
    _testing = false;
    // Any answer counts as success and is shown as given; an empty one shows the fixed failure
    // text.
    if (answer) {
        _testResult = *answer;
    } else {
        _testError = connectionFailed;
    }
    _refresh();
}

QCoro::Task<void> SettingsScreen::_saveSettings() {
    _saving = true;
    _refresh();

    const QString url = _comfyUrlController->text().trimmed();
    const QString key = _mapsKeyController->text().trimmed();
    // The save runs to its end even when the screen goes away meanwhile; only the screen's own
    // part (the button, the notice) is skipped then.
    AppState& state = _state;
    QPointer<SettingsScreen> self(this);
    bool stored = false;
    try {
        co_await state.setComfyUiServerUrl(url);
        // An empty key field leaves the stored key as it is, so the URL alone can be saved.
        if (!key.isEmpty()) {
            co_await state.setMapsApiKey(key);
        }
        // Set only when the URL write and, if a key was typed, the key write both finished without
        // throwing.
        stored = true;
    } catch (...) {
        // The file could not be written. The field texts stay as typed; no notice.
    }
    if (!self) {
        co_return;
    }
    _saving = false;
    _refresh();
    // The notice appears only after a successful write, and after the button is enabled again.
    if (stored) {
        _showSavedNotice();
    }
}

QCoro::Task<void> SettingsScreen::_checkForUpdates() {
    // Returns at once while a check is already running.
    if (_state.updateChecking) {
        co_return;
    }
    co_await _state.checkForUpdates();
}

void SettingsScreen::_installUpdate() {
    // Does nothing without both a known version and artifact, or while a confirmation is already
    // up.
    if (!_state.latestVersion || !_state.latestArtifact || _dialog) {
        return;
    }
    const QString version = *_state.latestVersion;
    const QString artifact = *_state.latestArtifact;
    AppState& state = _state;
    // The question names the version, the artifact and the base URL; choosing Install starts
    // applyUpdate on the state, which the callback holds by reference instead of going through the
    // screen.
    _dialog = new ConfirmOverlay(
        QStringLiteral("Install version ") + version + QStringLiteral("?"),
        QStringLiteral("Downloads ") + artifact + QStringLiteral(" from ") + _state.settings.updatesBaseUrl +
            QStringLiteral(" and installs it. This needs administrator access."),
        QStringLiteral("Cancel"), QStringLiteral("Install"),
        [&state](bool yes) {
            if (yes) {
                spawn(state.applyUpdate());
            }
        },
        this);
}

void SettingsScreen::_showSavedNotice() {
    // Parented to the top-level window and timed by the state's clock for noticeTime.
    new TransientNotice(QStringLiteral("Settings saved"), _state.clock(), noticeTime, window());
}

QString SettingsScreen::_formatDateTime(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    // Month, day, hour and minute are padded to two digits and the year is printed as is; hour 9
    // and minute 5 come out as "09:05".
    return QString::number(d.year()) + u'-' + two(d.month()) + u'-' + two(d.day()) + u' ' + two(t.hour()) +
           u':' + two(t.minute());
}

} // namespace vl
