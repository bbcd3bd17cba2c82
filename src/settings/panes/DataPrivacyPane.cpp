/*
 * Builds the settings page that tells where recordings and their metadata are kept and what leaves
 * the computer. The page is two cards of title-over-detail rows, most of them fixed text. The two
 * rows that name the data folder compute their sentence from dataFolder() when asked, and a change
 * of the folder in the view model just makes them repaint, so the path is not stored anywhere in
 * the pane.
 */
#include "settings/panes/PaneFactories.h"

#include "config/DataLocation.h"
#include "platform/desktop/DesktopServices.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/Style.h"
#include "settings/panes/PaneControls.h"
#include "settings/panes/SettingsPanes.h"

#include <QDir>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

namespace tv {

namespace {

// A title over its detail, 2 apart; the detail wraps and is never cut.
QWidget* privacyRow(const QString& name, const QString& title, QLabel* detail) {
    auto* row = new QWidget;
    // The row, its heading and its detail share one stem, so "audioArchive" also gives
    // "audioArchive.title" and "audioArchive.detail".
    row->setObjectName(name);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QLabel* heading = styledLabel(title, TextStyle::BodyMedium, false);
    heading->setObjectName(name + QStringLiteral(".title"));
    detail->setObjectName(name + QStringLiteral(".detail"));
    layout->addWidget(heading);
    layout->addWidget(detail);
    return row;
}

// Read from DataLocation on each call, never cached, which keeps the captions and the button on
// the current folder. Cleaning drops a trailing slash, so "/data/tv/" shows as "/data/tv" and its
// audio folder as "/data/tv/audio".
QString dataFolder() { return QDir::cleanPath(DataLocation::rootDirectory()); }

}  // namespace

QWidget* makeDataPrivacyPane(PreferencesViewModel& vm, const PaneServices& services) {
    auto* body = new PaneBody(title(PreferencesSection::DataPrivacy), subtitle(PreferencesSection::DataPrivacy));
    body->setObjectName(QStringLiteral("pane.") + rawValue(PreferencesSection::DataPrivacy));

    auto* local = new Card(QStringLiteral("Local Data"));
    // Given a function and not a finished string, because the folder can change while the pane is
    // open.
    auto* audio = new LiveCaption([] {
        return QStringLiteral("Recorded WAV files are stored under ") + QDir(dataFolder()).filePath("audio") + ".";
    });
    auto* metadata = new LiveCaption([] {
        return QStringLiteral("Per-recording JSON and the SQLite search index are local files under ") + dataFolder() +
               ".";
    });
    local->addWidget(privacyRow(QStringLiteral("audioArchive"), QStringLiteral("Audio archive"), audio));
    local->addWidget(privacyRow(QStringLiteral("transcriptMetadata"), QStringLiteral("Transcript metadata"), metadata));
    local->addWidget(privacyRow(
        QStringLiteral("dictionaryFiles"), QStringLiteral("Dictionary"),
        new Caption(QStringLiteral(
            "Vocabulary, Smart Corrections, and Word Replacements are three plain-text files in the data folder."))));
    // Opens the folder as it is; unlike the Storage pane's button it creates nothing.
    DesktopServices* desktop = services.desktop;
    local->addWidget(actionButton(QStringLiteral("openDataFolder"), QStringLiteral("Open Data Folder"),
                                  [desktop] {
                                      // The folder is looked up at the click, not when the button
                                      // is made. Without desktop services the click does nothing.
                                      if (desktop) desktop->open(QUrl::fromLocalFile(dataFolder()));
                                  }),
                     Qt::AlignLeft);
    body->addWidget(local);

    auto* network = new Card(QStringLiteral("Network"));
    network->addWidget(privacyRow(
        QStringLiteral("localProviders"), QStringLiteral("Local providers"),
        new Caption(QStringLiteral("Local Whisper speech recognition and the Local LLM run entirely on this "
                                   "computer once their models have been downloaded."))));
    network->addWidget(privacyRow(
        QStringLiteral("byokProviders"), QStringLiteral("BYOK providers"),
        new Caption(QStringLiteral(
            "If you choose Volcengine, DashScope, Deepgram, Soniox, Tencent, AssemblyAI, iFlytek, Speechmatics, "
            "Doubao, or an OpenAI-compatible endpoint, audio or text is sent directly to that provider using your "
            "credentials."))));
    body->addWidget(network);

    // A folder chosen in the Storage pane of this window shows at the next paint.
    QObject::connect(&vm, &PreferencesViewModel::dataDirectoryPathChanged, body, [audio, metadata] {
        audio->update();
        metadata->update();
    });
    return body;
}

}  // namespace tv
