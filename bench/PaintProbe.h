/*
 * Detects the first paint in a widget tree: an application-wide event filter latches a flag, and a
 * wait loop pumps events until it is set or time runs out, so the probe must exist before that
 * paint.
 */
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tv::bench {

// Watches paint events: `painted` turns true once a widget under `root` (or `root`) paints.
class PaintProbe : public QObject {
public:
    explicit PaintProbe(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
    ~PaintProbe() override { qApp->removeEventFilter(this); }
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted && root_) {
            auto* w = qobject_cast<QWidget*>(watched);
            if (w && (w == root_ || root_->isAncestorOf(w))) painted = true;
        }
        // The paint still reaches its widget, so the flag turns true just before the handler runs.
        return false;
    }

private:
    // Becomes null if the widget is destroyed first, and the filter then ignores paints.
    QPointer<QWidget> root_;
};

inline bool waitPainted(const PaintProbe& probe, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!probe.painted && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return probe.painted;
}

}  // namespace tv::bench
