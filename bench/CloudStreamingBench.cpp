// Cloud streaming benchmarks, each beside its raw reference in the same run:
//  1. CPU time of sending 60 s of audio (600 frames of 3200 bytes) through WebSocketConnection to
//     a loopback peer, against a bare Boost.Beast client sending the same frames to the same peer.
//  2. Stop to final text through a Speechmatics backend against a peer that answers at once,
//     against the bare client's round trip for the same end-of-stream message (median of 50).
//  Every run checks that the final transcript came (1, 2) or that the output is the input (3).
//  3. GzipCodec on 60 s of PCM in packets and on a JSON request, against zlib's own gzip writer at
//     the same level, and the decode of those members (as every received frame is decoded)
//     against zlib's own gzip inflate.
// The peer runs in a child process, so the CPU figures hold the client side only.
#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/GzipCodec.h"
#include "cloud_asr/PCMConverter.h"
#include "cloud_asr/SpeechmaticsBackend.h"
#include "config/CredentialStore.h"
#include "config/PreferencesStore.h"
#include "platform/net/WebSocketConnection.h"
#include "support/ScriptedWebSocketPeer.h"

#include "BenchReport.h"
#include "CloudStopBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace tv;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

constexpr int kFrames = 600;
constexpr int kFrameBytes = 3200;
const QByteArray kEnd = R"({"message":"EndOfStream","last_seq_no":0})";

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The peer: a StartRecognition gets RecognitionStarted; the end of stream gets the final
// transcript at once; every other frame is read and dropped.
void runPeer(int portPipe) {
    test::ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
        c.accept();
        while (auto m = c.receive(std::chrono::seconds(30))) {
            if (m->kind != WebSocketFrameKind::Text) continue;
            if (m->data.contains("StartRecognition")) {
                c.sendText(R"({"message":"RecognitionStarted"})");
            } else if (m->data.contains("EndOfStream")) {
                c.sendText(R"({"message":"AddTranscript","results":[{"type":"word","alternatives":[{"content":"done"}]}]})");
                c.sendText(R"({"message":"EndOfTranscript"})");
            }
        }
    });
    const quint16 port = peer.port();
    if (write(portPipe, &port, sizeof port) != sizeof port) _exit(1);
    close(portPipe);
    pause();
}

struct BareClient {
    boost::asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
    explicit BareClient(quint16 port) {
        tcp::resolver resolver(ioc);
        beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", std::to_string(port)));
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        ws.handshake("127.0.0.1:" + std::to_string(port), "/v2");
    }
    void send(const QByteArray& data, bool text) {
        ws.text(text);
        ws.write(boost::asio::buffer(data.constData(), std::size_t(data.size())));
    }
    // The end of stream, then read until the final message; false when the session ended first.
    bool roundTrip() {
        send(kEnd, true);
        beast::flat_buffer buffer;
        while (true) {
            beast::error_code ec;
            ws.read(buffer, ec);
            if (ec) return false;
            const bool done = beast::buffers_to_string(buffer.data()).find("EndOfTranscript") != std::string::npos;
            buffer.consume(buffer.size());
            if (done) return true;
        }
    }
    ~BareClient() {
        beast::error_code ignored;
        ws.close(websocket::close_code::going_away, ignored);
    }
};

// The bare client sending the way ours sends: Beast on an I/O thread of its own with a read always
// pending, the caller handing each frame over and, with `oneInFlight`, waiting for its write's
// completion before handing over the next. Otherwise every frame is handed over in one post, as
// ours hands over what was queued before its network thread woke, and the I/O thread writes them
// one after another without telling the caller of each (ours tells its thread of them in batches):
// a post and a wake-up per frame were work ours does not do. Plain TCP, masked client frames, as
// ours. None when the final message did not come.
std::optional<double> bareAudioCpu(quint16 port, const std::vector<QByteArray>& frames, bool oneInFlight) {
    const double before = cpuSeconds();
    boost::asio::io_context ioc{1};
    websocket::stream<beast::tcp_stream> ws{ioc};
    tcp::resolver resolver(ioc);
    beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", std::to_string(port)));
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/v2");

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t written = 0;
    bool finished = false;
    bool final = false;
    auto notify = [&](auto&& change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_one();
    };
    beast::flat_buffer buffer;
    std::function<void()> readNext = [&] {
        ws.async_read(buffer, [&](const beast::error_code& ec, std::size_t) {
            const bool last = !ec && beast::buffers_to_string(buffer.data()).find("EndOfTranscript") != std::string::npos;
            buffer.consume(buffer.size());
            if (ec || last) return notify([&] {
                finished = true;
                final = last;
            });
            readNext();
        });
    };
    std::deque<std::pair<const QByteArray*, bool>> queue;  // frame, text
    std::function<void()> writeFront = [&] {
        ws.text(queue.front().second);
        ws.async_write(boost::asio::buffer(queue.front().first->constData(), std::size_t(queue.front().first->size())),
                       [&](const beast::error_code&, std::size_t) {
                           queue.pop_front();
                           if (oneInFlight) notify([&] { ++written; });
                           if (!queue.empty()) writeFront();
                       });
    };
    auto handOver = [&](const QByteArray& frame, bool text) {
        boost::asio::post(ioc, [&, f = &frame, text] {
            queue.emplace_back(f, text);
            if (queue.size() == 1) writeFront();
        });
    };
    readNext();
    std::thread io([&] { ioc.run(); });
    if (oneInFlight) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            handOver(frames[i], false);
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return written == i + 1; });
        }
        handOver(kEnd, true);
    } else {
        boost::asio::post(ioc, [&] {
            for (const QByteArray& frame : frames) queue.emplace_back(&frame, false);
            queue.emplace_back(&kEnd, true);
            writeFront();
        });
    }
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return finished; });
    }
    boost::asio::post(ioc, [&] { ws.async_close(websocket::close_code::going_away, [](const beast::error_code&) {}); });
    io.join();
    const double cpu = cpuSeconds() - before;
    return final ? std::optional(cpu) : std::nullopt;
}

// The earlier reference: blocking writes on the caller's own thread, no I/O thread and no read
// pending. Printed beside the table for comparison only.
double blockingBareAudioCpu(quint16 port, const std::vector<QByteArray>& frames) {
    const double before = cpuSeconds();
    BareClient client(port);
    for (const QByteArray& f : frames) client.send(f, false);
    return client.roundTrip() ? cpuSeconds() - before : NAN;
}

// `oneInFlight`: each frame waits for the previous one's completion, as the backend sends;
// otherwise every frame is handed to the transport at once. None when the final message did not
// come (a connection that fails at once costs little).
std::optional<double> ourAudioCpu(quint16 port, const std::vector<QByteArray>& frames, bool oneInFlight) {
    const double before = cpuSeconds();
    WebSocketConnection connection;
    bool done = false;
    bool final = false;
    WebSocketRequest request;
    request.url = QUrl(QStringLiteral("ws://127.0.0.1:%1/v2").arg(port));
    connection.open(request, {{},
                              [&](const WebSocketMessage& m) {
                                  if (m.data.contains("EndOfTranscript")) done = final = true;
                              },
                              [&](const WebSocketFailure&) { done = true; }});
    std::size_t next = 0;
    std::function<void()> sendNext = [&] {
        if (next == frames.size()) {
            connection.send(WebSocketFrameKind::Text, kEnd);
            return;
        }
        connection.send(WebSocketFrameKind::Binary, frames[next++], [&](const auto&) {
            if (oneInFlight) sendNext();
        });
        if (!oneInFlight) sendNext();
    };
    sendNext();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double cpu = cpuSeconds() - before;
    return final ? std::optional(cpu) : std::nullopt;
}

void benchStopToFinal(quint16 port) {
    qputenv("TALVARON_ENDPOINT_SPEECHMATICS", QStringLiteral("ws://127.0.0.1:%1").arg(port).toUtf8());
    bench::reportStopToFinal({
        .measure = "cloud stop -> final text, Speechmatics (median of 50; ref. bare Beast round trip)",
        .service = "Speechmatics",
        .makeBackend = [] { return std::make_shared<SpeechmaticsBackend>(); },
        .finalText = QStringLiteral("done"),
        .bareRound = [port]() -> std::optional<double> {
            BareClient client(port);
            for (int k = 0; k < 10; ++k) client.send(QByteArray(kFrameBytes, '\x01'), false);
            // As for ours, the audio has reached the peer before the stop: only the round trip is timed.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            QElapsedTimer b;
            b.start();
            if (!client.roundTrip()) return std::nullopt;
            return double(b.nsecsElapsed()) / 1e6;
        },
    });
}

// zlib's own gzip writer at the same level, warm: one stream, reset between members.
QByteArray zlibGzip(const QByteArray& data) {
    static z_stream zs = [] {
        z_stream s{};
        deflateInit2(&s, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        return s;
    }();
    deflateReset(&zs);
    QByteArray out(qsizetype(deflateBound(&zs, uLong(data.size()))) + 32, Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    return out;
}

// zlib's own gzip reader, warm: header, trailer and CRC checked by zlib, the output grown in
// passes of the same size as ours, since neither trusts the member's stated size. A null array
// for a broken member.
QByteArray zlibGunzip(const QByteArray& member) {
    static z_stream zs = [] {
        z_stream s{};
        inflateInit2(&s, 16 + MAX_WBITS);
        return s;
    }();
    constexpr qsizetype kPass = 65536;
    inflateReset(&zs);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.constData()));
    zs.avail_in = uInt(member.size());
    QByteArray out;
    int rc = Z_OK;
    while (rc == Z_OK) {
        const qsizetype before = out.size();
        out.resize(before + kPass);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        zs.avail_out = uInt(kPass);
        rc = inflate(&zs, Z_FINISH);
        out.resize(before + kPass - qsizetype(zs.avail_out));
        if (rc == Z_BUF_ERROR && zs.avail_out == 0) rc = Z_OK;  // only the output was full
    }
    return rc == Z_STREAM_END ? out : QByteArray();
}

// Best of 15 rounds of each side over the packets and over the JSON x2000, the sides alternating
// so that neither gets the warmer machine: {ours packets, zlib packets, ours JSON, zlib JSON} ms.
// Every round's output must come to `bytes` ({packets, JSON x2000}) on both sides.
template <typename Ours, typename Zlib>
std::array<double, 4> bestOf15(const std::vector<QByteArray>& packets, const QByteArray& json, Ours ours, Zlib zlib,
                               const std::array<qsizetype, 2>& bytes, bench::Work& work) {
    std::array<double, 4> best{1e9, 1e9, 1e9, 1e9};
    auto timed = [&](int side, auto&& f) {
        QElapsedTimer t;
        t.start();
        const qsizetype out = f();
        best[std::size_t(side)] = std::min(best[std::size_t(side)], double(t.nsecsElapsed()) / 1e6);
        work.check(out == bytes[std::size_t(side / 2)], "a round's output differs in size from the checked one");
    };
    const auto overPackets = [&](auto& codec) {
        qsizetype n = 0;
        for (const QByteArray& p : packets) n += codec(p).size();
        return n;
    };
    const auto overJson = [&](auto& codec) {
        qsizetype n = 0;
        for (int i = 0; i < 2000; ++i) n += codec(json).size();
        return n;
    };
    for (int round = 0; round < 15; ++round) {
        timed(0, [&] { return overPackets(ours); });
        timed(1, [&] { return overPackets(zlib); });
        timed(2, [&] { return overJson(ours); });
        timed(3, [&] { return overJson(zlib); });
    }
    return best;
}

void benchGzip(const std::vector<QByteArray>& frames) {
    const QByteArray json =
        R"({"user":{"uid":"talvaron-1A2B3C4D"},"audio":{"format":"pcm","codec":"raw","rate":16000,"bits":16,)"
        R"("channel":1},"request":{"model_name":"bigmodel","enable_itn":true,"enable_punc":true,)"
        R"("show_utterances":true,"enable_nonstream":true,"corpus":{"context":"{\"hotwords\":[{\"word\":\"Talvaron\"}]}"}}})";
    const auto oursEncode = [](const QByteArray& d) { return GzipCodec::encode(d); };
    const auto oursDecode = [](const QByteArray& m) { return GzipCodec::decode(m); };
    // Both encoders write members that the other side reads back to the input, of the same size
    // (the same deflate at the same level), so that the rounds can check their outputs by size.
    bench::Work encoding, decoding;
    std::vector<QByteArray> members;
    std::array<qsizetype, 2> memberBytes{0, 0};
    for (const QByteArray& f : frames) {
        members.push_back(oursEncode(f));
        memberBytes[0] += members.back().size();
        const QByteArray theirs = zlibGzip(f);
        encoding.check(zlibGunzip(members.back()) == f && oursDecode(theirs) == f && theirs.size() == members.back().size(),
                       "a packet's members do not read back alike");
    }
    const QByteArray jsonMember = oursEncode(json);
    memberBytes[1] = 2000 * jsonMember.size();
    encoding.check(zlibGunzip(jsonMember) == json && oursDecode(zlibGzip(json)) == json &&
                       zlibGzip(json).size() == jsonMember.size(),
                   "the JSON members do not read back alike");
    const auto encoded = bestOf15(frames, json, oursEncode, zlibGzip, memberBytes, encoding);

    // Decoding: the same members, each checked to give back what was encoded.
    std::array<qsizetype, 2> plainBytes{0, 2000 * json.size()};
    for (std::size_t i = 0; i < members.size(); ++i) {
        plainBytes[0] += frames[i].size();
        decoding.check(oursDecode(members[i]) == frames[i] && zlibGunzip(members[i]) == frames[i],
                       "a packet's member does not decode to the packet");
    }
    decoding.check(oursDecode(jsonMember) == json && zlibGunzip(jsonMember) == json,
                   "the JSON member does not decode to the JSON");
    const auto decoded = bestOf15(members, jsonMember, oursDecode, zlibGunzip, plainBytes, decoding);

    struct Line {
        const char* what;
        const char* reference;
        const std::array<double, 4>& t;
        int at;
        const bench::Work& work;
    };
    for (const Line& l : {Line{"gzip encode, 60 s of PCM in 600 packets", "zlib gzip", encoded, 0, encoding},
                          Line{"gzip encode, JSON request x2000", "zlib gzip", encoded, 2, encoding},
                          Line{"gzip decode, 60 s of PCM in 600 packets", "zlib gzip inflate", decoded, 0, decoding},
                          Line{"gzip decode, JSON request x2000", "zlib gzip inflate", decoded, 2, decoding}}) {
        const double ours = l.t[std::size_t(l.at)], zlib = l.t[std::size_t(l.at) + 1];
        std::printf("%s: ours %.3f ms, %s %.3f ms, ratio %.3f (goal <= 1.05)\n", l.what, ours, l.reference, zlib,
                    ours / zlib);
        bench::reportRow({.measure = std::string(l.what) + " (best of 15; ref. " + l.reference + ")",
                          .ours = ours,
                          .reference = zlib,
                          .referenceName = l.reference,
                          .unit = "ms",
                          .goal = "<= 1.05x",
                          .met = ours <= 1.05 * zlib},
                         l.work);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        runPeer(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    quint16 port = 0;
    if (read(fds[0], &port, sizeof port) != sizeof port) return 1;

    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    auto credentials = std::make_shared<InMemoryCredentialStore>();
    PreferencesStore::shared().setCredentialStore(credentials);
    PreferencesStore::shared().setCredential(QStringLiteral("speechmaticsAPIKey"), QStringLiteral("bench"));

    std::vector<QByteArray> frames;
    std::vector<float> packet(1600);
    for (int i = 0; i < kFrames; ++i) {
        for (int k = 0; k < 1600; ++k) packet[std::size_t(k)] = 0.3f * float(std::sin(0.05 * (i * 1600 + k)));
        frames.push_back(PCMConverter::float32ToPcmLE16(packet));
    }

    // Warm every path once, then alternate.
    bareAudioCpu(port, frames, true);
    ourAudioCpu(port, frames, false);
    ourAudioCpu(port, frames, true);
    // Best of the rounds, the sides alternating: the machine's load only ever adds to a run.
    constexpr int kRounds = 20;
    double queued = 1e9, paced = 1e9, bare = 1e9, bareQueued = 1e9, blocking = 1e9;
    bench::Work pacedWork, queuedWork;
    const auto best = [](double& into, std::optional<double> run, bench::Work& work, const char* side) {
        if (work.check(run.has_value(), std::string(side) + ": the final transcript did not come"))
            into = std::min(into, *run);
    };
    for (int round = 0; round < kRounds; ++round) {
        best(bare, bareAudioCpu(port, frames, true), pacedWork, "bare client");
        best(paced, ourAudioCpu(port, frames, true), pacedWork, "ours");
        best(bareQueued, bareAudioCpu(port, frames, false), queuedWork, "bare client");
        best(queued, ourAudioCpu(port, frames, false), queuedWork, "ours");
        blocking = std::min(blocking, blockingBareAudioCpu(port, frames));
    }
    const auto figure = [](double v, const bench::Work& w) { return w.done() ? std::optional(v) : std::nullopt; };
    bench::reportRow({.measure = "cloud transport CPU, 60 s audio, one send in flight",
                      .ours = figure(paced, pacedWork),
                      .reference = figure(bare, pacedWork),
                      .referenceName = "bare Beast client on an I/O thread",
                      .unit = "s",
                      .goal = "<= 1.50x",
                      .met = pacedWork.done() && paced / bare <= 1.5},
                     pacedWork);
    bench::reportRow({.measure = "cloud transport CPU, 60 s audio, all sends queued",
                      .ours = figure(queued, queuedWork),
                      .reference = figure(bareQueued, queuedWork),
                      .referenceName = "bare Beast client on an I/O thread",
                      .unit = "s"},
                     queuedWork);
    std::printf("cloud transport, best of %d runs: one send in flight ratio %.3f; queued ratio %.3f; bare client "
                "writing blocking on the caller's thread %.4f s\n",
                kRounds, paced / bare, queued / bareQueued, blocking);

    benchStopToFinal(port);
    benchGzip(frames);

    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return 0;
}
