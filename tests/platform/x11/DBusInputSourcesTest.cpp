/*
 * Runs the IBus and Fcitx5 input source backends against fake services on the session bus. Each
 * fake lives on a thread with its own bus connection, answers from a small in-memory state and
 * records every selection it is asked to make. A test registers the D-Bus types, starts the
 * thread, waits until the service is registered, then switches to a US layout and back and
 * compares the recorded selections. The fake's state is shared between the two threads and guarded
 * by its mutex.
 */
#include "insertion/InputSourceSwitcher.h"
#include "platform/x11/DBusInputSources.h"
#include "support/SessionGuard.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

using namespace tv;

namespace {

struct GroupEntry {
    QString method, layout;
};
// Travels as one D-Bus structure of six strings and a boolean. The fakes fill it by position, so
// the order of the fields matters.
struct MethodEntry {
    QString unique, name, native, icon, label, language;
    bool configurable = false;
};

// The begin and end calls make the two strings one structure; without them they would go out as
// separate values and the list would have another signature.
QDBusArgument& operator<<(QDBusArgument& arg, const GroupEntry& e) {
    arg.beginStructure();
    arg << e.method << e.layout;
    arg.endStructure();
    return arg;
}
// Registering the type with Qt D-Bus takes a reading operator as well as a writing one; both must
// keep the same field order.
const QDBusArgument& operator>>(const QDBusArgument& arg, GroupEntry& e) {
    arg.beginStructure();
    arg >> e.method >> e.layout;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const MethodEntry& e) {
    arg.beginStructure();
    arg << e.unique << e.name << e.native << e.icon << e.label << e.language << e.configurable;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, MethodEntry& e) {
    arg.beginStructure();
    arg >> e.unique >> e.name >> e.native >> e.icon >> e.label >> e.language >> e.configurable;
    arg.endStructure();
    return arg;
}

// The leading fields of IBusEngineDesc.
struct EngineDesc {
    // Holds only the two values that vary between engines; the writing operator fills in the rest.
    QString name, language;
};
// The position of each value is what counts: after the type name and an empty map comes the engine
// name as third value, and the language is the sixth. The others are fillers that keep these two
// in place.
QDBusArgument& operator<<(QDBusArgument& arg, const EngineDesc& e) {
    arg.beginStructure();
    arg << QStringLiteral("IBusEngineDesc") << QVariantMap() << e.name << QStringLiteral("long name")
        << QStringLiteral("description") << e.language << QStringLiteral("GPL") << QStringLiteral("author")
        << QStringLiteral("icon") << QStringLiteral("us") << 0u;
    arg.endStructure();
    return arg;
}
// Reads nothing, since the fake only sends this type, but registration needs the operator to
// exist.
const QDBusArgument& operator>>(const QDBusArgument& arg, EngineDesc&) { return arg; }

}  // namespace

// These declarations have to stand outside any namespace, so the anonymous one is closed above and
// reopened below. QVariant::fromValue relies on them.
Q_DECLARE_METATYPE(EngineDesc)
Q_DECLARE_METATYPE(GroupEntry)
Q_DECLARE_METATYPE(MethodEntry)

namespace {

// Fcitx5's controller as far as we call it: a group of pinyin, mozc and keyboard-us.
class FakeFcitx : public QDBusVirtualObject {
public:
    QMutex mutex;
    QString current = QStringLiteral("pinyin");
    QStringList selections;

    QString introspect(const QString&) const override { return {}; }
    // Runs on the service thread and picks the answer by member name alone, ignoring path and
    // interface. An unknown member returns false before anything is sent.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QMutexLocker lock(&mutex);
        QDBusMessage reply = message.createReply();
        const QString member = message.member();
        if (member == QLatin1String("CurrentInputMethod")) {
            reply << current;
        } else if (member == QLatin1String("SetCurrentIM")) {
            // Setting changes what the next CurrentInputMethod call returns, so a test can read
            // the switch back. The reply carries no values but is still sent, as the caller may be
            // waiting for it.
            current = message.arguments().value(0).toString();
            selections.append(current);
        } else if (member == QLatin1String("CurrentInputMethodGroup")) {
            reply << QStringLiteral("Default");
        } else if (member == QLatin1String("InputMethodGroupInfo")) {
            // Two return values: the group's layout, then its entries. The group name in the
            // request is not looked at.
            reply << QStringLiteral("us")
                  << QVariant::fromValue(
                         QList<GroupEntry>{{"keyboard-us", ""}, {"pinyin", ""}, {"mozc", ""}});
        } else if (member == QLatin1String("AvailableInputMethods")) {
            // The language uses an underscore here, zh_CN, while the test expects zh-CN, so the
            // backend has to convert it.
            reply << QVariant::fromValue(QList<MethodEntry>{{"keyboard-us", "", "", "", "", "en", false},
                                                            {"pinyin", "", "", "", "", "zh_CN", true},
                                                            {"mozc", "", "", "", "", "ja", true}});
        } else {
            return false;
        }
        connection.send(reply);
        return true;
    }
};

// A fake service answers from its own thread: our calls block the test's thread.
template <typename Fake>
class ServiceThread : public QThread {
public:
    ServiceThread(QString name, QString path) : name_(std::move(name)), path_(std::move(path)) {}
    // Ends the event loop and waits for run to finish its cleanup; otherwise the members would be
    // destroyed while the thread still uses them.
    ~ServiceThread() override {
        quit();
        wait();
    }
    // Points to a local of run, so it may be used only after ready has been acquired and while the
    // event loop is running.
    Fake* service = nullptr;
    QSemaphore ready;
    bool registered = false;
    void run() override {
        // Created inside run so that the object belongs to this thread and its messages are
        // handled here.
        Fake fake;
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_);
        // The object goes first, so a client that sees the service name also finds the object
        // behind it. If that step fails, the name is not claimed.
        registered = bus.registerVirtualObject(path_, &fake) && bus.registerService(name_);
        service = &fake;
        // Released even when registration failed, so the test does not hang and can check
        // registered instead. Both fields are set before this point.
        ready.release();
        exec();
        // The service is withdrawn while the fake still exists, so no call can reach a destroyed
        // object.
        bus.unregisterService(name_);
        bus.unregisterObject(path_);
        service = nullptr;
        QDBusConnection::disconnectFromBus(name_);
    }

private:
    QString name_, path_;
};

// IBus's daemon with pinyin, anthy and the US layout preloaded.
class FakeIBus : public QDBusVirtualObject {
public:
    QMutex mutex;
    QString current = QStringLiteral("pinyin");
    QStringList selections;
    // Maps engine ids to languages; an id missing here yields an empty language.
    const QHash<QString, QString> languages{{"xkb:us::eng", "en"}, {"pinyin", "zh_CN"}, {"anthy", "ja"}};

    static QDBusVariant engine(const QString& name, const QString& language) {
        // IBus passes engines as variants, so the structure is wrapped before it goes into a reply
        // or a list.
        return QDBusVariant(QVariant::fromValue(EngineDesc{name, language}));
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QMutexLocker lock(&mutex);
        QDBusMessage reply = message.createReply();
        const QString member = message.member();
        if (member == QLatin1String("GetGlobalEngine")) {
            reply << QVariant::fromValue(engine(current, languages.value(current)));
        } else if (member == QLatin1String("SetGlobalEngine")) {
            current = message.arguments().value(0).toString();
            selections.append(current);
        } else if (member == QLatin1String("Get")) {
            // Answers any property read with the list of preloaded engines, whichever property was
            // asked for.
            reply << QVariant::fromValue(QDBusVariant(QStringList{"pinyin", "anthy", "xkb:us::eng"}));
        } else if (member == QLatin1String("GetEnginesByNames")) {
            QList<QDBusVariant> list;
            // Keeps the order of the request.
            for (const QString& name : message.arguments().value(0).toStringList())
                list << engine(name, languages.value(name));
            reply << QVariant::fromValue(list);
        } else {
            return false;
        }
        connection.send(reply);
        return true;
    }
};

TEST(IBusInputSources, SwitchesPinyinToTheUSEngineAndBack) {
    TV_REQUIRE_SESSION();
    // Types must be registered before a value of them is put on the bus, so this precedes starting
    // the thread.
    qDBusRegisterMetaType<EngineDesc>();
    qDBusRegisterMetaType<QList<QDBusVariant>>();
    ServiceThread<FakeIBus> thread(QStringLiteral("org.freedesktop.IBus"),
                                   QStringLiteral("/org/freedesktop/IBus"));
    thread.start();
    thread.ready.acquire();
    ASSERT_TRUE(thread.registered);

    auto sources = IBusInputSources::open(QDBusConnection::sessionBus());
    ASSERT_TRUE(sources);
    const QList<InputSource> enabled = sources->enabledSources();
    ASSERT_EQ(enabled.size(), 3);
    // Index 1 is anthy, the second name in the preload list.
    EXPECT_EQ(enabled[1].languages, QStringList{"ja"});
    EXPECT_TRUE(InputSourceSwitcher::isCJK(enabled[1]));

    const auto snapshot = InputSourceSwitcher::switchToASCIIIfNeeded(*sources);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(sources->current()->id, QStringLiteral("xkb:us::eng"));
    InputSourceSwitcher::restore(*sources, *snapshot);
    // Declared after the thread object, so the lock is released before the thread is stopped and
    // the fake with its mutex goes away.
    QMutexLocker lock(&thread.service->mutex);
    EXPECT_EQ(thread.service->selections, (QStringList{"xkb:us::eng", "pinyin"}));
}

TEST(Fcitx5InputSources, SwitchesPinyinToKeyboardUsAndBack) {
    TV_REQUIRE_SESSION();
    qDBusRegisterMetaType<GroupEntry>();
    qDBusRegisterMetaType<QList<GroupEntry>>();
    qDBusRegisterMetaType<MethodEntry>();
    qDBusRegisterMetaType<QList<MethodEntry>>();
    ServiceThread<FakeFcitx> thread(QStringLiteral("org.fcitx.Fcitx5"), QStringLiteral("/controller"));
    thread.start();
    thread.ready.acquire();
    ASSERT_TRUE(thread.registered);

    auto sources = Fcitx5InputSources::open();
    ASSERT_TRUE(sources);
    const auto current = sources->current();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->languages, QStringList{"zh-CN"});
    EXPECT_TRUE(InputSourceSwitcher::isCJK(*current));

    const auto snapshot = InputSourceSwitcher::switchToASCIIIfNeeded(*sources);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(sources->current()->id, QStringLiteral("keyboard-us"));
    InputSourceSwitcher::restore(*sources, *snapshot);
    {
        // The braces matter: enabledSources below calls the fake, whose handler takes this same
        // mutex, so holding it longer would leave that call without an answer.
        QMutexLocker lock(&thread.service->mutex);
        EXPECT_EQ(thread.service->selections, (QStringList{"keyboard-us", "pinyin"}));
    }
    // Mozc carries no marker in its id; its language makes it CJK.
    const QList<InputSource> enabled = sources->enabledSources();
    // The order follows the group: keyboard-us, pinyin, mozc.
    ASSERT_EQ(enabled.size(), 3);
    EXPECT_TRUE(InputSourceSwitcher::isCJK(enabled[2]));
    EXPECT_FALSE(InputSourceSwitcher::isCJK(enabled[0]));
}

}  // namespace
