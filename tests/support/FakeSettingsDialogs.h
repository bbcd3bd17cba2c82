#pragma once

#include "settings/controls/SettingsDialogs.h"

#include <QList>

#include <deque>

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

    std::optional<QString> chooseFolder(QWidget*, const QString& title, const QString& startFolder, bool) override {
        asked.append({QStringLiteral("folder"), title, {startFolder}, {}});
        return take(folderAnswers);
    }
    std::optional<QString> chooseFileToOpen(QWidget*, const QString& title, const QStringList& startFolders,
                                            const QString& filter) override {
        asked.append({QStringLiteral("open"), title, startFolders, filter});
        return take(openAnswers);
    }
    std::optional<QString> chooseFileToSave(QWidget*, const QString& title, const QString& suggestedPath,
                                            const QString& filter) override {
        asked.append({QStringLiteral("save"), title, {suggestedPath}, filter});
        return take(saveAnswers);
    }
    int alert(QWidget*, const Alert& alert) override {
        alerts.append(alert);
        if (alertAnswers.empty()) return alert.defaultButton;
        const int answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }

private:
    static std::optional<QString> take(std::deque<std::optional<QString>>& answers) {
        if (answers.empty()) return std::nullopt;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace tv::test
