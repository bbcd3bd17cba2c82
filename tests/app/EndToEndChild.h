#pragma once

// What the end-to-end tests of the real program share: the program under test, a child process
// whose output lines they read, and the speech service's scripted answers.
#include "config/DataLocation.h"
#include "config/PreferencesStore.h"
#include "platform/whisper/WhisperModelStore.h"
#include "support/CloudSpeechHarness.h"
#include "support/OutputLines.h"
#include "support/TreePaths.h"

#include <QDir>
#include <QFile>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <optional>

namespace tv::test {

// The build's `talvaron`, or another copy of it (the unpacked package) named in TALVARON_UNDER_TEST.
inline QString executableUnderTest() {
    const QString other = qEnvironmentVariable("TALVARON_UNDER_TEST");
    return other.isEmpty() ? tv::test::buildTreePath(TALVARON_EXECUTABLE) : other;
}

// A program whose stdout lines the test reads.
class Child {
public:
    Child(const QString& program, const QProcessEnvironment& environment) {
        process_.setProgram(program);
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process_, &QProcess::readyRead, [this] {
            while (process_.canReadLine()) {
                const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                all_.append(line);
                if (line.startsWith(QLatin1String("text ")))
                    text_ = QString::fromUtf8(QByteArray::fromBase64(line.mid(5).toLatin1()));
                else
                    lines_.append(line);
            }
        });
        process_.start();
    }
    ~Child() {
        process_.closeWriteChannel();
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(1000);
    }
    std::optional<QString> take(const QString& prefix, int timeoutMs = 5000) {
        return takeLine(lines_, prefix, timeoutMs);
    }
    std::optional<QString> command(const QByteArray& line, const QString& answer) {
        process_.write(line + '\n');
        return take(answer);
    }
    bool waitFor(const QString& fragment, int timeoutMs) {
        return QTest::qWaitFor([&] { return log().contains(fragment); }, timeoutMs);
    }
    QString log() const { return all_.join('\n'); }
    const QString& text() const { return text_; }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
    QStringList lines_;
    QStringList all_;
    QString text_;
};

// The fixture Whisper model and its voice detector as the program's chosen, downloaded model.
inline bool installTinyWhisperModel(const QString& tiny, const QString& vad) {
    PreferencesStore::shared().setModelName(QStringLiteral("openai_whisper-tiny"));
    const QString folder = WhisperModelStore::modelFolder(DataLocation::modelsDownloadBase(), "openai_whisper-tiny");
    if (!QDir().mkpath(folder)) return false;
    QFile::copy(tiny, folder + "/ggml-tiny.bin");
    QFile::copy(vad, folder + "/" + WhisperModelStore::kVadFileName);
    return true;
}

inline QByteArray speechmaticsTranscript(const QStringList& words) {
    QJsonArray results;
    for (const QString& w : words) {
        const bool punct = w == QLatin1String(".");
        results.append(QJsonObject{{"type", punct ? "punctuation" : "word"},
                                   {"alternatives", QJsonArray{QJsonObject{{"content", w}}}}});
    }
    return QJsonDocument(QJsonObject{{"message", "AddTranscript"}, {"results", results}}).toJson(QJsonDocument::Compact);
}

// The speech service's peer answers a whole dictation with these words once the audio has ended.
inline PeerPlan speechmaticsPlan(const QStringList& words) {
    PeerPlan plan;
    plan.afterOpening = {text(R"({"message":"RecognitionStarted","id":"s1"})")};
    plan.isEndOfAudio = [](const WebSocketMessage& m) {
        return m.kind == WebSocketFrameKind::Text && jsonOf(m).value("message") == QLatin1String("EndOfStream");
    };
    plan.afterEnd = {text(speechmaticsTranscript(words)), text(R"({"message":"EndOfTranscript"})")};
    return plan;
}

}  // namespace tv::test
