// The search window over 100,000 transcripts: from a key pressed in its search field (sent through
// XTest, held 120 ms) to the window painted with the new hits, 100 of them per keystroke, for 56
// keystrokes that type five words and erase them. The 150 ms pause before a search is set to 0 here:
// it is a wait, not work. Reference: the same queries through TranscriptSearchIndex::search alone
// (our index: the ratio shows what the window adds, not how fast a search is), each right after
// its keystroke. Every keystroke checks that the window painted, that the field shows the text and
// that every one of its 100 hits is in a row. Run inside scripts/test-session.
//   tv_bench_search_window [WORK_FOLDER]   (default: a temporary folder; a folder given keeps its
//                                           index for the next run)
#include "BenchReport.h"
#include "HistoryCorpus.h"
#include "history/SearchHistoryViewModel.h"
#include "history/SearchHistoryWindowController.h"
#include "history/SearchResultRow.h"
#include "history/TranscriptMetadataStore.h"
#include "history/TranscriptSearchIndex.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Watches every event of the application once armed (the search done): the window's paint starts
// with its first Paint event and ends at the first other event after them, or with the pass.
class PaintSpy : public QObject {
public:
    const QElapsedTimer* clock = nullptr;
    QWidget* window = nullptr;
    bool armed = false;
    double firstPaintMs = -1;
    double paintEndMs = -1;
    void arm() {
        armed = true;
        firstPaintMs = paintEndMs = -1;
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!armed || paintEndMs >= 0) return false;
        const bool paint = event->type() == QEvent::Paint && watched->isWidgetType() &&
                           static_cast<QWidget*>(watched)->window() == window;
        if (paint && firstPaintMs < 0) firstPaintMs = now();
        else if (!paint && firstPaintMs >= 0) paintEndMs = now();
        return false;
    }
    double now() const { return double(clock->nsecsElapsed()) / 1e6; }
};

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, ms);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display: run inside scripts/test-session\n");
        return 1;
    }
    QTemporaryDir temp;
    const QDir work(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temp.path());
    const QString folder = work.filePath(QStringLiteral("transcripts-%1").arg(kRows));
    const QString db = work.filePath(QStringLiteral("window-index-%1.sqlite").arg(kRows));
    if (tv::TranscriptSearchIndex(db).rowCount() != kRows) {
        tv::TranscriptSearchIndex::removeFiles(db);
        if (tv::TranscriptMetadataStore::metadataFileCount(folder) != kRows) {
            QDir(folder).removeRecursively();
            tv::bench::writeFolder(folder, kRows, tv::bench::WordMix(), QStringLiteral("quixotic"));
        }
        tv::TranscriptSearchIndex(db).reindexFromDisk(tv::TranscriptMetadataStore(folder, [] { return true; }));
    }

    auto index = std::make_shared<tv::TranscriptSearchIndex>(db);
    auto viewModel = std::make_shared<tv::SearchHistoryViewModel>(index);
    viewModel->findChild<QTimer*>(QStringLiteral("searchDebounce"))->setInterval(0);
    tv::SearchHistoryWindowController controller(viewModel);
    QWidget* window = controller.window();
    QElapsedTimer clock;
    PaintSpy spy;
    spy.clock = &clock;
    spy.window = window;
    app.installEventFilter(&spy);
    // Every hit in its row, those out of sight included (the pool is in list order).
    auto allListed = [&] {
        const auto& results = viewModel->results();
        const QList<tv::SearchResultRow*> rows = window->findChildren<tv::SearchResultRow*>();
        for (int i = 0; i < results.size(); ++i)
            if (i >= rows.size() || rows[i]->isHidden() || rows[i]->result().id != results[i].id) return false;
        return true;
    };

    // The first open makes the rows.
    clock.start();
    spy.arm();
    controller.show();
    while (spy.paintEndMs < 0 && clock.elapsed() < 5000) QCoreApplication::processEvents();
    const double openMs = spy.paintEndMs;
    pump(300);
    auto* field = window->findChild<QLineEdit*>(QStringLiteral("searchField"));
    if (QApplication::focusWidget() != field) {
        std::fprintf(stderr, "the search field has no focus\n");
        return 1;
    }

    struct Key {
        KeySym sym;
        QString query;  // the text after the key
    };
    std::vector<Key> keys;
    QString text;
    for (const char* word : {"water", "people", "number", "sound", "little"}) {
        for (const char* c = word; *c; ++c) keys.push_back({KeySym(XK_a + (*c - 'a')), text += QLatin1Char(*c)});
        while (!text.isEmpty()) {
            text.chop(1);
            keys.push_back({XK_BackSpace, text});
        }
    }

    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> filled;     // key to the rows in sight filled, before layout and paint
    std::vector<double> paintStart;
    std::vector<double> keyToText;  // key to the field's text changed: the X server and Qt's key handling
    std::vector<double> listed;     // key to every hit in a row, those out of sight included
    tv::bench::Work keystrokes;
    for (const Key& key : keys) {
        const KeyCode code = XKeysymToKeycode(display, key.sym);
        spy.arm();
        spy.armed = false;
        // Connected after the view: runs once the rows in sight have their hits.
        const auto connection = QObject::connect(viewModel.get(), &tv::SearchHistoryViewModel::resultsChanged, [&] {
            filled.push_back(spy.now());
            spy.arm();
        });
        const auto typed = QObject::connect(field, &QLineEdit::textChanged, [&] { keyToText.push_back(spy.now()); });
        clock.restart();
        XTestFakeKeyEvent(display, code, True, 0);
        XFlush(display);
        while (spy.paintEndMs < 0 && clock.elapsed() < 5000) QCoreApplication::processEvents();
        keystrokes.check(spy.paintEndMs >= 0, "a keystroke did not paint the window within 5 s");
        ours.push_back(spy.paintEndMs < 0 ? 5000 : spy.paintEndMs);
        paintStart.push_back(spy.firstPaintMs);
        while (!allListed() && clock.elapsed() < 5000) QCoreApplication::processEvents();
        keystrokes.check(allListed(), "a keystroke's hits did not all reach a row");
        listed.push_back(spy.now());
        QObject::disconnect(connection);
        QObject::disconnect(typed);
        pump(120 - int(clock.elapsed()));
        XTestFakeKeyEvent(display, code, False, 0);
        XFlush(display);
        pump(60);
        keystrokes.check(field->text() == key.query, "the field did not show the typed text");
        keystrokes.check(viewModel->results().size() == tv::SearchHistoryViewModel::kResultLimit,
                   "a keystroke listed fewer than 100 hits");

        QElapsedTimer alone;
        alone.start();
        const auto found = index->search(key.query, tv::SearchHistoryViewModel::kResultLimit);
        reference.push_back(double(alone.nsecsElapsed()) / 1e6);
        keystrokes.check(found == viewModel->results(), "the window lists other hits than the index's search");
    }
    if (!keystrokes.done()) std::fprintf(stderr, "%s\n", keystrokes.why().c_str());

    const double med = median(ours);
    const double worst = *std::max_element(ours.begin(), ours.end());
    const double refMed = median(reference);
    const double refWorst = *std::max_element(reference.begin(), reference.end());
    std::printf("search window over %d rows, %zu keystrokes, 100 hits each: keystroke to painted median %.2f ms "
                "(search alone %.2f ms, ratio %.2fx), worst %.2f ms (search alone %.2f ms); first open %.1f ms\n",
                index->rowCount(), keys.size(), med, refMed, med / refMed, worst, refWorst, openMs);
    std::printf("medians: key to the field's text %.2f ms, to rows filled (search included) %.2f ms, to the first row painted %.2f ms, to all "
                "painted %.2f ms, to all %d hits in rows %.2f ms (worst %.2f ms)\n",
                median(keyToText), median(filled), median(paintStart), med, tv::SearchHistoryViewModel::kResultLimit, median(listed),
                *std::max_element(listed.begin(), listed.end()));
    const std::string measure = "search window: keystroke to painted, 100 hits over 100k rows (ref. our index's search "
                                "alone: what the window adds)";
    const std::string searchAlone = "TranscriptSearchIndex::search alone";
    tv::bench::reportRow({.measure = measure + ", median",
                          .ours = med,
                          .reference = refMed,
                          .referenceName = searchAlone,
                          .unit = "ms",
                          .goal = "< 16 ms",
                          .met = med < 16},
                         keystrokes);
    tv::bench::reportRow({.measure = measure + ", worst",
                          .ours = worst,
                          .reference = refWorst,
                          .referenceName = searchAlone,
                          .unit = "ms",
                          .goal = "< 16 ms",
                          .met = worst < 16},
                         keystrokes);
    tv::bench::Work opened;
    opened.check(openMs >= 0, "the first open did not paint within 5 s");
    tv::bench::reportRow({.measure = "search window: first open to painted, rows made", .ours = openMs, .unit = "ms"},
                         opened);
    XCloseDisplay(display);
    return 0;
}
