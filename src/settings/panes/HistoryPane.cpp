/*
 * Builds the history settings pane and runs its exports in the background. A click on an export
 * button creates a job as a direct child of the pane, and that child's presence is what blocks a
 * second export. The job alternates between worker threads and the GUI thread: look for entries,
 * ask for a file, write, report, delete itself. Progress crosses threads through atomics that a
 * timer polls, and cancelling through a flag the write watches.
 */
#include "settings/panes/PaneFactories.h"

#include "history/TranscriptHistory.h"
#include "history/TranscriptMetadataStore.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/SettingsDialogs.h"
#include "settings/controls/Style.h"
#include "settings/panes/HistoryExport.h"
#include "settings/panes/PaneControls.h"
#include "settings/panes/SettingsPanes.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <optional>

namespace tv {

namespace {

// One export: a look whether there is anything to write, the save dialog, then the streamed
// write, each read and write on a thread of its own so that the window and the dictations go on.
// Belongs to the pane: a pane that goes cancels it (the file is then not written).
class HistoryExportJob : public QObject {
public:
    // The job borrows these widgets from the pane. Its destructor touches none of them, since a
    // pane being destroyed deletes its children one after another.
    struct Widgets {
        QLabel* status;
        QProgressBar* progress;
        QPushButton* cancel;
        QList<QPushButton*> starts;
    };

    // `onProgress` runs on the exporting thread, so it stores two atomics and touches no widget.
    // The ticker carries the numbers to the bar on the GUI thread, at most once per 50 ms however
    // fast the files go by.
    HistoryExportJob(QWidget* pane, Widgets widgets, SettingsDialogs& dialogs, HistoryExportFormat format)
        : QObject(pane), pane_(pane), widgets_(std::move(widgets)), dialogs_(dialogs), format_(format),
          metadataFolder_(TranscriptMetadataStore::defaultDirectory()),
          historyPath_(TranscriptHistory::defaultStoragePath()) {
        setObjectName(QStringLiteral("historyExportJob"));
        control_.onProgress = [this](qint64 done, qint64 total) {
            done_ = done;
            total_ = total;
        };
        ticker_.setInterval(50);
        connect(&ticker_, &QTimer::timeout, this, [this] { showProgress(); });
    }

    // The work uses this object's members, so the thread must have ended before they are
    // destroyed. Setting the flag first keeps the wait short during a write; the initial look
    // takes no flag, so there the wait lasts until it returns. `thread_` is null between two runs,
    // for example while the save dialog is open.
    ~HistoryExportJob() override {
        control_.cancel = true;
        if (thread_) {
            thread_->wait();
            delete thread_;
        }
    }

    // `target_` is still empty here, so this disables the export buttons but leaves the progress
    // row hidden.
    void start() {
        running(true);
        run([this] { hasEntries_ = historyHasEntries(metadataFolder_, historyPath_); }, [this] { ask(); });
    }

    // Sets the flag and returns. The job still ends through written(), where the outcome tells
    // whether the write stopped or had already finished.
    void cancel() { control_.cancel = true; }

private:
    // Runs `work` on a new thread and then `then` on the GUI thread: the connection has this
    // object as its context, so the signal from the worker is queued to it. If the job is
    // destroyed first, `then` is not called. One run at a time, since `thread_` holds a single
    // thread.
    void run(std::function<void()> work, std::function<void()> then) {
        thread_ = QThread::create([work = std::move(work)] {
            lowerThreadPriority();
            work();
        });
        connect(thread_, &QThread::finished, this, [this, then = std::move(then)] {
            deleteWhenEnded(thread_);
            // Cleared before `then`, which may start the next run and set `thread_` again, or open
            // a dialog during which this job is destroyed; the destructor must not find the old
            // thread there.
            thread_ = nullptr;
            then();
        });
        thread_->start();
    }

    void ask() {
        // Checked before the dialog, so nobody picks a file name for an empty history.
        if (!hasEntries_) return end(QString::fromUtf8("Nothing to export \u2014 history is empty."));
        const QString filter = format_ == HistoryExportFormat::Json ? QStringLiteral("JSON (*.json)")
                                                                    : QStringLiteral("Plain text (*.txt)");
        // Watches this job across the nested event loop; after the dialog returns, no member may
        // be read until it has been tested.
        const QPointer<HistoryExportJob> self(this);
        const std::optional<QString> file =
            dialogs_.chooseFileToSave(pane_, QStringLiteral("Export Talvaron history"),
                                      QDir::home().filePath(defaultExportFilename(format_)), filter);
        // The dialog's event loop may have taken the pane, and this with it.
        if (!self) return;
        if (!file) return end(std::nullopt);
        target_ = *file;
        widgets_.progress->setValue(0);
        // The second call matters: with `target_` now set, it shows the progress row that start()
        // left hidden.
        running(true);
        ticker_.start();
        run([this] { outcome_ = writeHistoryExport(format_, metadataFolder_, historyPath_, target_, &control_); },
            [this] { written(); });
    }

    // The order counts: a cancelled or failed write may carry any `count`, so the count is read
    // last. It can still be 0 here, because the history may have been emptied after the first
    // look.
    void written() {
        if (outcome_.cancelled) return end(QStringLiteral("Export cancelled; no file was written."));
        if (outcome_.failure) return end(QStringLiteral("Save failed: ") + *outcome_.failure);
        if (outcome_.count == 0) return end(QString::fromUtf8("Nothing to export \u2014 history is empty."));
        end(savedStatus(outcome_.count, target_));
    }

    // Scales to the bar's range of 0 to 1000. With 20 files `total` is 40, so 10 files read gives
    // 1000 * 10 / 40 = 250. Total is 0 until the first report, hence the test before dividing; it
    // is loaded once so that the test and the division use the same value.
    void showProgress() {
        const qint64 total = total_;
        widgets_.progress->setValue(total > 0 ? int(1000 * done_ / total) : 0);
    }

    // Toggles the bar's parent, not the bar alone, so the whole row comes and goes. An empty
    // `target_` means no file has been chosen yet.
    void running(bool on) {
        widgets_.progress->parentWidget()->setVisible(on && !target_.isEmpty());
        for (QPushButton* b : widgets_.starts) b->setEnabled(!on);
    }

    // A cancelled dialog keeps the last status.
    void end(const std::optional<QString>& status) {
        ticker_.stop();
        running(false);
        if (status) {
            widgets_.status->setText(*status);
            widgets_.status->setVisible(true);
        }
        // Deletion waits for the event loop, as this is called from within the job's own handlers.
        // Until then the pane still finds the job by name and ignores another export click.
        deleteLater();
    }

    QPointer<QWidget> pane_;
    Widgets widgets_;
    SettingsDialogs& dialogs_;
    const HistoryExportFormat format_;
    const QString metadataFolder_;
    const QString historyPath_;
    QString target_;
    HistoryExportControl control_;
    // Written by the exporting thread and read by the ticker on the GUI thread.
    std::atomic<qint64> done_{0}, total_{0};
    // This and `outcome_` need no atomics: the worker writes them before it finishes, and the GUI
    // thread reads them only in the step that follows.
    bool hasEntries_ = false;
    HistoryExportOutcome outcome_;
    QThread* thread_ = nullptr;
    QTimer ticker_;
};

}  // namespace

QWidget* makeHistoryPane(PreferencesViewModel& vm, const PaneServices& services) {
    auto* body = new PaneBody(title(PreferencesSection::History), subtitle(PreferencesSection::History));
    body->setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::History));

    auto* retention = new Card(QStringLiteral("Retention"));
    retention->addWidget(new BoundStepper(
        QStringLiteral("historyLimit"), QStringLiteral("Transcripts kept in the menu"), 10, 500, 10,
        [](int limit) { return QStringLiteral("Keep last %1 transcripts in the menu").arg(limit); },
        propertyBinding<int>(&vm, &PreferencesViewModel::historyLimit, &PreferencesViewModel::setHistoryLimit,
                             &PreferencesViewModel::historyLimitChanged)));
    retention->addWidget(new BoundToggle(
        QStringLiteral("writeTranscriptMetadata"), QStringLiteral("Persist transcript metadata + search index"),
        propertyBinding<bool>(&vm, &PreferencesViewModel::writeTranscriptMetadata,
                              &PreferencesViewModel::setWriteTranscriptMetadata,
                              &PreferencesViewModel::writeTranscriptMetadataChanged)));
    retention->addWidget(new Caption(QStringLiteral(
        "This cap only controls the Recent Transcripts menu and history.json. Stats, search, and export use the "
        "per-recording metadata files below when persistence is on.")));
    // The handler is looked up at the click, so it may be set after the pane is built. `vm` is
    // held by reference and must outlive the button.
    retention->addWidget(actionButton(QStringLiteral("searchHistory"), QString::fromUtf8("Search History\u2026"),
                                      [&vm] {
                                          if (vm.onSearchHistoryOpen) vm.onSearchHistoryOpen();
                                      }),
                         Qt::AlignLeft);
    body->addWidget(retention);

    auto* exporting = new Card(QStringLiteral("Export"));
    auto* status = styledLabel(QString(), TextStyle::Caption, true);
    status->setObjectName(QStringLiteral("exportStatus"));
    status->setVisible(false);
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("exportProgress"));
    progress->setAccessibleName(QStringLiteral("Export progress"));
    progress->setRange(0, 1000);
    progress->setTextVisible(false);
    SettingsDialogs* dialogs = &dialogsOf(services);
    // The job is looked up at each click because it exists only while an export runs. It declares
    // no Q_OBJECT, so it is found as a plain QObject by its name and then cast.
    QPushButton* cancel = actionButton(QStringLiteral("cancelExport"), QStringLiteral("Cancel Export"), [body] {
        if (auto* job = dynamic_cast<HistoryExportJob*>(
                body->findChild<QObject*>(QStringLiteral("historyExportJob"), Qt::FindDirectChildrenOnly)))
            job->cancel();
    });
    // Both buttons are made without an action, since the handler connected below needs pointers to
    // both in order to disable them together.
    QPushButton* exportJSON = actionButton(QStringLiteral("exportJSON"), QString::fromUtf8("Export as JSON\u2026"), {});
    QPushButton* exportText = actionButton(QStringLiteral("exportText"), QString::fromUtf8("Export as Text\u2026"), {});
    const auto exportAs = [body, status, progress, cancel, dialogs, exportJSON, exportText](HistoryExportFormat format) {
        return [=] {
            if (body->findChild<QObject*>(QStringLiteral("historyExportJob"), Qt::FindDirectChildrenOnly)) return;
            (new HistoryExportJob(body, {status, progress, cancel, {exportJSON, exportText}}, *dialogs, format))
                ->start();
        };
    };
    QObject::connect(exportJSON, &QPushButton::clicked, body, exportAs(HistoryExportFormat::Json));
    QObject::connect(exportText, &QPushButton::clicked, body, exportAs(HistoryExportFormat::Text));
    exporting->addWidget(paneRow({exportJSON, exportText, nullptr}, 8));
    exporting->addWidget(barRow(progress, cancel));
    exporting->addWidget(status);
    exporting->addWidget(new Caption(QString::fromUtf8(
        "JSON keeps every field (timestamp, language, audio filename, duration) \u2014 useful for backup, scripting, "
        "or migration. Text is one transcript per block, separated by blank lines \u2014 useful for pasting into "
        "another document.")));
    body->addWidget(exporting);
    return body;
}

}  // namespace tv
