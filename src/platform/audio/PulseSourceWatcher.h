#pragma once

#include <QObject>

struct pa_context;
struct pa_threaded_mainloop;

namespace tv {

// Tells when the audio server's sources come, go or change. Qt 6.4's own device-change signal
// does not fire for the audio server, so we subscribe to it ourselves.
class PulseSourceWatcher final : public QObject {
    Q_OBJECT
public:
    explicit PulseSourceWatcher(QObject* parent = nullptr);
    ~PulseSourceWatcher() override;

    // Whether the subscription is in place (false when the server could not be reached).
    bool isWatching() const { return context_ != nullptr; }

signals:
    // On this object's thread, once per server event.
    void sourcesChanged();

private:
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace tv
