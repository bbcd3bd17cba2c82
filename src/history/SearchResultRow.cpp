#include "history/SearchResultRow.h"

#include "base/TextMetrics.h"
#include "platform/desktop/AccessibleRoles.h"

#include <QEnterEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tv {
namespace {

QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    // Transcripts and snippets are shown as they are: "<<" and ">>" are text, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void captionStyle(QLabel* label) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
}

QLabel* caption(const QString& text, const char* name, QWidget* parent) {
    QLabel* label = plainLabel(text, name, parent);
    captionStyle(label);
    return label;
}

// The one header text that gives way when the row is short of room (a long model name): cut
// with an ellipsis, the whole text its tool tip.
class CutCaption : public QLabel {
public:
    CutCaption(const char* name, QWidget* parent) : QLabel(parent) {
        setObjectName(QLatin1String(name));
        setTextFormat(Qt::PlainText);
        captionStyle(this);
    }
    void setCutText(const QString& text) {
        setText(text);
        updateTip();
    }
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("M\u2026")), QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect box = contentsRect();
        painter.drawText(box, int(Qt::AlignLeft | Qt::AlignVCenter),
                         fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
    }
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateTip();
    }

private:
    void updateTip() { setToolTip(fontMetrics().horizontalAdvance(text()) > contentsRect().width() ? text() : QString()); }
};

// A capsule behind the text, painted here: a style sheet per chip makes every row's layout and
// paint go through the style-sheet style.
class Chip : public QLabel {
public:
    Chip(QColor fill, QWidget* parent) : QLabel(parent), fill_(fill) { setContentsMargins(6, 1, 6, 1); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor fill_;
};

QLabel* chip(const char* name, QColor fill, QWidget* parent) {
    auto* label = new Chip(fill, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

QPushButton* smallButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    button->setFont(font);
    return button;
}

QLabel* textBox(const QString& text, const char* name, const char* fill, const char* stroke, QWidget* parent) {
    QLabel* label = plainLabel(text, name, parent);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border: 1px solid %2; border-radius: 4px; padding: 8px; }")
                             .arg(QLatin1String(fill), QLatin1String(stroke)));
    return label;
}

QLabel* boxTitle(const QString& text, const char* name, QWidget* parent) {
    QLabel* label = caption(text, name, parent);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

}  // namespace

void drawWrappedText(QPainter& painter, const QRect& box, const QString& text, const QFont& font,
                     const QList<QTextLayout::FormatRange>& formats) {
    const QFontMetrics metrics(font);
    const int lineHeight = metrics.lineSpacing();
    // n lines are n line spacings high, less the leading below the last one.
    const int room = std::max(1, (box.height() + metrics.leading()) / lineHeight);
    QTextLayout layout(text, font);
    layout.setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    int cutAt = -1;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        if (lines == room) {
            cutAt = layout.lineAt(lines - 1).textStart();
            break;
        }
        line.setLineWidth(box.width());
        line.setPosition(QPointF(0, lines * lineHeight));
        ++lines;
    }
    layout.endLayout();
    const int whole = cutAt < 0 ? lines : lines - 1;
    for (int i = 0; i < whole; ++i) layout.lineAt(i).draw(&painter, box.topLeft());
    if (cutAt < 0) return;
    // The last line that fits: what is left, cut with an ellipsis.
    const QString rest = metrics.elidedText(text.mid(cutAt).replace(u'\n', u' '), Qt::ElideRight,
                                            box.width() - metrics.averageCharWidth());
    QList<QTextLayout::FormatRange> kept;
    for (QTextLayout::FormatRange f : formats) {
        const int start = std::max(f.start - cutAt, 0);
        const int end = std::min(f.start + f.length - cutAt, int(rest.size()) - 1);
        if (end <= start) continue;
        f.start = start;
        f.length = end - start;
        kept.append(f);
    }
    QTextLayout last(rest, font);
    last.setFormats(kept);
    last.beginLayout();
    QTextLine line = last.createLine();
    line.setLineWidth(box.width());
    line.setPosition(QPointF(0, whole * lineHeight));
    last.endLayout();
    last.draw(&painter, box.topLeft());
}

// A wrapped, selectable label lays its text out as a document for every size asked, and for its
// size hints at several widths to find a pleasing one; a list of a hundred rows asks each of them
// several times per layout. This one lays out only at the width it is given, once per text.
//
// The snippet's match marks ("<<" and ">>") are not shown: the text between them is drawn bold,
// and a snippet taller than the row allows ends its last line with an ellipsis. The label's own
// text is the snippet without marks, which is what a selection copies.
class SearchResultRow::WrappedText : public QLabel {
public:
    using QLabel::QLabel;
    // The row's layout gives the width; the height comes from heightForWidth.
    QSize sizeHint() const override { return {40 * fontMetrics().averageCharWidth(), fontMetrics().lineSpacing()}; }
    QSize minimumSizeHint() const override { return {10 * fontMetrics().averageCharWidth(), fontMetrics().lineSpacing()}; }
    void setPlain(const QString& marked) {
        heights_.clear();
        // Selecting needs a text document, laid out anew for every size asked: it is made only
        // under the mouse, for the one snippet that can be selected.
        if (!underMouse()) setTextInteractionFlags(Qt::NoTextInteraction);
        matches_.clear();
        QString plain;
        plain.reserve(marked.size());
        qsizetype from = 0;
        while (from < marked.size()) {
            const qsizetype open = marked.indexOf(QLatin1String("<<"), from);
            const qsizetype close = open < 0 ? -1 : marked.indexOf(QLatin1String(">>"), open + 2);
            if (close < 0) {
                plain += QStringView(marked).mid(from);
                break;
            }
            plain += QStringView(marked).mid(from, open - from);
            QTextLayout::FormatRange match;
            match.start = int(plain.size());
            match.length = int(close - open - 2);
            match.format.setFontWeight(QFont::Bold);
            matches_.append(match);
            plain += QStringView(marked).mid(open + 2, close - open - 2);
            from = close + 2;
        }
        setText(plain);
    }
    int heightForWidth(int width) const override {
        for (const auto& [w, h] : heights_)
            if (w == width) return h;
        const int h = QLabel::heightForWidth(width);
        if (heights_.size() == 4) heights_.removeFirst();
        heights_.append({width, h});
        return h;
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // A selection under way is the label's own to draw.
        if (hasSelectedText()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        drawWrappedText(painter, contentsRect(), text(), font(), matches_);
    }
    void enterEvent(QEnterEvent* event) override {
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        QLabel::enterEvent(event);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) heights_.clear();
        QLabel::changeEvent(event);
    }

private:
    mutable QList<std::pair<int, int>> heights_;
    QList<QTextLayout::FormatRange> matches_;
};

QString SearchResultRow::changeBadgeText(const QString& rawText, const QString& polishedText) {
    const int delta = TextMetrics::characterCount(polishedText) - TextMetrics::characterCount(rawText);
    return QStringLiteral("\u0394") + (delta >= 0 ? QStringLiteral("+") : QString()) + QString::number(delta);
}

bool SearchResultRow::polishChangedText() const {
    return !result_.rawText.isEmpty() && result_.rawText != result_.polishedText;
}

SearchResultRow::SearchResultRow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("searchResultRow"));
    setAccessibleRole(this, QAccessible::ListItem);
    setAccessibleSelected(this, false);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(6, 4, 6, 4);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    date_ = caption(QString(), "dateLabel", this);
    header->addWidget(date_);
    language_ = chip("languageChip", QColor(128, 128, 128, 38), this);
    header->addWidget(language_);
    polisher_ = chip("polisherChip", QColor(0, 122, 255, 31), this);
    header->addWidget(polisher_);
    model_ = new CutCaption("modelLabel", this);
    header->addWidget(model_);
    duration_ = caption(QString(), "durationLabel", this);
    header->addWidget(duration_);
    badge_ = chip("changeBadge", QColor(255, 149, 0, 38), this);
    badge_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    header->addWidget(badge_);
    header->addStretch(1);
    toggle_ = smallButton(QString(), "toggleRawButton", this);
    connect(toggle_, &QPushButton::clicked, this, [this] {
        showRaw_ = !showRaw_;
        applyShowRaw();
        emit showRawToggled(result_.id, showRaw_);
    });
    header->addWidget(toggle_);
    QPushButton* copy = smallButton(QStringLiteral("Copy"), "copyButton", this);
    connect(copy, &QPushButton::clicked, this, [this] {
        if (onCopy) onCopy();
    });
    header->addWidget(copy);
    reveal_ = smallButton(QStringLiteral("Reveal Audio"), "revealButton", this);
    connect(reveal_, &QPushButton::clicked, this, [this] {
        if (onReveal) onReveal();
    });
    header->addWidget(reveal_);
    column->addLayout(header);

    snippet_ = new WrappedText(this);
    snippet_->setObjectName(QStringLiteral("snippetLabel"));
    snippet_->setTextFormat(Qt::PlainText);
    snippet_->setWordWrap(true);
    column->addWidget(snippet_);

    comparison_ = new QWidget(this);
    comparison_->setObjectName(QStringLiteral("comparison"));
    auto* boxes = new QVBoxLayout(comparison_);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(2);
    boxes->addWidget(boxTitle(QStringLiteral("ASR (before polish)"), "rawTitle", comparison_));
    rawBox_ = textBox(QString(), "rawTextBox", "rgba(255,149,0,0.06)", "rgba(255,149,0,0.2)", comparison_);
    boxes->addWidget(rawBox_);
    boxes->addSpacing(4);
    boxes->addWidget(boxTitle(QStringLiteral("Polished (final)"), "polishedTitle", comparison_));
    polishedBox_ = textBox(QString(), "polishedTextBox", "rgba(52,199,89,0.06)", "rgba(52,199,89,0.2)", comparison_);
    boxes->addWidget(polishedBox_);
    column->addWidget(comparison_);
    comparison_->hide();
    snippet_->setMaximumHeight(4 * snippet_->fontMetrics().lineSpacing());
}

void SearchResultRow::setResult(const TranscriptSearchIndex::SearchResult& result, bool showRaw) {
    result_ = result;
    showRaw_ = showRaw;
    const QLocale locale;
    const QDateTime local = result_.createdAt.toLocalTime();
    date_->setText(locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
                   locale.toString(local.time(), QLocale::ShortFormat));
    language_->setVisible(result_.language.has_value());
    if (result_.language) language_->setText(*result_.language);
    polisher_->setText(result_.polisherKind);
    static_cast<CutCaption*>(model_)->setCutText(result_.modelName);
    duration_->setVisible(result_.durationSeconds.has_value());
    if (result_.durationSeconds) duration_->setText(QString::asprintf("%.1fs", *result_.durationSeconds));
    const bool changed = polishChangedText();
    badge_->setVisible(changed);
    toggle_->setVisible(changed);
    if (changed) badge_->setText(changeBadgeText(result_.rawText, result_.polishedText));
    reveal_->setVisible(result_.audioFilename.has_value());
    snippet_->setPlain(result_.snippet);
    // Screen readers announce the transcript itself, not the snippet's match marks.
    setAccessibleName(result_.polishedText);
    setAccessibleDescription(date_->text());
    applyShowRaw();
}

int SearchResultRow::shortestHeight() const {
    const QMargins margins = layout()->contentsMargins();
    return toggle_->sizeHint().height() + layout()->spacing() + snippet_->fontMetrics().lineSpacing() + margins.top() +
           margins.bottom();
}

void SearchResultRow::setCurrent(bool current) {
    if (current_ == current) return;
    current_ = current;
    setAccessibleSelected(this, current);
    update();
}

void SearchResultRow::paintEvent(QPaintEvent*) {
    if (!current_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void SearchResultRow::applyShowRaw() {
    const bool expanded = showRaw_ && polishChangedText();
    toggle_->setText(expanded ? QStringLiteral("Hide ASR") : QStringLiteral("Show ASR"));
    // The boxes are filled only while open: a search hands out 100 rows, few of them expanded.
    rawBox_->setText(expanded ? result_.rawText : QString());
    polishedBox_->setText(expanded ? result_.polishedText : QString());
    comparison_->setVisible(expanded);
    // Four lines of snippet while collapsed.
    snippet_->setMaximumHeight(expanded ? QWIDGETSIZE_MAX : 4 * snippet_->fontMetrics().lineSpacing());
}

}  // namespace tv
