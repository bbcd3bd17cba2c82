/*
 * Checks how an update manifest is judged, first without a network and then over HTTP. The first
 * tests feed version strings and finished responses straight to the comparison and to evaluate(),
 * which yields either a result or an error. The loopback test sends the same kinds of manifest
 * through check(), with checkOnce() turning its callback into a return value. Expected values sit
 * in tables, and each row's name is printed when it fails.
 */
#include "shell/UpdateChecker.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tv {
namespace {

const QUrl kManifest("https://updates.example.org/latest/manifest.json");

// Starts from a complete manifest and lays `extra` over it: a null value removes the key, any
// other value replaces or adds it. So {"downloadURL", Null} gives a manifest without a download
// link. The unknown key is there by default to show that extra keys do no harm.
QByteArray manifest(const QJsonObject& extra, const QString& version = "1.3.0") {
    QJsonObject o{{"version", version},
                  {"downloadURL", "https://updates.example.org/talvaron-1.3.0.tar.gz"},
                  {"releaseNotesURL", "https://updates.example.org/notes/1.3.0"},
                  {"build", "130"},
                  {"unknownKey", 5}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it->isNull()) o.remove(it.key());
        else o.insert(it.key(), *it);
    }
    return QJsonDocument(o).toJson();
}

TEST(UpdateCheckerVersions, ComparePartByPart) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // Parts are compared as numbers, so 10 is above 9, and missing parts count as 0, so "1.2"
    // equals "1.2.0". A part that is not a plain number or does not fit 64 bits also counts as 0:
    // "v1.3" becomes 0.3 and is not newer than 1.2. Empty parts are dropped, so "1..2" is 1.2 and
    // beats 1.1.
    const Case cases[] = {
        {"1.2.10", "1.2.9", true},  {"1.10", "1.9", true},     {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},
        {"2.0.0-beta", "1.9.9", true}, {"1.2.0-rc1", "1.2.0", false}, {"v1.3", "1.2", false},
        {" 1.3", "1.2", false},     {"0.0.1", "0.0.0", true}, {"1", "0.0.0", true},    {"0.0.0", "0.0.0", false},
        {"-1.3", "1.2", true},      {"+2", "1", true},        {"99999999999999999999", "1", false},
        {"1..2", "1.1", true},      {"", "0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UpdateChecker::isVersion(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
    // Everything from the dash on is cut, including the ".3" after it, which is why a release
    // candidate equals its release.
    EXPECT_EQ(UpdateChecker::versionParts("1.4.2-beta.3"), (QList<qint64>{1, 4, 2}));
    EXPECT_EQ(UpdateChecker::versionParts("-"), QList<qint64>{});
    // The leading "-" goes with the split, and what is left does not fit.
    EXPECT_EQ(UpdateChecker::versionParts("-9223372036854775808"), QList<qint64>{0});
    // The largest 64-bit value is still read exactly, with its plus sign, while the "x" becomes 0.
    EXPECT_EQ(UpdateChecker::versionParts("+9223372036854775807.x"),
              (QList<qint64>{std::numeric_limits<qint64>::max(), 0}));
}

TEST(UpdateCheckerEvaluate, OutcomesOfOneResponse) {
    using Kind = UpdateCheckError::Kind;
    // `expected` holds either the kind of result or the kind of error, and its type decides which
    // branch of the loop checks the row. An empty description means that the text is not compared.
    struct Case {
        const char* name;
        std::optional<int> status;
        QByteArray body;
        QString current;
        std::variant<UpdateCheckResult::Kind, Kind> expected;
        QString description = {};
    };
    // A version of blanks is reported as missing, but " 1.3" is compared with its space, so its
    // first part counts as 0 and no update is offered. Links must be absolute and match the
    // manifest's scheme, and their host must be the manifest's or a listed one; upper and lower
    // case in the host make no difference.
    const Case cases[] = {
        {"newer", 200, manifest({}), "1.2.9", UpdateCheckResult::Kind::UpdateAvailable},
        {"same", 200, manifest({}, "1.3"), "1.3.0", UpdateCheckResult::Kind::UpToDate},
        {"from 0.0.0", 200, manifest({}, "0.0.1"), "0.0.0", UpdateCheckResult::Kind::UpdateAvailable},
        {"leading space", 200, manifest({}, " 1.3"), "1.2", UpdateCheckResult::Kind::UpToDate},
        {"not found", 404, "<html/>", "1.0", Kind::BadResponse, "Update server returned HTTP 404."},
        {"no HTTP", std::nullopt, {}, "1.0", Kind::BadResponse, "Update server returned HTTP -1."},
        {"204 empty", 204, {}, "1.0", Kind::Decoding},
        {"blank version", 200, manifest({}, "   "), "1.0", Kind::EmptyVersion, "Update manifest is missing a version."},
        {"no download", 200, manifest({{"downloadURL", QJsonValue::Null}}), "1.0", Kind::Decoding},
        {"version not text", 200, manifest({{"version", 13}}), "1.0", Kind::Decoding},
        {"bad URL", 200, manifest({{"downloadURL", "http://exa mple.org/x"}}), "1.0", Kind::Decoding},
        {"array body", 200, "[]", "1.0", Kind::Decoding},
        {"other host", 200, manifest({{"downloadURL", "https://evil.example.com/talvaron.tar.gz"}}), "1.0",
         Kind::LinkOutsideServer, "Update manifest points outside the update server."},
        {"other scheme", 200, manifest({{"downloadURL", "http://updates.example.org/talvaron.tar.gz"}}), "1.0",
         Kind::LinkOutsideServer},
        {"notes elsewhere", 200, manifest({{"releaseNotesURL", "https://evil.example.com/notes"}}), "1.0",
         Kind::LinkOutsideServer},
        {"relative link", 200, manifest({{"downloadURL", "talvaron.tar.gz"}}), "1.0", Kind::LinkOutsideServer},
        {"listed host", 200, manifest({{"downloadURL", "https://CDN.example.net/t.tar.gz"}}), "9.0",
         UpdateCheckResult::Kind::UpToDate},
    };
    for (const Case& c : cases) {
        const auto outcome = UpdateChecker::evaluate(c.status, c.body, c.current, kManifest, {"cdn.example.net"});
        if (const auto* kind = std::get_if<UpdateCheckResult::Kind>(&c.expected)) {
            const auto* result = std::get_if<UpdateCheckResult>(&outcome);
            // The message is built only when the assertion fails, which is when the outcome does
            // hold an error, so std::get cannot throw here.
            ASSERT_NE(result, nullptr) << c.name << ": " << std::get<UpdateCheckError>(outcome).what();
            EXPECT_EQ(result->kind, *kind) << c.name;
        } else {
            const auto* error = std::get_if<UpdateCheckError>(&outcome);
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_EQ(error->kind(), std::get<Kind>(c.expected)) << c.name << ": " << error->what();
            if (!c.description.isEmpty()) {
                EXPECT_EQ(error->description(), c.description) << c.name;
            }
        }
    }
}

TEST(UpdateCheckerEvaluate, TheManifestTravelsWithTheResult) {
    // With no extra hosts listed, links on the manifest's own host still pass.
    const auto outcome = UpdateChecker::evaluate(200, manifest({{"arch", "x86_64"}}), "1.0", kManifest, {});
    const auto& result = std::get<UpdateCheckResult>(outcome);
    EXPECT_EQ(result.manifest.version, "1.3.0");
    EXPECT_EQ(result.manifest.build, "130");
    EXPECT_EQ(result.manifest.arch, "x86_64");
    // An optional key that is absent stays unset and is not an error.
    EXPECT_EQ(result.manifest.publishedAt, std::nullopt);
    EXPECT_EQ(result.manifest.downloadURL, QUrl("https://updates.example.org/talvaron-1.3.0.tar.gz"));
    EXPECT_EQ(UpdateChecker::manifestURL().scheme(), "https");
    EXPECT_EQ(UpdateChecker::manifestURL().path(), "/latest/manifest.json");
}

}  // namespace
}  // namespace tv

// The whole check against a manifest served on the loopback interface.
#include "support/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace tv {
namespace {

// Runs the event loop until the callback has delivered or five seconds have passed. The "no
// answer" error is made here and not by the checker, so a test can tell its own timeout from a
// real transport failure.
UpdateCheckOutcome checkOnce(const QString& current, const QUrl& url, int timeoutMs = UpdateChecker::kTimeoutMs) {
    std::optional<UpdateCheckOutcome> outcome;
    QObject receiver;
    UpdateChecker::check(
        current, url, &receiver, [&](const UpdateCheckOutcome& o) { outcome = o; }, timeoutMs);
    QElapsedTimer clock;
    clock.start();
    while (!outcome && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!outcome) return UpdateCheckError::transport("no answer");
    return *outcome;
}

TEST(UpdateCheckerLoopback, ChecksTheServedManifest) {
    test::LoopbackHttpServer server;
    const QUrl url(server.baseUrl() + "/latest/manifest.json");
    // Links under the server's own base URL count as inside the update server, so only the
    // "elsewhere" row is refused for its link.
    const QString own = server.baseUrl();
    auto served = [&](const QString& version, const QString& download) {
        return QJsonDocument(QJsonObject{{"version", version}, {"downloadURL", download}}).toJson();
    };
    struct Case {
        const char* name;
        test::ScriptedHttpReply reply;
        QString current;
        QString expected;  // "available", "upToDate" or an error's description prefix
    };
    const Case cases[] = {
        {"newer", test::ScriptedHttpReply::json(200, served("1.2.10", own + "/t.tar.gz")), "1.2.9", "available"},
        {"equal", test::ScriptedHttpReply::json(200, served("1.2", own + "/t.tar.gz")), "1.2.0", "upToDate"},
        {"not found", test::ScriptedHttpReply::json(404, "{}"), "1.0", "Update server returned HTTP 404."},
        {"no content", test::ScriptedHttpReply::json(204, {}), "1.0", "Update manifest could not be read"},
        {"elsewhere", test::ScriptedHttpReply::json(200, served("9.0", "https://example.com/t.tar.gz")), "1.0",
         "Update manifest points outside the update server."},
    };
    for (const Case& c : cases) {
        server.setReply("/latest/manifest.json", c.reply);
        const auto outcome = checkOnce(c.current, url);
        QString got;
        if (const auto* r = std::get_if<UpdateCheckResult>(&outcome))
            got = r->kind == UpdateCheckResult::Kind::UpdateAvailable ? "available" : "upToDate";
        else
            got = std::get<UpdateCheckError>(outcome).description();
        // Only the beginning is compared, because the message for an unreadable manifest may go on
        // with details.
        EXPECT_TRUE(got.startsWith(c.expected)) << c.name << ": " << got.toStdString();
    }
    // One request per row also rules out retries. This is checked before the next replies, which
    // would add requests of their own.
    ASSERT_EQ(server.requests().size(), std::size(cases));
    // A plain GET, nothing downloaded beyond the manifest.
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.target, "/latest/manifest.json");
    }

    // A dead server is the transport's own failure, passed on.
    server.setReply("/latest/manifest.json", test::ScriptedHttpReply::drop());
    const auto dropped = checkOnce("1.0", url);
    ASSERT_TRUE(std::holds_alternative<UpdateCheckError>(dropped));
    EXPECT_EQ(std::get<UpdateCheckError>(dropped).kind(), UpdateCheckError::Kind::Transport);

    // A server that drips its answer is never idle long enough for the idle bound: the whole
    // request's bound ends it.
    server.setReply("/latest/manifest.json", test::ScriptedHttpReply::drip(served("9.0", own + "/t.tar.gz"), 100));
    QElapsedTimer clock;
    clock.start();
    // The bound of 1000 ms is passed explicitly to keep the test short.
    const auto dripped = checkOnce("1.0", url, 1000);
    // Staying below 4000 ms, and so below the five seconds of checkOnce, shows that the checker
    // ended the request by itself. The description check at the end confirms the same.
    EXPECT_LT(clock.elapsed(), 4000);
    ASSERT_TRUE(std::holds_alternative<UpdateCheckError>(dripped));
    EXPECT_EQ(std::get<UpdateCheckError>(dripped).kind(), UpdateCheckError::Kind::Transport);
    EXPECT_NE(std::get<UpdateCheckError>(dripped).description(), QStringLiteral("no answer"));
}

}  // namespace
}  // namespace tv
