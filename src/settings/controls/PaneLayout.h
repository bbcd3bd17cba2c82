#pragma once

#include <QLabel>
#include <QWidget>

class QVBoxLayout;

namespace tv {

// The heading of a pane: the title in bold, one sentence below it in the secondary colour.
// Its labels are "paneTitle" and "paneSubtitle".
class PaneHeader : public QWidget {
    Q_OBJECT
public:
    PaneHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
};

// A titled group of controls: the title above a rounded box ("cardBox") that spans the width
// offered, its controls stacked 10 apart at the leading edge, padded 14.
class Card : public QWidget {
    Q_OBJECT
public:
    // How the box is drawn. A style sheet puts every control inside under the style sheet style,
    // whose polish of each widget is costly in a card of many rows, and whose style change lays
    // some labels out again (the other panes are laid out with that); a painted box looks the
    // same and leaves the controls on the plain style.
    enum class Box { StyleSheet, Painted };
    explicit Card(const QString& title, QWidget* parent = nullptr, Box drawn = Box::StyleSheet);
    // Rows span the box; pass Qt::AlignLeft for a control that keeps its own width.
    void addWidget(QWidget* widget, Qt::Alignment alignment = {});
    QVBoxLayout* contentLayout() const { return content_; }

private:
    QVBoxLayout* content_;
};

// Small explanatory text in the secondary colour; wraps onto as many lines as it needs.
class Caption : public QLabel {
    Q_OBJECT
public:
    explicit Caption(const QString& text, QWidget* parent = nullptr);
};

// The body every pane shares: a PaneHeader, then the pane's parts 18 apart, top-left aligned.
class PaneBody : public QWidget {
    Q_OBJECT
public:
    PaneBody(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    void addWidget(QWidget* widget);

private:
    QVBoxLayout* layout_;
};

}  // namespace tv
