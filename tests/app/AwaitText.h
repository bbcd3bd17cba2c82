#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <optional>

namespace tv::test {

// Starts an operation that answers with one text through a callback and turns the event loop
// until it has; "<no answer>" after `timeoutMs`.
inline QString awaitText(const std::function<void(std::function<void(const QString&)>)>& start,
                         int timeoutMs = 15000) {
    std::optional<QString> text;
    start([&](const QString& t) { text = t; });
    QElapsedTimer clock;
    clock.start();
    while (!text && clock.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return text.value_or(QStringLiteral("<no answer>"));
}

}  // namespace tv::test
