/*
 * Builds a loader that totals the metadata files on a pool worker and falls back to the history
 * when they yield no entry. The folder is asked for on the caller's thread, the files are read on
 * the worker, and the answer is posted back to the owner together with the fallback.
 */
#include "app/StatsLoader.h"

#include "base/PostTo.h"
#include "history/StatsAggregator.h"
#include "history/TranscriptMetadataStore.h"

#include <QPointer>

namespace tv {

PreferencesViewModel::StatsLoader makeStatsLoader(QObject* context,
                                                  std::function<std::optional<QString>()> metadataFolder,
                                                  std::function<QList<TranscriptHistory::Entry>()> history) {
    // The loader may outlive the context. The weak pointer is null by then, and a call returns
    // without an answer.
    QPointer<QObject> owner(context);
    return [owner, metadataFolder = std::move(metadataFolder),
            history = std::move(history)](std::function<void(const StatsSnapshot&)> done) {
        if (!owner || !done) return;
        // Called only inside the posted answers, so history() is not run on the worker, and not at
        // all when the files gave entries.
        const auto fromHistory = [history](const StatsSnapshot& found) {
            if (found.entryCount >= 1) return found;
            return history ? StatsAggregator::snapshot(history()) : StatsSnapshot::empty();
        };
        const std::optional<QString> folder = metadataFolder ? metadataFolder() : std::nullopt;
        if (!folder) {
            // Still later, as every other answer comes.
            postTo(owner, [fromHistory, done](QObject*) { done(fromHistory(StatsSnapshot::empty())); });
            return;
        }
        runOnPool([owner, folder = *folder, fromHistory, done] {
            const StatsSnapshot found = StatsAggregator::snapshotFromMetadata(TranscriptMetadataStore::loadAll(folder));
            postTo(owner, [found, fromHistory, done](QObject*) { done(fromHistory(found)); });
        });
    };
}

}  // namespace tv
