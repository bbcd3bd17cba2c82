#pragma once

// Stop to final text of a cloud backend against a bare client's round trip, for the cloud
// benchmarks: each round checks that our session started and that the final text came, and that
// the bare client read the final answer; a round that failed ends the measure, and the row says why.
#include "cloud_asr/StreamingBackend.h"
#include "support/CloudSpeechHarness.h"

#include "BenchReport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tv::bench {

struct StopToFinal {
    std::string measure;
    std::string service;
    std::function<std::shared_ptr<StreamingBackend>()> makeBackend;
    int settleMs = 20;  // after the start, so that the audio is on the wire before the stop
    QString finalText;  // what ours must hand back
    // One round of the bare client: connects, sends the audio, waits as ours does, and times the
    // end of audio to the final answer; none when that answer did not come.
    std::function<std::optional<double>()> bareRound;
    int rounds = 50;
};

inline double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline void reportStopToFinal(const StopToFinal& s) {
    const std::vector<float> audio(16000, 0.1f);  // one second, sent before the stop
    Work work;
    std::vector<double> ours, bare;
    for (int i = 0; i < s.rounds; ++i) {
        const std::string round = "round " + std::to_string(i + 1) + ": ";
        auto backend = s.makeBackend();
        backend->pushSamples(audio);
        const auto started = test::await(backend->start(std::nullopt));
        if (!work.check(started.ok(), round + "the session did not start (" +
                                          started.error.value_or(QStringLiteral("time-out")).toStdString() + ")"))
            break;
        QTest::qWait(s.settleMs);
        QElapsedTimer t;
        t.start();
        auto finish = backend->finish();
        while (!finish.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        const auto finished = test::await(finish);
        if (!work.check(finished.ok() && finished.value->text == s.finalText,
                        round + "no final text (" +
                            (finished.error ? finished.error->toStdString() : "got \"" + finished.value->text.toStdString() + "\"") +
                            ")"))
            break;
        ours.push_back(ms);

        const auto b = s.bareRound();
        if (!work.check(b.has_value(), round + "the bare client got no final answer")) break;
        bare.push_back(*b);
    }
    const bool measured = !ours.empty() && ours.size() == bare.size();
    const double o = measured ? medianOf(ours) : 0, r = measured ? medianOf(bare) : 0;
    if (measured)
        std::printf("%-12s stop to final text: ours %.3f ms, bare Beast %.3f ms, added %.3f ms (goal < 5 ms)\n",
                    s.service.c_str(), o, r, o - r);
    reportRow({.measure = s.measure,
               .ours = measured ? std::optional(o) : std::nullopt,
               .reference = measured ? std::optional(r) : std::nullopt,
               .referenceName = "bare Beast round trip",
               .unit = "ms",
               .goal = "< 5 ms added",
               .met = measured && o - r < 5},
              work);
}

}  // namespace tv::bench
