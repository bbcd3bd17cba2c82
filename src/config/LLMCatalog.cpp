#include "config/LLMCatalog.h"

#include "config/EndpointURL.h"
#include "config/PreferencesStore.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <mutex>

namespace tv {

// --- Factories registered by the refinement layer

namespace {

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
PolisherFactories::Remote& remoteFactory() {
    static PolisherFactories::Remote f;
    return f;
}
PolisherFactories::Local& localFactory() {
    static PolisherFactories::Local f;
    return f;
}

// Stands in for a polisher whose implementation this build has not registered: every request
// fails, reported like any other failure so that callers keep the raw text.
class UnavailablePolisher : public Polisher {
public:
    explicit UnavailablePolisher(QString message) : message_(std::move(message)) {}

    void polish(const QString&, const PolishContext&, QObject* receiver, Completion done) override {
        QPointer<QObject> guard(receiver);
        const bool guarded = receiver != nullptr;
        QTimer::singleShot(0, &lifetime_, [guard, guarded, done = std::move(done), message = message_] {
            if (guarded && !guard) return;
            if (done) done(PolishOutcome::failure(message));
        });
    }

private:
    QString message_;
    QObject lifetime_;  // pending completions die with the polisher
};

// A typed base URL: the built-in one only when the field is empty, else what it names or none.
std::optional<QUrl> typedBaseURL(const QString& typed, const QString& builtIn) {
    if (typed.trimmed().isEmpty()) return QUrl(builtIn);
    return parseEndpointURL(typed, EndpointKind::Http);
}

}  // namespace

void PolisherFactories::setRemote(Remote factory) {
    std::lock_guard lock(factoryMutex());
    remoteFactory() = std::move(factory);
}

void PolisherFactories::setLocal(Local factory) {
    std::lock_guard lock(factoryMutex());
    localFactory() = std::move(factory);
}

// --- Catalog

namespace LLMCatalog {

std::optional<QUrl> endpointBaseURL(const QString& typed) {
    return typedBaseURL(typed, PreferencesStore::defaultOpenAIBaseURL());
}

std::optional<QUrl> doubaoBaseURL(const QString& typed) {
    return typedBaseURL(typed, PreferencesStore::defaultDoubaoBaseURL());
}

QString unusableBaseURLError(const QString& endpointName) {
    return QStringLiteral("The Base URL of \"%1\" is not a web address; it must start with http:// or https://.")
        .arg(endpointName);
}

LLMSelection currentGlobalSelection() {
    const PreferencesStore& store = PreferencesStore::shared();
    const Provider provider = store.llmProvider();
    if (provider == Provider::OpenAICompat)
        if (const auto id = store.activeOpenAICompatEndpointID()) return LLMSelection::endpoint(*id);
    return LLMSelection::fixed(provider);
}

QList<LLMSelection> allSelections() {
    QList<LLMSelection> out;
    for (Provider p : providersSupportingLLM())
        if (p != Provider::OpenAICompat) out.append(LLMSelection::fixed(p));
    for (const OpenAICompatEndpoint& e : PreferencesStore::shared().openAICompatEndpoints())
        out.append(LLMSelection::endpoint(e.id));
    return out;
}

QString displayName(const LLMSelection& selection) {
    static const QString sep = QStringLiteral(" \u00B7 ");
    static const QString noModel = QStringLiteral("(no model)");
    const auto provider = selection.provider();
    if (!provider) return QStringLiteral("?");
    const PreferencesStore& store = PreferencesStore::shared();
    switch (*provider) {
        case Provider::LocalMLX:
            return tv::displayName(Provider::LocalMLX) + sep + shortName(store.localLLMChoice());
        case Provider::Doubao: {
            const QString model = store.doubaoModel();
            return tv::displayName(Provider::Doubao) + sep + (model.isEmpty() ? noModel : model);
        }
        case Provider::OpenAICompat: {
            const auto e = selection.resolvedEndpoint(store.openAICompatEndpoints());
            if (!e) return QStringLiteral("OpenAI-compatible (no endpoint)");
            return e->name + sep + (e->model.isEmpty() ? noModel : e->model);
        }
        default:
            return tv::displayName(*provider);
    }
}

bool isConfigured(const LLMSelection& selection) {
    const auto provider = selection.provider();
    if (!provider) return false;
    const PreferencesStore& store = PreferencesStore::shared();
    switch (*provider) {
        case Provider::LocalMLX:
            return true;
        case Provider::Doubao:
            return !store.doubaoAPIKey().isEmpty() && !store.doubaoModel().isEmpty() &&
                   doubaoBaseURL(store.doubaoBaseURL());
        case Provider::OpenAICompat: {
            const auto e = selection.resolvedEndpoint(store.openAICompatEndpoints());
            return e && !e->apiKey.isEmpty() && !e->baseURL.trimmed().isEmpty() && endpointBaseURL(e->baseURL) &&
                   !e->model.isEmpty();
        }
        default:
            return false;
    }
}

bool isCurrentlyActive(const LLMSelection& selection) {
    const auto provider = selection.provider();
    const PreferencesStore& store = PreferencesStore::shared();
    if (!provider || *provider != store.llmProvider()) return false;
    if (*provider != Provider::OpenAICompat) return true;
    return selection.openAICompatEndpointID == store.activeOpenAICompatEndpointID();
}

std::optional<QString> currentModel(const LLMSelection& selection) {
    const auto provider = selection.provider();
    const PreferencesStore& store = PreferencesStore::shared();
    QString model;
    if (provider == Provider::Doubao) {
        model = store.doubaoModel();
    } else if (provider == Provider::OpenAICompat) {
        const auto e = selection.resolvedEndpoint(store.openAICompatEndpoints());
        if (e) model = e->model;
    }
    if (model.isEmpty()) return std::nullopt;
    return model;
}

bool supportsModelOverride(const LLMSelection& selection) {
    const auto provider = selection.provider();
    return provider == Provider::Doubao || provider == Provider::OpenAICompat;
}

std::optional<PolisherPlan> polisherPlan(const LLMSelection& selection,
                                         const std::optional<QString>& modelOverride, bool disableReasoning) {
    const auto provider = selection.provider();
    if (!provider) return std::nullopt;
    std::optional<QString> override;
    if (modelOverride) {
        const QString trimmed = modelOverride->trimmed();
        if (!trimmed.isEmpty()) override = trimmed;
    }
    const PreferencesStore& store = PreferencesStore::shared();

    switch (*provider) {
        case Provider::LocalMLX: {
            PolisherPlan plan{PolisherPlan::Kind::Local};
            plan.localChoice = store.localLLMChoice();
            return plan;
        }
        case Provider::Doubao: {
            const auto base = doubaoBaseURL(store.doubaoBaseURL());
            if (!base) {
                PolisherPlan plan{PolisherPlan::Kind::Unusable};
                plan.unusable = unusableBaseURLError(tv::displayName(Provider::Doubao));
                return plan;
            }
            PolisherPlan plan{PolisherPlan::Kind::Remote};
            plan.remote.baseURL = *base;
            plan.remote.apiKey = store.doubaoAPIKey();
            plan.remote.model = override.value_or(store.doubaoModel());
            plan.remote.temperature = 0.2;
            plan.remote.maxOutputTokens = 1024;
            plan.remote.timeoutSeconds = 45;
            plan.remote.disableThinking = disableReasoning;
            plan.remote.reasoningEffort = std::nullopt;
            return plan;
        }
        case Provider::OpenAICompat: {
            auto endpoint = selection.resolvedEndpoint(store.openAICompatEndpoints());
            if (!endpoint) endpoint = store.activeOpenAICompatEndpoint();
            const auto base = endpointBaseURL(endpoint ? endpoint->baseURL : QString());
            if (!base) {
                PolisherPlan plan{PolisherPlan::Kind::Unusable};
                plan.unusable = unusableBaseURLError(endpoint->name);
                return plan;
            }
            PolisherPlan plan{PolisherPlan::Kind::Remote};
            plan.remote.baseURL = *base;
            plan.remote.model = override.value_or(endpoint ? endpoint->model : QString());
            plan.remote.apiKey = endpoint ? endpoint->apiKey : QString();
            plan.remote.temperature = 0.2;
            plan.remote.maxOutputTokens = 1024;
            plan.remote.timeoutSeconds = 15;
            plan.remote.disableThinking = false;
            plan.remote.reasoningEffort =
                disableReasoning ? lowestReasoningEffort(plan.remote.model) : std::nullopt;
            return plan;
        }
        default:
            return std::nullopt;
    }
}

std::unique_ptr<Polisher> makePolisher(const LLMSelection& selection,
                                       const std::optional<QString>& modelOverride, bool disableReasoning,
                                       std::function<void(double)> onLoadProgress) {
    const auto plan = polisherPlan(selection, modelOverride, disableReasoning);
    if (!plan) return nullptr;
    PolisherFactories::Remote remote;
    PolisherFactories::Local local;
    {
        std::lock_guard lock(factoryMutex());
        remote = remoteFactory();
        local = localFactory();
    }
    if (plan->kind == PolisherPlan::Kind::Unusable) return std::make_unique<UnavailablePolisher>(plan->unusable);
    if (plan->kind == PolisherPlan::Kind::Local) {
        if (local)
            if (auto p = local(plan->localChoice, std::move(onLoadProgress))) return p;
        return std::make_unique<UnavailablePolisher>(
            QStringLiteral("On-device LLM polishing is not available in this build."));
    }
    if (remote)
        if (auto p = remote(plan->remote)) return p;
    return std::make_unique<UnavailablePolisher>(
        QStringLiteral("LLM polishing over HTTP is not available in this build."));
}

}  // namespace LLMCatalog
}  // namespace tv
