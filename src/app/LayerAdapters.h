#pragma once

#include "app/AppServices.h"

#include <memory>

namespace tv {

class TranscriptSearchIndex;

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

// Fills the bundle's factories with the above, registers the polishers and gives the bundle the
// local model cache and the cloud backends.
void install(AppServices& services);

}  // namespace LayerAdapters
}  // namespace tv
