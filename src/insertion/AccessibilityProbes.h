#pragma once

#include "insertion/InsertionTypes.h"

#include <QString>

#include <optional>

namespace tv {

// Who has focus now. The accessibility layer provides the real one.
class FrontmostApplicationSource {
public:
    virtual ~FrontmostApplicationSource() = default;
    virtual std::optional<AppContextSnapshot> frontmost() = 0;
};

// Judges from a look before and after the paste whether the text landed.
class PasteOutcomeDetector {
public:
    struct Snapshot {
        std::optional<QString> bundleIdentifier;
        std::optional<QString> role;
        std::optional<QString> value;
        bool isEditable = false;
        bool hasFocusedElement = false;
    };
    enum class Outcome { Inserted, CopiedToClipboard, Unknown };

    virtual ~PasteOutcomeDetector() = default;
    virtual Snapshot capture(const std::optional<QString>& bundle) = 0;
    virtual Outcome outcome(const Snapshot& before, const Snapshot& after) = 0;
};

inline QString outcomeName(PasteOutcomeDetector::Outcome outcome) {
    switch (outcome) {
        case PasteOutcomeDetector::Outcome::Inserted:
            return QStringLiteral("inserted");
        case PasteOutcomeDetector::Outcome::CopiedToClipboard:
            return QStringLiteral("copiedToClipboard");
        case PasteOutcomeDetector::Outcome::Unknown:
            break;
    }
    return QStringLiteral("unknown");
}

}  // namespace tv
