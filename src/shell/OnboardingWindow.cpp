#include "shell/OnboardingWindow.h"

#include "base/NotificationCenter.h"
#include "base/Notifications.h"
#include "platform/desktop/AccessibleRoles.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tv {
namespace {

constexpr int kWidth = 580;
constexpr int kHeight = 720;
// Room for the title bar and frame the window manager adds.
constexpr int kFrameAllowance = 64;
constexpr int kMinimumHeight = 240;
const QString kDot = QStringLiteral(" · ");

QLabel* text(const QString& s, const char* role, QWidget* parent = nullptr) {
    auto* label = new QLabel(s, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("textRole", QString::fromLatin1(role));
    QFont f = label->font();
    const qreal base = f.pointSizeF() > 0 ? f.pointSizeF() : 10;
    const QString r = QString::fromLatin1(role);
    if (r == u"largeTitle") {
        f.setPointSizeF(base * 2);
        f.setBold(true);
    } else if (r == u"title3") {
        f.setPointSizeF(base * 1.25);
    } else if (r == u"headline") {
        f.setBold(true);
        label->setAccessibleName(s);
        setAccessibleRole(label, QAccessible::Heading);
        label->setWordWrap(false);
    } else if (r == u"subheadline") {
        f.setPointSizeF(base * 0.95);
    } else if (r == u"caption") {
        f.setPointSizeF(base * 0.85);
    }
    label->setFont(f);
    if (r == u"title3" || r == u"subheadline" || r == u"caption") {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
        label->setPalette(p);
    }
    return label;
}

QFrame* card() {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("card"));
    // A QFrame reads as a window frame to a screen reader; a card is a group.
    setAccessibleRole(frame, QAccessible::Grouping);
    frame->setStyleSheet(QStringLiteral("QFrame#card { background: palette(alternate-base); border-radius: 12px; }"));
    return frame;
}

QString statusName(PermissionStatus s) {
    switch (s) {
    case PermissionStatus::Unknown: return QStringLiteral("unknown");
    case PermissionStatus::Granted: return QStringLiteral("granted");
    case PermissionStatus::Denied: return QStringLiteral("denied");
    }
    return {};
}

void setBadge(QWidget* dot, QLabel* badge, PermissionStatus s) {
    QString color, label;
    switch (s) {
    case PermissionStatus::Unknown:
        color = QStringLiteral("orange");
        label = QStringLiteral("Pending");
        break;
    case PermissionStatus::Granted:
        color = QStringLiteral("green");
        label = QStringLiteral("Granted");
        break;
    case PermissionStatus::Denied:
        color = QStringLiteral("red");
        label = QStringLiteral("Denied");
        break;
    }
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(color));
    badge->setText(label);
    badge->setProperty("status", statusName(s));
    badge->setProperty("badgeColor", color);
}

}  // namespace

OnboardingWindow::OnboardingWindow(OnboardingViewModel& viewModel, QWidget* parent)
    : QDialog(parent), model_(viewModel) {
    setWindowTitle(QStringLiteral("Welcome to Talvaron"));
    // Titled and closable only: no resizing, no minimising.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFixedSize(kWidth, kHeight);
    setModal(false);

    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(24);
    column->setContentsMargins(24, 24, 24, 24);
    column->addWidget(buildHeader());

    column->addWidget(buildStepCard(
        1, QStringLiteral("Microphone Access"),
        QStringLiteral("Talvaron needs your microphone to capture speech. Local providers (Whisper, Local LLM) "
                       "process audio entirely on this computer; cloud providers send audio only after you "
                       "configure them in Preferences."),
        QStringLiteral("microphone"), microphone_, nullptr));
    auto* recheck = new QPushButton(QStringLiteral("Recheck"));
    recheck->setObjectName(QStringLiteral("recheckButton"));
    recheck->setAutoDefault(false);
    connect(recheck, &QPushButton::clicked, this, [this] { model_.refresh(); });
    column->addWidget(buildStepCard(
        2, QStringLiteral("Accessibility Access"),
        QStringLiteral("Talvaron simulates Ctrl+V to paste your transcription into the focused app. Turn on "
                       "assistive technologies in your desktop's accessibility settings."),
        QStringLiteral("accessibility"), accessibility_, recheck));
    column->addWidget(buildModelCard());
    column->addWidget(buildLLMCard());
    column->addWidget(buildHotKeyCard());
    column->addWidget(buildLoginCard());

    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, [this] { model_.finish(); });
    closeRow->addWidget(close);
    column->addLayout(closeRow);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(&model_, &OnboardingViewModel::changed, this, &OnboardingWindow::render);
    preferencesObserver_ = std::make_unique<ScopedObserver>(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(
            Notifications::PreferencesDidChange, this,
            [this](const Notification&) {
                if (isVisible()) rebuildHotKeyRows();
            },
            NotificationCenter::Delivery::Queued));
    rebuildHotKeyRows();
    render();
}

OnboardingWindow::~OnboardingWindow() = default;

QWidget* OnboardingWindow::buildHeader() {
    auto* header = new QWidget;
    auto* box = new QVBoxLayout(header);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    box->addWidget(text(QStringLiteral("Welcome to Talvaron"), "largeTitle"));
    box->addWidget(text(QStringLiteral("A local-first voice dictation tool. Press a hotkey to start recording, press "
                                       "again to stop. Talvaron transcribes the audio and pastes the result into "
                                       "whatever app you're using."),
                        "title3"));
    return header;
}

QWidget* OnboardingWindow::buildStepCard(int index, const QString& title, const QString& subtitle,
                                         const QString& name, StepControls& controls, QPushButton* secondary) {
    QFrame* frame = card();
    auto* box = new QVBoxLayout(frame);
    box->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(text(QString::number(index) + kDot + title, "headline"));
    top->addStretch();
    controls.dot = new QWidget;
    controls.dot->setFixedSize(8, 8);
    controls.dot->setObjectName(name + QStringLiteral("BadgeDot"));
    controls.badge = text(QString(), "caption");
    controls.badge->setWordWrap(false);
    controls.badge->setObjectName(name + QStringLiteral("Badge"));
    auto* badge = new QHBoxLayout;
    badge->setSpacing(4);
    badge->addWidget(controls.dot);
    badge->addWidget(controls.badge);
    top->addLayout(badge);
    box->addLayout(top);
    box->addWidget(text(subtitle, "subheadline"));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    controls.primary = new QPushButton;
    controls.primary->setObjectName(name + QStringLiteral("Button"));
    controls.primary->setAutoDefault(false);
    buttons->addWidget(controls.primary);
    if (secondary) buttons->addWidget(secondary);
    buttons->addStretch();
    box->addLayout(buttons);

    // What the button does is decided by the status at the moment of the click.
    if (&controls == &microphone_) {
        connect(controls.primary, &QPushButton::clicked, this, [this] {
            switch (model_.microphoneStatus()) {
            case PermissionStatus::Unknown: model_.requestMicrophone(); break;
            case PermissionStatus::Denied: model_.openMicrophoneSettings(); break;
            case PermissionStatus::Granted: break;
            }
        });
    } else {
        connect(controls.primary, &QPushButton::clicked, this, [this] { model_.openAccessibilitySettings(); });
    }
    return frame;
}

namespace {

// A numbered card with a radio button per case of a choice, then its captions.
template <typename Choice, typename Set>
QWidget* choiceCard(int index, const QString& title, const QString& subtitle, const QString& namePrefix,
                    QButtonGroup* group, Set set, const QStringList& captions) {
    QFrame* frame = card();
    auto* box = new QVBoxLayout(frame);
    box->setSpacing(12);
    box->addWidget(text(QString::number(index) + kDot + title, "headline"));
    box->addWidget(text(subtitle, "subheadline"));
    for (Choice choice : EnumCases<Choice>::all) {
        auto* radio = new QRadioButton(displayName(choice));
        radio->setObjectName(namePrefix + rawValue(choice));
        group->addButton(radio, static_cast<int>(choice));
        box->addWidget(radio);
    }
    QObject::connect(group, &QButtonGroup::idClicked, group, [set](int id) { set(static_cast<Choice>(id)); });
    box->addSpacing(4);
    for (const QString& caption : captions) box->addWidget(text(caption, "caption"));
    return frame;
}

}  // namespace

QWidget* OnboardingWindow::buildModelCard() {
    models_ = new QButtonGroup(this);
    return choiceCard<ModelChoice>(
        3, QStringLiteral("Transcription model"),
        QStringLiteral("Talvaron uses Local Whisper by default — runs entirely on-device. The first time you record, "
                       "the selected model downloads and caches locally."),
        QStringLiteral("modelChoice:"), models_, [this](ModelChoice c) { model_.setModelChoice(c); },
        {QStringLiteral("Want a cloud ASR (Volcengine Doubao, Alibaba Fun-ASR)? Set it up later in "
                        "Preferences > ASR Service.")});
}

QWidget* OnboardingWindow::buildLLMCard() {
    llms_ = new QButtonGroup(this);
    return choiceCard<LocalLLMChoice>(
        4, QStringLiteral("LLM polish (cleanup + translate)"),
        QStringLiteral("After transcription, an LLM cleans up filler words and ASR errors. Talvaron uses Local LLM "
                       "by default; the first use downloads the chosen model."),
        QStringLiteral("localLLMChoice:"), llms_, [this](LocalLLMChoice c) { model_.setLocalLLMChoice(c); },
        {QStringLiteral("Don't want the LLM step at all? The Verbatim style pastes raw ASR output. Pick it from the "
                        "menu bar after setup, or assign it a hotkey in Preferences > LLM Style."),
         QStringLiteral("Cloud LLMs (OpenAI / DeepSeek / Doubao Ark / OpenRouter / Ollama) live in Preferences > LLM "
                        "Service. Add as many as you want and switch between them.")});
}

QWidget* OnboardingWindow::buildHotKeyCard() {
    QFrame* frame = card();
    auto* box = new QVBoxLayout(frame);
    box->setSpacing(12);
    box->addWidget(text(QStringLiteral("5") + kDot + QStringLiteral("Try it"), "headline"));
    hotKeyBox_ = new QVBoxLayout;
    hotKeyBox_->setContentsMargins(0, 0, 0, 0);
    hotKeyBox_->setSpacing(12);
    box->addLayout(hotKeyBox_);
    return frame;
}

QWidget* OnboardingWindow::buildLoginCard() {
    QFrame* frame = card();
    auto* box = new QVBoxLayout(frame);
    box->setSpacing(12);
    box->addWidget(text(QStringLiteral("6") + kDot + QStringLiteral("Convenience (optional)"), "headline"));
    launchAtLogin_ = new QCheckBox(QStringLiteral("Launch Talvaron at login"));
    launchAtLogin_->setObjectName(QStringLiteral("launchAtLoginToggle"));
    connect(launchAtLogin_, &QCheckBox::toggled, this, [this](bool on) { model_.setLaunchAtLogin(on); });
    box->addWidget(launchAtLogin_);
    return frame;
}

void OnboardingWindow::rebuildHotKeyRows() {
    while (QLayoutItem* item = hotKeyBox_->takeAt(0)) {
        // Out of the card at once: until the deferred delete a screen reader would read the old
        // rows beside the new ones.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    const auto rows = model_.hotKeyRows();
    if (rows.isEmpty()) {
        QLabel* none = text(QStringLiteral("No hotkeys are bound yet. Open Preferences > LLM Style and pick a key for "
                                           "one of the styles, then press it in any text field to start dictating."),
                            "subheadline");
        none->setObjectName(QStringLiteral("noHotKeysLabel"));
        hotKeyBox_->addWidget(none);
        return;
    }
    QLabel* intro = text(QStringLiteral("Press one of these hotkeys in any text field, dictate a sentence, then press "
                                        "it again to paste."),
                         "subheadline");
    intro->setObjectName(QStringLiteral("hotKeysIntro"));
    hotKeyBox_->addWidget(intro);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("hotKeyRows"));
    auto* listBox = new QVBoxLayout(list);
    listBox->setContentsMargins(0, 0, 0, 0);
    listBox->setSpacing(8);
    for (const auto& row : rows) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("hotKeyRow:") + row.style.id());
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        QLabel* name = text(row.styleName, "body");
        name->setObjectName(QStringLiteral("hotKeyStyle"));
        h->addWidget(name);
        h->addStretch();
        auto* chip = new QLabel(row.binding.displayName());
        chip->setObjectName(QStringLiteral("hotKeyChip"));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setWeight(QFont::Medium);
        chip->setFont(mono);
        chip->setStyleSheet(QStringLiteral("QLabel#hotKeyChip { background: palette(base); padding: 4px 10px; "
                                           "border-radius: 6px; border: 0.5px solid rgba(128, 128, 128, 64); }"));
        h->addWidget(chip);
        listBox->addWidget(line);
    }
    hotKeyBox_->addWidget(list);
    hotKeyBox_->addWidget(
        text(QStringLiteral("Rebind, disable, or add hotkeys for other styles in Preferences > LLM Style."), "caption"));
}

void OnboardingWindow::render() {
    setBadge(microphone_.dot, microphone_.badge, model_.microphoneStatus());
    switch (model_.microphoneStatus()) {
    case PermissionStatus::Unknown: microphone_.primary->setText(QStringLiteral("Grant Microphone Access")); break;
    case PermissionStatus::Denied: microphone_.primary->setText(QStringLiteral("Open Microphone Settings")); break;
    case PermissionStatus::Granted: break;
    }
    microphone_.primary->setVisible(model_.microphoneStatus() != PermissionStatus::Granted);

    setBadge(accessibility_.dot, accessibility_.badge, model_.accessibilityStatus());
    accessibility_.primary->setText(QStringLiteral("Open Accessibility Settings"));
    accessibility_.primary->setVisible(model_.accessibilityStatus() != PermissionStatus::Granted);

    const QSignalBlocker blockModels(models_), blockLLMs(llms_), blockLogin(launchAtLogin_);
    if (auto* b = models_->button(static_cast<int>(model_.modelChoice()))) b->setChecked(true);
    if (auto* b = llms_->button(static_cast<int>(model_.localLLMChoice()))) b->setChecked(true);
    launchAtLogin_->setChecked(model_.launchAtLogin());
}

void OnboardingWindow::showEvent(QShowEvent* event) {
    // 720 high where the screen has the room; on a smaller one the page scrolls and the title
    // bar stays on the screen.
    if (const QScreen* s = screen()) {
        const int height = std::min(kHeight, s->availableGeometry().height() - kFrameAllowance);
        setFixedSize(kWidth, std::max(height, kMinimumHeight));
    }
    QDialog::showEvent(event);
    rebuildHotKeyRows();
    model_.refresh();
}

void OnboardingWindow::present() {
    model_.refresh();
    show();
    raise();
    activateWindow();
}

}  // namespace tv
