#include "refinement/LocalLLMPolisher.h"
#include "refinement/PlaygroundRunner.h"
#include "refinement/Polishers.h"

#include "config/CredentialStore.h"
#include "config/PreferencesStore.h"
#include "support/FakeLlm.h"
#include "support/LoopbackHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tv {
namespace {

using test::LoopbackHttpServer;
using test::ScriptedHttpReply;

class PlaygroundRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerPolishers();
        PreferencesStore::shared().setCredentialStore(std::make_shared<InMemoryCredentialStore>());
        const auto write = [&](const QString& name, const QByteArray& text) {
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
        };
        write(QStringLiteral("vocabulary.txt"), "Talvaron\n");
        write(QStringLiteral("word_replacements.txt"), "gonna => going to\n/\\bu\\b/ => you\n");
        write(QStringLiteral("smart_corrections.txt"), "cube => kube\n");
        PlaygroundRunner::setDictionaryLoader([this] {
            ++loads;
            return PlaygroundRunner::Dictionaries{
                std::make_unique<Vocabulary>(dir.filePath(QStringLiteral("vocabulary.txt"))),
                std::make_unique<WordReplacements>(dir.filePath(QStringLiteral("word_replacements.txt"))),
                std::make_unique<SmartCorrections>(dir.filePath(QStringLiteral("smart_corrections.txt")))};
        });
        endpoint = OpenAICompatEndpoint::make(QStringLiteral("Loop"), server.baseUrl() + QStringLiteral("/v1"),
                                              QStringLiteral("sk-1"), QStringLiteral("endpoint-model"));
        ASSERT_TRUE(PreferencesStore::shared().setOpenAICompatEndpoints({endpoint}));
        const QJsonObject reply{{QStringLiteral("choices"),
                                 QJsonArray{QJsonObject{{QStringLiteral("finish_reason"), QStringLiteral("stop")},
                                                        {QStringLiteral("message"),
                                                         QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                     {QStringLiteral("content"), QStringLiteral("I'm gonna go.")}}}}}}};
        server.setReply(QStringLiteral("/v1/chat/completions"),
                        ScriptedHttpReply::json(200, QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    }
    void TearDown() override {
        PlaygroundRunner::setDictionaryLoader({});
        PreferencesStore::shared().setOpenAICompatEndpoints({});
        PreferencesStore::shared().setTranslationTargetLanguage(QStringLiteral("en"));
    }

    PlaygroundRunner::Outcome run(const PlaygroundRunner::Request& request) {
        std::optional<PlaygroundRunner::Outcome> out;
        PlaygroundRunner::run(request, nullptr, [&](const PlaygroundRunner::Outcome& o) { out = o; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.has_value(); }, 10000));
        return out.value_or(PlaygroundRunner::Outcome{});
    }

    PlaygroundRunner::Request endpointRequest() const {
        PlaygroundRunner::Request r;
        r.inputText = QStringLiteral("i am gonna go");
        r.preset = PresetIdentity::builtIn(PolishPreset::Minimal);
        r.llmSelection = LLMSelection::endpoint(endpoint.id);
        return r;
    }

    QJsonObject lastBody() const { return QJsonDocument::fromJson(server.requests().last().body).object(); }
    QString lastSystemPrompt() const {
        return lastBody().value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("content")).toString();
    }

    int loads = 0;
    QTemporaryDir dir;
    LoopbackHttpServer server;
    OpenAICompatEndpoint endpoint;
};

TEST_F(PlaygroundRunnerTest, UnusableSelectionsFailBeforeAnyDictionaryIsRead) {
    for (const LLMSelection& selection : {LLMSelection::fixed(Provider::Deepgram), LLMSelection{QStringLiteral("nope"), {}}}) {
        PlaygroundRunner::Request r = endpointRequest();
        r.llmSelection = selection;
        const auto outcome = run(r);
        ASSERT_TRUE(outcome.error) << qPrintable(selection.providerRawValue);
        EXPECT_EQ(outcome.error->kind, PlaygroundRunner::RunError::Kind::UnsupportedProvider);
        EXPECT_EQ(outcome.error->description,
                  QStringLiteral("That LLM destination isn't usable right now (missing keys / model)."));
    }
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PlaygroundRunnerTest, DoubaoWithoutKeyReportsThePolishersSentence) {
    PlaygroundRunner::Request r = endpointRequest();
    r.llmSelection = LLMSelection::fixed(Provider::Doubao);
    const auto outcome = run(r);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind, PlaygroundRunner::RunError::Kind::PolishFailed);
    EXPECT_EQ(outcome.error->description, QStringLiteral("OpenAI API key is not configured."));
}

TEST_F(PlaygroundRunnerTest, EndpointRunCarriesTheLaneAndTheDictionary) {
    PreferencesStore::shared().setTranslationTargetLanguage(QStringLiteral("de"));
    PlaygroundRunner::Request r = endpointRequest();
    r.preset = PresetIdentity::builtIn(PolishPreset::MinimalTranslate);
    r.promptOverride = QStringLiteral("Into {{target_language}}.");
    r.modelOverride = QStringLiteral("   ");
    const auto outcome = run(r);
    ASSERT_TRUE(outcome.result) << (outcome.error ? qPrintable(outcome.error->description) : "");
    // The output is the model's: replacement rules reach it only as hints.
    EXPECT_EQ(outcome.result->output, QStringLiteral("I'm gonna go."));
    EXPECT_EQ(outcome.result->provider, Provider::OpenAICompat);
    EXPECT_GE(outcome.result->latencyMs, 0);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(lastBody().value(QStringLiteral("model")).toString(), QStringLiteral("endpoint-model"));
    const QString prompt = lastSystemPrompt();
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("Into German.\n\n"))) << qPrintable(prompt);
    EXPECT_TRUE(prompt.contains(QStringLiteral("Talvaron.")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("\"gonna\" \u2192 \"going to\"")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("you\"")));  // the regex rule is no hint
    EXPECT_TRUE(prompt.contains(QStringLiteral("\"cube\" \u2192 \"kube\"")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("Detected language")));

    // An empty prompt override leaves the style's own prompt; a real model override is sent.
    r.preset = PresetIdentity::builtIn(PolishPreset::Verbatim);
    r.promptOverride = QStringLiteral("Lane prompt.");
    r.modelOverride = QStringLiteral("gpt-4o-mini");
    ASSERT_TRUE(run(r).result);
    EXPECT_TRUE(lastSystemPrompt().startsWith(QStringLiteral("Lane prompt.\n\n")));
    EXPECT_EQ(lastBody().value(QStringLiteral("model")).toString(), QStringLiteral("gpt-4o-mini"));
}

TEST_F(PlaygroundRunnerTest, LocalModelAnsweringNothingGivesTheInputBack) {
    auto runtime = std::make_shared<test::FakeLlmRuntime>();
    LocalLLMPolisher::useRuntime(runtime);
    runtime->queueText(QStringLiteral("  "));
    PlaygroundRunner::Request r = endpointRequest();
    r.llmSelection = LLMSelection::fixed(Provider::LocalMLX);
    const auto outcome = run(r);
    ASSERT_TRUE(outcome.result) << (outcome.error ? qPrintable(outcome.error->description) : "");
    EXPECT_EQ(outcome.result->output, r.inputText);
    EXPECT_EQ(outcome.result->provider, Provider::LocalMLX);
    QTest::qWait(20);
    LocalLLMPolisher::useRuntime(nullptr);
}

}  // namespace
}  // namespace tv
