#pragma once

#include "settings/controls/SettingsDialogs.h"

#include <QList>

#include <deque>
#include <functional>

namespace tv::test {

// Answers the settings panes' dialogs from queues and records what was asked. An empty queue
// answers "cancelled" for a chooser and the default button for an alert.
class FakeSettingsDialogs final : public SettingsDialogs {
public:
    struct Asked {
        QString kind;  // "folder", "open", "save"
        QString title;
        QStringList startFolders;  // the start folder, or the suggested path for "save"
        QString filter;
    };

    std::deque<std::optional<QString>> folderAnswers;
    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    std::deque<int> alertAnswers;

    QList<Asked> asked;
    QList<Alert> alerts;
    // Runs while a dialog is "open", before it answers: what the user or the tray does meanwhile.
    std::function<void()> whileOpen;

    std::optional<QString> chooseFolder(QWidget*, const QString& title, const QString& startFolder, bool) override {
        const OpenDialogScope open;
        asked.append({QStringLiteral("folder"), title, {startFolder}, {}});
        meanwhile();
        return take(folderAnswers);
    }
    std::optional<QString> chooseFileToOpen(QWidget*, const QString& title, const QStringList& startFolders,
                                            const QString& filter) override {
        const OpenDialogScope open;
        asked.append({QStringLiteral("open"), title, startFolders, filter});
        meanwhile();
        return take(openAnswers);
    }
    std::optional<QString> chooseFileToSave(QWidget*, const QString& title, const QString& suggestedPath,
                                            const QString& filter) override {
        const OpenDialogScope open;
        asked.append({QStringLiteral("save"), title, {suggestedPath}, filter});
        meanwhile();
        return take(saveAnswers);
    }
    int alert(QWidget*, const Alert& alert) override {
        const OpenDialogScope open;
        alerts.append(alert);
        meanwhile();
        if (alertAnswers.empty()) return alert.defaultButton;
        const int answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }

private:
    void meanwhile() {
        if (whileOpen) whileOpen();
    }
    static std::optional<QString> take(std::deque<std::optional<QString>>& answers) {
        if (answers.empty()) return std::nullopt;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace tv::test
