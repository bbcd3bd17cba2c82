#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <mutex>

struct pa_context;
struct pa_threaded_mainloop;

namespace tv {

// One connection to the audio server, on its own thread, that tells when the sources come, go or
// change (Qt 6.4's own device-change signal does not fire for the audio server) and keeps what
// Qt does not tell: whether each source is built into the machine. Nothing here waits for the
// server: the connection is made in the background, and a server that never answers just
// leaves the table empty.
class PulseSourceWatcher final : public QObject {
    Q_OBJECT
public:
    explicit PulseSourceWatcher(QObject* parent = nullptr);
    ~PulseSourceWatcher() override;

    // By source name: its "device.form_factor" is "internal" or its "device.bus" is "pci". From
    // the last answer of the server; empty before the first one. Any thread.
    QHash<QString, bool> builtInByName() const;

signals:
    // On this object's thread, once per server event.
    void sourcesChanged();
    // The built-in table read differently from before.
    void builtInChanged();

private:
    static void onContextState(pa_context* context, void* self);
    static void onEvent(pa_context* context, int type, unsigned index, void* self);
    void querySources(pa_context* context);  // on the server thread

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    mutable std::mutex mutex_;
    QHash<QString, bool> builtIn_;
    QHash<QString, bool> incoming_;  // filled by a running query
};

}  // namespace tv
