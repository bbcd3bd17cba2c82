/*
 * Holds the playground's input and two lanes, and runs a lane's polish over that input. Lane
 * changes made here go through edit and setLane, so each step emits laneChanged and listeners read
 * the lane back. runLane copies the input and the lane's settings into a request; the runner's
 * callback later writes the outcome into the same lane. transcriptReader stands apart and only
 * prepares a read for another thread.
 */
#include "settings/PlaygroundStore.h"

#include "config/LLMCatalog.h"
#include "config/PreferencesStore.h"

namespace tv {

PlaygroundStore::PlaygroundStore(Runner runner, IndexSource index, QObject* parent)
    : QObject(parent), runner_(runner ? std::move(runner) : Runner(&PlaygroundRunner::run)), index_(std::move(index)) {}

void PlaygroundStore::setInputText(const QString& text) {
    inputText_ = text;
    emit inputTextChanged();
}

void PlaygroundStore::setLane(Lane which, const PlaygroundLaneState& state) {
    (which == Lane::A ? laneA_ : laneB_) = state;
    emit laneChanged(which);
}

void PlaygroundStore::adoptGlobalLLM() {
    // Read once, before either lane, so that both get the same values.
    const LLMSelection selection = LLMCatalog::currentGlobalSelection();
    const QString model = LLMCatalog::currentModel(selection).value_or(QString());
    const bool autoSpace = PreferencesStore::shared().autoSpaceCJKLatin();
    for (const Lane which : {Lane::A, Lane::B}) {
        // A lane with a selection keeps its settings, so a repeated call leaves adopted lanes
        // alone.
        if (lane(which).llmSelection) continue;
        edit(which, [&](PlaygroundLaneState& s) { s.llmSelection = selection; });
        edit(which, [&](PlaygroundLaneState& s) { s.modelOverride = model; });
        edit(which, [&](PlaygroundLaneState& s) { s.autoSpaceCJKLatin = autoSpace; });
    }
}

void PlaygroundStore::runLane(Lane which) {
    // The trim only decides whether to run; the runner gets the text as typed.
    if (inputText_.trimmed().isEmpty()) return;
    // Copied, because the edits below replace the lane and emit signals whose slots may change it.
    const std::optional<LLMSelection> selection = lane(which).llmSelection;
    if (!selection) return;
    edit(which, [](PlaygroundLaneState& s) { s.status = PlaygroundLaneStatus::running(); });
    edit(which, [](PlaygroundLaneState& s) { s.output.clear(); });

    const PlaygroundLaneState& state = lane(which);
    PlaygroundRunner::Request request;
    request.inputText = inputText_;
    request.preset = state.preset;
    // With the override off, its text stays in the lane but is not sent.
    if (state.promptOverrideEnabled) request.promptOverride = state.promptOverride;
    request.llmSelection = *selection;
    request.modelOverride = state.modelOverride;
    request.disableReasoning = state.disableReasoning;
    request.autoSpaceCJKLatin = state.autoSpaceCJKLatin;
    // The store is the receiver: a run outlives the pane that started it, never the store.
    runner_(request, this, [this, which](const PlaygroundRunner::Outcome& outcome) {
        // edit starts from the lane as it is now, so settings changed during the run are kept. The
        // output goes in before the status, so a slot that sees Done can already read it.
        if (outcome.result) {
            const PlaygroundRunner::Result result = *outcome.result;
            edit(which, [&](PlaygroundLaneState& s) { s.output = result.output; });
            edit(which, [&](PlaygroundLaneState& s) { s.status = PlaygroundLaneStatus::done(result.latencyMs); });
        } else {
            const QString message = outcome.error ? outcome.error->description : QString();
            edit(which, [](PlaygroundLaneState& s) { s.output.clear(); });
            edit(which, [&](PlaygroundLaneState& s) { s.status = PlaygroundLaneStatus::failed(message); });
        }
    });
}

// The returned function captures values, not the store, so it does not depend on the store's
// lifetime. Without a source, the index is made and destroyed inside that call.
std::function<QList<TranscriptSearchIndex::SearchResult>()> PlaygroundStore::transcriptReader(int limit) const {
    if (!index_) {
        return [limit] {
            const TranscriptSearchIndex fresh;
            return fresh.latest(limit);
        };
    }
    std::shared_ptr<TranscriptSearchIndex> index = index_();
    return [index = std::move(index), limit] {
        return index ? index->latest(limit) : QList<TranscriptSearchIndex::SearchResult>();
    };
}

}  // namespace tv
