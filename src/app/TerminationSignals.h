#pragma once

#include <QObject>

class QSocketNotifier;

namespace tv {

// Turns SIGINT, SIGTERM and SIGHUP into a clean QCoreApplication::quit() on the GUI thread.
// A signal handler may only write to a pipe; the notifier reads it in the event loop.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signal);

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tv
