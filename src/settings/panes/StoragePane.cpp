#include "settings/panes/PaneFactories.h"

#include "config/DataLocation.h"
#include "history/DataFolder.h"
#include "platform/desktop/DesktopServices.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/SettingsDialogs.h"
#include "settings/controls/Style.h"
#include "settings/panes/DataFolderCopy.h"
#include "settings/panes/PaneControls.h"
#include "settings/panes/SettingsPanes.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

namespace tv {

namespace {

constexpr int kInset = 8;

// The data folder's path in a bordered box, in a fixed-width font, on at most two lines with the
// middle left out when it is longer. The text is asked for at every paint, so it shows the folder
// as it is stored now. A label, so that the accessibility bridge reads the whole text.
class PathBox : public QLabel {
public:
    explicit PathBox(std::function<QString()> source, QWidget* parent = nullptr)
        : QLabel(parent), source_(std::move(source)) {
        setObjectName(QStringLiteral("currentPath"));
        setTextFormat(Qt::PlainText);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        applyTextStyle(this, TextStyle::Callout, false);
        mono.setPointSizeF(font().pointSizeF());
        setFont(mono);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        reread();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        return static_cast<int>(lines(width).size()) * fontMetrics().lineSpacing() + 2 * kInset;
    }
    QSize sizeHint() const override { return {320, heightForWidth(320)}; }
    QSize minimumSizeHint() const override { return {80, fontMetrics().lineSpacing() + 2 * kInset}; }

protected:
    void paintEvent(QPaintEvent*) override {
        reread();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
        painter.fillPath(box, palette().color(QPalette::Base));
        QColor border = secondaryColor(palette());
        border.setAlphaF(0.2f);
        painter.setPen(QPen(border, 0.5));
        painter.drawPath(box);
        painter.setPen(palette().color(QPalette::Text));
        int y = kInset + fontMetrics().ascent();
        for (const QString& line : lines(width())) {
            painter.drawText(kInset, y, line);
            y += fontMetrics().lineSpacing();
        }
    }

private:
    void reread() {
        const QString current = source_();
        if (current == text()) return;
        setText(current);
        updateGeometry();
    }

    // One line when it fits; else two, the middle of the text elided to what two lines hold.
    QStringList lines(int width) const {
        const QFontMetrics metrics = fontMetrics();
        const int room = std::max(1, width - 2 * kInset);
        if (metrics.horizontalAdvance(text()) <= room) return {text()};
        const QString shown = metrics.elidedText(text(), Qt::ElideMiddle, 2 * room - metrics.averageCharWidth());
        qsizetype split = shown.size();
        while (split > 1 && metrics.horizontalAdvance(shown.left(split)) > room) --split;
        return {shown.left(split), metrics.elidedText(shown.mid(split), Qt::ElideMiddle, room)};
    }

    std::function<QString()> source_;
};

QString currentPath(const PreferencesViewModel& vm) {
    const QString stored = vm.dataDirectoryPath();
    return stored.isEmpty() ? DataLocation::defaultRootDirectory() + QStringLiteral("  (default)") : stored;
}

const QString kAlertTitle = QStringLiteral("Talvaron");
const QString kCopyJobName = QStringLiteral("dataFolderCopyJob");

void showCopyResult(SettingsDialogs& dialogs, QWidget* parent, const DataFolderCopySummary& summary,
                    const QString& oldRoot) {
    SettingsDialogs::Alert alert;
    alert.title = kAlertTitle;
    alert.text = copyResultMessage(summary);
    alert.informativeText = copyResultDetails(summary, oldRoot);
    alert.buttons = {QStringLiteral("OK")};
    alert.icon = summary.failed.isEmpty() ? SettingsDialogs::Alert::Icon::Information
                                          : SettingsDialogs::Alert::Icon::Warning;
    dialogs.alert(parent, alert);
}

void showWarning(SettingsDialogs& dialogs, QWidget* parent, const QString& text, const QString& details) {
    SettingsDialogs::Alert alert;
    alert.title = kAlertTitle;
    alert.text = text;
    alert.informativeText = details;
    alert.buttons = {QStringLiteral("OK")};
    alert.icon = SettingsDialogs::Alert::Icon::Warning;
    dialogs.alert(parent, alert);
}

bool inEffect(const QString& root) { return QDir::cleanPath(DataLocation::rootDirectory()) == QDir::cleanPath(root); }

// One copy of the data folder, on a thread of its own so that the window and the dictations go
// on. A first pass copies everything; once no dictation runs, a second pass brings over what
// dictations wrote meanwhile, and only then is the new folder switched to. Owned by the view
// model, so that it outlives a pane that goes (the pane of the next visit picks it up).
class DataFolderCopyJob : public QObject {
public:
    struct State {
        DataFolderCopyProgress progress;
        bool waiting = false;  // for a dictation to end
    };

    DataFolderCopyJob(PreferencesViewModel& vm, SettingsDialogs& dialogs, const PaneServices& services,
                      QString oldRoot, QString newRoot)
        : QObject(&vm), vm_(vm), dialogs_(dialogs), dictationActive_(services.dictationActive),
          flush_(services.flushDataFolder), oldRoot_(std::move(oldRoot)), newRoot_(std::move(newRoot)),
          copier_(oldRoot_, newRoot_) {
        setObjectName(kCopyJobName);
        copier_.onProgress = [this](const DataFolderCopyProgress& p) {
            files_ = p.files;
            totalFiles_ = p.totalFiles;
            bytes_ = p.bytes;
            totalBytes_ = p.totalBytes;
        };
        ticker_.setInterval(50);
        connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
    }

    ~DataFolderCopyJob() override {
        copier_.cancel = true;
        if (thread_) {
            thread_->wait();
            delete thread_;
        }
    }

    static DataFolderCopyJob* of(PreferencesViewModel& vm) {
        return dynamic_cast<DataFolderCopyJob*>(vm.findChild<QObject*>(kCopyJobName, Qt::FindDirectChildrenOnly));
    }

    // The pane that shows the job's state and owns its alerts; the newest one wins.
    void watch(QWidget* pane, std::function<void(const std::optional<State>&)> show) {
        pane_ = pane;
        show_ = std::move(show);
        notify();
    }

    void start() {
        if (flush_) flush_();
        runPass(false);
        ticker_.start();
    }

    void cancel() {
        copier_.cancel = true;
        if (!thread_) finish();  // waiting for a dictation: nothing runs to notice it
    }

private:
    void runPass(bool again) {
        waiting_ = false;
        filesBefore_ = copier_.summary().files;
        thread_ = QThread::create([this, again] {
            lowerThreadPriority();
            if (!again) return copier_.copy();
            copier_.update();
            copier_.sync();
        });
        connect(thread_, &QThread::finished, this, [this, again] {
            deleteWhenEnded(thread_);
            thread_ = nullptr;
            passesDone_ = again ? passesDone_ + 1 : 1;
            next();
        });
        thread_->start();
        notify();
    }

    // After a pass: a dictation that runs now may still write, so the switch waits for it and
    // takes what it wrote with one more pass; so does a pass that still found changes (a
    // dictation that came and went during it). Passes after the first only compare times and
    // sizes, and a few suffice; under endless changes the switch goes ahead after the last.
    void next() {
        if (copier_.cancel) return finish();
        if (dictationActive_ && dictationActive_()) {
            waiting_ = true;
            notify();
            return;  // the ticker looks again
        }
        const bool changed = passesDone_ > 1 && copier_.summary().files > filesBefore_;
        if (passesDone_ < 2 || ((dictationSeen_ || changed) && passesDone_ < kMaxPasses)) {
            dictationSeen_ = false;
            if (flush_) flush_();
            return runPass(true);
        }
        finish();
    }

    void tick() {
        if (waiting_ && !(dictationActive_ && dictationActive_())) {
            dictationSeen_ = true;
            next();
            return;
        }
        notify();
    }

    void notify() {
        if (!show_ || !pane_) return;
        State state;
        state.progress = {files_, totalFiles_, bytes_, totalBytes_};
        state.waiting = waiting_;
        show_(state);
    }

    void finish() {
        ticker_.stop();
        const DataFolderCopySummary summary = copier_.summary();
        const bool cancelled = copier_.cancel || summary.cancelled;
        if (show_ && pane_) show_(std::nullopt);
        QPointer<QWidget> parent = pane_;
        // Gone before the alerts: their event loop may let a new pane look for it.
        setObjectName(QString());
        deleteLater();
        if (cancelled) {
            dialogs_.alert(parent, cancelledAlert(summary));
            return;
        }
        const QString previous = vm_.dataDirectoryPath();
        vm_.setDataDirectoryPath(newRoot_);
        const QString why = vm_.settingsWriteError();
        if (!why.isEmpty() || !inEffect(newRoot_)) {
            // The settings file kept the old path: this session goes back to it too, so that the
            // next start does not find the dictations of this one elsewhere.
            if (!why.isEmpty()) vm_.setDataDirectoryPath(previous);
            showWarning(dialogs_, parent, QStringLiteral("Talvaron could not switch to the new folder."),
                        (why.isEmpty() ? QString() : why + QStringLiteral("\n\n")) + QStringLiteral("The copy is in ") +
                            newRoot_ + QStringLiteral("; Talvaron keeps using ") + oldRoot_ + QLatin1Char('.'));
            return;
        }
        showCopyResult(dialogs_, parent, summary, oldRoot_);
    }

    SettingsDialogs::Alert cancelledAlert(const DataFolderCopySummary& summary) const {
        SettingsDialogs::Alert alert;
        alert.title = kAlertTitle;
        alert.text = cancelledCopyMessage();
        alert.informativeText = cancelledCopyDetails(summary, oldRoot_, newRoot_);
        alert.buttons = {QStringLiteral("OK")};
        alert.icon = SettingsDialogs::Alert::Icon::Information;
        return alert;
    }

    PreferencesViewModel& vm_;
    SettingsDialogs& dialogs_;
    std::function<bool()> dictationActive_;
    std::function<void()> flush_;
    QString oldRoot_;
    QString newRoot_;
    DataFolderCopier copier_;
    QThread* thread_ = nullptr;
    QTimer ticker_;
    static constexpr int kMaxPasses = 8;
    int passesDone_ = 0;
    qint64 filesBefore_ = 0;
    bool waiting_ = false;
    bool dictationSeen_ = false;
    std::atomic<qint64> files_{0}, totalFiles_{0}, bytes_{0}, totalBytes_{0};
    QPointer<QWidget> pane_;
    std::function<void(const std::optional<State>&)> show_;
};

// Choose a folder, then switch to it, asking first whether to copy what the old one holds.
void chooseFolder(PreferencesViewModel& vm, SettingsDialogs& dialogs, const PaneServices& services,
                  QPointer<QWidget> parent, const std::function<void(DataFolderCopyJob&)>& watch) {
    if (DataFolderCopyJob::of(vm)) return;
    const QString oldRoot = DataLocation::rootDirectory();
    const std::optional<QString> chosen =
        dialogs.chooseFolder(parent, QStringLiteral("Choose where Talvaron should store its data."), oldRoot, true);
    if (!chosen || chosen->isEmpty()) return;
    const QString newRoot = *chosen;
    if (QDir::cleanPath(newRoot) == QDir::cleanPath(oldRoot)) return;
    // A folder of the user's is not taken over: nothing is copied or written there.
    if (const std::optional<QString> refusal = DataFolder::refusalToUse(newRoot)) {
        SettingsDialogs::Alert alert;
        alert.title = kAlertTitle;
        alert.text = QStringLiteral("This folder cannot hold Talvaron's data.");
        alert.informativeText = *refusal;
        alert.buttons = {QStringLiteral("OK")};
        alert.icon = SettingsDialogs::Alert::Icon::Warning;
        dialogs.alert(parent, alert);
        return;
    }
    if (!folderHasContent(oldRoot)) {
        vm.setDataDirectoryPath(newRoot);
        return;
    }

    SettingsDialogs::Alert question;
    question.title = kAlertTitle;
    question.text = QStringLiteral("Copy existing data to the new folder?");
    question.informativeText =
        QStringLiteral("Talvaron can copy your audio recordings, transcripts, vocabulary, and search index from\n\n") +
        oldRoot + QStringLiteral("\n\nto\n\n") + newRoot +
        QStringLiteral("\n\nThe old files will NOT be deleted \u2014 once you've confirmed the new location works, "
                       "delete them yourself if you want.");
    question.buttons = {QStringLiteral("Copy"), QStringLiteral("Don't Copy (start empty)"), QStringLiteral("Cancel")};
    question.defaultButton = 0;
    question.cancelButton = 2;
    question.icon = SettingsDialogs::Alert::Icon::Information;
    switch (dialogs.alert(parent, question)) {
        case 0: {
            // A recording still being written would be copied cut short.
            if (services.dictationActive && services.dictationActive()) {
                showWarning(dialogs, parent, QStringLiteral("Talvaron is still dictating."),
                            QStringLiteral("The data folder can't be copied while a dictation is recording or being "
                                           "finished. Finish or cancel it, then choose the folder again."));
                return;
            }
            if (DataFolderCopyJob::of(vm)) return;
            auto* job = new DataFolderCopyJob(vm, dialogs, services, oldRoot, newRoot);
            if (watch) watch(*job);
            job->start();
            break;
        }
        case 1: vm.setDataDirectoryPath(newRoot); break;
        default: break;
    }
}

}  // namespace

QWidget* makeStoragePane(PreferencesViewModel& vm, const PaneServices& services) {
    auto* body = new PaneBody(title(PreferencesSection::Storage), subtitle(PreferencesSection::Storage));
    body->setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::Storage));
    QPointer<QWidget> parent(body);
    SettingsDialogs* dialogs = &dialogsOf(services);
    DesktopServices* desktop = services.desktop;

    auto* card = new Card(QStringLiteral("Data folder"));
    auto* path = new PathBox([&vm] { return currentPath(vm); });
    card->addWidget(path);

    // A copy in progress: how far, and its Cancel.
    auto* progress = new QProgressBar;
    progress->setObjectName(QStringLiteral("dataFolderCopyProgress"));
    progress->setAccessibleName(QStringLiteral("Copy progress"));
    progress->setRange(0, 1000);
    progress->setTextVisible(false);
    auto* progressText = new Caption(QString());
    progressText->setObjectName(QStringLiteral("dataFolderCopyStatus"));
    QPushButton* cancel = actionButton(QStringLiteral("cancelDataFolderCopy"), QStringLiteral("Cancel Copy"), [&vm] {
        if (DataFolderCopyJob* job = DataFolderCopyJob::of(vm)) job->cancel();
    });

    QWidget* progressRow = barRow(progress, cancel);
    const auto showJob = [progress, progressText, progressRow](const std::optional<DataFolderCopyJob::State>& state) {
        progressRow->setVisible(state.has_value());
        progressText->setVisible(state.has_value());
        if (!state) return;
        const DataFolderCopyProgress& p = state->progress;
        // Bytes, with each file counted as a block, so that many small files move the bar too.
        const double total = double(p.totalBytes) + 4096.0 * double(p.totalFiles);
        const double done = double(p.bytes) + 4096.0 * double(p.files);
        progress->setValue(total > 0 ? int(std::min(1.0, done / total) * 1000) : 0);
        const QLocale locale = QLocale::system();
        progressText->setText(state->waiting ? QStringLiteral("Waiting for the dictation to finish\u2026")
                                             : QStringLiteral("Copying\u2026 %1 of %2 files (%3)")
                                                   .arg(locale.toString(p.files), locale.toString(p.totalFiles),
                                                        locale.formattedDataSize(p.bytes)));
    };
    QPointer<QWidget> guard(body);
    const auto watch = [&vm, showJob, guard](DataFolderCopyJob& job) {
        if (!guard) return;  // the pane went while the question was open
        job.watch(guard, [&vm, showJob, guard](const std::optional<DataFolderCopyJob::State>& state) {
            if (!guard) return;
            showJob(state);
            if (auto* choose = guard->findChild<QPushButton*>(QStringLiteral("chooseDataFolder")))
                choose->setEnabled(!state);
            if (auto* reset = guard->findChild<QPushButton*>(QStringLiteral("resetDataFolder")))
                reset->setEnabled(!state && !vm.dataDirectoryPath().isEmpty());
        });
    };

    QPushButton* choose = actionButton(QStringLiteral("chooseDataFolder"), QString::fromUtf8("Choose\u2026"),
                          [&vm, dialogs, services, parent, watch] { chooseFolder(vm, *dialogs, services, parent, watch); });
    // Made first, so that the file manager has a folder to show: as the application makes its
    // data folder, private and marked.
    QPushButton* reveal = actionButton(QStringLiteral("revealDataFolder"), QStringLiteral("Show in File Manager"),
                                       [desktop] {
                                           const QString root = DataLocation::rootDirectory();
                                           if (!QFileInfo::exists(root)) DataFolder::prepare(root);
                                           if (desktop) desktop->open(QUrl::fromLocalFile(root));
                                       });
    QPushButton* reset = actionButton(QStringLiteral("resetDataFolder"), QStringLiteral("Reset to Default"),
                         [&vm] { vm.setDataDirectoryPath(QString()); });
    card->addWidget(paneRow({choose, reveal, reset}, 8));
    card->addWidget(progressRow);
    card->addWidget(progressText);
    showJob(std::nullopt);

    card->addWidget(new Caption(QString::fromUtf8(
        "Default location is hidden inside ~/.local/share \u2014 invisible from the file manager by default and "
        "not synced anywhere. Pointing this at a folder inside Nextcloud, OneDrive, or Dropbox lets that service "
        "back up and sync your recordings + transcripts automatically. Changing the path does NOT move existing "
        "files; copy or move them yourself if you want continuity, otherwise the new location starts empty.")));
    auto* overrideNote =
        new Caption(QStringLiteral("Override active. Reset to Default returns to ~/.local/share/Talvaron."));
    overrideNote->setObjectName(QStringLiteral("dataFolderOverride"));
    card->addWidget(overrideNote);
    body->addWidget(card);

    const auto follow = [&vm, path, reset, overrideNote] {
        const bool overridden = !vm.dataDirectoryPath().isEmpty();
        reset->setEnabled(overridden && !DataFolderCopyJob::of(vm));
        overrideNote->setVisible(overridden);
        path->update();
    };
    follow();
    QObject::connect(&vm, &PreferencesViewModel::dataDirectoryPathChanged, body, follow);
    // A copy that outlived the pane of an earlier visit.
    if (DataFolderCopyJob* job = DataFolderCopyJob::of(vm)) watch(*job);
    return body;
}

}  // namespace tv
