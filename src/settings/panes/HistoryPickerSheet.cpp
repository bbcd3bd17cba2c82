/*
 * Shows recent transcripts in a dialog and passes the full text of the clicked one to its host.
 * The first show starts the read on a pool thread; its result is queued back to the application's
 * thread, where setEntries() builds one row per transcript. The sheet holds the chosen source and
 * pushes it to the rows, each of which keeps its own copy of the entry and the text it would hand
 * over. Until the read ends, neither the list nor the empty message is visible.
 */
#include "settings/panes/HistoryPickerSheet.h"

#include "base/QueuedCall.h"
#include "history/SearchResultRow.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/Style.h"
#include "settings/panes/PaneControls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyleOptionFocusRect>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace tv {

// A preview of at most the lines it is given, the last one cut with an ellipsis.
class PreviewLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Replaces QLabel's own drawing. The room for lines comes from the label's height, which
    // PickerRow caps at two.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        drawWrappedText(painter, contentsRect(), text(), font());
    }
};

// One transcript: its text (or a placeholder) on at most two lines above its date. A plain
// button: Space and a click pick it; disabled while its text is empty.
class PickerRow : public QAbstractButton {
public:
    PickerRow(const TranscriptSearchIndex::SearchResult& entry, QWidget* parent = nullptr)
        : QAbstractButton(parent), entry_(entry) {
        setObjectName(QStringLiteral("historyPicker.row"));
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(2);
        preview_ = new PreviewLabel(this);
        preview_->setWordWrap(true);
        preview_->setTextFormat(Qt::PlainText);
        applyTextStyle(preview_, TextStyle::Body, false);
        preview_->setObjectName(QStringLiteral("historyPicker.row.preview"));
        // The labels cover most of the row; letting the mouse through them makes a click on the
        // text reach the button.
        preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
        // Measured after the text style is applied, because the style can change the font and with
        // it the line height.
        preview_->setMaximumHeight(2 * preview_->fontMetrics().lineSpacing());
        // Kept so that display() can go back to the normal colour after a placeholder was shown in
        // the secondary style.
        primary_ = preview_->palette();
        auto* date = styledLabel(QLocale().toString(entry.createdAt.toLocalTime(), QLocale::ShortFormat),
                                 TextStyle::Caption, true, this);
        date->setObjectName(QStringLiteral("historyPicker.row.date"));
        date->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(preview_);
        layout->addWidget(date);
    }

    // The full text of the current source, not the shortened preview.
    const QString& text() const { return text_; }

    // Switches the row to one source. An empty text disables the row, so a placeholder can't be
    // picked; the same row becomes usable again when the other source has text.
    void display(HistoryPickerSheet::Source source) {
        text_ = source == HistoryPickerSheet::Source::Polished ? entry_.polishedText : entry_.rawText;
        const QString shown =
            text_.isEmpty()
                ? QStringLiteral("(no ") + (source == HistoryPickerSheet::Source::Polished ? QStringLiteral("polished")
                                                                                           : QStringLiteral("raw")) +
                      QStringLiteral(" text for this entry)")
                : preview(text_);
        preview_->setText(shown);
        if (text_.isEmpty())
            applyTextStyle(preview_, TextStyle::Body, true);
        else
            preview_->setPalette(primary_);
        setAccessibleName(shown);
        setEnabled(!text_.isEmpty());
    }

    // The leading clusters, and an ellipsis where the text goes on.
    static QString preview(const QString& text) {
        const QString leading = HistoryPickerSheet::leadingGraphemes(text, HistoryPickerSheet::kPreviewGraphemes);
        return leading.size() < text.size() ? leading + QChar(0x2026) : leading;
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // QAbstractButton draws nothing itself, so the pressed shade and the focus outline are made
    // here. The outline is what shows keyboard users which row Space would pick.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(path, palette().color(isDown() ? QPalette::Midlight : QPalette::Base));
        if (hasFocus()) {
            p.setPen(QPen(accentColor(palette()), 1.5));
            p.drawPath(path);
        }
    }

private:
    TranscriptSearchIndex::SearchResult entry_;
    QString text_;
    QLabel* preview_;
    QPalette primary_;
};

// Counts grapheme clusters, so an emoji or a letter with combining marks is not split. For "ab"
// and a count of 3 the boundaries are 1, 2 and then -1, which means the text ran out and is
// returned whole. A count of 0 gives an empty string.
QString HistoryPickerSheet::leadingGraphemes(const QString& text, int count) {
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        end = boundaries.toNextBoundary();
        if (end < 0) return text;
    }
    return text.left(end);
}

HistoryPickerSheet::HistoryPickerSheet(Reader read, std::function<void(const QString&)> onPick,
                                       std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent), read_(std::move(read)), onPick_(std::move(onPick)), onCancel_(std::move(onCancel)) {
    setObjectName(QStringLiteral("historyPicker"));
    setWindowTitle(QStringLiteral("Pick a recent transcript"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* title = styledLabel(QStringLiteral("Pick a recent transcript"), TextStyle::Headline, false);
    auto* segments = new QWidget;
    segments->setObjectName(QStringLiteral("historyPicker.source"));
    segments->setFixedWidth(200);
    segments->setAccessibleName(QStringLiteral("Load"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(4);
    auto* loadLabel = new QLabel(QStringLiteral("Load"));
    segmentRow->addWidget(loadLabel);
    // A button group is exclusive by default, so one of the two segments stays checked.
    auto* group = new QButtonGroup(this);
    // Captures by reference and is used only inside this constructor; the click handler it
    // connects outlives it and therefore copies `source`.
    const auto segment = [&](const QString& name, const QString& label, Source source) {
        auto* button = new QPushButton(label);
        button->setObjectName(QStringLiteral("historyPicker.source.") + name);
        button->setCheckable(true);
        // Push buttons in a dialog are auto-default, which would let Enter press a segment.
        button->setAutoDefault(false);
        button->setChecked(source == source_);
        group->addButton(button);
        segmentRow->addWidget(button, 1);
        connect(button, &QPushButton::clicked, this, [this, source] { setSource(source); });
        return button;
    };
    loadLabel->setBuddy(segment(QStringLiteral("raw"), QStringLiteral("Raw ASR"), Source::Raw));
    lastSegment_ = segment(QStringLiteral("polished"), QStringLiteral("Polished"), Source::Polished);
    layout->addWidget(paneRow({title, nullptr, segments}, 8));

    layout->addWidget(new Caption(QString::fromUtf8(
        "Raw is the ASR output before any LLM polish \u2014 the right starting point if you want to A/B different "
        "prompts on the same recording. Polished is the LLM-cleaned final text.")));

    // Both this message and the list start hidden, so a slow read doesn't look like an empty
    // history.
    empty_ = styledLabel(QStringLiteral("No transcripts yet. Run a dictation first."), TextStyle::Body, true);
    empty_->setObjectName(QStringLiteral("historyPicker.empty"));
    empty_->hide();
    layout->addWidget(empty_);

    list_ = new QScrollArea;
    list_->setObjectName(QStringLiteral("historyPicker.list"));
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setMinimumHeight(240);
    list_->setMaximumHeight(400);
    auto* content = new QWidget;
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(4);
    // The stretch stays the last item and keeps a short list at the top; setEntries() inserts rows
    // in front of it.
    rows_->addStretch(1);
    list_->setWidget(content);
    list_->hide();
    layout->addWidget(list_);

    cancel_ = actionButton(QStringLiteral("historyPicker.cancel"), QStringLiteral("Cancel"), [this] {
        if (onCancel_) onCancel_();
    });
    layout->addWidget(paneRow({nullptr, cancel_}, 8));
}

// QDialog's close handling goes through reject() too, and ignores the close when the dialog is
// still visible afterwards.
void HistoryPickerSheet::reject() {
    // Esc and the close button: the host decides; the sheet stays until it closes it.
    if (onCancel_) onCancel_();
}

void HistoryPickerSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A hidden sheet that is shown again gets another show event; the flag keeps it from reading
    // twice and listing the rows twice.
    if (started_) return;
    started_ = true;
    // The read may wait on the index's lock or its disk; its rows go to this sheet only while
    // it exists.
    QPointer<HistoryPickerSheet> self(this);
    // The worker gets a copy of the reader and touches no member of the sheet. The result is
    // queued to the application object, since the sheet may be gone by then, and the pointer is
    // tested there, on the thread that also destroys the sheet. An empty reader counts as no
    // transcripts.
    runOnPool([read = read_, self]() mutable {
        QList<TranscriptSearchIndex::SearchResult> rows = read ? read() : QList<TranscriptSearchIndex::SearchResult>();
        queueCall(QCoreApplication::instance(), [self = std::move(self), rows = std::move(rows)]() mutable {
            if (self) self->setEntries(std::move(rows));
        });
    });
}

// Adds rows without removing earlier ones, so it is meant to run once per sheet.
void HistoryPickerSheet::setEntries(QList<TranscriptSearchIndex::SearchResult> entries) {
    entries_ = std::move(entries);
    loaded_ = true;
    // Rows come after the footer was made: Tab still reaches them between the segments and Cancel.
    QWidget* previous = lastSegment_;
    for (const auto& entry : entries_) {
        auto* row = new PickerRow(entry);
        // Inserts before the stretch: with the stretch alone the count is 1 and the row goes to
        // index 0, the next to index 1. This also puts the row into the sheet's window, which
        // setTabOrder() needs.
        rows_->insertWidget(rows_->count() - 1, row);
        // The text is read at the click, so it follows the source selected at that moment.
        connect(row, &QAbstractButton::clicked, this, [this, row] {
            if (onPick_) onPick_(row->text());
        });
        rowWidgets_.append(row);
        QWidget::setTabOrder(previous, row);
        previous = row;
    }
    QWidget::setTabOrder(previous, cancel_);
    // Gives the new rows their text; before this they are blank. It uses the current source, so a
    // segment clicked during the read is respected.
    setSource(source_);
    empty_->setVisible(entries_.isEmpty());
    list_->setVisible(!entries_.isEmpty());
    // Emitted last, when the rows are filled and the list or the message is visible.
    emit entriesLoaded();
}

// Before the read has ended there are no rows, and the choice is just remembered for setEntries().
void HistoryPickerSheet::setSource(Source source) {
    source_ = source;
    for (PickerRow* row : rowWidgets_) row->display(source_);
}

}  // namespace tv
