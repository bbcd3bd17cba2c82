/*
 * Places items from left to right and starts a new row when the next one would pass the available
 * width. The size hints of the items that take up space are measured once and cached, and both the
 * size queries and setGeometry() work from them. sizeOfFlow() answers how much room is needed and
 * computeRows() decides where the items go, so both must wrap by the same rule or the reserved
 * height will not fit the rows. Changes to the item list call invalidate(), which drops the
 * caches.
 */
#include "settings/controls/ChipFlowLayout.h"

#include <QWidget>

#include <algorithm>

namespace tv {

ChipFlowLayout::ChipFlowLayout(QWidget* parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent), horizontalSpacing_(horizontalSpacing), verticalSpacing_(verticalSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and QLayout's destructor does not delete them. takeAt(0) returns null
// once the list is empty, which ends the loop.
ChipFlowLayout::~ChipFlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

QList<ChipFlowLayout::Row> ChipFlowLayout::computeRows(const QList<QSize>& sizes, std::optional<int> maxWidth,
                                                       int horizontalSpacing) {
    // Starts with one empty row, so last() is valid and the result is never empty, even for no
    // sizes.
    QList<Row> rows(1);
    for (int index = 0; index < sizes.size(); ++index) {
        const QSize size = sizes.at(index);
        Row* last = &rows.last();
        // With widths 40, 50 and 30, a spacing of 8 and a limit of 100, the second item ends at 98
        // and stays; the third would end at 136 and wraps. An exact fit stays too, and an item
        // wider than the limit gets a row of its own, since an empty row never wraps.
        const int gap = last->items.isEmpty() ? 0 : horizontalSpacing;
        // 64-bit: an unbounded row of many items must not wrap around.
        if (maxWidth && qint64(last->width) + gap + size.width() > *maxWidth && !last->items.isEmpty()) {
            rows.append(Row{});
            // Appending may move the list's storage, so the old pointer must not be used again.
            last = &rows.last();
        }
        if (!last->items.isEmpty()) last->width += horizontalSpacing;
        last->items.append({index, size});
        last->width += size.width();
        last->height = std::max(last->height, size.height());
    }
    return rows;
}

// Expects at least one row, as computeRows() returns; an empty list would subtract a spacing.
QSize ChipFlowLayout::sizeOfRows(const QList<Row>& rows, int verticalSpacing) {
    int width = 0, height = 0;
    for (const Row& row : rows) {
        width = std::max(width, row.width);
        height += row.height;
    }
    return {width, height + verticalSpacing * int(rows.size() - 1)};
}

QSize ChipFlowLayout::sizeOfFlow(const QList<QSize>& sizes, std::optional<int> maxWidth, int horizontalSpacing,
                                 int verticalSpacing) {
    // The rule of computeRows, keeping only the current row's extent.
    int width = 0, height = 0, rows = 1, rowWidth = 0, rowHeight = 0;
    bool rowEmpty = true;
    for (const QSize& size : sizes) {
        // Tests before adding, as computeRows() does, and closes the current row when the item
        // does not fit.
        if (!rowEmpty && maxWidth && qint64(rowWidth) + horizontalSpacing + size.width() > *maxWidth) {
            width = std::max(width, rowWidth);
            height += rowHeight;
            ++rows;
            rowWidth = rowHeight = 0;
            rowEmpty = true;
        }
        rowWidth += (rowEmpty ? 0 : horizontalSpacing) + size.width();
        rowHeight = std::max(rowHeight, size.height());
        rowEmpty = false;
    }
    // The last row is not closed in the loop, so it is added here. Rows 98 and 30 wide, both 20
    // high, with a vertical spacing of 6 give 98 by 46.
    return {std::max(width, rowWidth), height + rowHeight + verticalSpacing * (rows - 1)};
}

// Fills sizes_ and shown_ together, so an index into one is valid in the other.
const QList<QSize>& ChipFlowLayout::measured() const {
    if (!sizes_) {
        QList<QSize> sizes;
        shown_.clear();
        for (QLayoutItem* item : items_) {
            // The item of a hidden widget counts as empty: it takes neither room nor a gap.
            if (item->isEmpty()) continue;
            shown_.append(item);
            sizes.append(item->sizeHint());
        }
        sizes_ = std::move(sizes);
    }
    return *sizes_;
}

const QList<QLayoutItem*>& ChipFlowLayout::shownItems() const {
    // Called for its effect: shown_ is only filled once the sizes are measured.
    measured();
    return shown_;
}

// No width means one unbounded row.
QSize ChipFlowLayout::sizeThatFits(std::optional<int> width) const {
    if (measured().isEmpty()) return {0, 0};
    return sizeOfFlow(measured(), width, horizontalSpacing_, verticalSpacing_);
}

void ChipFlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

QLayoutItem* ChipFlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Ownership passes to the caller.
QLayoutItem* ChipFlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

// `to` is the index after the move: 0 to 2 turns A B C into B C A. Equal or out-of-range indexes
// change nothing.
void ChipFlowLayout::moveItem(int from, int to) {
    if (from == to || from < 0 || to < 0 || from >= items_.size() || to >= items_.size()) return;
    items_.move(from, to);
    invalidate();
}

int ChipFlowLayout::heightForWidth(int width) const {
    // Only the last width asked for is kept; invalidate() clears it.
    if (lastHeightForWidth_ && lastHeightForWidth_->first == width) return lastHeightForWidth_->second;
    const QMargins m = contentsMargins();
    // The margins come off the width before wrapping and go back onto the height. A width smaller
    // than the margins counts as 0, which puts each item on its own row.
    const int height = sizeThatFits(std::max(0, width - m.left() - m.right())).height() + m.top() + m.bottom();
    lastHeightForWidth_ = {width, height};
    return height;
}

QSize ChipFlowLayout::minimumSize() const {
    // As narrow as the widest item: the rows take any width offered.
    QSize size(0, 0);
    // Only widths are gathered; the real height depends on the width and comes from
    // heightForWidth().
    for (const QSize& s : measured()) size = size.expandedTo(QSize(s.width(), 0));
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize ChipFlowLayout::sizeHint() const {
    const QSize min = minimumSize();
    // The height belongs to that narrowest width: widths 40, 50 and 30 hint at 50 plus margins,
    // with three rows.
    return {min.width(), heightForWidth(min.width())};
}

void ChipFlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    // Row indexes count the measured items, not items_; with a hidden item in between, items_
    // would give the wrong one.
    const QList<QLayoutItem*>& items = shownItems();
    int y = area.top();
    for (const Row& row : computeRows(measured(), area.width(), horizontalSpacing_)) {
        int x = area.left();
        for (const auto& [index, size] : row.items) {
            // Each item keeps its hinted size and sits at the top of its row.
            items.at(index)->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + horizontalSpacing_;
        }
        y += row.height + verticalSpacing_;
    }
}

// The caches go together: shown_ could otherwise still point to an item that takeAt() has handed
// out.
void ChipFlowLayout::invalidate() {
    sizes_.reset();
    shown_.clear();
    lastHeightForWidth_.reset();
    QLayout::invalidate();
}

}  // namespace tv
