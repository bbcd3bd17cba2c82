#include "shell/HudWindow.h"

#include "platform/desktop/AccessibleRoles.h"
#include "platform/x11/X11Compositor.h"

#include <QAccessible>
#include <QDateTime>
#include <QEasingCurve>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVariantAnimation>

namespace tv {

namespace {
// 2001-01-01T00:00:00Z in Unix seconds: the waveform's time origin.
constexpr double kReferenceEpoch = 978307200.0;
}  // namespace

HudWindow::HudWindow(HudState* state) : QWidget(nullptr), state_(state) {
    // Bypassing the window manager keeps the HUD above full-screen windows and on every workspace.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                   Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    translucent_ = QGuiApplication::platformName() == QLatin1String("xcb") && x11::compositorRunning();
    if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
    resize(320, 64);

    frameTimer_ = new QTimer(this);
    frameTimer_->setInterval(1000 / 30);
    connect(frameTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));

    appearAnimation_ = new QVariantAnimation(this);
    connect(appearAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        appearance_ = value.toDouble();
        update();
    });
    connect(state_, &HudState::changed, this, qOverload<>(&QWidget::update));
    // A screen reader hears the phase and the live text as the notification's name changes; the
    // level changes it 30 times a second, the text far less often.
    setWindowTitle(QStringLiteral("Talvaron"));
    setAccessibleRole(this, QAccessible::Notification);
    setAccessibleName(state_->labelText());
    connect(state_, &HudState::changed, this, [this] {
        const QString text = state_->labelText();
        if (text == accessibleName()) return;
        setAccessibleName(text);
        // Sent here: not every Qt release announces a name set by hand.
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
    });
    connect(state_, &HudState::visibilityChanged, this, &HudWindow::animateVisibility);
}

void HudWindow::animateVisibility(bool visible) {
    appearAnimation_->stop();
    appearAnimation_->setStartValue(appearance_);
    appearAnimation_->setEndValue(visible ? 1.0 : 0.0);
    // Springing in (a slight overshoot), easing out.
    appearAnimation_->setDuration(visible ? 350 : 220);
    appearAnimation_->setEasingCurve(visible ? QEasingCurve(QEasingCurve::OutBack) : QEasingCurve::OutCubic);
    appearAnimation_->start();
    if (visible) frameTimer_->start();
}

void HudWindow::positionAtBottomCenter(int width, int height, int bottomOffset) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    setGeometry(area.x() + (area.width() - width) / 2, area.y() + area.height() - bottomOffset - height,
                width, height);
}

void HudWindow::resizeEvent(QResizeEvent* event) {
    // Without a compositor nothing can be see-through: shape the window to the capsule instead.
    if (!translucent_) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
    QWidget::resizeEvent(event);
}

void HudWindow::hideEvent(QHideEvent* event) {
    // The waveform only moves while the panel is on screen.
    frameTimer_->stop();
    QWidget::hideEvent(event);
}

void HudWindow::paintEvent(QPaintEvent*) {
    if (!state_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!translucent_) painter.fillRect(rect(), palette().color(QPalette::Window).darker(300));

    const double scale = 0.85 + 0.15 * appearance_;
    painter.setOpacity(translucent_ ? std::clamp(appearance_, 0.0, 1.0) : 1.0);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    painter.translate(-width() / 2.0, -height() / 2.0);

    // The capsule: 8 px outer margins, 48 px high.
    const QRectF capsule(8, 8, width() - 16, 48);
    QPainterPath path;
    path.addRoundedRect(capsule, 24, 24);
    painter.fillPath(path, translucent_ ? QColor(30, 30, 30, 210) : QColor(30, 30, 30));

    // Waveform: 44 x 32 frame after the 18 px inner margin; five 4 px bars, 4 px apart, centred.
    const bool active = state_->phase() == HudState::Phase::Recording;
    const double seconds = QDateTime::currentMSecsSinceEpoch() / 1000.0 - kReferenceEpoch;
    const QColor barColour(255, 255, 255, active ? 230 : 140);
    const double waveX = capsule.left() + 18, waveY = capsule.center().y();
    const double rowWidth = 5 * 4 + 4 * 4;
    for (int i = 0; i < 5; ++i) {
        const double h = waveformBarHeight(i, state_->level(), seconds);
        const QRectF bar(waveX + (44 - rowWidth) / 2 + i * 8, waveY - h / 2, 4, h);
        QPainterPath barPath;
        barPath.addRoundedRect(bar, 2, 2);
        painter.fillPath(barPath, barColour);
    }

    // The label, head elided so the end of a long transcript stays visible.
    QFont font = this->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QRectF textRect(waveX + 44 + 14, capsule.top(), capsule.right() - 18 - (waveX + 44 + 14), 48);
    const QString text =
        QFontMetrics(font).elidedText(state_->labelText(), Qt::ElideLeft, static_cast<int>(textRect.width()));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace tv
