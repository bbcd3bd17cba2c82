#pragma once

#include "history/TranscriptHistory.h"
#include "settings/PreferencesViewModel.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QObject;

namespace tv {

// The settings window's statistics loader. Each call reads the metadata files of the folder
// `metadataFolder()` names on a worker of the global pool; when they count no entry (or there is
// no folder) the totals are those of `history()`, else empty. `done` runs once, on the GUI thread,
// and never once `context` is gone. The two sources are asked on the GUI thread.
PreferencesViewModel::StatsLoader makeStatsLoader(QObject* context,
                                                  std::function<std::optional<QString>()> metadataFolder,
                                                  std::function<QList<TranscriptHistory::Entry>()> history);

}  // namespace tv
