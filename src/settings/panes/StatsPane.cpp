/*
 * Turns dictation statistics into four total cards, a sentence to share and an entry count, or a
 * placeholder card when there are no entries. A load started by refresh() goes through the view
 * model's loader; its callback stores the snapshot and calls display(), which rewrites the widgets
 * from it. The constructor calls display() too, so it must have built the widgets by then. Copying
 * reads the stored snapshot, not the labels, and both use the same text function.
 */
#include "settings/panes/StatsPane.h"

#include "base/Notifications.h"
#include "settings/PreferencesSection.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/Style.h"
#include "settings/panes/HistoryFormatting.h"
#include "settings/panes/PaneControls.h"
#include "settings/panes/PaneFactories.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace tv {

// The value of a card: 32 pt semibold on one line, shrinking to as little as 60 % of that when
// its column is too narrow for the text.
class FittedValue : public QLabel {
public:
    FittedValue() {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(10);
        // The text's own width must not count in the layout: otherwise a long value would widen
        // its column instead of being shrunk to fit.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        fit();
    }
    void setValue(const QString& text) {
        setText(text);
        fit();
    }

protected:
    // Refits after widening as well as narrowing, since each fit starts again from the full size.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    // Tries 32, 31 and so on down to 20 pt and stops at the first size whose text fits the width.
    // If 20 pt is still too wide, the loop ends at 19 and the floor lifts that to 19.2 pt, even if
    // the text does not fit there either.
    void fit() {
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        constexpr double kFull = 32;
        double size = kFull;
        for (; size > kFull * 0.6; size -= 1) {
            f.setPointSizeF(size);
            if (QFontMetrics(f).horizontalAdvance(text()) <= width()) break;
        }
        f.setPointSizeF(std::max(size, kFull * 0.6));
        // Setting a font invalidates the layout, and this also runs during a resize, so an
        // unchanged font is left alone.
        if (f != font()) setFont(f);
        setMinimumHeight(QFontMetrics(f).height());
    }
};

namespace {

// The speed and time-saved captions below spell out 40 as text, so they must change along with
// this.
constexpr double kTypingBaselineWPM = 40;

QString defaultSubtitle() { return subtitle(PreferencesSection::Stats); }

// A negative saving counts as zero, so -30 seconds becomes 0. The card and the shared sentence
// both take the figure from here.
double timeSaved(const StatsSnapshot& s) { return std::max(0.0, s.timeSavedSeconds(kTypingBaselineWPM)); }

// One total: its title, the value large on one line, what it means below.
QWidget* statCard(const QString& name, const QString& title, const QString& caption, FittedValue** value) {
    auto* card = new QWidget;
    card->setObjectName(name);
    card->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the box off the labels inside the card, so it must match the object
    // name set above.
    card->setStyleSheet(QStringLiteral("#%1 { background: palette(base); border-radius: 10px; }").arg(name));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(6);
    layout->addWidget(styledLabel(title, TextStyle::Caption, true));
    *value = new FittedValue;
    (*value)->setObjectName(name + QStringLiteral(".value"));
    // The card becomes the label's parent and owner here; the pointer handed to the caller is only
    // for updates.
    layout->addWidget(*value);
    layout->addWidget(styledLabel(caption, TextStyle::Caption, true));
    return card;
}

}  // namespace

StatsPane::StatsPane(PreferencesViewModel& vm, QWidget* parent)
    : PaneBody(QStringLiteral("Stats"), defaultSubtitle(), parent), vm_(vm) {
    setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::Stats));
    // Looked up by name among the widgets the base class has made; display() uses it without a
    // null check, so the name must match.
    subtitle_ = findChild<QLabel*>(QStringLiteral("paneSubtitle"));

    empty_ = new Card(QStringLiteral("No dictations yet"));
    empty_->setObjectName(QStringLiteral("noDictations"));
    empty_->addWidget(new Caption(
        QStringLiteral("Press a hotkey, dictate something, then come back. Your totals will appear here.")));
    addWidget(empty_);

    totals_ = new QWidget;
    totals_->setObjectName(QStringLiteral("statsTotals"));
    auto* column = new QVBoxLayout(totals_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(12);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // The index given to each card is the one display() writes to: 0 time, 1 words, 2 speed, 3
    // time saved.
    grid->addWidget(statCard(QStringLiteral("totalDictationTime"), QStringLiteral("Total dictation time"),
                             QStringLiteral("Sum of recording duration across the window."), &values_[0]),
                    0, 0);
    grid->addWidget(statCard(QStringLiteral("wordsDictated"), QStringLiteral("Words dictated"),
                             QStringLiteral("Mixed-script: CJK characters count as one word each."), &values_[1]),
                    0, 1);
    grid->addWidget(statCard(QStringLiteral("averageSpeed"), QStringLiteral("Average speed"),
                             QStringLiteral("Words per minute of recording. Hands-free baseline: most typists "
                                            "hover around 40 WPM."),
                             &values_[2]),
                    1, 0);
    grid->addWidget(statCard(QStringLiteral("timeSaved"), QStringLiteral("Time saved vs typing"),
                             QStringLiteral("Estimated against a 40 WPM typing baseline. Clamped at zero for slow "
                                            "cycles."),
                             &values_[3]),
                    1, 1);
    column->addLayout(grid);

    auto* share = new Card(QStringLiteral("Share"));
    summary_ = styledLabel(QString(), TextStyle::Headline, false);
    summary_->setObjectName(QStringLiteral("shareSummary"));
    summary_->setWordWrap(true);
    share->addWidget(summary_);
    copyStatus_ = styledLabel(QString(), TextStyle::Caption, true);
    copyStatus_->setObjectName(QStringLiteral("copyStatus"));
    copyStatus_->setVisible(false);
    share->addWidget(paneRow({actionButton(QStringLiteral("copySummary"), QStringLiteral("Copy Summary"),
                                           [this] { copyShareSummary(); }),
                              nullptr, copyStatus_},
                             8));
    column->addWidget(share);
    entriesCaption_ = new Caption(QString());
    entriesCaption_->setObjectName(QStringLiteral("statsEntries"));
    column->addWidget(entriesCaption_);
    addWidget(totals_);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (auto [name, observer] : {std::pair{Notifications::TranscriptHistoryDidChange, &historyChanged_},
                                  std::pair{Notifications::TranscriptMetadataDidChange, &metadataChanged_}}) {
        *observer = ScopedObserver(center, center.addObserver(name, this, [this](const Notification&) { refresh(); }));
    }
    // Fills the labels from the initial snapshot; the first load waits for the pane to be shown or
    // for a notification.
    display();
}

// With generation_ at 4, this load takes 5. Another refresh or a hide makes it 6, and the first
// result is then dropped when it arrives.
void StatsPane::refresh() {
    cancel();
    const quint64 mine = generation_;
    QPointer<StatsPane> self(this);
    const auto land = [self, mine](const StatsSnapshot& loaded) {
        // The pane may be gone when the loader answers, so the pointer is tested before the
        // generation is read through it.
        if (!self || self->generation_ != mine) return;
        self->snapshot_ = loaded;
        self->display();
    };
    // The loader as set now; without one every load gives the empty totals.
    if (vm_.onLoadStats) {
        vm_.onLoadStats(land);
    } else {
        land(StatsSnapshot::empty());
    }
}

void StatsPane::showEvent(QShowEvent* event) {
    PaneBody::showEvent(event);
    refresh();
}

// The snapshot stays, so the next showing starts with the old totals until its load lands.
void StatsPane::hideEvent(QHideEvent* event) {
    cancel();
    PaneBody::hideEvent(event);
}

QString StatsPane::rangeSubtitle(const StatsSnapshot& s) {
    if (s.entryCount <= 0 || !s.oldestEntryDate || !s.newestEntryDate) return defaultSubtitle();
    // Days are compared in local time: 23:30 and 00:30 UTC fall on one day at UTC-5, giving the
    // "Activity on" form.
    const QDate oldest = s.oldestEntryDate->toLocalTime().date();
    const QDate newest = s.newestEntryDate->toLocalTime().date();
    if (oldest == newest) return QStringLiteral("Activity on ") + mediumDate(oldest) + QLatin1Char('.');
    return QStringLiteral("Activity from %1 to %2.").arg(mediumDate(oldest), mediumDate(newest));
}

QString StatsPane::shareSummary(const StatsSnapshot& s) {
    return QStringLiteral("Talvaron helped me dictate %1 words and save %2 vs typing.")
        .arg(formatCount(s.totalWords), formatDuration(timeSaved(s)));
}

void StatsPane::display() {
    const StatsSnapshot& s = snapshot_;
    subtitle_->setText(rangeSubtitle(s));
    const bool none = s.entryCount == 0;
    empty_->setVisible(none);
    totals_->setVisible(!none);
    values_[0]->setValue(formatDuration(s.totalDictationSeconds));
    values_[1]->setValue(formatCount(s.totalWords));
    // Rounded to a whole number: 92.6 shows as "93 WPM".
    values_[2]->setValue(QString::asprintf("%.0f WPM", s.averageWPM()));
    values_[3]->setValue(formatDuration(timeSaved(s)));
    summary_->setText(shareSummary(s));
    entriesCaption_->setText(QStringLiteral("Stats include %1 saved dictation%2 from transcript metadata. The Recent "
                                            "Transcripts menu can stay capped without shortening these totals.")
                                 .arg(s.entryCount)
                                 .arg(s.entryCount == 1 ? QString() : QStringLiteral("s")));
}

void StatsPane::copyShareSummary() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Plain text only: no rich form for a paste target to prefer.
    auto* data = new QMimeData;
    data->setText(shareSummary(snapshot_));
    // The clipboard takes ownership of the data, so it must not be deleted here.
    clipboard->setMimeData(data);
    copyStatus_->setText(QStringLiteral("Copied"));
    copyStatus_->setVisible(true);
}

// The pane is returned without a parent, so the caller has to give it one or delete it.
QWidget* makeStatsPane(PreferencesViewModel& vm, const PaneServices&) { return new StatsPane(vm); }

}  // namespace tv
