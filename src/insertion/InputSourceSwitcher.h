#pragma once

#include "platform/InputSources.h"

#include <QString>

#include <optional>

namespace tv::InputSourceSwitcher {

// The source that was current before a switch; exists only when a switch happened.
struct Snapshot {
    QString sourceID;
    bool operator==(const Snapshot&) const = default;
};

// A composing input method can swallow a synthetic paste: select an ASCII layout first.
std::optional<Snapshot> switchToASCIIIfNeeded(InputSourceService& service);
// Selects the snapshot's source again when it is still enabled; silent when it is not.
void restore(InputSourceService& service, const Snapshot& snapshot);

bool isCJK(const InputSource& source);
std::optional<InputSource> findASCIIKeyboardSource(InputSourceService& service);

}  // namespace tv::InputSourceSwitcher
