// The Dictionary pane over 5,000 vocabulary entries, 5,000 smart corrections and 5,000 word
// replacements: opening (pane made and shown to its first painted frame, median of 5) and the
// relayout when the window is resized (until laid out and painted, median of 20 widths), each beside
// bare widgets for the same three lists: the 5,000 texts measured and placed by a bare flow
// computation in a scroll box holding as many plain labels as the pane built chips, and for each
// rule list a scroll box as tall as the whole list holding as many bare rows (line edits, arrow,
// switches, delete) as the pane built. Ours and the bare window take
// turns, round by round and width by width; every opening checks that the pane holds the three
// lists in full. Run inside scripts/test-session.
#include "BenchReport.h"
#include "PaintProbe.h"
#include "refinement/DictionaryViewModel.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/ChipFlowLayout.h"
#include "settings/panes/DictionaryRows.h"
#include "settings/panes/SettingsPanes.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace tv;

namespace {

using bench::PaintProbe;
using bench::waitPainted;

constexpr int kEntries = 5000;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

QString word(int i) { return QStringLiteral("term%1%2").arg(i).arg(QString(i % 7, u'x')); }

// The bare reference: every entry's text measured and placed by the same row rule without a
// layout object, and as many plain labels as the pane built chips, at their places, in a scroll
// area.
class BareChips : public QWidget {
public:
    explicit BareChips(int built) {
        for (int i = 0; i < built; ++i) labels_.push_back(new QLabel(word(i), this));
        // A chip's margins and its two buttons about the text, measured once as ours does.
        const QFontMetrics metrics = fontMetrics();
        for (int i = 0; i < kEntries; ++i) sizes_.append(metrics.size(Qt::TextSingleLine, word(i)) + QSize(60, 10));
    }
    void place(int width) {
        const auto rows = ChipFlowLayout::computeRows(sizes_, width - 16, 6);
        int y = 8;
        for (const auto& row : rows) {
            int x = 8;
            for (const auto& [index, size] : row.items) {
                if (index < int(labels_.size())) labels_[index]->setGeometry(x, y, size.width(), size.height());
                x += size.width() + 6;
            }
            y += row.height + 6;
        }
        setMinimumHeight(y);
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(width()); }

private:
    std::vector<QLabel*> labels_;
    QList<QSize> sizes_;
};

// A rule list's box, bare: a scroll area of the pane's box height over a canvas as tall as the
// whole list, holding `built` rows of plain widgets (two line edits about an arrow, `switches`
// check boxes, a delete button) placed by hand.
QScrollArea* bareRuleBox(int height, int built, int switches) {
    auto* box = new QScrollArea;
    box->setFixedHeight(height);
    auto* canvas = new QWidget;
    int rowHeight = 0;
    for (int i = 0; i < built; ++i) {
        auto* row = new QWidget(canvas);
        auto* line = new QHBoxLayout(row);
        line->addWidget(new QLabel(row));
        line->addWidget(new QLineEdit(QStringLiteral("heard%1").arg(i), row), 1);
        line->addWidget(new QLabel(QStringLiteral("\u2192"), row));
        line->addWidget(new QLineEdit(QStringLiteral("meant%1").arg(i), row), 1);
        for (int k = 0; k < switches; ++k) line->addWidget(new QCheckBox(row));
        line->addWidget(new QToolButton(row));
        if (rowHeight == 0) rowHeight = row->sizeHint().height();
        row->setGeometry(0, i * rowHeight, 600, rowHeight);
    }
    canvas->setMinimumHeight(kEntries * std::max(rowHeight, 1));
    box->setWidget(canvas);
    box->setWidgetResizable(true);
    return box;
}

struct Dictionary {
    explicit Dictionary(const QString& dir)
        : vocabulary(dir + "/vocabulary.txt"),
          smart(dir + "/smart_corrections.txt"),
          replacements(dir + "/word_replacements.txt"),
          model(vocabulary, smart, replacements, nullptr) {}
    Vocabulary vocabulary;
    SmartCorrections smart;
    WordReplacements replacements;
    DictionaryViewModel model;
};

std::unique_ptr<QWidget> host(const QList<QWidget*>& content) {
    auto w = std::make_unique<QWidget>();
    w->resize(700, 900);
    auto* layout = new QVBoxLayout(w.get());
    layout->setAlignment(Qt::AlignTop);
    for (QWidget* c : content) layout->addWidget(c);
    return w;
}

const int kWidths[] = {700, 560, 640, 600, 680, 580, 660, 620, 690, 570};

// The time until every layout request after a resize to `width` is handled and the window is
// painted again.
double relayout(QWidget* window, int width) {
    QElapsedTimer t;
    t.start();
    window->resize(width, 900);
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    window->repaint();
    return t.nsecsElapsed() / 1e6;
}

// Milliseconds from `make` to the first paint of the window it returns (kept in `into`), or none.
std::optional<double> opened(std::unique_ptr<QWidget>& into, const std::function<std::unique_ptr<QWidget>()>& make) {
    into.reset();
    QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    into = make();
    PaintProbe probe(into.get());
    into->show();
    if (!waitPainted(probe, 20000)) return std::nullopt;
    return t.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QByteArray vocabulary, smart, replacements;
    for (int i = 0; i < kEntries; ++i) {
        vocabulary += word(i).toUtf8() + '\n';
        smart += "heard" + QByteArray::number(i) + " => meant" + QByteArray::number(i) + '\n';
        replacements += "typo" + QByteArray::number(i) + " => fix" + QByteArray::number(i) + '\n';
    }
    writeFile(dir.path() + "/vocabulary.txt", vocabulary);
    writeFile(dir.path() + "/smart_corrections.txt", smart);
    writeFile(dir.path() + "/word_replacements.txt", replacements);

    Dictionary dictionary(dir.path());
    PreferencesViewModel vm;
    vm.setDictionaryViewModel(&dictionary.model);
    PaneServices services;

    bench::Work work;
    // The rows each rule box of the pane built, for the bare boxes to build as many.
    int chipsBuilt = 0, smartBuilt = 0, replacementsBuilt = 0;
    const auto ours = [&] { return host({makeSettingsPane(PreferencesSection::Dictionary, vm, services)}); };
    const auto checkOurs = [&](QWidget* window) {
        const auto* smartBox = window->findChild<LazyRuleBox*>(QStringLiteral("smartCorrections.box"));
        const auto* replacementBox = window->findChild<LazyRuleBox*>(QStringLiteral("replacements.box"));
        const auto* chipBox = window->findChild<LazyChipBox*>(QStringLiteral("vocabulary.box"));
        const bool full = chipBox && chipBox->chipCount() == kEntries && chipBox->builtCount() > 0 &&
                          window->findChildren<VocabularyChip*>().size() == chipBox->builtCount() && smartBox &&
                          replacementBox && smartBox->rowCount() == kEntries &&
                          replacementBox->rowCount() == kEntries && smartBox->builtCount() > 0 &&
                          replacementBox->builtCount() > 0;
        if (full) {
            chipsBuilt = chipBox->builtCount();
            smartBuilt = smartBox->builtCount();
            replacementsBuilt = replacementBox->builtCount();
        }
        return work.check(full, "the pane does not hold the three lists in full");
    };
    const auto bare = [&] {
        auto* chips = new QScrollArea;
        chips->setWidgetResizable(true);
        chips->setFixedHeight(260);
        chips->setWidget(new BareChips(chipsBuilt));
        return host({chips, bareRuleBox(220, smartBuilt, 0), bareRuleBox(260, replacementsBuilt, 2)});
    };

    std::vector<double> oursOpen, bareOpen, oursResize, bareResize;
    std::unique_ptr<QWidget> shown, reference;
    for (int i = 0; i < 5; ++i) {
        const auto o = opened(shown, ours);
        if (!work.check(o && checkOurs(shown.get()), "the pane never painted with its lists")) break;
        oursOpen.push_back(*o);
        const auto b = opened(reference, bare);
        if (!work.check(b.has_value(), "the bare window never painted")) break;
        bareOpen.push_back(*b);
    }
    if (work.done())
        for (int round = 0; round < 2; ++round)
            for (const int w : kWidths) {
                oursResize.push_back(relayout(shown.get(), w));
                bareResize.push_back(relayout(reference.get(), w));
            }
    const auto figure = [&](const std::vector<double>& v) { return work.done() ? std::optional(median(v)) : std::nullopt; };
    std::printf("built by the pane: %d chips, %d smart correction rows, %d replacement rows\n", chipsBuilt, smartBuilt,
                replacementsBuilt);
    bench::reportRow({.measure = "Dictionary pane, 5,000 chips and 5,000 rules per list: open to first frame (median of 5)",
                      .ours = figure(oursOpen),
                      .reference = figure(bareOpen),
                      .referenceName = "bare labels and rule rows in three scroll boxes",
                      .unit = "ms",
                      .goal = "<= 2.00x",
                      .met = work.done() ? std::optional(median(oursOpen) <= 2 * median(bareOpen)) : std::nullopt},
                     work);
    bench::reportRow({.measure = "Dictionary pane, 5,000 chips and 5,000 rules per list: window resize until laid out "
                                 "and painted (median of 20)",
                      .ours = figure(oursResize),
                      .reference = figure(bareResize),
                      .referenceName = "bare labels and rule rows in three scroll boxes",
                      .unit = "ms"},
                     work);
    return 0;
}
