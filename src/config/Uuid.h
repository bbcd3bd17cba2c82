#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace tv {

// The stored form of a UUID: upper-case canonical, 36 characters, no braces.
QString uuidString(const QUuid& id);

// Parses exactly the 36-character hyphenated form (either letter case); braces, missing
// hyphens or any other text give no UUID.
std::optional<QUuid> parseUuid(const QString& text);

}  // namespace tv
