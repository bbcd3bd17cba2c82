#pragma once

#include <QLayout>
#include <QList>
#include <QSize>

#include <optional>
#include <utility>

namespace tv {

// Wraps its items into left-aligned rows like words in a paragraph: every item at its size hint,
// a row's items sharing its top edge, the right edge ragged. Hidden items take no room.
class ChipFlowLayout : public QLayout {
    Q_OBJECT
public:
    struct Row {
        // (index among the measured items, size as measured)
        QList<std::pair<int, QSize>> items;
        // The item widths plus one spacing between each two neighbours; 0 when empty.
        int width = 0;
        // The tallest item; 0 when empty.
        int height = 0;
    };

    explicit ChipFlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 6, int verticalSpacing = 6);
    ~ChipFlowLayout() override;

    // The rows of items of these sizes within `maxWidth` (none: unbounded). An item starts a new
    // row only when the row it would join already holds one and the item would make the row
    // strictly wider than `maxWidth`; so an item wider than that stands alone, unshrunk. Always
    // at least one row.
    static QList<Row> computeRows(const QList<QSize>& sizes, std::optional<int> maxWidth, int horizontalSpacing);
    // The widest row by the sum of the row heights and the spacing between rows.
    static QSize sizeOfRows(const QList<Row>& rows, int verticalSpacing);
    // sizeOfRows(computeRows(...)) without building the rows: layout passes ask it for thousands
    // of items many times over.
    static QSize sizeOfFlow(const QList<QSize>& sizes, std::optional<int> maxWidth, int horizontalSpacing,
                            int verticalSpacing);

    int horizontalSpacing() const { return horizontalSpacing_; }
    int verticalSpacing() const { return verticalSpacing_; }
    // The content size for a width (none: unbounded), margins left out.
    QSize sizeThatFits(std::optional<int> width) const;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(items_.size()); }
    // Moves the item at `from` to `to`, keeping every other item's order.
    void moveItem(int from, int to);

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    // The visible items and their size hints, in order (measured once per call, cached until
    // the layout is invalidated).
    const QList<QSize>& measured() const;
    const QList<QLayoutItem*>& shownItems() const;

    QList<QLayoutItem*> items_;
    int horizontalSpacing_;
    int verticalSpacing_;
    mutable std::optional<QList<QSize>> sizes_;
    mutable QList<QLayoutItem*> shown_;
    mutable std::optional<std::pair<int, int>> lastHeightForWidth_;
};

}  // namespace tv
