#pragma once

#include "base/DescribedError.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace tv {

// Runs `done` on `context`'s thread once `future` has finished, whether it succeeded or failed, in
// a later event-loop turn even when it has already finished. Nothing runs once `context` is gone.
template <typename T>
void whenFinished(const QFuture<T>& future, QObject* context, std::function<void(QFuture<T>)> done) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->future());
    });
    watcher->setFuture(future);
}

// The failure a finished future holds, as its user-facing sentence; none when it succeeded.
template <typename T>
std::optional<QString> failureOf(QFuture<T> future) {
    try {
        future.waitForFinished();
        if (future.isCanceled()) return QStringLiteral("The operation was cancelled.");
        return std::nullopt;
    } catch (const DescribedError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

}  // namespace tv
