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
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QUrl>

#include <functional>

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

// Choose a folder, then switch to it, asking first whether to copy what the old one holds.
void chooseFolder(PreferencesViewModel& vm, SettingsDialogs& dialogs, QWidget* parent) {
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
            // On the GUI thread, as a person expects of a button: the window waits for the copy.
            const DataFolderCopySummary summary = copyDataFolder(oldRoot, newRoot);
            vm.setDataDirectoryPath(newRoot);
            showCopyResult(dialogs, parent, summary, oldRoot);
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

    QPushButton* choose = actionButton(QStringLiteral("chooseDataFolder"), QString::fromUtf8("Choose\u2026"),
                                       [&vm, dialogs, parent] { chooseFolder(vm, *dialogs, parent); });
    // Made first, so that the file manager has a folder to show.
    QPushButton* reveal = actionButton(QStringLiteral("revealDataFolder"), QStringLiteral("Show in File Manager"),
                                       [desktop] {
                                           const QString root = DataLocation::rootDirectory();
                                           QDir().mkpath(root);
                                           if (desktop) desktop->open(QUrl::fromLocalFile(root));
                                       });
    QPushButton* reset = actionButton(QStringLiteral("resetDataFolder"), QStringLiteral("Reset to Default"),
                                      [&vm] { vm.setDataDirectoryPath(QString()); });
    card->addWidget(paneRow({choose, reveal, reset}, 8));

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
        reset->setEnabled(overridden);
        overrideNote->setVisible(overridden);
        path->update();
    };
    follow();
    QObject::connect(&vm, &PreferencesViewModel::dataDirectoryPathChanged, body, follow);
    return body;
}

}  // namespace tv
