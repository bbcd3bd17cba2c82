/*
 * Reads, stores and deletes secrets through libsecret on a worker thread, and answers callers from
 * a cache that its jobs fill. Loads and writes are jobs in one queue; each does its blocking call
 * without mutex_, then takes it to publish the result and wakes waiters through changed_. Callers
 * wait on changed_ with a deadline, and write() calls its job off when that passes. Two mutexes
 * are in play: mutex_ guards the cache and load state, the worker's own guards its queue. The
 * worker's may be taken while mutex_ is held, as startLoad() does, so a job must run with the
 * worker's released.
 */
#include "platform/secret/LibsecretCredentialStore.h"

// GLib's headers use "signals" as an identifier, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "base/Logger.h"
#include "config/Uuid.h"

#include <algorithm>

namespace tv {
namespace {

const SecretSchema* schema() {
    // Static because libsecret gets a pointer to it from every call. The null name ends the
    // attribute list. With SECRET_SCHEMA_NONE the schema name takes part in matching, which keeps
    // other programs' items out of a search.
    static const SecretSchema s = {"com.talvaron.app.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SecretSchemaAttributeType(0)},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// The label is only what a keyring manager displays. Items are found by schema and the "account"
// attribute, so changing this wording does not orphan stored secrets.
QString label(const QString& account) {
    if (parseUuid(account))
        return QStringLiteral("Talvaron: API key of OpenAI-compatible endpoint %1").arg(account);
    return QStringLiteral("Talvaron: %1").arg(account);
}

// Takes ownership of the error: the text is copied before the error is freed, so the caller must
// not touch the pointer afterwards. A null error gives "unknown error".
QString takeMessage(GError* error) {
    const QString message =
        error && error->message ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error) g_error_free(error);
    return message;
}

// The service being away is reported on every read; say it once until it changes.
void logReadFailure(const QString& message) {
    Logger::errorOnce(QStringLiteral("credentials"),
                      QStringLiteral("[credentials] the Secret Service could not be read: %1").arg(message));
}

}  // namespace

// GLib's sync calls run on this one thread, each with a cancellable of its own, so that a
// service that never answers keeps only this thread waiting, a write given up on can be called
// off, and the store can still go away.
struct LibsecretCredentialStore::Worker {
    using Job = std::function<void(GCancellable*)>;
    // What cancel() found: the job still queued, in progress, or no longer known to the worker.
    // Only BeforeStart guarantees that the job had no effect.
    enum class Cancelled { BeforeStart, Running, AlreadyDone };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<quint64, Job>> jobs;
    quint64 nextId = 1;
    // Zero means no job is running; ids start at 1, so no posted job can match it.
    quint64 runningId = 0;
    GCancellable* running = nullptr;  // the running job's
    bool stop = false;
    // Declared last so that the mutex, queue and flags are constructed before run() starts using
    // them.
    std::thread thread;

    Worker() : thread([this] { run(); }) {}
    ~Worker() {
        {
            // Setting stop under the mutex means the thread either sees it before taking another
            // job or has already published its cancellable here. Jobs still queued are dropped
            // without running.
            std::lock_guard lock(mutex);
            stop = true;
            if (running) g_cancellable_cancel(running);
        }
        wake.notify_all();
        thread.join();
    }
    quint64 post(Job job) {
        quint64 id;
        {
            std::lock_guard lock(mutex);
            id = nextId++;
            jobs.emplace_back(id, std::move(job));
        }
        wake.notify_all();
        return id;
    }
    // A queued job is dropped and never runs; a running one has its call cancelled.
    Cancelled cancel(quint64 id) {
        std::lock_guard lock(mutex);
        // The mutex keeps the cancellable alive here, since run() clears running under it before
        // dropping its reference.
        if (runningId == id) {
            g_cancellable_cancel(running);
            return Cancelled::Running;
        }
        const auto queued = std::find_if(jobs.begin(), jobs.end(), [id](const auto& j) { return j.first == id; });
        if (queued == jobs.end()) return Cancelled::AlreadyDone;
        jobs.erase(queued);
        return Cancelled::BeforeStart;
    }
    bool isBusy() {
        std::lock_guard lock(mutex);
        return running || !jobs.empty();
    }
    void run() {
        for (;;) {
            Job job;
            GCancellable* cancellable = g_cancellable_new();
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stop || !jobs.empty(); });
                // Checked ahead of the queue, so shutdown does not wait for pending jobs.
                if (stop) {
                    g_object_unref(cancellable);
                    return;
                }
                // Leaving the queue and becoming the running job happen under one lock, so
                // cancel() cannot catch a job in neither place and take it for finished.
                runningId = jobs.front().first;
                job = std::move(jobs.front().second);
                jobs.pop_front();
                running = cancellable;
            }
            // Run without the mutex, so post(), cancel() and isBusy() return promptly even while
            // the service hangs.
            job(cancellable);
            {
                std::lock_guard lock(mutex);
                running = nullptr;
                runningId = 0;
            }
            g_object_unref(cancellable);
        }
    }
};

namespace {

struct Loaded {
    // Can be partly filled when failure is set, as with a keyring that is only partly locked;
    // startLoad() then discards it.
    QHash<QString, QString> items;
    std::optional<QString> failure;
};

// Every item of our schema with its secret, in one search.
Loaded loadAll(GCancellable* cancellable) {
    Loaded out;
    GError* error = nullptr;
    // Left empty on purpose: with no attributes to match, the search returns every item of the
    // schema.
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    GList* items = nullptr;
    // An item deleted between the search and the reading of its secret fails the whole search:
    // that is a race with another client, not an unavailable keyring, so search again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // GLib wants a null error on entry, so the one from the previous attempt is freed first.
        g_clear_error(&error);
        items = secret_service_search_sync(
            nullptr, schema(), attributes, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
            cancellable, &error);
        // The keyring answers for a vanished item as for an unknown object.
        const bool vanished = error && (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
                                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD));
        // Success or any other error ends the loop. If the third attempt also meets a vanished
        // item, its error is still set and is reported as the failure.
        if (!vanished) break;
    }
    g_hash_table_unref(attributes);
    if (error) {
        out.failure = takeMessage(error);
        return out;
    }
    bool locked = false;
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        // The search does not ask for unlocking, so locked items come back without a secret. A
        // single one makes the whole load fail, rather than passing its account off as having no
        // secret.
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        GHashTable* itemAttributes = secret_item_get_attributes(item);
        const auto* account = static_cast<const gchar*>(g_hash_table_lookup(itemAttributes, "account"));
        if (SecretValue* value = secret_item_get_secret(item)) {
            const gchar* text = secret_value_get_text(value);
            // When several items carry the same account, the first in the list wins. Items without
            // an account or a text secret are skipped.
            if (account && text && !out.items.contains(QString::fromUtf8(account)))
                out.items.insert(QString::fromUtf8(account), QString::fromUtf8(text));
            secret_value_unref(value);
        }
        g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(items, g_object_unref);
    if (locked) out.failure = QStringLiteral("the keyring is locked");
    return out;
}

}  // namespace

LibsecretCredentialStore::LibsecretCredentialStore() : worker_(std::make_shared<Worker>()) {
    // startLoad() expects the lock. The job it posts may begin at once, but cannot publish its
    // result until the constructor releases it.
    std::lock_guard lock(mutex_);
    startLoad();
}

LibsecretCredentialStore::~LibsecretCredentialStore() {
    worker_.reset();  // cancels what runs and joins before the members below go
}

QString LibsecretCredentialStore::schemaName() { return QString::fromLatin1(schema()->name); }

void LibsecretCredentialStore::startLoad() {
    if (loadInFlight_) return;
    loadInFlight_ = true;
    // A retry leaves Unavailable in place, so reads go on returning empty at once instead of
    // waiting for a service that has just failed. Only a successful load lifts that state.
    if (load_ != Load::Unavailable) load_ = Load::Pending;
    loadStarted_ = std::chrono::steady_clock::now();
    worker_->post([this](GCancellable* cancellable) {
        Loaded result = loadAll(cancellable);
        std::lock_guard lock(mutex_);
        loadInFlight_ = false;
        if (result.failure) {
            logReadFailure(*result.failure);
            load_ = Load::Unavailable;
            unavailable_ = QStringLiteral("The system keyring (Secret Service) is not available: %1")
                               .arg(*result.failure);
            lastFailure_ = std::chrono::steady_clock::now();
        } else {
            load_ = Load::Loaded;
            unavailable_.clear();
            // Replacing the whole cache loses no finished write: loads and writes run one after
            // another on the worker, so this result already reflects every write before it.
            cache_ = std::move(result.items);
        }
        changed_.notify_all();
    });
}

void LibsecretCredentialStore::waitForLoad(std::unique_lock<std::mutex>& lock) {
    // The deadline counts from the start of the load, not from this call: a reader arriving 2 s
    // into a load waits at most 1 s more, and one arriving after 3 s does not wait.
    if (load_ != Load::Pending) return;
    if (changed_.wait_until(lock, loadStarted_ + kAnswerBound, [this] { return load_ != Load::Pending; }))
        return;
    // The load itself is not cancelled. loadInFlight_ stays true, which keeps retries from piling
    // up, and a late answer can still turn the state to Loaded.
    load_ = Load::Unavailable;
    unavailable_ = QStringLiteral("The system keyring (Secret Service) did not answer.");
    lastFailure_ = std::chrono::steady_clock::now();
    logReadFailure(QStringLiteral("no answer within %1 ms").arg(kAnswerBound.count()));
}

QString LibsecretCredentialStore::read(const QString& account) {
    std::unique_lock lock(mutex_);
    waitForLoad(lock);
    if (load_ == Load::Unavailable) {
        if (std::chrono::steady_clock::now() - lastFailure_ >= kRetryInterval) startLoad();
        return {};
    }
    return cache_.value(account);
}

QString LibsecretCredentialStore::unavailableReason() {
    std::unique_lock lock(mutex_);
    waitForLoad(lock);
    return load_ == Load::Unavailable ? unavailable_ : QString();
}

bool LibsecretCredentialStore::write(const QString& account, const QString& secret, QString* errorOut) {
    const auto fail = [errorOut](const QString& why) {
        if (errorOut) *errorOut = why;
        return false;
    };
    // A job still hanging on the service would hold this one behind it.
    if (worker_->isBusy()) {
        // Being busy is not enough to refuse: 1 s after a load began the write still queues behind
        // it, while from 3 s on it fails at once.
        std::lock_guard lock(mutex_);
        if (std::chrono::steady_clock::now() - loadStarted_ >= kAnswerBound)
            return fail(
                QStringLiteral("The system keyring (Secret Service) is not answering; the secret was "
                               "not saved."));
    }
    struct Outcome {
        bool done = false;
        bool ok = false;
        bool cancelled = false;
        QString why;
    };
    // Shared with the job, which may outlive this call when the wait is given up; for the same
    // reason the job captures account and secret by value.
    auto outcome = std::make_shared<Outcome>();
    const quint64 job = worker_->post([this, outcome, account, secret](GCancellable* cancellable) {
        GError* error = nullptr;
        const QByteArray acc = account.toUtf8();
        // An empty secret deletes the account's item instead of storing an empty one.
        if (secret.isEmpty()) {
            secret_password_clear_sync(schema(), cancellable, &error, "account", acc.constData(), nullptr);
        } else {
            const QByteArray value = secret.toUtf8();
            const QByteArray itemLabel = label(account).toUtf8();
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, itemLabel.constData(),
                                       value.constData(), cancellable, &error, "account", acc.constData(),
                                       nullptr);
        }
        std::lock_guard lock(mutex_);
        outcome->done = true;
        // Judged by the error, not the call's return value, so clearing an account that has no
        // item counts as success.
        outcome->ok = !error;
        // Must come before takeMessage(), which frees the error.
        outcome->cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) {
            outcome->why = QStringLiteral("The system keyring (Secret Service) could not save the secret: %1")
                               .arg(takeMessage(error));
        } else if (secret.isEmpty()) {
            cache_.remove(account);
        } else {
            cache_.insert(account, secret);
        }
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kAnswerBound, [&] { return outcome->done; })) {
        // Given up on, the write must not land later behind the caller's back: call it off, and
        // report what became of it.
        lock.unlock();
        // The job may finish while mutex_ is released. AlreadyDone therefore needs no branch: done
        // is set by then, and the next wait returns at once.
        const Worker::Cancelled cancelled = worker_->cancel(job);
        lock.lock();
        if (cancelled == Worker::Cancelled::BeforeStart)
            return fail(
                QStringLiteral("The system keyring (Secret Service) did not answer; the secret was not "
                               "saved."));
        if (!changed_.wait_for(lock, kCancelBound, [&] { return outcome->done; }))
            return fail(
                QStringLiteral("The system keyring (Secret Service) did not answer; the secret may still "
                               "be saved when it does."));
        // A call the service already took may still land; read back what it holds when it answers.
        if (outcome->cancelled) startLoad();
        if (outcome->cancelled)
            return fail(
                QStringLiteral("The system keyring (Secret Service) did not answer within %1 s; the save "
                               "was cancelled.")
                    .arg(kAnswerBound.count() / 1000));
    }
    // Also reached after a timeout when the job ended on its own despite the cancel; its real
    // result, success or error, is then reported.
    if (!outcome->ok) return fail(outcome->why);
    // The service answers again: what it holds is worth reading.
    if (load_ == Load::Unavailable) startLoad();
    return true;
}

void LibsecretCredentialStore::clearCache() {
    std::lock_guard lock(mutex_);
    cache_.clear();
    // Set here because startLoad() would keep Unavailable; with Pending, the next read waits for
    // the fresh load instead of returning empty.
    load_ = Load::Pending;
    startLoad();
}

}  // namespace tv
