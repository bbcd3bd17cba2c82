/*
 * Answers accessibility queries from a hash of nodes keyed by path, so a test can lay out a tree
 * and then check how it was read. An element handed out holds only a path and a time-out; each
 * query on it looks the path up again through node(), which also logs the read. Edits to the tree
 * therefore show in elements given out earlier.
 */
#include "support/FakeAccessibility.h"

namespace tv::test {

// Replaces the node of a path already present, children included. The reference points into the
// hash, so a later add() can invalidate it.
FakeNode& FakeAccessibility::add(const QString& path, FakeNode node) {
    nodes.insert(path, std::move(node));
    return nodes[path];
}

// `depth` counts `top` itself: with top "w" and depth 3 the chain is w, w/1, w/2, w/leaf. A depth
// of 1 or less hangs the leaf directly under `top`.
QString FakeAccessibility::addChain(const QString& top, int depth, const FakeNode& leaf) {
    QString parent = top;
    if (!nodes.contains(top)) add(top, FakeNode{QStringLiteral("panel")});
    for (int level = 1; level < depth; ++level) {
        const QString path = top + QStringLiteral("/") + QString::number(level);
        add(path, FakeNode{QStringLiteral("panel")});
        // The parent is looked up by path each time, because add() may have moved the nodes.
        nodes[parent].children.append(path);
        parent = path;
    }
    const QString leafPath = top + QStringLiteral("/leaf");
    add(leafPath, leaf);
    nodes[parent].children.append(leafPath);
    return leafPath;
}

int FakeAccessibility::readsOf(const QString& path) const {
    int count = 0;
    for (const auto& read : reads) count += read.first == path ? 1 : 0;
    return count;
}

const FakeNode* FakeAccessibility::node(const AccessibleElement& element) {
    // Logged before the lookup, so reads of a path without a node count too.
    reads.append({element.path, element.timeoutMs});
    const auto it = nodes.constFind(element.path);
    return it == nodes.constEnd() ? nullptr : &*it;
}

FocusedElementRead FakeAccessibility::focusedElement(int timeoutMs) {
    ++focusReads;
    // Hiding takes precedence over a failing read and over `focused`, and the read has already
    // been counted.
    if (hiddenUntilEnhanced && !enhancedRequests.contains(*hiddenUntilEnhanced)) return hiddenRead;
    if (focusReadFails) return {};
    if (!focused) return {true, std::nullopt};
    return {true, element(*focused, timeoutMs)};
}

std::optional<AccessibleElement> FakeAccessibility::applicationElement(qint64 processId, int timeoutMs) {
    const auto it = applications.constFind(processId);
    if (it == applications.constEnd()) return std::nullopt;
    return element(*it, timeoutMs);
}

std::optional<AccessibleElement> FakeAccessibility::focusedWindow(const AccessibleElement& application) {
    // Called only for its log entry; the window comes from focusedWindows even when the
    // application has no node.
    node(application);
    const auto it = focusedWindows.constFind(application.path);
    if (it == focusedWindows.constEnd()) return std::nullopt;
    return element(*it, application.timeoutMs);
}

QList<AccessibleElement> FakeAccessibility::children(const AccessibleElement& parent) {
    QList<AccessibleElement> list;
    if (const FakeNode* n = node(parent)) {
        // Children get a fixed 500 ms, not the parent's time-out, and are listed even if their
        // path has no node.
        for (const QString& path : n->children) list.append(element(path, 500));
    }
    return list;
}

std::optional<QString> FakeAccessibility::role(const AccessibleElement& e) {
    const FakeNode* n = node(e);
    return n ? n->role : std::nullopt;
}

std::optional<QString> FakeAccessibility::value(const AccessibleElement& e) {
    const FakeNode* n = node(e);
    return n ? n->value : std::nullopt;
}

bool FakeAccessibility::isSettable(const AccessibleElement& e, SettableAttribute attribute) {
    const FakeNode* n = node(e);
    if (!n) return false;
    return attribute == SettableAttribute::SelectedTextRange ? n->rangeSettable : n->valueSettable;
}

std::optional<AccessibleRange> FakeAccessibility::selectedRange(const AccessibleElement& e) {
    const FakeNode* n = node(e);
    return n ? n->selectedRange : std::nullopt;
}

std::optional<QString> FakeAccessibility::selectedText(const AccessibleElement& e) {
    const FakeNode* n = node(e);
    return n ? n->selectedText : std::nullopt;
}

std::optional<qsizetype> FakeAccessibility::characterCount(const AccessibleElement& e) {
    const FakeNode* n = node(e);
    if (!n || !n->text) return std::nullopt;
    return n->text->size();
}

std::optional<QString> FakeAccessibility::stringForRange(const AccessibleElement& e, AccessibleRange range) {
    const FakeNode* n = node(e);
    // The range may end exactly at the end of the text: of 5 characters, {3, 2} and {5, 0} succeed
    // and {3, 3} gives nothing.
    if (!n || !n->text || range.location < 0 || range.length < 0 || range.location + range.length > n->text->size())
        return std::nullopt;
    return n->text->mid(range.location, range.length);
}

void FakeAccessibility::enableEnhancedMode(qint64 processId) { enhancedRequests.append(processId); }

}  // namespace tv::test
