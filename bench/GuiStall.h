#pragma once

#include "settings/controls/SettingsDialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <functional>

namespace tv::bench {

// The longest gap between turns of a 1 ms timer on the GUI thread from `start` until `finished`
// holds (or 10 minutes passed).
inline double longestGuiGap(const std::function<void()>& start, const std::function<bool()>& finished) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    double longest = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, double(now - last) / 1e6);
        last = now;
    });
    tick.start();
    QTimer::singleShot(0, start);
    while (!finished() && clock.elapsed() < 600'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return longest;
}

// Dialogs answered as a person would, without windows: the folder and file given, alerts with
// their default button, every alert kept.
class ScriptedDialogs final : public SettingsDialogs {
public:
    std::deque<QString> folders;
    std::deque<QString> saves;
    QList<Alert> alerts;

    std::optional<QString> chooseFolder(QWidget*, const QString&, const QString&, bool) override { return take(folders); }
    std::optional<QString> chooseFileToOpen(QWidget*, const QString&, const QStringList&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> chooseFileToSave(QWidget*, const QString&, const QString&, const QString&) override {
        return take(saves);
    }
    int alert(QWidget*, const Alert& alert) override {
        alerts.append(alert);
        return alert.defaultButton;
    }

private:
    static std::optional<QString> take(std::deque<QString>& answers) {
        if (answers.empty()) return std::nullopt;
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace tv::bench
