/*
 * Builds three cards, for the running build, the website and a manual update check, and drives
 * that check. checkForUpdates clears the last outcome and starts a request, finish turns the
 * answer into a message and perhaps a manifest, and openDownload uses that manifest. These methods
 * change only the state members; render then copies the state to the two buttons and the message
 * label, so it has to run after each change.
 */
#include "settings/panes/AboutPane.h"

#include "base/Logger.h"
#include "platform/desktop/DesktopServices.h"
#include "settings/controls/PaneLayout.h"
#include "settings/controls/Style.h"
#include "settings/panes/PaneControls.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tv {

// Build details passed in the services take precedence over those of the running program. info_ is
// read from the parameter, not from services_, so it does not depend on the order of the members.
AboutPane::AboutPane(const PaneServices& services, QWidget* parent)
    : PaneBody(title(PreferencesSection::About), subtitle(PreferencesSection::About), parent),
      services_(services),
      info_(services.buildInfo.value_or(BuildInfo::mainInfo())) {
    setObjectName(QStringLiteral("pane.about"));

    // Talvaron: the symbol, the name and the build's two lines.
    auto* identity = new Card(QStringLiteral("Talvaron"));
    auto* symbol = new QLabel;
    symbol->setPixmap(symbolIcon(QStringLiteral("waveform"), accentColor(palette()), 44).pixmap(44, 44));
    auto* lines = new QWidget;
    auto* linesLayout = new QVBoxLayout(lines);
    linesLayout->setContentsMargins(0, 0, 0, 0);
    linesLayout->setSpacing(4);
    // A build with local changes gets a star after its hash: 1.4.0 at abc1234 reads "Version 1.4.0
    // (abc1234*)". Passing the three values in one arg call keeps a percent sign inside one of
    // them from being taken as a placeholder.
    QLabel* version = styledLabel(QStringLiteral("Version %1 (%2%3)")
                                      .arg(BuildInfo::semver(info_), BuildInfo::gitSha(info_),
                                           BuildInfo::isDirty(info_) ? QStringLiteral("*") : QString()),
                                  TextStyle::Callout, true);
    version->setObjectName(QStringLiteral("versionLine"));
    QLabel* built = styledLabel(QStringLiteral("Built ") + BuildInfo::buildTimestamp(info_), TextStyle::Caption, true);
    built->setObjectName(QStringLiteral("buildLine"));
    linesLayout->addWidget(styledLabel(QStringLiteral("Talvaron"), TextStyle::Title2, false));
    linesLayout->addWidget(version);
    linesLayout->addWidget(built);
    identity->addWidget(paneRow({symbol, lines}, 14, Qt::AlignTop));
    identity->addWidget(new Caption(QStringLiteral(
        "AI-first voice input for the Linux desktop, local by default (on-device transcription with Whisper and "
        "on-device polishing with a local LLM), with the cloud providers (Volcengine, Doubao, Deepgram, Soniox, "
        "Tencent, AssemblyAI, iFlytek, Speechmatics, DashScope and any OpenAI-compatible endpoint) plugging in "
        "when you want them.")));
    addWidget(identity);

    // Project: the website, opened in the default browser. A flat button drawn as a link: one Tab
    // stop, pressed with Space like every other button.
    auto* project = new Card(QStringLiteral("Project"));
    // Shows just the host, with the full address in the tooltip. Without a desktop service a click
    // does nothing.
    QPushButton* link = actionButton(QStringLiteral("websiteLink"), services_.websiteURL.host(), [this] {
        if (services_.desktop) services_.desktop->open(services_.websiteURL);
    });
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setToolTip(services_.websiteURL.toString());
    QFont underlined = link->font();
    underlined.setUnderline(true);
    link->setFont(underlined);
    // Button text is drawn in the ButtonText colour, so the palette's link colour is copied there.
    QPalette linkColours = link->palette();
    linkColours.setColor(QPalette::ButtonText, linkColours.color(QPalette::Link));
    link->setPalette(linkColours);
    project->addWidget(paneRow({new QLabel(QStringLiteral("Website")), nullptr, link}, 6));
    project->addWidget(new Caption(QStringLiteral("Documentation, release notes, and contact live there.")));
    addWidget(project);

    // Updates: the check, the download of a newer version, the outcome.
    auto* updates = new Card(QStringLiteral("Updates"));
    // Both buttons start without text; render supplies it from the state.
    check_ = actionButton(QStringLiteral("checkForUpdates"), QString(), [this] { checkForUpdates(); });
    download_ = actionButton(QStringLiteral("downloadUpdate"), QString(), [this] { openDownload(); });
    updates->addWidget(paneRow({check_, download_}, 8));
    message_ = styledLabel(QString(), TextStyle::Caption, true);
    message_->setObjectName(QStringLiteral("updateMessage"));
    updates->addWidget(message_);
    updates->addWidget(new Caption(QStringLiteral(
        "Manual update checks read the public release manifest from the project's download server and open the "
        "package download when a newer version is available.")));
    addWidget(updates);
    // Must stay last, as render uses check_, download_ and message_, which have no value until the
    // lines above have run.
    render();
}

void AboutPane::checkForUpdates() {
    // The method is public, so the disabled button alone would not stop a second check from
    // starting beside the first.
    if (isCheckingUpdates_) return;
    isCheckingUpdates_ = true;
    // The old result goes before the new check starts, so the download button cannot offer an
    // earlier manifest in the meantime.
    updateMessage_.reset();
    updateManifest_.reset();
    // The flag and the display are set before the request, so an answer that arrives during the
    // call itself is not overwritten by the checking state.
    render();
    const QString current = BuildInfo::semver(info_);
    const auto done = [this](const UpdateCheckOutcome& outcome) { finish(outcome); };
    // The pane is the receiver: once it is gone the outcome is dropped.
    if (services_.checkForUpdates)
        services_.checkForUpdates(current, this, done);
    else
        UpdateChecker::check(current, UpdateChecker::manifestURL(), this, done);
}

// Takes every outcome, success or failure, and ends the check. The manifest is stored only for a
// newer version; in the other cases it stays empty from checkForUpdates, which keeps the download
// button hidden.
void AboutPane::finish(const UpdateCheckOutcome& outcome) {
    if (const auto* result = std::get_if<UpdateCheckResult>(&outcome)) {
        if (result->kind == UpdateCheckResult::Kind::UpdateAvailable) {
            updateManifest_ = result->manifest;
            updateMessage_ = QStringLiteral("Version %1 is available. Current version: %2.")
                                 .arg(result->manifest.version, BuildInfo::semver(info_));
        } else {
            updateMessage_ = QStringLiteral("You're up to date. Latest version: %1.").arg(result->manifest.version);
        }
    } else {
        // Relies on the outcome being either a result or an error: std::get throws if the variant
        // holds anything else.
        updateMessage_ = QStringLiteral("Couldn't check for updates: ") + std::get<UpdateCheckError>(outcome).description();
    }
    // Cleared on all paths, since a flag left set would keep the button disabled and turn away
    // later checks.
    isCheckingUpdates_ = false;
    render();
}

// Only a web download is handed to the desktop: a manifest naming a local file or a program's
// scheme must not make the browser or the file manager run it.
void AboutPane::openDownload() {
    if (!updateManifest_) return;
    const QUrl url = updateManifest_->downloadURL;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
        Logger::error(QStringLiteral("Update download not opened: %1 is not an https address")
                          .arg(url.toDisplayString()));
        return;
    }
    if (services_.desktop) services_.desktop->open(url);
}

// Derives everything shown from the three state members, so it can be called at any time once the
// widgets exist and repeating it changes nothing.
void AboutPane::render() {
    check_->setText(isCheckingUpdates_ ? QString::fromUtf8("Checking\u2026") : QString::fromUtf8("Check for Updates\u2026"));
    check_->setEnabled(!isCheckingUpdates_);
    // The manifest doubles as the sign that a download is on offer; its version is read only when
    // it is there.
    download_->setVisible(updateManifest_.has_value());
    if (updateManifest_) download_->setText(QStringLiteral("Download ") + updateManifest_->version);
    message_->setText(updateMessage_.value_or(QString()));
    // Hidden rather than left blank, so that the card keeps no empty line for it.
    message_->setVisible(updateMessage_.has_value());
}

}  // namespace tv
