// The search window over a small index, in a process of its own so that a test can read it over
// AT-SPI (a process cannot ask its own bridge). Prints "ready", then runs until its standard input
// closes.
#include "history/SearchHistoryViewModel.h"
#include "history/SearchHistoryWindowController.h"

#include "HistoryTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

using namespace tv;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir folder;
    auto index = std::make_shared<TranscriptSearchIndex>(QDir(folder.path()).filePath(QStringLiteral("index.sqlite")));
    TranscriptMetadata polished = test::record(QStringLiteral("meeting notes for friday"),
                                               QStringLiteral("meeting notes for friday uh"), "2024-03-02T10:00:00Z");
    polished.polisherKind = QStringLiteral("remote");
    if (!index->upsert(polished) || !index->upsert(test::record(QStringLiteral("hello there"), {}, "2024-03-01T10:00:00Z")))
        return 1;
    auto viewModel = std::make_shared<SearchHistoryViewModel>(index);
    SearchHistoryWindowController controller(viewModel);
    controller.show();
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
    });
    return app.exec();
}
