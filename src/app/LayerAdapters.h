#pragma once

#include "app/AppServices.h"

#include <memory>
#include <optional>

namespace tv {

class ShadowLearner;
class SmartCorrections;
class TranscriptSearchIndex;
class Vocabulary;
class WordReplacements;

// The dictionary files, the shadow learner, the history, the metadata store and the search index
// of their own layers, brought to the operations the application object uses.
namespace LayerAdapters {

std::shared_ptr<VocabularyService> makeVocabulary();
std::shared_ptr<WordReplacementService> makeWordReplacements();
std::shared_ptr<SmartCorrectionService> makeSmartCorrections();
std::unique_ptr<LearnerService> makeShadowLearner();
std::unique_ptr<HistoryService> makeHistory();
std::unique_ptr<MetadataService> makeMetadataStore(const QString& directory);
std::unique_ptr<SearchIndexService> makeSearchIndex();
// The index behind an adapter of makeSearchIndex(), for the search window; null for another one.
std::shared_ptr<TranscriptSearchIndex> searchIndexOf(SearchIndexService& index);
// The folder behind an adapter of makeMetadataStore(); none for another store.
std::optional<QString> metadataFolderOf(const MetadataService& store);

// The dictionary objects behind adapters of the factories above, for the dictionary pane's model,
// which edits the very objects the dictation cycle reads. Null for another implementation (a
// test's fake); the learner may be null on its own.
struct DictionaryObjects {
    Vocabulary* vocabulary = nullptr;
    SmartCorrections* smartCorrections = nullptr;
    WordReplacements* wordReplacements = nullptr;
    ShadowLearner* shadowLearner = nullptr;
};
std::optional<DictionaryObjects> dictionaryObjectsOf(VocabularyService* vocabulary, SmartCorrectionService* corrections,
                                                     WordReplacementService* replacements, LearnerService* learner);

// Fills the bundle's factories with the above, registers the polishers and gives the bundle the
// local model cache and the cloud backends.
void install(AppServices& services);

}  // namespace LayerAdapters
}  // namespace tv
