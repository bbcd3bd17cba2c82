#include "settings/controls/ChipFlowLayout.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace tv {
namespace {

// Which items each row holds.
QList<QList<int>> rowsOf(const QList<QSize>& sizes, std::optional<int> width, int spacing = 6) {
    QList<QList<int>> out;
    for (const auto& row : ChipFlowLayout::computeRows(sizes, width, spacing)) {
        QList<int> indexes;
        for (const auto& item : row.items) indexes.append(item.first);
        out.append(indexes);
    }
    return out;
}

TEST(ChipFlowLayout, RowsWrapOnlyWhenAnItemWouldOverflowAnOccupiedRow) {
    const QList<QSize> three(3, QSize(50, 20));
    struct Case {
        const char* name;
        QList<QSize> sizes;
        std::optional<int> width;
        QList<QList<int>> rows;
        QSize size;
    };
    const Case cases[] = {
        {"no items: one empty row", {}, 100, {{}}, {0, 0}},
        {"open width: one row", QList<QSize>(8, QSize(50, 20)), std::nullopt, {{0, 1, 2, 3, 4, 5, 6, 7}}, {442, 20}},
        {"fits exactly", three, 162, {{0, 1, 2}}, {162, 20}},
        {"one short", three, 161, {{0, 1}, {2}}, {106, 46}},
        {"oversized alone, unshrunk", {{30, 20}, {300, 20}, {30, 20}}, 100, {{0}, {1}, {2}}, {300, 72}},
        {"oversized first", {{300, 20}, {30, 20}}, 100, {{0}, {1}}, {300, 46}},
        {"rows as tall as their tallest", {{40, 20}, {40, 14}, {40, 24}}, 90, {{0, 1}, {2}}, {86, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowsOf(c.sizes, c.width), c.rows);
        EXPECT_EQ(ChipFlowLayout::sizeOfRows(ChipFlowLayout::computeRows(c.sizes, c.width, 6), 6), c.size);
        EXPECT_EQ(ChipFlowLayout::sizeOfFlow(c.sizes, c.width, 6, 6), c.size);
        // The two spacings apart, so that one taken for the other shows.
        EXPECT_EQ(ChipFlowLayout::sizeOfFlow(c.sizes, c.width, 4, 10),
                  ChipFlowLayout::sizeOfRows(ChipFlowLayout::computeRows(c.sizes, c.width, 4), 10));
    }
}

// The layout over real widgets: placed at their size hints, top-aligned in their row, and as tall
// for a width as the rows it makes.
TEST(ChipFlowLayout, PlacesItemsAtTheirSizeOnTheRowsTopEdge) {
    QWidget host;
    auto* flow = new ChipFlowLayout(&host, 6, 6);
    flow->setContentsMargins(8, 8, 8, 8);
    QList<QWidget*> chips;
    for (const QSize size : {QSize(50, 20), QSize(50, 14), QSize(50, 24)}) {
        auto* w = new QWidget;
        w->setFixedSize(size);
        flow->addWidget(w);
        chips.append(w);
    }
    // Items of a window never shown count as hidden.
    host.show();
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->heightForWidth(16 + 106), 16 + 20 + 6 + 24);
    EXPECT_EQ(flow->heightForWidth(16 + 162), 16 + 24);
    EXPECT_EQ(flow->minimumSize(), QSize(16 + 50, 16));

    flow->setGeometry(QRect(0, 0, 16 + 110, 200));
    EXPECT_EQ(chips[0]->geometry(), QRect(8, 8, 50, 20));
    EXPECT_EQ(chips[1]->geometry(), QRect(64, 8, 50, 14)) << "the shorter item sits at the row's top";
    EXPECT_EQ(chips[2]->geometry(), QRect(8, 34, 50, 24));

    // A hidden item takes no room; a changed size hint is measured again.
    chips[1]->hide();
    chips[2]->setFixedSize(40, 10);
    flow->setGeometry(QRect(0, 0, 16 + 110, 200));
    EXPECT_EQ(chips[2]->geometry(), QRect(64, 8, 40, 10));
    EXPECT_EQ(flow->heightForWidth(16 + 110), 16 + 20);
}

}  // namespace
}  // namespace tv
