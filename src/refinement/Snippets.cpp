#include "refinement/Snippets.h"

namespace tv::Snippets {

std::optional<QString> pasteText(const Snippet& snippet) {
    if (snippet.body.isEmpty()) return std::nullopt;
    return snippet.body;
}

std::optional<Snippet> find(const QList<Snippet>& snippets, const QUuid& id) {
    for (const Snippet& s : snippets)
        if (s.id == id) return s;
    return std::nullopt;
}

}  // namespace tv::Snippets
