#include "settings/controls/PaneLayout.h"

#include "platform/desktop/AccessibleRoles.h"
#include "settings/controls/Style.h"

#include <QFrame>
#include <QVBoxLayout>

namespace tv {

namespace {

// The box that the card's style sheet draws, drawn by itself.
class PaintedCardBox : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override { paintBaseBox(this); }
};

}  // namespace

PaneHeader::PaneHeader(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    QLabel* t = styledLabel(title, TextStyle::Title2, false, this);
    t->setObjectName(QStringLiteral("paneTitle"));
    t->setAccessibleName(title);
    setAccessibleRole(t, QAccessible::Heading);
    QLabel* s = styledLabel(subtitle, TextStyle::Callout, true, this);
    s->setObjectName(QStringLiteral("paneSubtitle"));
    layout->addWidget(t);
    layout->addWidget(s);
}

Card::Card(const QString& title, QWidget* parent, Box drawn) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);
    QLabel* heading = styledLabel(title, TextStyle::Headline, false, this);
    heading->setObjectName(QStringLiteral("cardTitle"));
    heading->setAccessibleName(title);
    setAccessibleRole(heading, QAccessible::Heading);
    outer->addWidget(heading);

    auto* box = drawn == Box::Painted ? new PaintedCardBox(this) : new QFrame(this);
    box->setObjectName(QStringLiteral("cardBox"));
    // A QFrame reads as a window frame to a screen reader; the box is the card's group.
    box->setAccessibleName(title);
    setAccessibleRole(box, QAccessible::Grouping);
    if (drawn == Box::StyleSheet) {
        box->setAttribute(Qt::WA_StyledBackground);
        box->setStyleSheet(QStringLiteral("QFrame#cardBox { background: palette(base); border-radius: 10px; }"));
    }
    content_ = new QVBoxLayout(box);
    content_->setContentsMargins(14, 14, 14, 14);
    content_->setSpacing(10);
    outer->addWidget(box);
}

void Card::addWidget(QWidget* widget, Qt::Alignment alignment) { content_->addWidget(widget, 0, alignment); }

Caption::Caption(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    applyTextStyle(this, TextStyle::Caption, true);
}

PaneBody::PaneBody(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(18);
    // No alignment of its own: an aligned layout is laid out at its size hint's height, not the
    // height its width needs, and squeezed what wraps (the stacked Playground lanes, captions).
    // The window and hosts place the pane at the top.
    layout_->addWidget(new PaneHeader(title, subtitle, this));
}

void PaneBody::addWidget(QWidget* widget) { layout_->addWidget(widget); }

}  // namespace tv
