// AssemblyAI, Deepgram, Soniox, DashScope and iFlytek, each beside its raw reference in one run:
//  1. Stop to final text through each backend against a loopback peer that answers at once,
//     against a bare Boost.Beast client sending the same end of audio to the same peer and
//     reading until the same final answer (median of 50; goal: under 5 ms added). Every round
//     checks that our session started and handed back the final text, and that the bare client
//     read it.
//  2. Capture-thread time of pushSamples while the GUI thread sends (p99; goal under 50 us),
//     beside the bare hand-over it replaces (a copy into a locked queue); the session then
//     finishes with the final text, so the samples went to a live connection.
//  3. Stop to the dictation's end against a service that stalls after the upgrade, with the
//     shipped deadlines (goal: at most 20 s); each round checks the session started and ended
//     with the stalled sentence.
// The peer runs in a child process.
#include "cloud_asr/AssemblyAIBackend.h"
#include "cloud_asr/CloudEndpoints.h"
#include "cloud_asr/DashScopeBackend.h"
#include "cloud_asr/DeepgramBackend.h"
#include "cloud_asr/IflytekBackend.h"
#include "cloud_asr/SonioxBackend.h"
#include "config/CredentialStore.h"
#include "config/PreferencesStore.h"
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

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace tv;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// One service as both sides see it.
struct Service {
    const char* name;
    Provider provider;
    QByteArray path;
    QByteArray opening;  // the bare client's first frame, empty for none
    QByteArray endOfAudio;
    bool endsWithClose;   // the final answer is the peer's close
    QByteArray finalMark; // otherwise: the frame holding this ends the session
};

const std::vector<Service>& services() {
    static const std::vector<Service> s{
        {"AssemblyAI", Provider::AssemblyAI, "/v3/ws", {}, R"({"type":"Terminate"})", false, "Termination"},
        {"Deepgram", Provider::Deepgram, "/v1/listen", {}, R"({"type":"CloseStream"})", true, {}},
        {"Soniox", Provider::Soniox, "/transcribe-websocket", R"({"api_key":"bench"})", "", false, "finished"},
        {"DashScope", Provider::Dashscope, "/api-ws/v1/inference/",
         R"({"header":{"action":"run-task","task_id":"T"}})", R"({"header":{"action":"finish-task"}})", false,
         "task-finished"},
        {"iFlytek", Provider::Iflytek, "/v1/ws", {}, R"({"end": true})", true, {}},
    };
    return s;
}

void runPeer(int portPipe) {
    test::ScriptedWebSocketPeer peer([](test::PeerConnection& c) {
        const QString path = c.request().path();
        c.accept();
        if (path == QLatin1String("/v3/ws")) c.sendText(R"({"type":"Begin"})");
        if (path == QLatin1String("/v1/ws")) c.sendText(R"({"action":"started","code":"0"})");
        bool first = true;
        while (auto m = c.receive(std::chrono::seconds(30))) {
            if (m->kind != WebSocketFrameKind::Text) continue;
            if (path == QLatin1String("/v3/ws") && m->data.contains("Terminate")) {
                c.sendText(R"({"type":"Turn","turn_order":0,"transcript":"Done.","end_of_turn":true,"turn_is_formatted":true})");
                c.sendText(R"({"type":"Termination"})");
            } else if (path == QLatin1String("/v1/listen") && m->data.contains("CloseStream")) {
                c.sendText(R"({"type":"Results","is_final":true,"channel":{"alternatives":[{"transcript":"Done."}]}})");
                c.sendText(R"({"type":"Metadata"})");
                c.close(1000);
                return;
            } else if (path == QLatin1String("/transcribe-websocket")) {
                if (first)
                    c.sendText(R"({"tokens":[]})");
                else if (m->data.isEmpty())
                    c.sendText(R"({"tokens":[{"text":"Done.","is_final":true}],"finished":true})");
            } else if (path == QLatin1String("/api-ws/v1/inference/")) {
                if (m->data.contains("run-task")) c.sendText(R"({"header":{"event":"task-started"}})");
                if (m->data.contains("finish-task")) {
                    c.sendText(R"({"header":{"event":"result-generated"},"payload":{"output":{"sentence":{"text":"Done.","sentence_end":true}}}})");
                    c.sendText(R"({"header":{"event":"task-finished"}})");
                }
            } else if (path == QLatin1String("/v1/ws") && m->data.contains("end")) {
                c.sendText(R"({"action":"result","code":"0","data":"{\"cn\":{\"st\":{\"type\":\"0\",\"rt\":[{\"ws\":[{\"cw\":[{\"w\":\"Done.\"}]}]}]}}}"})");
                c.close(1000);
                return;
            }
            first = false;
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
    const Service& service;
    BareClient(quint16 port, const Service& s) : service(s) {
        tcp::resolver resolver(ioc);
        beast::get_lowest_layer(ws).connect(resolver.resolve("127.0.0.1", std::to_string(port)));
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
        ws.handshake("127.0.0.1:" + std::to_string(port), s.path.toStdString());
        if (!s.opening.isEmpty()) send(s.opening, true);
        if (s.provider != Provider::Deepgram) {  // every other service acknowledges with a frame
            beast::flat_buffer buffer;
            ws.read(buffer);
        }
    }
    void send(const QByteArray& data, bool text) {
        ws.text(text);
        ws.write(boost::asio::buffer(data.constData(), std::size_t(data.size())));
    }
    // True when the final text came and then the session's end (the final mark or the close).
    bool roundTrip() {
        send(service.endOfAudio, true);
        beast::flat_buffer buffer;
        bool text = false;
        while (true) {
            beast::error_code ec;
            ws.read(buffer, ec);
            if (ec) return text && service.endsWithClose && ec == websocket::error::closed;
            const std::string frame = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            text = text || frame.find("Done.") != std::string::npos;
            if (!service.endsWithClose && frame.find(service.finalMark.toStdString()) != std::string::npos) return text;
        }
    }
    ~BareClient() {
        beast::error_code ignored;
        ws.close(websocket::close_code::going_away, ignored);
    }
};

std::shared_ptr<StreamingBackend> backendFor(Provider p) {
    switch (p) {
    case Provider::AssemblyAI: return std::make_shared<AssemblyAIBackend>();
    case Provider::Deepgram: return std::make_shared<DeepgramBackend>();
    case Provider::Soniox: return std::make_shared<SonioxBackend>();
    case Provider::Dashscope: return std::make_shared<DashScopeBackend>();
    default: return std::make_shared<IflytekBackend>();
    }
}

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size())))];
}

void benchStopToFinal(quint16 port, const Service& s) {
    qputenv(CloudEndpoints::overrideVariable(s.provider).toLatin1().constData(),
            QStringLiteral("ws://127.0.0.1:%1").arg(port).toUtf8());
    bench::reportStopToFinal({
        .measure = std::string("cloud stop -> final text, ") + s.name + " (median of 50; ref. bare Beast round trip)",
        .service = s.name,
        .makeBackend = [&s] { return backendFor(s.provider); },
        .settleMs = s.provider == Provider::AssemblyAI ? 600 : 20,  // the paced backlog is on the wire
        .finalText = QStringLiteral("Done."),
        .bareRound = [port, &s]() -> std::optional<double> {
            BareClient client(port, s);
            for (int k = 0; k < 10; ++k) client.send(QByteArray(3200, '\x01'), false);
            // As for ours, the audio has reached the peer before the stop: only the round trip is timed.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            QElapsedTimer b;
            b.start();
            if (!client.roundTrip()) return std::nullopt;
            return double(b.nsecsElapsed()) / 1e6;
        },
    });
}

// pushSamples on a capture thread (320 samples every millisecond) while the backend streams.
void benchPushSamples(quint16 port) {
    qputenv("TALVARON_ENDPOINT_DEEPGRAM", QStringLiteral("ws://127.0.0.1:%1").arg(port).toUtf8());
    auto backend = std::make_shared<DeepgramBackend>();
    test::BackendCallbacks callbacks;
    callbacks.attach(*backend);
    bench::Work work;
    const bench::Row row{.measure = "pushSamples on the capture thread while sending, p99 of 3000 (ref. locked copy)",
                         .referenceName = "copy into a locked queue",
                         .unit = "us",
                         .goal = "< 50 us",
                         .met = false};
    const auto started = test::await(backend->start(std::nullopt));
    if (!work.check(started.ok(), "the session did not start (" +
                                      started.error.value_or(QStringLiteral("time-out")).toStdString() + ")")) {
        bench::reportRow(row, work);
        return;
    }
    const std::vector<float> chunk(320, 0.2f);
    std::vector<double> ours, bare;
    std::mutex mutex;
    std::deque<std::vector<float>> queue;
    std::atomic<bool> stop{false};
    std::thread capture([&] {
        for (int i = 0; i < 3000; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            backend->pushSamples(chunk);
            auto t1 = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(mutex);
                queue.emplace_back(chunk.begin(), chunk.end());
                if (queue.size() > 64) queue.pop_front();
            }
            auto t2 = std::chrono::steady_clock::now();
            ours.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            bare.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop = true;
    });
    while (!stop) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    capture.join();
    // The samples went to a live session: it ends with the peer's final text, and no error came.
    const auto finished = test::await(backend->finish());
    work.check(finished.ok() && finished.value->text == QLatin1String("Done."), "the session did not end with its final text");
    work.check(callbacks.errors.isEmpty(), "the session reported an error while sending");
    const double o = percentile(ours, 0.99), r = percentile(bare, 0.99);
    std::printf("pushSamples on the capture thread while sending, p99 of 3000: ours %.2f us, bare locked copy %.2f us, "
                "ratio %.2f (goal < 50 us)\n",
                o, r, o / r);
    bench::Row measured = row;
    measured.ours = o;
    measured.reference = r;
    measured.met = o < 50;
    bench::reportRow(measured, work);
}

// Stop key to the dictation's end when the service stalls after the upgrade (reads and writes
// nothing, so the audio backs up in the socket), with the shipped deadlines: the worst of a few
// rounds. There is no bare reference: the figure is the bound itself.
void benchStalledStop() {
    test::ScriptHold hold;
    test::ScriptedWebSocketPeer stalled(
        [&hold](test::PeerConnection& c) {
            c.accept();
            hold.wait(std::chrono::seconds(60));
        },
        test::ScriptedWebSocketPeer::Security::Plain, 4096);
    qputenv("TALVARON_ENDPOINT_DEEPGRAM", stalled.url().toString().toUtf8());
    bench::Work work;
    std::vector<double> ends;
    for (int i = 0; i < 2; ++i) {
        const std::string round = "round " + std::to_string(i + 1) + ": ";
        auto backend = std::make_shared<DeepgramBackend>();
        const auto started = test::await(backend->start(std::nullopt));
        if (!work.check(started.ok(), round + "the session did not start (" +
                                          started.error.value_or(QStringLiteral("time-out")).toStdString() + ")"))
            break;
        backend->pushSamples(std::vector<float>(16000 * 150, 0.1f));  // more than the socket takes
        QTest::qWait(200);
        QElapsedTimer t;
        t.start();
        auto finish = backend->finish();
        while (!finish.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ends.push_back(double(t.elapsed()));
        const auto out = test::await(finish);
        if (!work.check(out.error == QStringLiteral("Deepgram stopped responding."),
                        round + "not the stalled ending (" + out.error.value_or(QStringLiteral("success")).toStdString() + ")"))
            break;
    }
    hold.released = true;
    const bool measured = !ends.empty() && work.done();
    const double worst = measured ? *std::max_element(ends.begin(), ends.end()) : 0;
    if (measured) std::printf("stalled service, stop to the dictation's end: worst %.0f ms (goal <= 20000 ms)\n", worst);
    bench::reportRow({.measure = "cloud stop -> end of the dictation, service stalled after the upgrade (worst of 2)",
                      .ours = measured ? std::optional(worst) : std::nullopt,
                      .unit = "ms",
                      .goal = "<= 20000 ms",
                      .met = measured && worst <= 20000},
                     work);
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
    PreferencesStore& prefs = PreferencesStore::shared();
    prefs.setCredentialStore(std::make_shared<InMemoryCredentialStore>());
    for (const char* key : {"assemblyAIAPIKey", "deepgramAPIKey", "sonioxAPIKey", "dashscopeAPIKey", "iflytekAPIKey"})
        prefs.setCredential(QString::fromLatin1(key), QStringLiteral("bench"));
    prefs.setIflytekAppID(QStringLiteral("bench"));

    for (const Service& s : services()) benchStopToFinal(port, s);
    benchPushSamples(port);
    benchStalledStop();

    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return 0;
}
