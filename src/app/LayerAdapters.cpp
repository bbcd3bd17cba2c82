#include "app/LayerAdapters.h"

#include "history/TranscriptHistory.h"
#include "history/TranscriptMetadataStore.h"
#include "history/TranscriptSearchIndex.h"
#include "cloud_asr/CloudBackendFactory.h"
#include "refinement/LocalLLMPolisher.h"
#include "refinement/Polishers.h"
#include "refinement/ShadowLearner.h"
#include "refinement/SmartCorrections.h"
#include "refinement/Vocabulary.h"
#include "refinement/WordReplacements.h"

namespace tv::LayerAdapters {

namespace {

class VocabularyAdapter final : public VocabularyService {
public:
    QString ensureFileExists() override { return vocabulary_.ensureFileExists(); }
    void reload() override { vocabulary_.reload(); }
    void reloadIfChanged() override { vocabulary_.reloadIfChanged(); }
    QString initialPromptText() override { return vocabulary_.initialPromptText(); }
    QStringList currentEntries() const override { return vocabulary_.currentEntries(); }
    Vocabulary& object() { return vocabulary_; }

private:
    Vocabulary vocabulary_;
};

class WordReplacementsAdapter final : public WordReplacementService {
public:
    QString ensureFileExists() override { return rules_.ensureFileExists(); }
    void reload() override { rules_.reload(); }
    void reloadIfChanged() override { rules_.reloadIfChanged(); }
    QString apply(const QString& text) override { return rules_.apply(text); }
    QList<WordReplacementRule> rules() const override { return rules_.currentRules(); }
    WordReplacements& object() { return rules_; }

private:
    WordReplacements rules_;
};

class SmartCorrectionsAdapter final : public SmartCorrectionService {
public:
    QString ensureFileExists() override { return rules_.ensureFileExists(); }
    void reload() override { rules_.reload(); }
    void reloadIfChanged() override { rules_.reloadIfChanged(); }
    QList<SmartCorrectionsRule> corrections() const override { return rules_.currentRules(); }
    SmartCorrections& object() { return rules_; }

private:
    SmartCorrections rules_;
};

class LearnerAdapter final : public LearnerService {
public:
    void record(const QString& raw, const QString& polished) override { learner_.record(raw, polished); }
    void reload() override { learner_.reload(); }
    ShadowLearner& object() { return learner_; }

private:
    ShadowLearner learner_;
};

class HistoryAdapter final : public HistoryService {
public:
    QList<HistoryEntry> entries() const override { return history_.entries(); }
    std::optional<QString> append(const HistoryEntry& entry) override { return history_.append(entry); }
    std::optional<QString> clear() override { return history_.clear(); }
    void reload() override { history_.reload(); }

private:
    TranscriptHistory history_;
};

class MetadataAdapter final : public MetadataService {
public:
    explicit MetadataAdapter(const QString& directory) : store_(directory) {}
    std::optional<QString> save(const TranscriptMetadataRecord& record) override { return store_.save(record); }
    const TranscriptMetadataStore& store() const { return store_; }

private:
    TranscriptMetadataStore store_;
};

class IndexAdapter final : public SearchIndexService {
public:
    // A search window may keep the index longer; the callback's owner goes with us.
    ~IndexAdapter() override { index_->stopRefresh(); }
    bool upsert(const TranscriptMetadataRecord& record) override { return index_->upsert(record); }
    void refreshFromDisk(MetadataService& store, std::function<void()> rebuilt) override {
        auto* real = dynamic_cast<MetadataAdapter*>(&store);
        if (!real) return;
        index_->refreshInBackground(real->store().directory(), [rebuilt = std::move(rebuilt)](bool done) {
            if (done && rebuilt) rebuilt();
        });
    }
    void close() override { index_->close(); }
    const std::shared_ptr<TranscriptSearchIndex>& index() const { return index_; }

private:
    // Opened on the index's worker: the launch's GUI thread does not wait for the file.
    std::shared_ptr<TranscriptSearchIndex> index_ =
        std::make_shared<TranscriptSearchIndex>(std::nullopt, TranscriptSearchIndex::Opening::InBackground);
};

class LocalModels final : public LocalLLMService {
public:
    bool isLoaded(LocalLLMChoice choice) const override { return LocalLLMPolisher::isLoaded(choice); }
    bool isModelOnDisk(LocalLLMChoice choice) const override { return LocalLLMPolisher::isModelOnDisk(choice); }
    // The polisher is not kept: the load it starts runs on into the shared cache.
    void preload(LocalLLMChoice choice) override { LocalLLMPolisher(choice).prepare(); }
};

}  // namespace

std::shared_ptr<VocabularyService> makeVocabulary() { return std::make_shared<VocabularyAdapter>(); }
std::shared_ptr<WordReplacementService> makeWordReplacements() { return std::make_shared<WordReplacementsAdapter>(); }
std::shared_ptr<SmartCorrectionService> makeSmartCorrections() { return std::make_shared<SmartCorrectionsAdapter>(); }
std::unique_ptr<LearnerService> makeShadowLearner() { return std::make_unique<LearnerAdapter>(); }
std::unique_ptr<HistoryService> makeHistory() { return std::make_unique<HistoryAdapter>(); }
std::unique_ptr<MetadataService> makeMetadataStore(const QString& directory) {
    return std::make_unique<MetadataAdapter>(directory);
}
std::unique_ptr<SearchIndexService> makeSearchIndex() { return std::make_unique<IndexAdapter>(); }

std::shared_ptr<TranscriptSearchIndex> searchIndexOf(SearchIndexService& index) {
    auto* adapter = dynamic_cast<IndexAdapter*>(&index);
    return adapter ? adapter->index() : nullptr;
}

std::optional<DictionaryObjects> dictionaryObjectsOf(VocabularyService* vocabulary, SmartCorrectionService* corrections,
                                                     WordReplacementService* replacements, LearnerService* learner) {
    auto* v = dynamic_cast<VocabularyAdapter*>(vocabulary);
    auto* c = dynamic_cast<SmartCorrectionsAdapter*>(corrections);
    auto* r = dynamic_cast<WordReplacementsAdapter*>(replacements);
    if (!v || !c || !r) return std::nullopt;
    auto* l = dynamic_cast<LearnerAdapter*>(learner);
    return DictionaryObjects{&v->object(), &c->object(), &r->object(), l ? &l->object() : nullptr};
}

std::optional<QString> metadataFolderOf(const MetadataService& store) {
    const auto* adapter = dynamic_cast<const MetadataAdapter*>(&store);
    if (!adapter) return std::nullopt;
    return adapter->store().directory();
}

void install(AppServices& services) {
    services.makeVocabulary = makeVocabulary;
    services.makeWordReplacements = makeWordReplacements;
    services.makeSmartCorrections = makeSmartCorrections;
    services.makeShadowLearner = makeShadowLearner;
    services.makeHistory = makeHistory;
    services.makeMetadataStore = makeMetadataStore;
    services.makeSearchIndex = makeSearchIndex;
    registerPolishers();
    services.localLLM = std::make_shared<LocalModels>();
    services.makeCloudBackend = makeCloudASRBackend;
}

}  // namespace tv::LayerAdapters
