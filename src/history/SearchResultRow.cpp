#include "history/SearchResultRow.h"

#include "base/TextMetrics.h"
#include "platform/desktop/AccessibleRoles.h"

#include <QEnterEvent>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPushButton>
#include <QHelpEvent>
#include <QToolTip>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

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

// The header's texts, painted in one widget rather than one label each: a keystroke hands new
// texts to the rows in sight, and a label per text made each of them lay the row out again and
// paint on its own. Left to right, 8 px apart: the date, the language and polisher chips, the
// model (the one text that gives way when the row is short of room: cut with an ellipsis, the
// whole text its tool tip), the length and the change badge; absent parts take no room.
class SearchResultRow::Header : public QWidget {
public:
    enum Part { Date, Language, Polisher, Model, Duration, Badge, PartCount };

    explicit Header(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("rowHeader"));
        setAccessibleRole(this, QAccessible::StaticText);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        QFont small = font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        for (int i = 0; i < PartCount; ++i) fonts_[i] = small;
        fonts_[Badge] = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }

    void setTexts(const std::array<QString, PartCount>& texts) {
        if (texts == texts_) return;
        const std::array<int, PartCount> before = widths_;
        QRegion changed;
        int width = 0;
        int height = 0;
        for (int i = 0; i < PartCount; ++i) {
            const QFontMetrics metrics(fonts_[i]);
            // Measured as a label measures its text, so that the parts sit where labels would; the
            // chips and the model mostly keep their text from one search to the next.
            if (texts[i] != texts_[i]) {
                changed += partRect(Part(i));
                texts_[i] = texts[i];
                widths_[i] = texts_[i].isEmpty()
                                 ? 0
                                 : metrics.boundingRect(0, 0, 2000, 2000, Qt::AlignLeft, texts_[i]).width() + 2 * padding(Part(i));
            }
            if (widths_[i] > 0) width += widths_[i] + (width > 0 ? kGap : 0);
            height = std::max(height, metrics.height() + (isChip(Part(i)) ? 2 : 0));
        }
        const QSize hint(width, height);
        // Only a new width moves the buttons beside it; a new text of the same width is a paint.
        if (hint != hint_) {
            hint_ = hint;
            updateGeometry();
        }
        QStringList shown;
        for (const QString& text : texts_)
            if (!text.isEmpty()) shown.append(text);
        setAccessibleName(shown.join(QStringLiteral(", ")));
        updateTip();
        // A part of the same width is painted again alone, as its label was.
        if (widths_ == before) update(changed);
        else update();
    }
    const QString& text(Part part) const { return texts_[part]; }

    QSize sizeHint() const override { return hint_; }
    QSize minimumSizeHint() const override {
        return {hint_.width() - widths_[Model] + std::min(leastModelWidth(), widths_[Model]), hint_.height()};
    }

protected:
    void resizeEvent(QResizeEvent*) override { updateTip(); }
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const QColor caption = palette().color(QPalette::PlaceholderText);
        const QColor text = palette().color(QPalette::WindowText);
        static const QColor fills[PartCount] = {QColor(), QColor(128, 128, 128, 38), QColor(0, 122, 255, 31),
                                                QColor(), QColor(), QColor(255, 149, 0, 38)};
        for (int i = 0; i < PartCount; ++i) {
            const QRect box = partRect(Part(i));
            if (box.isEmpty() || !event->region().intersects(box)) continue;
            const Part part = Part(i);
            if (isChip(part)) painter.drawPixmap(box.topLeft(), capsule(box.size(), fills[i], devicePixelRatioF()));
            painter.setFont(fonts_[i]);
            painter.setPen(isChip(part) ? text : caption);
            const QRect inside = box.adjusted(padding(part), isChip(part) ? 1 : 0, -padding(part), isChip(part) ? -1 : 0);
            const QString shown = part == Model && box.width() < widths_[Model]
                                      ? QFontMetrics(fonts_[i]).elidedText(texts_[i], Qt::ElideRight, inside.width())
                                      : texts_[i];
            painter.drawText(inside, int(Qt::AlignLeft | Qt::AlignVCenter), shown);
        }
    }
    bool event(QEvent* event) override {
        // The tool tip is the model's: shown over the model only.
        if (event->type() == QEvent::ToolTip && !partRect(Model).contains(static_cast<QHelpEvent*>(event)->pos())) {
            QToolTip::hideText();
            return true;
        }
        return QWidget::event(event);
    }

private:
    static constexpr int kGap = 8;
    static bool isChip(Part part) { return part == Language || part == Polisher || part == Badge; }
    // A chip's capsule, drawn antialiased once per size and colour: rasterising three rounded
    // rectangles per row was a third of a keystroke's paint. The chips take a few sizes only.
    static QPixmap capsule(const QSize& size, const QColor& fill, qreal ratio) {
        const QString key = QStringLiteral("tv-chip-%1x%2-%3-%4").arg(size.width()).arg(size.height()).arg(fill.rgba()).arg(ratio);
        QPixmap pixmap;
        if (QPixmapCache::find(key, &pixmap)) return pixmap;
        pixmap = QPixmap(size * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        const QRectF shape = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
        painter.end();
        QPixmapCache::insert(key, pixmap);
        return pixmap;
    }
    static int padding(Part part) { return isChip(part) ? 6 : 0; }
    void updateTip() {
        const QString tip = partRect(Model).width() < widths_[Model] ? texts_[Model] : QString();
        if (tip != toolTip()) setToolTip(tip);
    }
    int leastModelWidth() const { return QFontMetrics(fonts_[Model]).horizontalAdvance(QStringLiteral("M\u2026")); }
    // Where `part` is painted: each at its width, the model cut by what the widget lacks.
    QRect partRect(Part part) const {
        const int lacking = std::max(0, hint_.width() - width());
        int x = 0;
        for (int i = 0; i < PartCount; ++i) {
            if (widths_[i] == 0) continue;
            int w = widths_[i];
            if (i == Model) w = std::max(w - lacking, std::min(w, leastModelWidth()));
            if (i == part) return QRect(x, 0, std::min(w, width() - x), height());
            x += w + kGap;
        }
        return {};
    }

    std::array<QString, PartCount> texts_;
    std::array<QFont, PartCount> fonts_;
    std::array<int, PartCount> widths_{};
    QSize hint_{0, 0};
};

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
    header_ = new Header(this);
    header->addWidget(header_);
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
    const QString date = locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
                         locale.toString(local.time(), QLocale::ShortFormat);
    const bool changed = polishChangedText();
    header_->setTexts({date, result_.language.value_or(QString()), result_.polisherKind, result_.modelName,
                       result_.durationSeconds ? QString::asprintf("%.1fs", *result_.durationSeconds) : QString(),
                       changed ? changeBadgeText(result_.rawText, result_.polishedText) : QString()});
    toggle_->setVisible(changed);
    reveal_->setVisible(result_.audioFilename.has_value());
    snippet_->setPlain(result_.snippet);
    // Screen readers announce the transcript itself, not the snippet's match marks.
    setAccessibleName(result_.polishedText);
    setAccessibleDescription(date);
    applyShowRaw();
}

QString SearchResultRow::changeBadge() const { return header_->text(Header::Badge); }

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
