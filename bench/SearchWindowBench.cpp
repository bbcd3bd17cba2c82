// The search window over 100,000 transcripts: from a key pressed in its search field (sent through
// XTest, held 120 ms) to the window painted with the new hits, 100 of them per keystroke, for 56
// keystrokes that type five words and erase them. The 150 ms pause before a search is set to 0 here:
// it is a wait, not work. Reference: the bare query-and-paint, a window of a plain line edit over a
// plain widget, the search written on the SQLite C API with statements and a snippet of its own,
// and each hit in sight painted as plain text: the texts of the window's row header, and below
// them the snippet wrapped in up to four lines. The same key goes
// to each window in turn, the one that goes first changing every keystroke. Every keystroke checks
// that each window painted, that its field shows the text, that every one of ours's 100 hits is in
// a row and that the reference found and painted the same hits. Run inside scripts/test-session.
//   tv_bench_search_window [WORK_FOLDER]   (default: a temporary folder; a folder given keeps its
//                                           index for the next run)
#include "BareSearch.h"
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
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <optional>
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

// Focus to `field` of its window, bounded; what the switch repaints is painted before it returns.
bool focusOn(QWidget* window, QLineEdit* field) {
    window->activateWindow();
    field->setFocus(Qt::ActiveWindowFocusReason);
    QElapsedTimer t;
    t.start();
    while ((QApplication::focusWidget() != field || !window->isActiveWindow()) && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    pump(40);
    return QApplication::focusWidget() == field;
}

// The bare query-and-paint's list: each hit in sight as the window shows it, in plain text: a
// line of its date, language, polisher, model, length, change of length and the buttons'
// captions, and below it the snippet wrapped in up to four lines, each row as tall as its text,
// drawn straight from the rows.
class BareList : public QWidget {
public:
    tv::bench::Rows rows;
    int painted = 0;  // hits the last paint drew
    int inSight() const {
        int count = 0;
        for (int y = 8; count < rows.size() && y < height(); ++count) y += rowHeight(rows[count]);
        return count;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int line = fontMetrics().lineSpacing();
        const QLocale locale;
        painted = 0;
        for (int y = 8; painted < rows.size() && y < height(); ++painted) {
            const auto& r = rows[painted];
            const QDateTime local = r.createdAt.toLocalTime();
            const QStringList header = {
                locale.toString(local.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
                    locale.toString(local.time(), QLocale::ShortFormat),
                r.language.value_or(QString()), r.polisherKind, r.modelName,
                r.durationSeconds ? QString::asprintf("%.1fs", *r.durationSeconds) : QString(),
                QString::number(r.polishedText.size() - r.rawText.size())};
            int x = 16;
            for (const QString& part : header) {
                p.drawText(QRect(x, y, width() - 32 - x, line), Qt::AlignLeft, part);
                x += fontMetrics().horizontalAdvance(part) + 8;
            }
            p.drawText(QRect(16, y, width() - 32, line), Qt::AlignRight, QStringLiteral("Show ASR  Copy  Reveal Audio"));
            p.drawText(QRect(16, y + line + 6, width() - 32, 4 * line), Qt::TextWordWrap, r.snippet);
            y += rowHeight(r);
        }
    }

private:
    int rowHeight(const tv::TranscriptSearchIndex::SearchResult& r) const {
        const int line = fontMetrics().lineSpacing();
        const int text = fontMetrics().boundingRect(QRect(0, 0, width() - 32, 4 * line), Qt::TextWordWrap, r.snippet).height();
        return line + 6 + std::min(text, 4 * line) + 20;
    }
};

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

    // The bare window, beside ours on the screen, its list as large as ours.
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(db).constData(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(db));
        return 1;
    }
    std::optional<tv::bench::BareSearch> bareSearch(std::in_place, raw);
    QWidget bare;
    bare.setWindowTitle(QStringLiteral("bare"));
    auto* bareLayout = new QVBoxLayout(&bare);
    auto* bareField = new QLineEdit(&bare);
    auto* bareList = new BareList;
    bareLayout->addWidget(bareField);
    bareLayout->addWidget(bareList, 1);
    bare.setGeometry(QRect(QPoint(580, 40), window->size()));
    // A timer due at once, as the window's for the rows out of sight: the first event after the
    // paint, which ends the paint for the spy.
    QTimer bareNext;
    bareNext.setSingleShot(true);
    bareNext.setInterval(0);
    QObject::connect(bareField, &QLineEdit::textChanged, bareList, [&](const QString& text) {
        bareList->rows = bareSearch->search(text, tv::SearchHistoryViewModel::kResultLimit);
        bareList->update();
        bareNext.start();
        spy.arm();
    });
    bare.show();

    std::vector<double> ours;
    std::vector<double> reference;
    std::vector<double> filled;     // key to the rows in sight filled, before layout and paint
    std::vector<double> paintStart;
    std::vector<double> keyToText;  // key to the field's text changed: the X server and Qt's key handling
    std::vector<double> listed;     // key to every hit in a row, those out of sight included
    std::vector<double> searchAlone;
    std::vector<double> oursInSight, bareInSight;  // rows in sight after each keystroke
    tv::bench::Work keystrokes;
    // Presses the key in `field` until `into` holds the time to the window painted, then holds
    // it 120 ms in all and lets go.
    const auto press = [&](QWidget* target, QLineEdit* targetField, KeyCode code, std::vector<double>& into,
                           const std::function<void()>& painted) {
        keystrokes.check(focusOn(target, targetField), "a window's search field did not take the focus");
        spy.window = target;
        spy.arm();
        spy.armed = false;
        clock.restart();
        XTestFakeKeyEvent(display, code, True, 0);
        XFlush(display);
        while (spy.paintEndMs < 0 && clock.elapsed() < 5000) QCoreApplication::processEvents();
        keystrokes.check(spy.paintEndMs >= 0, "a keystroke did not paint the window within 5 s");
        into.push_back(spy.paintEndMs < 0 ? 5000 : spy.paintEndMs);
        painted();
        pump(120 - int(clock.elapsed()));
        XTestFakeKeyEvent(display, code, False, 0);
        XFlush(display);
        pump(60);
    };
    const auto typeOurs = [&](const Key& key, KeyCode code) {
        // Connected after the view: runs once the rows in sight have their hits.
        const auto connection = QObject::connect(viewModel.get(), &tv::SearchHistoryViewModel::resultsChanged, [&] {
            filled.push_back(spy.now());
            spy.arm();
        });
        const auto typed = QObject::connect(field, &QLineEdit::textChanged, [&] { keyToText.push_back(spy.now()); });
        press(window, field, code, ours, [&] {
            paintStart.push_back(spy.firstPaintMs);
            while (!allListed() && clock.elapsed() < 5000) QCoreApplication::processEvents();
            keystrokes.check(allListed(), "a keystroke's hits did not all reach a row");
            listed.push_back(spy.now());
            int shown = 0;
            for (const tv::SearchResultRow* row : window->findChildren<tv::SearchResultRow*>())
                if (!row->isHidden() && !row->visibleRegion().isEmpty()) ++shown;
            oursInSight.push_back(shown);
        });
        QObject::disconnect(connection);
        QObject::disconnect(typed);
        keystrokes.check(field->text() == key.query, "the field did not show the typed text");
        keystrokes.check(viewModel->results().size() == tv::SearchHistoryViewModel::kResultLimit,
                         "a keystroke listed fewer than 100 hits");
    };
    const auto typeBare = [&](const Key& key, KeyCode code) {
        press(&bare, bareField, code, reference, [] {});
        keystrokes.check(bareField->text() == key.query, "the bare field did not show the typed text");
        keystrokes.check(bareList->painted > 0 && bareList->painted == bareList->inSight(),
                         "the bare window did not paint the hits in sight");
        bareInSight.push_back(bareList->painted);
    };
    for (size_t k = 0; k < keys.size(); ++k) {
        const Key& key = keys[k];
        const KeyCode code = XKeysymToKeycode(display, key.sym);
        if (k % 2 == 0) {
            typeOurs(key, code);
            typeBare(key, code);
        } else {
            typeBare(key, code);
            typeOurs(key, code);
        }
        keystrokes.check(bareList->rows == viewModel->results(), "the bare search found other hits than the window lists");
        QElapsedTimer alone;
        alone.start();
        const auto found = index->search(key.query, tv::SearchHistoryViewModel::kResultLimit);
        searchAlone.push_back(double(alone.nsecsElapsed()) / 1e6);
        keystrokes.check(found == viewModel->results(), "the window lists other hits than the index's search");
    }
    if (!keystrokes.done()) std::fprintf(stderr, "%s\n", keystrokes.why().c_str());
    bareSearch.reset();
    sqlite3_close(raw);

    const double med = median(ours);
    const double worst = *std::max_element(ours.begin(), ours.end());
    const double refMed = median(reference);
    const double refWorst = *std::max_element(reference.begin(), reference.end());
    std::printf("search window over %d rows, %zu keystrokes, 100 hits each: keystroke to painted median %.2f ms "
                "(bare query-and-paint %.2f ms, ratio %.2fx), worst %.2f ms (bare %.2f ms); first open %.1f ms\n",
                index->rowCount(), keys.size(), med, refMed, med / refMed, worst, refWorst, openMs);
    std::printf("medians: key to the field's text %.2f ms, to rows filled (search included) %.2f ms, to the first row painted %.2f ms, to all "
                "painted %.2f ms, to all %d hits in rows %.2f ms (worst %.2f ms); our index's search alone %.2f ms (worst %.2f ms)\n",
                median(keyToText), median(filled), median(paintStart), med, tv::SearchHistoryViewModel::kResultLimit, median(listed),
                *std::max_element(listed.begin(), listed.end()), median(searchAlone),
                *std::max_element(searchAlone.begin(), searchAlone.end()));
    std::printf("rows in sight (median): ours %.0f, bare %.0f\n", median(oursInSight), median(bareInSight));
    std::printf("per keystroke (query: ours / bare ms):");
    for (size_t k = 0; k < keys.size(); ++k) std::printf(" %s:%.1f/%.1f", qPrintable(keys[k].query), ours[k], reference[k]);
    std::printf("\n");
    const std::string measure = "search window: keystroke to painted, 100 hits over 100k rows";
    const std::string bareName = "bare query-and-paint: the search on the SQLite C API, the hits in sight painted as plain text";
    tv::bench::reportRow({.measure = measure + ", median",
                          .ours = med,
                          .reference = refMed,
                          .referenceName = bareName,
                          .unit = "ms",
                          .goal = "<= 1.30x",
                          .met = med <= 1.3 * refMed},
                         keystrokes);
    tv::bench::reportRow({.measure = measure + ", worst",
                          .ours = worst,
                          .reference = refWorst,
                          .referenceName = bareName,
                          .referenceIsFloor = false,  // each side's one slowest keystroke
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
