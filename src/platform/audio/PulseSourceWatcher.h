#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

struct pa_context;
struct pa_mainloop_api;
struct pa_threaded_mainloop;
struct pa_time_event;
struct timeval;

namespace tv {

// One connection to the audio server, on its own thread, that tells when the sources come, go or
// change (Qt 6.4's own device-change signal does not fire for the audio server) and keeps what
// Qt does not tell: whether each source is built into the machine, and how many inputs there
// are. Nothing here waits for the server: the connection is made in the background, a server
// that never answers just leaves the table empty, and a connection that fails (the server
// restarted, or was not there yet) is made again every kReconnectDelay.
class PulseSourceWatcher final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReconnectDelay{1000};

    enum class Connection { Connecting, Ready, Failed };

    explicit PulseSourceWatcher(QObject* parent = nullptr);
    ~PulseSourceWatcher() override;

    // By source name: its "device.form_factor" is "internal" or its "device.bus" is "pci". From
    // the last answer of the server; empty before the first one. Any thread.
    QHash<QString, bool> builtInByName() const;
    // The capture sources (monitors of outputs do not count) of the last answer while connected;
    // none before that answer or while the server is away. Any thread.
    std::optional<int> inputCount() const;
    // Waits at most `bound` for the first connection attempt to end (refused, failed, or made
    // and the sources listed), and says how it ended (`Connecting`: the server did not answer in
    // time). Any thread.
    Connection waitForFirstAnswer(std::chrono::milliseconds bound) const;
    // The server answered once and does not now (it went away or is restarting). Any thread.
    bool serverAway() const;

signals:
    // On this object's thread, once per server event, and when the connection is lost or made
    // again.
    void sourcesChanged();
    // The built-in table read differently from before.
    void builtInChanged();
    // On this object's thread: the server answers (first connection or again after a loss).
    void connected();

private:
    static void onContextState(pa_context* context, void* self);
    static void onEvent(pa_context* context, int type, unsigned index, void* self);
    static void onReconnectTimer(pa_mainloop_api*, pa_time_event*, const timeval*, void* self);
    void connectContext();  // on the server thread, or before the loop runs
    void scheduleReconnect();  // on the server thread
    void querySources(pa_context* context);  // on the server thread
    void setConnection(Connection state);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* reconnect_ = nullptr;
    mutable std::mutex mutex_;
    mutable std::condition_variable settled_;
    Connection connection_ = Connection::Connecting;
    bool everReady_ = false;
    bool firstAttemptEnded_ = false;
    bool answered_ = false;  // a source list came since the connection was made
    int inputs_ = 0;
    int incomingInputs_ = 0;
    QHash<QString, bool> builtIn_;
    QHash<QString, bool> incoming_;  // filled by a running query
};

}  // namespace tv
