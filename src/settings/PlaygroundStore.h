#pragma once

#include "config/LLMSelection.h"
#include "config/PresetIdentity.h"
#include "history/TranscriptSearchIndex.h"
#include "refinement/PlaygroundRunner.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tv {

// The state of a lane's last run.
struct PlaygroundLaneStatus {
    enum class Kind { Idle, Running, Done, Failed };
    Kind kind = Kind::Idle;
    qint64 latencyMs = 0;  // Done
    QString message;       // Failed

    static PlaygroundLaneStatus idle() { return {}; }
    static PlaygroundLaneStatus running() { return {Kind::Running, 0, {}}; }
    static PlaygroundLaneStatus done(qint64 latencyMs) { return {Kind::Done, latencyMs, {}}; }
    static PlaygroundLaneStatus failed(QString message) { return {Kind::Failed, 0, std::move(message)}; }

    friend bool operator==(const PlaygroundLaneStatus&, const PlaygroundLaneStatus&) = default;
};

// One lane of the playground: what it runs with, and its last result.
struct PlaygroundLaneState {
    PresetIdentity preset = PresetIdentity::builtIn(PolishPreset::Minimal);
    std::optional<LLMSelection> llmSelection;
    QString modelOverride;  // empty: none
    bool disableReasoning = true;
    bool autoSpaceCJKLatin = true;
    bool promptOverrideEnabled = false;
    QString promptOverride;  // never saved back to the style
    PlaygroundLaneStatus status;
    QString output;  // of the last successful run

    friend bool operator==(const PlaygroundLaneState&, const PlaygroundLaneState&) = default;
};

// The playground's input and its two lanes, kept in memory for the life of the process (never
// stored). The application makes one and hands it to every playground pane it builds, so that
// leaving the pane or closing the window keeps them. Runs belong to the store: one that ends
// after its pane was left writes its lane here. GUI thread only.
class PlaygroundStore : public QObject {
    Q_OBJECT
public:
    enum class Lane { A, B };

    // The polish of one run; `done` runs once on the GUI thread, never after `receiver` is gone.
    using Runner = std::function<void(const PlaygroundRunner::Request& request, QObject* receiver,
                                      std::function<void(const PlaygroundRunner::Outcome&)> done)>;
    // The index the transcript picker reads, asked on the GUI thread at each opening; its
    // latest() then runs on a worker thread. A null index lists nothing.
    using IndexSource = std::function<std::shared_ptr<TranscriptSearchIndex>()>;

    // Posted (no sender, no user info) by "Run Both"; every lane on screen starts its run.
    static inline const QString kRunAllLanes = QStringLiteral("playgroundRunAllLanes");

    // No runner: PlaygroundRunner::run. No index source: a fresh index on the default file for
    // each read, closed after it.
    explicit PlaygroundStore(Runner runner = {}, IndexSource index = {}, QObject* parent = nullptr);

    const QString& inputText() const { return inputText_; }
    void setInputText(const QString& text);

    const PlaygroundLaneState& lane(Lane which) const { return which == Lane::A ? laneA_ : laneB_; }
    // Replaces the whole lane and announces it.
    void setLane(Lane which, const PlaygroundLaneState& state);

    // Run when the pane appears: each lane without an LLM takes the global selection, that
    // selection's model and the global CJK/Latin spacing (three writes); the others are untouched.
    void adoptGlobalLLM();

    // One run of the lane over the current input. Does nothing while the input is blank or the
    // lane has no LLM. Not guarded against a run in flight: each run writes its own result when
    // it ends, so the one that ends last shows.
    void runLane(Lane which);

    // The read behind one opening of the transcript picker: made on the GUI thread (which asks
    // the index source), run on a worker thread; the newest `limit` transcripts, newest first.
    std::function<QList<TranscriptSearchIndex::SearchResult>()> transcriptReader(int limit) const;

signals:
    void inputTextChanged();
    void laneChanged(tv::PlaygroundStore::Lane which);

private:
    template <class Edit>
    void edit(Lane which, Edit&& change) {
        PlaygroundLaneState state = lane(which);
        change(state);
        setLane(which, state);
    }

    Runner runner_;
    IndexSource index_;
    QString inputText_;
    PlaygroundLaneState laneA_;
    PlaygroundLaneState laneB_;
};

}  // namespace tv
