// The Dictionary pane over 5,000 vocabulary entries, 5,000 smart corrections and 5,000 word
// replacements: opening (pane made and shown to its first painted frame, median of 5) and the
// relayout when the window is resized (until laid out and painted, median of 20 widths), each beside
// bare widgets: 5,000 plain labels placed by a bare flow computation in a scroll area. Run inside
// scripts/test-session.
#include "BenchReport.h"
#include "PaintProbe.h"
#include "refinement/DictionaryViewModel.h"
#include "settings/PreferencesViewModel.h"
#include "settings/controls/ChipFlowLayout.h"
#include "settings/panes/SettingsPanes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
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

// The bare reference: one label per entry in a scroll area, placed by the same row rule without
// a layout object.
class BareChips : public QWidget {
public:
    BareChips() {
        for (int i = 0; i < kEntries; ++i) {
            auto* label = new QLabel(word(i), this);
            labels_.push_back(label);
        }
    }
    void place(int width) {
        QList<QSize> sizes;
        for (QLabel* l : labels_) sizes.append(l->sizeHint());
        const auto rows = ChipFlowLayout::computeRows(sizes, width - 16, 6);
        int y = 8;
        for (const auto& row : rows) {
            int x = 8;
            for (const auto& [index, size] : row.items) {
                labels_[index]->setGeometry(x, y, size.width(), size.height());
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
};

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

std::unique_ptr<QWidget> host(QWidget* content) {
    auto w = std::make_unique<QWidget>();
    w->resize(700, 900);
    auto* layout = new QVBoxLayout(w.get());
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(content);
    return w;
}

const int kWidths[] = {700, 560, 640, 600, 680, 580, 660, 620, 690, 570};

// Resizes the window through the widths and gives the median time until every layout request
// is handled and the window is painted again.
double relayout(QWidget* window) {
    std::vector<double> times;
    for (int round = 0; round < 2; ++round)
        for (const int w : kWidths) {
            QElapsedTimer t;
            t.start();
            window->resize(w, 900);
            for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            window->repaint();
            times.push_back(t.nsecsElapsed() / 1e6);
        }
    return median(times);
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

    std::vector<double> ours, bare;
    std::unique_ptr<QWidget> shown;
    QWidget* pane = nullptr;
    for (int i = 0; i < 5; ++i) {
        shown.reset();
        QElapsedTimer t;
        t.start();
        pane = makeSettingsPane(PreferencesSection::Dictionary, vm, services);
        shown = host(pane);
        PaintProbe probe(pane);
        shown->show();
        if (!waitPainted(probe, 20000)) {
            std::fprintf(stderr, "the pane never painted\n");
            return 1;
        }
        ours.push_back(t.nsecsElapsed() / 1e6);
    }
    const double oursResize = relayout(shown.get());

    std::unique_ptr<QWidget> reference;
    for (int i = 0; i < 5; ++i) {
        reference.reset();
        QElapsedTimer t;
        t.start();
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFixedHeight(260);
        scroll->setWidget(new BareChips);
        reference = host(scroll);
        PaintProbe probe(scroll);
        reference->show();
        if (!waitPainted(probe, 20000)) return 1;
        bare.push_back(t.nsecsElapsed() / 1e6);
    }
    const double bareResize = relayout(reference.get());

    bench::reportRow("Dictionary pane, 5,000 chips and 5,000 rules per list: open to first frame (median of 5)",
                     median(ours), median(bare), "ms");
    bench::reportRow("Dictionary pane, 5,000 chips: window resize until laid out and painted (median of 20)",
                     oursResize, bareResize, "ms");
    return 0;
}
