/*
 * Records a key combination through an event filter on the whole application and hands it to the
 * presenter's callbacks. The filter is installed when the sheet is shown and removed when it is
 * hidden; each press it accepts replaces captured_, and render() then brings the label and the
 * buttons in line. The initial binding is only displayed, so nothing can be committed as a chord
 * until a press was captured. Cancel, bare Escape and the window's close button all end in
 * reject(), which reports but does not hide; dismiss() is what takes the sheet down.
 */
#include "settings/controls/HotKeyRecorderSheet.h"

#include "platform/desktop/AccessibleRoles.h"
#include "platform/x11/X11KeyTable.h"
#include "settings/controls/Style.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <X11/XKBlib.h>
#include <X11/keysym.h>
// Xlib's event-type macros collide with QEvent's names.
#undef KeyPress
#undef KeyRelease

namespace tv {

namespace {

// The lock bits and pointer button bits of the X state are left out, so with Caps Lock on Ctrl+K
// is still just Control, and a bare Escape still counts as bare.
constexpr unsigned kChordMask = x11::Mask::Shift | x11::Mask::Control | x11::Mask::Mod1 | x11::Mask::Mod4;

// A press of one of these is not a chord yet: its effect arrives in the modifier state of the
// regular key that follows.
bool isModifierKey(int key) {
    switch (key) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

// The stored table is keyed by each key's unshifted keysym; the event carries the shifted one
// (Shift+1 gives "exclam"), so the level-0 keysym of the key is looked up when X is there.
quint32 unshiftedKeysym(const QKeyEvent& event) {
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (Display* display = x11->display(); display && event.nativeScanCode() != 0) {
            // Group 0, level 0 is the key's unshifted symbol in the first keyboard layout,
            // whichever layout is active. Events without a scan code, such as synthetic ones, and
            // keys without a symbol there fall back to the keysym that the event carries.
            const KeySym sym = XkbKeycodeToKeysym(display, KeyCode(event.nativeScanCode()), 0, 0);
            if (sym != NoSymbol) return quint32(sym);
        }
    }
    return event.nativeVirtualKey();
}

}  // namespace

HotKeyRecorderSheet::HotKeyRecorderSheet(const HotKeyBinding& initial,
                                         std::function<void(const HotKeyBinding&)> onCommit,
                                         std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), initial_(initial), onCommit_(std::move(onCommit)), onCancel_(std::move(onCancel)) {
    setWindowTitle(QStringLiteral("Set Custom Hotkey"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(styledLabel(QStringLiteral("Set Custom Hotkey"), TextStyle::Headline, false, this));
    column->addWidget(styledLabel(QStringLiteral("Press a key combination — modifiers (Ctrl, Alt, Shift, Super) plus "
                                                 "one regular key. To clear, click Clear."),
                                  TextStyle::Callout, true, this));

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("recorderBox"));
    box->setFixedHeight(90);
    // A QFrame reads as a window frame to a screen reader; the box is the chord's group.
    setAccessibleRole(box, QAccessible::Grouping);
    box->setStyleSheet(QStringLiteral("QFrame#recorderBox { background: palette(base); border-radius: 10px; "
                                      "border: 0.5px solid rgba(128, 128, 128, 0.3); }"));
    auto* boxLayout = new QVBoxLayout(box);
    chord_ = new QLabel(box);
    chord_->setObjectName(QStringLiteral("recorderChord"));
    chord_->setAlignment(Qt::AlignCenter);
    chord_->setTextFormat(Qt::PlainText);
    QFont big = chord_->font();
    big.setPixelSize(28);
    big.setWeight(QFont::DemiBold);
    chord_->setFont(big);
    boxLayout->addWidget(chord_);
    column->addWidget(box);

    auto* buttons = new QHBoxLayout;
    clear_ = new QPushButton(QStringLiteral("Clear"), this);
    clear_->setObjectName(QStringLiteral("recorderClear"));
    clear_->setAutoDefault(false);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("recorderCancel"));
    cancel_->setAutoDefault(false);
    use_ = new QPushButton(QStringLiteral("Use This"), this);
    use_->setObjectName(QStringLiteral("recorderUse"));
    use_->setDefault(true);
    buttons->addWidget(clear_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(use_);
    column->addLayout(buttons);
    // The keys go to the filter, so Space never presses a focused button and Return still goes to
    // the default one; focus is for a screen reader (and a click), which moves it through the bus.
    for (QPushButton* b : {clear_, cancel_, use_}) b->setFocusPolicy(Qt::StrongFocus);

    connect(clear_, &QPushButton::clicked, this, [this] {
        // Clearing commits a default-built binding at once; it does not go through captured_ or
        // Use This.
        if (onCommit_) onCommit_(HotKeyBinding());
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(use_, &QPushButton::clicked, this, [this] { useThis(); });
    render();
}

// When the sheet is destroyed while shown, the hide done by the base destructor no longer reaches
// this class's hideEvent(), so the filter is taken off here.
HotKeyRecorderSheet::~HotKeyRecorderSheet() {
    if (filtering_) qApp->removeEventFilter(this);
}

// A fresh capture wins over the initial custom chord. An initial binding without a custom chord, a
// preset for example, shows the prompt instead.
QString HotKeyRecorderSheet::displayChord() const {
    if (captured_) return HotKeyBinding::formatChord(captured_->keyCode, captured_->modifiers);
    if (const std::optional<KeyChord> chord = initial_.customChord())
        return HotKeyBinding::formatChord(chord->keyCode, chord->modifiers);
    return QStringLiteral("Press a key combination");
}

// Stricter than displayChord() for the initial binding: a custom chord that yields no key and
// modifiers still has its text shown, but in the secondary colour.
bool HotKeyRecorderSheet::hasChord() const {
    if (captured_) return true;
    return initial_.customChord() && initial_.chordKeyAndModifiers();
}

void HotKeyRecorderSheet::render() {
    chord_->setText(displayChord());
    QPalette p = chord_->palette();
    p.setColor(QPalette::WindowText, hasChord() ? palette().color(QPalette::WindowText) : secondaryColor(palette()));
    chord_->setPalette(p);
    chord_->setProperty("hasChord", hasChord());
    clear_->setEnabled(!initial_.isDisabled() || captured_);
    // Needs a new capture: an unchanged initial chord cannot be committed again, and Return does
    // nothing until a key was recorded.
    use_->setEnabled(captured_.has_value());
}

void HotKeyRecorderSheet::useThis() {
    if (captured_) {
        if (onCommit_) onCommit_(HotKeyBinding::custom(captured_->keyCode, captured_->modifiers));
    } else if (onCancel_) {
        onCancel_();
    }
}

// While the flag is set, a reject() reached from inside done() makes no callback, so a presenter
// that dismisses from onCancel is not called a second time. The sheet must still exist when done()
// returns, because the flag is reset afterwards.
void HotKeyRecorderSheet::dismiss() {
    dismissing_ = true;
    QDialog::done(QDialog::Rejected);
    dismissing_ = false;
}

// Deliberately does not call QDialog::reject(), which would hide the sheet: QDialog's own Escape
// handling lands here too, and the sheet stays up until the presenter calls dismiss().
void HotKeyRecorderSheet::reject() {
    if (!dismissing_ && onCancel_) onCancel_();
}

void HotKeyRecorderSheet::closeEvent(QCloseEvent* event) {
    // The window's close button is a Cancel; the presenter decides whether the sheet goes.
    event->ignore();
    reject();
}

void HotKeyRecorderSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
}

void HotKeyRecorderSheet::hideEvent(QHideEvent* event) {
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    QDialog::hideEvent(event);
}

// Returning false lets an event go on to its receiver, true consumes it. For Ctrl+Shift+K the
// presses of Ctrl and Shift pass; K first arrives as a ShortcutOverride, which is claimed without
// recording, and then as a KeyPress with Shift and Control in its state, which is recorded.
bool HotKeyRecorderSheet::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (isModifierKey(key->key())) return false;
    const quint32 keysym = unshiftedKeysym(*key);
    const unsigned state = key->nativeModifiers() & kChordMask;
    // Tested before the override is claimed, so both keys keep their dialog meaning. With a
    // modifier held they are ordinary keys: Ctrl+Return goes on to be recorded.
    if (state == 0 && (keysym == XK_Escape || keysym == XK_Return)) return false;
    if (type == QEvent::ShortcutOverride) {
        // Claim the key, so that no shortcut of any window fires; the press follows.
        key->accept();
        return true;
    }
    // A press that makes no valid binding keeps the previous capture, yet it is still consumed
    // below.
    if (const std::optional<HotKeyBinding> chord = HotKeyBinding::customFromX11(keysym, state)) {
        captured_ = chord->customChord();
        render();
    }
    return true;
}

}  // namespace tv
