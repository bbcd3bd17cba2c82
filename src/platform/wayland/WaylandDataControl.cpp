/*
 * Speaks the Wayland wire protocol directly over a Unix socket, to read and replace the
 * compositor's selection through its data-control objects. One thread per connection reads events
 * and updates the shared state under `mutex`, while callers send requests from their own threads
 * and wait on `changed` for the sync answer that proves those requests were handled. connect()
 * completes two such roundtrips before it hands out an object, because the device the other calls
 * use is created during them. Selection bytes do not pass through the socket: descriptors do, and
 * receive() reads from one on the caller's thread while serve() writes to one on a thread of its
 * own.
 */
#include "platform/wayland/WaylandDataControl.h"

#include "base/Logger.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tv::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// The objects and opcodes we speak (wayland.xml, wlr-data-control-unstable-v1.xml).
constexpr quint32 kDisplay = 1;
// Opcodes are numbered per interface and separately for requests and events, so the same value
// recurs. A number means something only together with the object it is addressed to, which is why
// dispatch() settles the object first.
enum : quint16 {
    kDisplaySync = 0, kDisplayGetRegistry = 1,             // wl_display requests
    kDisplayError = 0,                                     // wl_display events
    kRegistryBind = 0,                                     // wl_registry request
    kRegistryGlobal = 0,                                   // wl_registry event
    kCallbackDone = 0,                                     // wl_callback event
    kManagerCreateSource = 0, kManagerGetDevice = 1,       // zwlr_data_control_manager_v1
    kDeviceSetSelection = 0,                               // zwlr_data_control_device_v1 request
    kDeviceDataOffer = 0, kDeviceSelection = 1, kDeviceFinished = 2,
    kSourceOffer = 0, kSourceDestroy = 1,                  // zwlr_data_control_source_v1 requests
    kSourceSend = 0, kSourceCancelled = 1,                 // its events
    kOfferReceive = 0, kOfferDestroy = 1,                  // zwlr_data_control_offer_v1 requests
    kOfferOffer = 0,                                       // its event
};
const char* const kSeat = "wl_seat";
const char* const kManager = "zwlr_data_control_manager_v1";
// Applied to each of the two roundtrips in connect(), so a silent compositor can hold the caller
// for about twice this, 4000 ms.
constexpr int kConnectBoundMs = 2000;
constexpr int kServeBoundMs = 5000;  // a reader that stops reading our selection is let go

// A request's arguments in the wire format: 32-bit words, strings with their length and NUL,
// padded to a word.
struct Args {
    QByteArray bytes;
    Args& u(quint32 value) {
        bytes.append(reinterpret_cast<const char*>(&value), 4);
        return *this;
    }
    // The length counts the NUL but not the padding: "text/plain" is 10 characters, so the length
    // word says 11 and 12 bytes follow, 16 in all. Padding by the size of the whole buffer works
    // because each earlier argument left it a multiple of 4.
    Args& s(const QByteArray& text) {
        u(quint32(text.size() + 1));
        bytes.append(text);
        bytes.append('\0');
        while (bytes.size() % 4) bytes.append('\0');
        return *this;
    }
};

// Reads a request's or event's arguments back.
struct Reader {
    const char* at;
    const char* end;
    bool ok = true;
    // With fewer than four bytes left it returns 0, clears `ok` and does not advance. Values are
    // copied in the host's byte order, as the protocol has them.
    quint32 u() {
        if (end - at < 4) return ok = false, 0;
        quint32 value;
        std::memcpy(&value, at, 4);
        at += 4;
        return value;
    }
    // Undoes Args::s: a length of 11 takes 12 bytes off the input and yields 10 characters. A
    // length of 0 is the protocol's null string and reads as empty.
    QByteArray s() {
        const quint32 length = u();
        const quint32 padded = (length + 3) & ~3u;
        if (!ok || quint32(end - at) < padded) return ok = false, QByteArray();
        QByteArray text(at, length > 0 ? int(length) - 1 : 0);
        at += padded;
        return text;
    }
};

// Writes the selection's bytes for one reader, off the connection's thread.
void serve(int fd, QByteArray data) {
    // The thread owns `fd` and its own copy of the bytes and is detached, so it needs nothing from
    // the connection, and the source may be cancelled meanwhile. Writing on the connection's
    // thread would stall every event while a reader is slow.
    std::thread([fd, data = std::move(data)] {
        // A reader that closes early must not end the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const auto deadline = Clock::now() + std::chrono::milliseconds(kServeBoundMs);
        qsizetype done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
            if (n > 0) {
                done += n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
                pollfd p{fd, POLLOUT, 0};
                if (left > 0 && ::poll(&p, 1, left) > 0) continue;
            }
            break;
        }
        ::close(fd);
        // Blocking SIGPIPE only leaves it pending. It is taken off here with a zero timeout, which
        // returns at once when no signal was raised.
        const timespec none{0, 0};
        sigtimedwait(&pipe, nullptr, &none);  // an EPIPE's signal, pending on this thread
    }).detach();
}

}  // namespace

// Shared between the reading thread in run() and the threads that call the public methods. `mutex`
// covers the protocol state; `sendMutex` covers the id counter and keeps each outgoing message
// whole. dispatch() sends requests while it holds `mutex`, hence the lock order.
struct WaylandDataControl::Connection {
    int fd = -1;
    int wake[2] = {-1, -1};
    std::thread thread;

    // Lock order: mutex, then sendMutex.
    std::mutex sendMutex;
    // Id 1 is the display, so the first id handed out is 2, which connect() gives to the registry.
    quint32 nextId = 2;

    std::mutex mutex;
    std::condition_variable changed;
    bool dead = false;
    quint32 registry = 0, seat = 0, manager = 0, device = 0;
    std::map<quint32, QStringList> offers;  // live offers and their types
    quint32 selection = 0;
    quint64 changes = 0;
    std::map<quint32, Representations> sources;
    quint32 currentSource = 0;  // ours while the compositor has not cancelled it
    std::set<quint32> awaited;  // callbacks of syncs in flight
    std::set<quint32> done;     // and those answered
    std::deque<int> fds;        // received with the bytes not yet dispatched
    QByteArray inbound;

    // Closes descriptors that arrived but were never handed to serve(), which would otherwise have
    // taken over closing them.
    ~Connection() {
        for (int f : fds) ::close(f);
        if (fd >= 0) ::close(fd);
        for (int f : wake)
            if (f >= 0) ::close(f);
    }

    quint32 newId() {
        std::lock_guard lock(sendMutex);
        return nextId++;
    }

    // False once the connection is gone.
    bool send(quint32 object, quint16 opcode, const Args& args = {}, int passFd = -1) {
        std::lock_guard lock(sendMutex);
        QByteArray message;
        Args header;
        // The second header word holds the total size, these 8 bytes included, in its upper half
        // and the opcode in its lower half. A sync has one 4-byte argument, so its size is 12 and
        // the word is 12 << 16 | 0. A passed descriptor is not counted, since it travels as
        // ancillary data.
        header.u(object).u(quint32(8 + args.bytes.size()) << 16 | opcode);
        message = header.bytes + args.bytes;
        qsizetype sent = 0;
        bool fdSent = passFd < 0;
        while (sent < message.size()) {
            iovec io{message.data() + sent, size_t(message.size() - sent)};
            msghdr msg{};
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            if (!fdSent) {
                msg.msg_control = control;
                msg.msg_controllen = sizeof control;
                cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
                cmsg->cmsg_level = SOL_SOCKET;
                cmsg->cmsg_type = SCM_RIGHTS;
                cmsg->cmsg_len = CMSG_LEN(sizeof(int));
                std::memcpy(CMSG_DATA(cmsg), &passFd, sizeof(int));
            }
            const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 1000) > 0) continue;
            }
            if (n <= 0) return false;
            // The descriptor went out with the first bytes accepted. If the rest of the message
            // needs another sendmsg, attaching it again would deliver a second one.
            fdSent = true;
            sent += n;
        }
        return true;
    }

    // Sends a sync and waits for its answer: every earlier request has been handled then, and
    // every event it caused has been read.
    bool roundtrip(int boundMs) {
        const quint32 callback = newId();
        std::unique_lock lock(mutex);
        // Registered before the sync is sent, and with `mutex` held until wait_for releases it, so
        // the answer cannot be dispatched unnoticed. After a timeout the id is erased again, and
        // dispatch() ignores an answer that comes late.
        awaited.insert(callback);
        const bool sent = !dead && send(kDisplay, kDisplaySync, Args().u(callback));
        const bool answered = sent && changed.wait_for(lock, std::chrono::milliseconds(boundMs),
                                                       [&] { return dead || done.count(callback); });
        awaited.erase(callback);
        done.erase(callback);
        return answered && !dead;
    }

    // Needs `mutex` held. Only the first reason is logged, and waiting roundtrips are woken at
    // once instead of sitting out their bound.
    void die(const QString& why) {
        if (!dead) Logger::error(QStringLiteral("[clipboard] Wayland connection: ") + why);
        dead = true;
        changed.notify_all();
    }

    void bind(quint32 name, const char* interface, quint32 version, quint32* id) {
        *id = newId();
        send(registry, kRegistryBind, Args().u(name).s(interface).u(version).u(*id));
    }

    // With `mutex` held.
    void dispatch(quint32 object, quint16 opcode, Reader in) {
        if (object == kDisplay) {
            if (opcode == kDisplayError) {
                const quint32 on = in.u(), code = in.u();
                die(QStringLiteral("protocol error %1 on object %2: %3").arg(code).arg(on).arg(QString::fromUtf8(in.s())));
            }
            return;  // delete_id: ids are never reused here
        }
        if (object == registry && opcode == kRegistryGlobal) {
            const quint32 name = in.u();
            const QByteArray interface = in.s();
            if (interface == kSeat && !seat) bind(name, kSeat, 1, &seat);
            if (interface == kManager && !manager) bind(name, kManager, 1, &manager);
            // The globals may come in either order; the device needs both, so it is requested by
            // whichever of the two arrives last.
            if (seat && manager && !device) {
                device = newId();
                send(manager, kManagerGetDevice, Args().u(device).u(seat));
            }
            return;
        }
        if (object == device && device) {
            if (opcode == kDeviceDataOffer) {
                // A new offer starts without types. They follow as separate events on the offer's
                // own id, before the selection event that names it.
                offers[in.u()] = {};
            } else if (opcode == kDeviceSelection) {
                const quint32 offer = in.u();
                // When the selection moves from offer A to B, A is forgotten and destroyed, after
                // which receive() refuses it. An emptied selection arrives as offer 0: A goes the
                // same way and `selection` becomes 0. Either case counts as a change.
                if (selection && selection != offer && offers.erase(selection)) send(selection, kOfferDestroy);
                selection = offer;
                ++changes;
            } else if (opcode == kDeviceFinished) {
                die(QStringLiteral("the compositor ended the data-control device"));
            }
            return;
        }
        if (auto offer = offers.find(object); offer != offers.end()) {
            if (opcode == kOfferOffer) {
                const QString type = QString::fromUtf8(in.s());
                if (!offer->second.contains(type)) offer->second.append(type);
            }
            return;
        }
        if (auto source = sources.find(object); source != sources.end()) {
            if (opcode == kSourceSend) {
                const QString type = QString::fromUtf8(in.s());
                // The event's bytes carry only the type; the descriptor to write to comes from the
                // queue that run() fills, in order of arrival.
                if (fds.empty()) return;
                const int target = fds.front();
                fds.pop_front();
                QByteArray data;
                for (const auto& [t, bytes] : source->second)
                    if (t == type) data = bytes;
                // serve() closes the descriptor in every case. For a type the source does not
                // have, `data` is still empty and the reader just sees end of file.
                serve(target, data);
            } else if (opcode == kSourceCancelled) {
                send(object, kSourceDestroy);
                sources.erase(source);
                // When we replace our own selection, setSelection() has already made the new
                // source current before the old one is cancelled, so only a cancelled current
                // source may reset this.
                if (currentSource == object) currentSource = 0;
            }
            return;
        }
        if (awaited.count(object) && opcode == kCallbackDone) done.insert(object);
    }

    void run() {
        char buffer[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 28)];
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // The destructor wrote to the pipe. Without this second descriptor the poll, which has
            // no timeout, would not notice a shutdown until the compositor sent something.
            if (p[1].revents) return;
            iovec io{buffer, sizeof buffer};
            msghdr msg{};
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            std::lock_guard lock(mutex);
            if (n <= 0) {
                die(QStringLiteral("the compositor closed the connection"));
                return;
            }
            // Descriptors are queued before the bytes are dispatched, because a send event among
            // those bytes takes its descriptor from the front of the queue.
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int received;
                    std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                    fds.push_back(received);
                }
            }
            inbound.append(buffer, int(n));
            while (inbound.size() >= 8) {
                Reader header{inbound.constData(), inbound.constData() + 8};
                const quint32 object = header.u(), word = header.u();
                const quint32 size = word >> 16;
                if (size < 8 || size % 4) {
                    die(QStringLiteral("a malformed message"));
                    return;
                }
                // The message is incomplete, so its beginning stays in `inbound` for the next
                // read. After 20 bytes holding a 12-byte message and half of a 16-byte one, the
                // first is dispatched and 8 bytes remain.
                if (quint32(inbound.size()) < size) break;
                dispatch(object, quint16(word & 0xffff), Reader{inbound.constData() + 8, inbound.constData() + size});
                // Only after dispatch() returns, since its Reader points into this buffer.
                inbound.remove(0, int(size));
            }
            changed.notify_all();
        }
    }
};

std::unique_ptr<WaylandDataControl> WaylandDataControl::connect(QString* error) {
    const auto failed = [error](const QString& why) -> std::unique_ptr<WaylandDataControl> {
        if (error) *error = why;
        return nullptr;
    };
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty()) return failed(QStringLiteral("no Wayland display"));
    // A relative name is looked up in the runtime directory: "wayland-0" with /run/user/1000 gives
    // /run/user/1000/wayland-0.
    const QString path = QDir::isAbsolutePath(display)
                             ? display
                             : qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + display;
    auto c = std::make_shared<Connection>();
    c->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // A path that fills sun_path completely is refused too, which keeps room for the terminating
    // NUL that the zeroed structure supplies.
    if (c->fd < 0 || encoded.size() >= int(sizeof address.sun_path)) return failed(QStringLiteral("no socket"));
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    if (::connect(c->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return failed(QStringLiteral("the Wayland display %1 could not be reached").arg(path));
    if (::pipe2(c->wake, O_CLOEXEC) != 0) return failed(QStringLiteral("no pipe"));
    // Set before the thread starts, so that dispatch() recognises the first registry events.
    c->registry = c->newId();
    c->send(kDisplay, kDisplayGetRegistry, Args().u(c->registry));
    c->thread = std::thread([raw = c.get()] { raw->run(); });
    // From here on each early return destroys `control`, whose destructor stops and joins the
    // thread.
    std::unique_ptr<WaylandDataControl> control(new WaylandDataControl(c));
    // The first answer follows the globals (and our binds); the second the device's first selection.
    if (!c->roundtrip(kConnectBoundMs) || !c->roundtrip(kConnectBoundMs))
        return failed(QStringLiteral("the compositor did not answer"));
    // Declared after `control` and therefore released before it is destroyed. Otherwise the
    // destructor could join a thread that is waiting for this mutex.
    std::lock_guard lock(c->mutex);
    if (!c->device) return failed(QStringLiteral("the compositor offers no data-control"));
    return control;
}

WaylandDataControl::WaylandDataControl(std::shared_ptr<Connection> connection) : c_(std::move(connection)) {}

// The thread works on a raw pointer to the connection, so it must have ended before `c_` lets go
// of it.
WaylandDataControl::~WaylandDataControl() {
    const char stop = 1;
    (void)!::write(c_->wake[1], &stop, 1);
    if (c_->thread.joinable()) c_->thread.join();
}

// The roundtrip comes first, so that selection and cancel events already on their way are counted.
// No value means the compositor did not answer; an offer of 0 means the selection is empty.
std::optional<WaylandDataControl::Selection> WaylandDataControl::selection(int boundMs) {
    if (!c_->roundtrip(boundMs)) return std::nullopt;
    std::lock_guard lock(c_->mutex);
    Selection now;
    if (c_->selection && c_->offers.count(c_->selection)) {
        now.offer = c_->selection;
        now.types = c_->offers[c_->selection];
    }
    now.ours = c_->currentSource != 0 && now.offer != 0;
    return now;
}

std::optional<QByteArray> WaylandDataControl::receive(quint32 offer, const QString& type, int boundMs) {
    int pipe[2];
    // Non-blocking, so that an empty pipe returns EAGAIN and the wait happens in poll, which can
    // be bounded.
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return std::nullopt;
    {
        // Released before the reading starts. When the selection is our own, the connection's
        // thread needs this mutex to dispatch the send event that produces the bytes.
        std::lock_guard lock(c_->mutex);
        // An offer the selection has moved past is gone: asking it would end the connection.
        const bool sent = !c_->dead && c_->offers.count(offer) &&
                          c_->send(offer, kOfferReceive, Args().s(type.toUtf8()), pipe[1]);
        ::close(pipe[1]);
        if (!sent) {
            ::close(pipe[0]);
            return std::nullopt;
        }
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, int(n));
            continue;
        }
        // End of file comes only when every copy of the write end is closed, which is why ours was
        // closed right after sending. An owner that writes nothing gives an empty value, not a
        // missing one.
        if (n == 0) break;
        if (errno == EINTR) continue;
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p{pipe[0], POLLIN, 0};
        if (errno == EAGAIN && left > 0 && ::poll(&p, 1, left) > 0) continue;
        ::close(pipe[0]);
        // On a timeout or error the bytes read so far are dropped, so a caller never takes a
        // truncated value for a whole one.
        return std::nullopt;
    }
    ::close(pipe[0]);
    return bytes;
}

// An empty list sends source 0, which clears the selection. Otherwise a source is created, its
// types are offered and it is then made the selection, in that order. True means the compositor
// has handled the requests within the bound.
bool WaylandDataControl::setSelection(const Representations& representations, int boundMs) {
    {
        std::lock_guard lock(c_->mutex);
        if (c_->dead) return false;
        quint32 source = 0;
        if (!representations.isEmpty()) {
            source = c_->newId();
            c_->send(c_->manager, kManagerCreateSource, Args().u(source));
            QStringList offered;
            for (const auto& [type, bytes] : representations) {
                // Each type is announced once, even if the list repeats it.
                if (offered.contains(type)) continue;
                offered.append(type);
                c_->send(source, kSourceOffer, Args().s(type.toUtf8()));
            }
            // Stored while `mutex` is still held, so a send event for the new source cannot be
            // dispatched before its bytes are in place.
            c_->sources[source] = representations;
        }
        c_->currentSource = source;
        if (!c_->send(c_->device, kDeviceSetSelection, Args().u(source))) return false;
    }
    return c_->roundtrip(boundMs);
}

// Counts only what has been dispatched so far and does not ask the compositor.
// WaylandClipboard::changeCount() calls selection() first for that reason.
quint64 WaylandDataControl::changes() const {
    std::lock_guard lock(c_->mutex);
    return c_->changes;
}

}  // namespace tv::wayland
