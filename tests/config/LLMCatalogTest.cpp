/*
 * Checks how an LLM selection, a provider with an optional endpoint id, becomes a label, a
 * usability answer, a plan and finally a polisher. The tests write providers, endpoints, models
 * and keys through the shared preferences store, and LLMCatalog reads them back when asked. A plan
 * is Remote, Local or Unusable, and makePolisher passes the settings of a remote or local one to
 * the factory registered for it. Those factories are static state, so they are cleared after each
 * test.
 */
#include "PreferencesFixture.h"

#include "config/LLMCatalog.h"
#include "config/Uuid.h"

#include <QSignalSpy>
#include <QTest>

using namespace tv;
using tv::test::PreferencesFixture;

namespace {

class LLMCatalogTest : public PreferencesFixture {
protected:
    // Factories registered by a test capture its local variables by reference, so they must be
    // gone before a later test can call them.
    void TearDown() override {
        PolisherFactories::setRemote({});
        PolisherFactories::setLocal({});
        PreferencesFixture::TearDown();
    }

    // Without a plan this records a failure and returns default settings, so the caller's further
    // checks run without dereferencing an empty optional.
    RemotePolisherSettings remotePlan(const LLMSelection& s, std::optional<QString> override = std::nullopt,
                                      bool disableReasoning = false) {
        const auto plan = LLMCatalog::polisherPlan(s, override, disableReasoning);
        EXPECT_TRUE(plan && plan->kind == LLMCatalog::PolisherPlan::Kind::Remote);
        return plan ? plan->remote : RemotePolisherSettings{};
    }

    OpenAICompatEndpoint first =
        OpenAICompatEndpoint::make("First", "https://one.example/v1", "k1", "gpt-5.1");
    // Has a key but no model, which is enough to make it not configured.
    OpenAICompatEndpoint second = OpenAICompatEndpoint::make("Second", "https://two.example/v1", "k2", "");
};

}  // namespace

TEST_F(LLMCatalogTest, DeletedActiveEndpoint) {
    // The id matches no stored endpoint, as after a deletion. The selection keeps the id and still
    // counts as active, but it has no model and is not configured.
    const QUuid gone = QUuid::createUuid();
    store.setLLMProvider(Provider::OpenAICompat);
    store.setActiveOpenAICompatEndpointID(gone);
    const LLMSelection global = LLMCatalog::currentGlobalSelection();
    EXPECT_EQ(global, LLMSelection::endpoint(gone));
    EXPECT_EQ(LLMCatalog::displayName(global), "OpenAI-compatible (no endpoint)");
    EXPECT_FALSE(LLMCatalog::isConfigured(global));
    EXPECT_TRUE(LLMCatalog::isCurrentlyActive(global));
    EXPECT_EQ(LLMCatalog::currentModel(global), std::nullopt);

    // With no active id, the selection is the bare provider instead of an endpoint.
    store.setActiveOpenAICompatEndpointID(std::nullopt);
    EXPECT_EQ(LLMCatalog::currentGlobalSelection(), LLMSelection::fixed(Provider::OpenAICompat));
}

TEST_F(LLMCatalogTest, SelectionsLabelsAndUsability) {
    store.setOpenAICompatEndpoints({first, second});
    const QList<LLMSelection> all = LLMCatalog::allSelections();
    // Fixed providers come first, then the endpoints in stored order. The indexes all[0] to all[3]
    // below depend on this.
    EXPECT_EQ(all, (QList<LLMSelection>{
                       LLMSelection::fixed(Provider::LocalMLX), LLMSelection::fixed(Provider::Doubao),
                       LLMSelection::endpoint(first.id), LLMSelection::endpoint(second.id)}));

    store.setLocalLLMChoice(LocalLLMChoice::Qwen3_8B);
    EXPECT_EQ(LLMCatalog::displayName(all[0]), "Local LLM (Qwen) \u00B7 Qwen 3 8B");
    EXPECT_EQ(LLMCatalog::displayName(all[1]), "Doubao Ark \u00B7 (no model)");
    EXPECT_EQ(LLMCatalog::displayName(all[2]), "First \u00B7 gpt-5.1");
    EXPECT_EQ(LLMCatalog::displayName(all[3]), "Second \u00B7 (no model)");
    // A speech provider is labelled by its name without a model part, and a provider text that is
    // not known gives "?".
    EXPECT_EQ(LLMCatalog::displayName(LLMSelection::fixed(Provider::Deepgram)), "Deepgram");
    const LLMSelection unknown{"future_llm", std::nullopt};
    EXPECT_EQ(LLMCatalog::displayName(unknown), "?");

    EXPECT_TRUE(LLMCatalog::isConfigured(all[0]));
    EXPECT_FALSE(LLMCatalog::isConfigured(all[1]));
    EXPECT_TRUE(LLMCatalog::isConfigured(all[2]));
    EXPECT_FALSE(LLMCatalog::isConfigured(all[3]));  // no model
    EXPECT_FALSE(LLMCatalog::isConfigured(unknown));
    EXPECT_FALSE(LLMCatalog::isConfigured(LLMSelection::fixed(Provider::Deepgram)));
    // Doubao needs both its key (a credential) and its model.
    store.setDoubaoModel("doubao-pro");
    EXPECT_FALSE(LLMCatalog::isConfigured(all[1]));
    store.setCredential("doubaoAPIKey", "ark-key");
    EXPECT_TRUE(LLMCatalog::isConfigured(all[1]));
    EXPECT_EQ(LLMCatalog::currentModel(all[1]), QString("doubao-pro"));
    EXPECT_EQ(LLMCatalog::currentModel(all[3]), std::nullopt);
    // The local model is chosen through LocalLLMChoice, so currentModel has nothing to give
    // although the label names a model.
    EXPECT_EQ(LLMCatalog::currentModel(all[0]), std::nullopt);

    EXPECT_TRUE(LLMCatalog::supportsModelOverride(all[1]));
    EXPECT_TRUE(LLMCatalog::supportsModelOverride(all[2]));
    EXPECT_FALSE(LLMCatalog::supportsModelOverride(all[0]));
    EXPECT_FALSE(LLMCatalog::supportsModelOverride(unknown));
}

TEST_F(LLMCatalogTest, ActiveSelection) {
    store.setOpenAICompatEndpoints({first, second});
    store.setActiveOpenAICompatEndpointID(second.id);
    // An active endpoint id alone activates nothing: the provider still has its default, LocalMLX.
    // Only after the provider becomes OpenAICompat does the id decide which endpoint is active.
    EXPECT_TRUE(LLMCatalog::isCurrentlyActive(LLMSelection::fixed(Provider::LocalMLX)));
    EXPECT_FALSE(LLMCatalog::isCurrentlyActive(LLMSelection::endpoint(second.id)));
    store.setLLMProvider(Provider::OpenAICompat);
    EXPECT_FALSE(LLMCatalog::isCurrentlyActive(LLMSelection::fixed(Provider::LocalMLX)));
    EXPECT_TRUE(LLMCatalog::isCurrentlyActive(LLMSelection::endpoint(second.id)));
    EXPECT_FALSE(LLMCatalog::isCurrentlyActive(LLMSelection::endpoint(first.id)));
    EXPECT_FALSE(LLMCatalog::isCurrentlyActive(LLMSelection{"future_llm", std::nullopt}));
}

TEST_F(LLMCatalogTest, PolisherPlans) {
    // No endpoints at all: the built-in base URL, an empty key and model.
    RemotePolisherSettings r = remotePlan(LLMSelection::endpoint(QUuid::createUuid()));
    EXPECT_EQ(r.baseURL.toString(), PreferencesStore::defaultOpenAIBaseURL());
    EXPECT_TRUE(r.baseURL.toString().endsWith("/v1"));
    EXPECT_EQ(r.apiKey, "");
    EXPECT_EQ(r.model, "");
    EXPECT_EQ(r.timeoutSeconds, 15);

    // A deleted endpoint falls back to the active one, then to the first. A base URL that does
    // not parse is no fallback to the built-in host: the plan sends nothing.
    OpenAICompatEndpoint broken = second;
    broken.baseURL = "not a url";
    store.setOpenAICompatEndpoints({first, broken});
    store.setActiveOpenAICompatEndpointID(broken.id);
    // The requested id is unknown, so the active endpoint "Second" is taken. Its address does not
    // parse, and the plan carries an error with that name instead of moving on to "First".
    const auto unusable = LLMCatalog::polisherPlan(LLMSelection::endpoint(QUuid::createUuid()), {}, false);
    ASSERT_TRUE(unusable);
    EXPECT_EQ(unusable->kind, LLMCatalog::PolisherPlan::Kind::Unusable);
    EXPECT_EQ(unusable->unusable, LLMCatalog::unusableBaseURLError("Second"));
    store.setActiveOpenAICompatEndpointID(std::nullopt);
    // The override is trimmed to "o3-mini", and the effort follows the override: o3-mini gives
    // "low", where the endpoint's own gpt-5.1 would have given "none".
    r = remotePlan(LLMSelection::endpoint(QUuid::createUuid()), QString("  o3-mini\n"), true);
    EXPECT_EQ(r.apiKey, "k1");
    EXPECT_EQ(r.baseURL.toString(), "https://one.example/v1");
    EXPECT_EQ(r.model, "o3-mini");
    EXPECT_EQ(r.reasoningEffort, QString("low"));
    EXPECT_FALSE(r.disableThinking);

    // An override made of blanks counts as none, so the endpoint's own model is used and the
    // effort is derived from that.
    r = remotePlan(LLMSelection::endpoint(first.id), QString(" \t\n"), true);
    EXPECT_EQ(r.model, "gpt-5.1");
    EXPECT_EQ(r.reasoningEffort, QString("none"));
    EXPECT_EQ(r.temperature, 0.2);
    EXPECT_EQ(r.maxOutputTokens, 1024);

    // Doubao: an empty stored base URL gives the registered one; thinking follows the flag.
    store.setDoubaoBaseURL("");
    store.setDoubaoModel("stored-model");
    store.setCredential("doubaoAPIKey", "ark");
    // The same flag acts differently here: Doubao gets disableThinking and no reasoningEffort,
    // while the endpoint plans above get an effort and leave disableThinking false.
    r = remotePlan(LLMSelection::fixed(Provider::Doubao), QString(" over "), true);
    EXPECT_EQ(r.baseURL.toString(), PreferencesStore::defaultDoubaoBaseURL());
    EXPECT_EQ(r.model, "over");
    EXPECT_EQ(r.apiKey, "ark");
    EXPECT_EQ(r.timeoutSeconds, 45);
    EXPECT_TRUE(r.disableThinking);
    EXPECT_EQ(r.reasoningEffort, std::nullopt);

    // The on-device model takes no override; speech and unknown providers get no polisher.
    store.setLocalLLMChoice(LocalLLMChoice::Qwen3_1_7B);
    const auto local = LLMCatalog::polisherPlan(LLMSelection::fixed(Provider::LocalMLX), QString("x"), true);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->kind, LLMCatalog::PolisherPlan::Kind::Local);
    EXPECT_EQ(local->localChoice, LocalLLMChoice::Qwen3_1_7B);
    EXPECT_EQ(LLMCatalog::polisherPlan(LLMSelection::fixed(Provider::Soniox), {}, false), std::nullopt);
    EXPECT_EQ(LLMCatalog::makePolisher(LLMSelection{"future_llm", std::nullopt}, {}, false), nullptr);
}

TEST(ReasoningEffortTest, LowestEffortPerModel) {
    // Matching ignores case and separates gpt-5 and gpt-5.0, which give "minimal", from gpt-5.1
    // and gpt-5.2, which give "none". An empty optional is not the same as the text "none": it
    // means that no effort applies to the model.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"gpt-5.1", QString("none")},
        {"GPT-5.2-mini", QString("none")},
        {"gpt-5.0", QString("minimal")},
        {"gpt-5", QString("minimal")},
        {"gpt-5-mini", QString("minimal")},
        {"o3-mini", QString("low")},
        {"o4", QString("low")},
        {"o2", std::nullopt},
        {"gpt-4o", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [model, expected] : cases) EXPECT_EQ(lowestReasoningEffort(model), expected) << model;
}

TEST_F(LLMCatalogTest, WithoutRegisteredPolishersRequestsFailLaterWithAClearError) {
    // No factory is registered, yet a polisher comes back. Null is the answer for a selection
    // without a plan, such as "future_llm".
    auto polisher = LLMCatalog::makePolisher(LLMSelection::fixed(Provider::LocalMLX), {}, false);
    ASSERT_NE(polisher, nullptr);
    std::optional<PolishOutcome> outcome;
    polisher->polish("text", PolishContext{}, nullptr, [&](const PolishOutcome& o) { outcome = o; });
    EXPECT_FALSE(outcome) << "the completion must not run inside polish()";
    QTRY_VERIFY(outcome.has_value());
    EXPECT_FALSE(outcome->ok);
    EXPECT_TRUE(outcome->error.contains("not available"));

    // A receiver that goes away, or the polisher itself, takes the pending completion with it.
    bool called = false;
    auto receiver = std::make_unique<QObject>();
    polisher->polish("text", PolishContext{}, receiver.get(), [&](const PolishOutcome&) { called = true; });
    receiver.reset();
    auto other = LLMCatalog::makePolisher(LLMSelection::fixed(Provider::Doubao), {}, false);
    other->polish("text", PolishContext{}, nullptr, [&](const PolishOutcome&) { called = true; });
    other.reset();
    // Completions arrive from the event loop, so it has to run for a while before their absence
    // proves anything.
    QTest::qWait(20);
    EXPECT_FALSE(called);
}

TEST_F(LLMCatalogTest, RegisteredFactoriesBuildThePlannedPolisher) {
    std::optional<RemotePolisherSettings> seen;
    std::optional<LocalLLMChoice> seenLocal;
    PolisherFactories::setRemote([&](const RemotePolisherSettings& s) -> std::unique_ptr<Polisher> {
        seen = s;
        return nullptr;  // a factory may decline: the catalog still hands out a failing polisher
    });
    PolisherFactories::setLocal(
        [&](LocalLLMChoice c, std::function<void(double)> progress) -> std::unique_ptr<Polisher> {
            seenLocal = c;
            if (progress) progress(0.5);
            return nullptr;
        });
    // The factory reports 0.5, so a start value of -1 shows whether the callback was passed on.
    double progressSeen = -1;
    EXPECT_NE(LLMCatalog::makePolisher(LLMSelection::fixed(Provider::Doubao), QString("m"), true), nullptr);
    EXPECT_NE(LLMCatalog::makePolisher(LLMSelection::fixed(Provider::LocalMLX), {}, false,
                                       [&](double f) { progressSeen = f; }),
              nullptr);
    ASSERT_TRUE(seen);
    // Building the plan again from the same arguments gives equal settings, so the factory
    // received the plan unchanged.
    EXPECT_EQ(*seen, remotePlan(LLMSelection::fixed(Provider::Doubao), QString("m"), true));
    // No choice was stored, so this is the default one.
    EXPECT_EQ(seenLocal, LocalLLMChoice::Qwen3_4B);
    EXPECT_EQ(progressSeen, 0.5);
}
