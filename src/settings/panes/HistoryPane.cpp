#include "settings/panes/PaneFactories.h"

#include "base/AtomicFile.h"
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

namespace tv {

namespace {

// Reads, encodes and writes on the GUI thread while the save dialog holds the window.
void exportHistory(QWidget* pane, QLabel* status, SettingsDialogs& dialogs, HistoryExportFormat format) {
    const auto show = [status](const QString& text) {
        status->setText(text);
        status->setVisible(true);
    };
    const std::optional<HistoryExport> content =
        buildHistoryExport(format, TranscriptMetadataStore::defaultDirectory(), TranscriptHistory::defaultStoragePath());
    if (!content) {
        show(QString::fromUtf8("Nothing to export \u2014 history is empty."));
        return;
    }
    const QString filter =
        format == HistoryExportFormat::Json ? QStringLiteral("JSON (*.json)") : QStringLiteral("Plain text (*.txt)");
    QPointer<QLabel> alive(status);
    const std::optional<QString> file = dialogs.chooseFileToSave(
        pane, QStringLiteral("Export Talvaron history"), QDir::home().filePath(defaultExportFilename(format)), filter);
    if (!file || !alive) return;
    // Whole or not at all: a full disk leaves the file that was there.
    if (const std::optional<QString> failure = writeFileAtomically(*file, content->bytes)) {
        show(QStringLiteral("Save failed: ") + *failure);
        return;
    }
    show(savedStatus(content->count, *file));
}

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
    SettingsDialogs* dialogs = &dialogsOf(services);
    const auto exportAs = [body, status, dialogs](HistoryExportFormat format) {
        return [body, status, dialogs, format] { exportHistory(body, status, *dialogs, format); };
    };
    exporting->addWidget(paneRow({actionButton(QStringLiteral("exportJSON"), QString::fromUtf8("Export as JSON\u2026"),
                                               exportAs(HistoryExportFormat::Json)),
                                  actionButton(QStringLiteral("exportText"), QString::fromUtf8("Export as Text\u2026"),
                                               exportAs(HistoryExportFormat::Text)),
                                  nullptr},
                                 8));
    exporting->addWidget(status);
    exporting->addWidget(new Caption(QString::fromUtf8(
        "JSON keeps every field (timestamp, language, audio filename, duration) \u2014 useful for backup, scripting, "
        "or migration. Text is one transcript per block, separated by blank lines \u2014 useful for pasting into "
        "another document.")));
    body->addWidget(exporting);
    return body;
}

}  // namespace tv
