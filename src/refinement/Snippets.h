#pragma once

#include "config/Snippet.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tv::Snippets {

// What pasting the snippet inserts: its body untouched, or none when the body is empty.
std::optional<QString> pasteText(const Snippet& snippet);

// The snippet with that id in the list (ids are the only identity: names may repeat).
std::optional<Snippet> find(const QList<Snippet>& snippets, const QUuid& id);

}  // namespace tv::Snippets
