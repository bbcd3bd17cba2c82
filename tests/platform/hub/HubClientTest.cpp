/*
 * Drives the hub client against a loopback server, from id and path checks that need no network up
 * to whole snapshots. The fixture points HF_ENDPOINT at that server and HF_HOME at a temporary
 * folder, so requests stay on the machine and files land where a test can inspect them. Faults
 * such as a cut body, a stalled file or a listing without sizes are set on the server before a
 * run. The tests then compare the kind of error and what was left on disk.
 */
#include "platform/hub/HubClient.h"
#include "platform/hub/HubRepository.h"
#include "support/FileSizeLimit.h"
#include "support/LoopbackHubServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tv {
namespace {

// An id becomes part of a folder name, so the rules guard the file system as well as the request.
// The refused forms include path steps, spaces, a backslash and a query string.
TEST(HubRepoIdTest, AcceptsOnlyTheHubsForm) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"ggerganov/whisper.cpp", true},
        {"Qwen/Qwen3-4B-GGUF", true},
        {"a_b/c.d-e", true},
        {"", false},
        {"whisper.cpp", false},  // no owner
        {"a/b/c", false},        // one slash only
        {"/name", false},
        {"owner/", false},
        {"../etc", false},  // would climb out of the cache
        {"owner/..", false},
        {"owner/na..me", false},
        {"owner/na--me", false},  // "--" separates parts of the cache folder name
        {"-owner/name", false},
        {"owner/name.", false},
        {"own er/name", false},
        {"owner/name?x=1", false},
        {"owner\\name", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HubRepoId::parse(QString::fromUtf8(c.text)).has_value(), c.valid) << c.text;
    }
    // The slash turns into "--" behind the prefix "models--". As "--" is refused inside an id, the
    // separator in the folder name stays unambiguous.
    EXPECT_EQ(HubRepoId::parse(QStringLiteral("Qwen/Qwen3-4B-GGUF"))->cacheFolderName(),
              QStringLiteral("models--Qwen--Qwen3-4B-GGUF"));
}

// The pattern has to cover the whole path: "*.gguf" does not match "model.gguf.json", although the
// start of that name would fit.
TEST(HubPathsTest, GlobMatchesLikeTheHubsFilters) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"*.gguf", "model-Q4_K_M.gguf", true},
        {"*.gguf", "sub/model.gguf", true},  // "*" crosses folders, as fnmatch does
        {"*.gguf", "model.gguf.json", false},
        {"*Q4_K_M*.gguf", "qwen3-4b-Q4_K_M.gguf", true},
        {"*Q4_K_M*.gguf", "qwen3-4b-Q8_0.gguf", false},
        {"ggml-tiny.bin", "ggml-tiny.bin", true},
        {"ggml-tiny.bin", "ggml-tinyXbin", false},  // "." is literal
        {"ggml-?.bin", "ggml-a.bin", true},
        {"ggml-[ab].bin", "ggml-b.bin", true},
        {"ggml-[!ab].bin", "ggml-b.bin", false},
        {"a+b(c).txt", "a+b(c).txt", true},  // regex characters are literal
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HubPaths::matchesGlob(QString::fromUtf8(c.pattern), QString::fromUtf8(c.path)), c.matches)
            << c.pattern << " ~ " << c.path;
    }
}

TEST(HubPathsTest, RefusesFileNamesThatLeaveTheirFolder) {
    // Absolute paths, backslashes and empty, "." or ".." parts are refused. "a/./b" and "a//b"
    // would stay inside the folder but are no plain names either.
    for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "a/./b", "a\\b", "."})
        EXPECT_FALSE(HubPaths::isSafeRepoFilePath(QString::fromUtf8(bad))) << bad;
    // "..hidden" shows that ".." counts only as a whole part of the path, not as the start of a
    // name.
    for (const char* good : {"model.gguf", "sub/dir/model.bin", "..hidden"})
        EXPECT_TRUE(HubPaths::isSafeRepoFilePath(QString::fromUtf8(good))) << good;
}

class HubClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(cache.isValid());
        ::setenv("HF_ENDPOINT", server.endpoint().toUtf8().constData(), 1);
        ::setenv("HF_HOME", cache.path().toUtf8().constData(), 1);
    }
    // The environment belongs to the whole process; left set, it would send later tests to a
    // server and a folder that are gone.
    void TearDown() override {
        ::unsetenv("HF_ENDPOINT");
        ::unsetenv("HF_HOME");
    }

    // Makes the asynchronous snapshot() look synchronous: it starts the request and runs the event
    // loop until the completion callback has filled in the result. Pass progress to collect the
    // reported fractions in order, or limits to tighten the client's bounds.
    HubSnapshotResult run(const HubSnapshotRequest& request, std::vector<double>* progress = nullptr,
                          const HubClient::Limits& limits = {}) {
        HubClient client;
        client.setLimits(limits);
        std::optional<HubSnapshotResult> result;
        client.snapshot(
            request,
            [progress](double f) {
                if (progress) progress->push_back(f);
            },
            [&](const HubSnapshotResult& r) { result = r; });
        // Ten seconds bound the wait. Running events is essential, since the callbacks arrive
        // through the event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
        // After a timeout the test is already marked as failed; the default value merely avoids
        // reading an empty optional.
        return result.value_or(HubSnapshotResult{});
    }

    static QByteArray bytes(int n, char fill) { return QByteArray(n, fill); }

    test::LoopbackHubServer server;
    QTemporaryDir cache;
};

TEST_F(HubClientTest, SnapshotFetchesTheMatchingSubsetIntoTheCacheLayout) {
    const QString repo = QStringLiteral("org/model-GGUF");
    // Two of the four files match the pattern used below, one of them in a subfolder; the other
    // quantisation and the readme must stay behind.
    server.addFile(repo, QStringLiteral("model-Q4_K_M.gguf"), bytes(300'000, 'a'));
    server.addFile(repo, QStringLiteral("sub/model-Q4_K_M-2.gguf"), bytes(200'000, 'b'));
    server.addFile(repo, QStringLiteral("model-Q8_0.gguf"), bytes(1000, 'c'));
    server.addFile(repo, QStringLiteral("README.md"), "readme");

    std::vector<double> progress;
    const HubSnapshotResult result =
        run({repo, QStringLiteral("main"), {QStringLiteral("*Q4_K_M*.gguf")}, {}, {}}, &progress);
    ASSERT_TRUE(result.ok()) << qPrintable(result.error->message);

    const QString root = cache.path() + QStringLiteral("/hub/models--org--model-GGUF");
    // The folder bears the commit that the branch resolved to, not the branch name, and refs/main
    // below records the same commit. That link is how a branch name leads to its snapshot.
    const QString snapshot = root + QStringLiteral("/snapshots/0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(result.folder, snapshot);
    EXPECT_EQ(QFileInfo(snapshot + QStringLiteral("/model-Q4_K_M.gguf")).size(), 300'000);
    EXPECT_EQ(QFileInfo(snapshot + QStringLiteral("/sub/model-Q4_K_M-2.gguf")).size(), 200'000);
    EXPECT_FALSE(QFileInfo::exists(snapshot + QStringLiteral("/model-Q8_0.gguf")));
    EXPECT_FALSE(QFileInfo::exists(snapshot + QStringLiteral("/README.md")));
    // One download per matching file. The same number is expected again after the second run,
    // which must therefore have fetched no file.
    EXPECT_EQ(server.fileRequests().size(), 2);

    QFile ref(root + QStringLiteral("/refs/main"));
    ASSERT_TRUE(ref.open(QIODevice::ReadOnly));
    EXPECT_EQ(ref.readAll(), "0123456789abcdef0123456789abcdef01234567");
    // Finds the folder from the repository and the revision alone, with no patterns given.
    EXPECT_EQ(HubClient::cachedSnapshotFolder({repo, QStringLiteral("main"), {}, {}, {}}), snapshot);

    ASSERT_FALSE(progress.empty());
    // A progress bar must not run backwards, so the fractions have to be in ascending order.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GE(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    // Completion is reported once; a final chunk and a finish step that both sent 1.0 would give
    // 2.
    EXPECT_EQ(std::count(progress.begin(), progress.end(), 1.0), 1);

    // A second snapshot finds everything in place and fetches nothing.
    EXPECT_TRUE(run({repo, QStringLiteral("main"), {QStringLiteral("*Q4_K_M*.gguf")}, {}, {}}).ok());
    EXPECT_EQ(server.fileRequests().size(), 2);
}

TEST_F(HubClientTest, ProgressStaysMonotonicWithoutListedSizes) {
    const QString repo = QStringLiteral("org/repo");
    server.setListsSizes(false);
    // The sizes fall from 400'000 to 100'000 bytes. With none of them listed, the total is unknown
    // at the start, and a fraction computed from the bytes seen so far could drop when the next
    // file begins.
    for (int i = 0; i < 4; ++i)
        server.addFile(repo, QStringLiteral("part%1.bin").arg(i), bytes(100'000 * (4 - i), 'x'));
    std::vector<double> progress;
    const HubSnapshotResult result = run({repo, QStringLiteral("main"), {}, {}, {}}, &progress);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.files.size(), 4);
    // Four files must yield at least four reports, so progress does not simply jump to the end.
    ASSERT_GE(progress.size(), 4u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
}

// A download that runs out of room fails as such and never becomes a short file under the real
// name, even when the hub lists no sizes to compare against.
TEST_F(HubClientTest, FullDiskEndsTheDownloadWithoutAShortFile) {
    const QString repo = QStringLiteral("org/repo");
    // The body runs in two processes. The parent skips this branch and starts a child under a file
    // size limit; the child comes back here with "endpoint|folder" as its argument. Its own
    // fixture has set HF_ENDPOINT to its own, empty server, so that must be pointed at the
    // parent's server, which holds the files.
    if (const auto argument = test::limitedChildArgument()) {
        ::setenv("HF_ENDPOINT", argument->section(u'|', 0, 0).toUtf8().constData(), 1);
        const HubSnapshotResult result =
            run({repo, QStringLiteral("main"), {QStringLiteral("*.bin")}, argument->section(u'|', 1), {}});
        // The kind goes first as a number, followed by a space, which is what the parent compares
        // the start of the report with.
        test::report(result.ok() ? QStringLiteral("ok") : QString::number(int(result.error->kind)) + u' ' + result.error->message);
        return;
    }
    // Without listed sizes the client has nothing to measure a short file against; the failed
    // write itself must be noticed.
    server.setListsSizes(false);
    server.addFile(repo, QStringLiteral("a.bin"), bytes(1000, 'a'));
    server.addFile(repo, QStringLiteral("b.bin"), bytes(300'000, 'b'));
    const QString local = cache.path() + QStringLiteral("/local");

    // The limit of 100'000 bytes per file lets a.bin with its 1000 bytes through and stops b.bin
    // at a third of its 300'000.
    const test::LimitedRun limited = test::runUnderFileSizeLimit(100'000, server.endpoint() + u'|' + local);
    ASSERT_TRUE(limited.exitedCleanly) << qPrintable(limited.output);
    ASSERT_EQ(limited.reports.size(), 1) << qPrintable(limited.output);
    EXPECT_TRUE(limited.reports[0].startsWith(QString::number(int(HubError::Kind::Io)) + u' ')) << qPrintable(limited.reports[0]);
    // The message must name the file and carry the system's text for a write past the size limit,
    // so the cause is recognisable.
    EXPECT_TRUE(limited.reports[0].contains(QStringLiteral("b.bin")) && limited.reports[0].contains(QStringLiteral("File too large")))
        << qPrintable(limited.reports[0]);
    // Compares the whole folder and not just b.bin, so a leftover under a temporary name would be
    // found too.
    EXPECT_EQ(test::folderContents(local), (QMap<QString, QByteArray>{{QStringLiteral("a.bin"), bytes(1000, 'a')}}));
}

TEST_F(HubClientTest, MalformedRepositoryIdIsRefusedBeforeAnyRequest) {
    const HubSnapshotResult result = run({QStringLiteral("../../etc"), QStringLiteral("main"), {}, {}, {}});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error->kind, HubError::Kind::InvalidRepoId);
    EXPECT_TRUE(result.error->message.contains(QStringLiteral("../../etc")));
    // No request of any sort went out, not even for the listing: the id was refused locally.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(HubClientTest, InterruptedDownloadLeavesNothingThatLooksComplete) {
    const QString repo = QStringLiteral("org/repo");
    const QString local = cache.path() + QStringLiteral("/local");
    server.addFile(repo, QStringLiteral("a.bin"), bytes(50'000, 'a'));
    server.addFile(repo, QStringLiteral("b.bin"), bytes(400'000, 'b'));
    // The connection ends after a quarter of b.bin, while a.bin is served in full.
    server.cutAfter(QStringLiteral("b.bin"), 100'000);

    // An empty folder selects the cache layout, the other a plain local folder. Both must keep the
    // same promise.
    for (const QString& localDir : {QString(), local}) {
        SCOPED_TRACE(localDir.isEmpty() ? "cache layout" : "local folder");
        const HubSnapshotRequest request{
            repo, QStringLiteral("main"), {QStringLiteral("*.bin")}, localDir, {}};
        const HubSnapshotResult failed = run(request);
        ASSERT_FALSE(failed.ok());
        // A failed result still names its folder, which is what lets the test look for remains.
        const QString folder = failed.folder;
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/b.bin")));
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/b.bin.incomplete")));
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/a.bin")));  // finished before the cut
        // a.bin is in place, yet the lookup must not pass off a folder without b.bin as a finished
        // snapshot.
        EXPECT_FALSE(HubClient::cachedSnapshotFolder(request).has_value());
    }

    // Once the hub serves it whole, a new snapshot fetches only the missing file.
    server.cutAfter(QStringLiteral("b.bin"), -1);
    // Counted from here because the two failed rounds above made requests of their own.
    const qsizetype before = server.fileRequests().size();
    const HubSnapshotRequest request{repo, QStringLiteral("main"), {QStringLiteral("*.bin")}, {}, {}};
    const HubSnapshotResult result = run(request);
    ASSERT_TRUE(result.ok());
    // One more and not two: a.bin survived from the failed round in the cache layout and is used
    // again.
    EXPECT_EQ(server.fileRequests().size(), before + 1);
    EXPECT_EQ(QFileInfo(result.folder + QStringLiteral("/b.bin")).size(), 400'000);
    EXPECT_EQ(HubClient::cachedSnapshotFolder(request), result.folder);
}

TEST_F(HubClientTest, HubFailuresAreReportedByKind) {
    const QString repo = QStringLiteral("org/repo");
    server.addFile(repo, QStringLiteral("a.bin"), "x");
    // Appears in the listing but has no content behind it, so the listing succeeds and the
    // download fails.
    server.listOnly(repo, QStringLiteral("missing.bin"));
    server.listOnly(repo, QStringLiteral("../escape.bin"));
    // A listing past the 16 MB the client reads into memory.
    const QString huge = QStringLiteral("org/huge");
    // Each name has over 1000 characters, so 17'000 of them make more than 17 million bytes.
    for (int i = 0; i < 17'000; ++i) server.listOnly(huge, QStringLiteral("%1/%2.bin").arg(i).arg(QString(1000, u'n')));

    struct Case {
        const char* name;
        HubSnapshotRequest request;
        HubError::Kind kind;
    };
    // NotFound covers both a missing repository and a missing file, while a pattern without
    // matches has a kind of its own. A bad name from the hub is BadResponse, but a bad revision
    // from the caller is InvalidRevision.
    const Case cases[] = {
        {"unknown repository",
         {QStringLiteral("org/none"), QStringLiteral("main"), {}, {}, {}},
         HubError::Kind::NotFound},
        {"listed but not served",
         {repo, QStringLiteral("main"), {QStringLiteral("missing.bin")}, {}, {}},
         HubError::Kind::NotFound},
        {"nothing matches",
         {repo, QStringLiteral("main"), {QStringLiteral("*.gguf")}, {}, {}},
         HubError::Kind::NoMatchingFiles},
        {"unsafe name from the hub",
         {repo, QStringLiteral("main"), {QStringLiteral("*escape*")}, {}, {}},
         HubError::Kind::BadResponse},
        {"listing too large", {huge, QStringLiteral("main"), {}, {}, {}}, HubError::Kind::BadResponse},
        {"unsafe revision", {repo, QStringLiteral("../main"), {}, {}, {}}, HubError::Kind::InvalidRevision},
    };
    for (const Case& c : cases) {
        const HubSnapshotResult result = run(c.request);
        ASSERT_FALSE(result.ok()) << c.name;
        // The message is printed with a mismatch because several cases share a kind and the number
        // alone would not say what went wrong.
        EXPECT_EQ(result.error->kind, c.kind) << c.name << ": " << qPrintable(result.error->message);
    }
    EXPECT_FALSE(QFileInfo::exists(cache.path() + QStringLiteral("/hub/models--org--repo/escape.bin")));
}

// What a hub sends is bounded: no more than the listed size, no more than the cap without one,
// and no longer than the overall deadline however steadily the bytes trickle in. Each ends the
// download at once and leaves no file behind.
TEST_F(HubClientTest, ADownloadStopsAtItsBounds) {
    const QString repo = QStringLiteral("org/repo");
    server.addFile(repo, QStringLiteral("listed.bin"), bytes(3'000'000, 'l'));
    // The listing says 1000 bytes while 3'000'000 are sent, so the client has to stop in
    // mid-transfer.
    server.listSize(QStringLiteral("listed.bin"), 1000);
    server.addFile(repo, QStringLiteral("trickle.bin"), bytes(1000, 't'));
    // This file's size is listed correctly, which leaves the deadline as the only bound it can
    // break.
    server.trickle(QStringLiteral("trickle.bin"), 50);

    struct Case {
        const char* name;
        QString file;
        bool listsSizes;
        // The first value is the byte cap for a file without a listed size, the second the
        // deadline in milliseconds. The cap case allows 60'000 ms so that the deadline cannot fire
        // first; the trickle case keeps the default cap and shortens the deadline to 1500 ms.
        HubClient::Limits limits;
        HubError::Kind kind;
        const char* says;
    };
    const Case cases[] = {
        {"past the listed size", "listed.bin", true, {}, HubError::Kind::BadResponse, "larger than its listed 1000 bytes"},
        {"past the cap without a listed size", "listed.bin", false, {100'000, 60'000}, HubError::Kind::BadResponse,
         "passed 100000 bytes without a listed size"},
        {"trickling past the deadline", "trickle.bin", true, {HubClient::Limits{}.unlistedFileBytes, 1500},
         HubError::Kind::Network, "did not finish within 1.5 seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A switch for the whole server, so it has to be set for each case. The first two cases
        // use the same file and differ in this.
        server.setListsSizes(c.listsSizes);
        // The first two cases share this folder as well, so the second relies on the first having
        // left nothing in it.
        const QString local = cache.path() + QStringLiteral("/local-") + c.file;
        QElapsedTimer clock;
        clock.start();
        const HubSnapshotResult result = run({repo, QStringLiteral("main"), {c.file}, local, {}}, nullptr, c.limits);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error->kind, c.kind);
        EXPECT_TRUE(result.error->message.contains(QLatin1String(c.says))) << qPrintable(result.error->message);
        // Well under the 60 s deadline of the second case, so the client must stop at the bound
        // rather than wait for the time to run out.
        EXPECT_LT(clock.elapsed(), 8000);
        EXPECT_TRUE(test::folderContents(local).isEmpty());
    }
}

TEST_F(HubClientTest, BlockingSnapshotWorksOnAWorkerThreadAndCanBeCancelled) {
    const QString repo = QStringLiteral("org/repo");
    server.addFile(repo, QStringLiteral("a.bin"), bytes(10'000, 'a'));

    // Written by the worker and read here only after the thread has finished, so it needs no lock.
    std::optional<HubSnapshotResult> result;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        result = HubClient::snapshotBlocking({repo, QStringLiteral("main"), {}, {}, {}}, {});
    }));
    worker->start();
    // Waits by running events instead of blocking in QThread::wait(), so this thread's event loop
    // stays alive while the worker downloads.
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker->isFinished(); }, 10000));
    ASSERT_TRUE(result && result->ok());

    // A hub that never answers: only the cancel flag ends the wait.
    server.addFile(repo, QStringLiteral("stuck.bin"), bytes(10, 's'));
    server.stall(QStringLiteral("stuck.bin"));
    std::atomic_bool cancel{false};
    // The timer belongs to this thread, which is about to be inside snapshotBlocking(). It can
    // fire only because that call runs events while it waits.
    QTimer::singleShot(300, [&] { cancel = true; });
    const HubSnapshotResult cancelled = HubClient::snapshotBlocking(
        {repo, QStringLiteral("main"), {QStringLiteral("stuck.bin")}, {}, {}}, {}, &cancel);
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error->kind, HubError::Kind::Cancelled);
    // Cancelling cleans up as a failure does: neither the real name nor the ".incomplete" one may
    // remain.
    EXPECT_FALSE(QFileInfo::exists(cancelled.folder + QStringLiteral("/stuck.bin")));
    EXPECT_FALSE(QFileInfo::exists(cancelled.folder + QStringLiteral("/stuck.bin.incomplete")));
}

}  // namespace
}  // namespace tv
