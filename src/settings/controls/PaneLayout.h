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
    explicit Card(const QString& title, QWidget* parent = nullptr);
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
