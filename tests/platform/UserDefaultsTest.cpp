// The settings store: typed reads, persistence, observers, threads and a damaged file.
#include "platform/UserDefaults.h"

#include "platform/AppBundle.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "platform/SystemLog.h"
#include "tests/platform/VariantDump.h"
#include "tests/support/TestSupport.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Captures what the store logs for the length of a test.
class LogCapture {
public:
    // The sink is a process-wide hook, and the lambda captures this, so the destructor must clear
    // it before the object goes away; the mutex is there because the store may log from any thread
    // that calls it. Each line is the numeric priority, a space, then the message, which later
    // checks match with "3 ".
    LogCapture() {
        SystemLog::setSink([this](int priority, const QString& message) {
            std::lock_guard<std::mutex> guard(_mutex);
            _lines.append(QString::number(priority) + QLatin1Char(' ') + message);
        });
    }
    // Setting an empty sink before the members are destroyed keeps later log calls from reaching a
    // dead object.
    ~LogCapture() { SystemLog::setSink({}); }
    // Returns a copy taken under the lock, so the caller can inspect it while logging goes on.
    QStringList lines() {
        std::lock_guard<std::mutex> guard(_mutex);
        return _lines;
    }

private:
    std::mutex _mutex;
    QStringList _lines;
};

// Stores one value of each kind, then asks every typed getter about each key; absent or
// unconvertible values answer false, zero, an empty string or an empty container.
TEST(UserDefaults, TypedReadsConvertWhatConvertsAndAnswerZeroOtherwise) {
    TestDir dir;
    UserDefaults store(dir.file(QStringLiteral("d.plist")));
    store.setBool(true, QStringLiteral("bool"));
    store.setInteger(-42, QStringLiteral("int"));
    store.setDouble(2.75, QStringLiteral("double"));
    store.setString(QStringLiteral("YES"), QStringLiteral("yes"));
    store.setString(QStringLiteral("12.9"), QStringLiteral("numeric text"));
    store.setString(QStringLiteral("hello"), QStringLiteral("text"));
    store.setObject(QVariantList{qint64(1), QStringLiteral("a")}, QStringLiteral("list"));
    store.setObject(QVariantMap{{QStringLiteral("k"), true}}, QStringLiteral("map"));
    store.setObject(QByteArray("\x01\x02", 2), QStringLiteral("data"));

    // One row gives, for one key, the expected bool, integer, double and string reads and the
    // sizes of the list and map reads.
    struct Row {
        const char* key;
        bool b;
        qint64 i;
        double d;
        const char* s;
        int listSize, mapSize;
    };
    // Worked cases: the double 2.75 reads as integer 2, and the text "12.9" reads as 12.9 and 12.
    // "YES" reads true but as number 0, "hello" reads false, and a list or map gives only its own
    // size.
    const Row rows[] = {
        {"bool", true, 1, 1.0, "1", 0, 0},
        {"int", true, -42, -42.0, "-42", 0, 0},
        {"double", true, 2, 2.75, "2.75", 0, 0},
        {"yes", true, 0, 0.0, "YES", 0, 0},
        {"numeric text", true, 12, 12.9, "12.9", 0, 0},
        {"text", false, 0, 0.0, "hello", 0, 0},
        {"list", false, 0, 0.0, "", 2, 0},
        {"map", false, 0, 0.0, "", 0, 1},
        {"data", false, 0, 0.0, "", 0, 0},
        {"missing", false, 0, 0.0, "", 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const QString key = QLatin1String(row.key);
        EXPECT_EQ(store.boolForKey(key), row.b);
        EXPECT_EQ(store.integerForKey(key), row.i);
        EXPECT_DOUBLE_EQ(store.doubleForKey(key), row.d);
        EXPECT_EQ(store.stringForKey(key), QString::fromUtf8(row.s));
        EXPECT_EQ(store.arrayForKey(key).size(), row.listSize);
        EXPECT_EQ(store.dictionaryForKey(key).size(), row.mapSize);
        // contains is true for every stored key whatever its type, and false only for the row
        // named "missing".
        EXPECT_EQ(store.contains(key), std::string(row.key) != "missing");
    }
    EXPECT_FALSE(store.objectForKey(QStringLiteral("missing")).isValid());
    // Values are held as they will read back from the file.
    EXPECT_EQ(store.objectForKey(QStringLiteral("int")).typeId(), QMetaType::LongLong);
    // A QStringList is held as a plain list whose items are strings, as the dump shows.
    store.setObject(QStringList{QStringLiteral("x")}, QStringLiteral("strings"));
    EXPECT_EQ(dumpOf(store.objectForKey(QStringLiteral("strings"))), "[str:\"x\"]");
}

// Values are saved and one is removed, then one more change is made with no synchronize; the
// reload must see that change too.
TEST(UserDefaults, PersistsAcrossInstancesAndWritesPendingChangesOnDestruction) {
    TestDir dir;
    // The nested folders do not exist yet, so the first write has to create them.
    const QString path = dir.file(QStringLiteral("sub/folder/d.plist"));  // folders made on demand
    // Covers a bool, a 64-bit integer, non-ASCII text, a UTC date and a map holding a list.
    const QVariantMap expected = {
        {QStringLiteral("flag"), true},
        {QStringLiteral("count"), qint64(3)},
        {QStringLiteral("name"), QStringLiteral("ü ✓")},
        {QStringLiteral("when"), QDateTime(QDate(2024, 2, 29), QTime(8, 0), Qt::UTC)},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("list"), QVariantList{1.5, false}}}},
    };
    {
        UserDefaults store(path);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) store.setObject(it.value(), it.key());
        // A key set and then removed before the write must never reach the file.
        store.setString(QStringLiteral("gone"), QStringLiteral("removed"));
        store.removeObject(QStringLiteral("removed"));
        EXPECT_TRUE(store.synchronize());
        // Nothing synchronizes after this, so only the destructor at the end of the block can
        // write it.
        store.setInteger(4, QStringLiteral("count"));  // pending when the store goes away
    }
    // What the reload must hold: everything expected, with count now 4.
    QVariantMap after = expected;
    after.insert(QStringLiteral("count"), qint64(4));
    UserDefaults reloaded(path);
    EXPECT_EQ(dumpOf(reloaded.dictionaryRepresentation()), dumpOf(after));
    // The file is an XML property list that anyone can read.
    PlistFormat format = PlistFormat::Binary;
    EXPECT_EQ(dumpOf(PropertyList::readFile(path, nullptr, &format)), dumpOf(after));
    EXPECT_EQ(format, PlistFormat::XML);
}

// The change is written later from the event loop, so the loop runs events for up to 5000 ms, 50
// ms at a time, rereading the file until both keys appear.
TEST(UserDefaults, ChangesReachTheFileSoonWithoutSynchronize) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    TestDir dir;
    const QString path = dir.file(QStringLiteral("d.plist"));
    UserDefaults store(path);
    store.setInteger(1, QStringLiteral("a"));
    store.setInteger(2, QStringLiteral("b"));
    QElapsedTimer timer;
    timer.start();
    QVariantMap onDisk;
    while (timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        onDisk = PropertyList::readFile(path).toMap();
        if (onDisk.size() == 2) break;
    }
    EXPECT_EQ(dumpOf(onDisk), "{a: int:1, b: int:2}");
}

TEST(UserDefaults, StandardStoreLivesInTheConfigurationFolderAndReloads) {
    // Kept so the environment can be restored and the standard store moved back at the end.
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
    TestDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    // Makes standard() build a new store that uses the configuration folder just set.
    UserDefaults::resetStandard();
    // The path is the configuration folder, a fixed subfolder and the bundle identifier with a
    // .plist suffix.
    const QString expectedPath =
        dir.path() + QStringLiteral("/Glimbo/") + AppBundle::main().bundleIdentifier() + QStringLiteral(".plist");
    EXPECT_EQ(UserDefaults::standard().path(), expectedPath);
    EXPECT_FALSE(UserDefaults::standard().contains(QStringLiteral("QVTestKey")));

    // The reference is kept across resets to show an earlier standard store stays usable.
    UserDefaults& before = UserDefaults::standard();
    before.setString(QStringLiteral("kept"), QStringLiteral("QVTestKey"));
    UserDefaults::resetStandard();  // writes what was pending, then reads the file afresh
    EXPECT_EQ(UserDefaults::standard().stringForKey(QStringLiteral("QVTestKey")), QStringLiteral("kept"));
    EXPECT_TRUE(QFileInfo::exists(expectedPath));
    EXPECT_EQ(before.stringForKey(QStringLiteral("QVTestKey")), QStringLiteral("kept"));  // still usable

    // Closing writes what is pending; after it no store writes, so its folder can go away.
    UserDefaults& last = UserDefaults::standard();
    last.setString(QStringLiteral("closing"), QStringLiteral("QVTestKey"));
    UserDefaults::closeStandard();
    EXPECT_EQ(PropertyList::readFile(expectedPath).toMap().value(QStringLiteral("QVTestKey")), QStringLiteral("closing"));
    // The folder is removed; from here on no set or synchronize may recreate it.
    ASSERT_TRUE(QDir(dir.path()).removeRecursively());
    last.setString(QStringLiteral("late"), QStringLiteral("QVTestKey"));
    before.setString(QStringLiteral("late"), QStringLiteral("QVTestKey"));
    // Once closed, synchronize reports that nothing was written.
    EXPECT_FALSE(last.synchronize());
    // Runs any queued background write, so the check below would see a folder it recreated.
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(dir.path()));

    // Puts the variable back, and the reset makes standard() leave the test folder.
    qputenv("XDG_CONFIG_HOME", savedConfig);
    UserDefaults::resetStandard();
    EXPECT_FALSE(UserDefaults::standard().path().startsWith(dir.path()));
}

// A setting changed after the last write is written at exit by the store's own destructor, which
// runs after the statics the first write made were destroyed: that write used them, and the
// program crashed on its way out with the setting lost.
TEST(UserDefaults, ASettingLeftForTheExitIsWrittenThen) {
    // The parent builds the same path the child's standard store will use.
    TestDir dir;
    const QString path = dir.path() + QStringLiteral("/Glimbo/") + AppBundle::main().bundleIdentifier() + QStringLiteral(".plist");
    // A child process lets std::exit run a real program exit, static destructors included, without
    // ending the test run.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // In the child, exit code 10 reports that the first write failed.
    if (child == 0) {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        UserDefaults::resetStandard();
        UserDefaults::standard().setString(QStringLiteral("first"), QStringLiteral("QVTestKey"));
        if (!UserDefaults::standard().synchronize()) ::_exit(10);
        UserDefaults::standard().setString(QStringLiteral("at exit"), QStringLiteral("QVTestKey"));
        // std::exit, not _exit, so destructors run; the value "at exit" can only reach the file
        // that way.
        std::exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A signal here means the child crashed during exit.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(PropertyList::readFile(path).toMap().value(QStringLiteral("QVTestKey")).toString(), QStringLiteral("at exit"));
}

TEST(UserDefaults, ObserversHearRealChangesWithOldAndNewValues) {
    TestDir dir;
    UserDefaults store(dir.file(QStringLiteral("d.plist")));
    QStringList heard;
    // The observer watches a single key and records each call as key, old value and new value; the
    // token removes it later.
    const auto token = store.addObserver(QStringLiteral("watched"), [&](const QString& key, const QVariant& oldValue,
                                                                         const QVariant& newValue) {
        heard.append(key + QLatin1Char(' ') + variantDump(oldValue) + QStringLiteral(" -> ") + variantDump(newValue));
        // Called outside the store's lock: the store is usable from here.
        store.setBool(store.contains(QStringLiteral("watched")), QStringLiteral("echo"));
    });
    store.setInteger(1, QStringLiteral("watched"));
    // The same value again is not a change.
    store.setInteger(1, QStringLiteral("watched"));            // unchanged: no call
    // An int 1 equals the held 64-bit 1, so still no change.
    store.setObject(QVariant(int(1)), QStringLiteral("watched"));  // same number, other C++ type: no call
    store.setBool(true, QStringLiteral("watched"));            // a boolean is not the integer 1
    store.setInteger(5, QStringLiteral("other"));              // another key: no call
    store.setObject(QVariantList{qint64(1)}, QStringLiteral("watched"));
    store.setObject(QVariantList{true}, QStringLiteral("watched"));
    // A colour has no plist form, so it is not stored and the observer is not called.
    store.setObject(QColor(Qt::red), QStringLiteral("watched"));  // refused: no change, no call
    store.removeObject(QStringLiteral("watched"));
    store.removeObject(QStringLiteral("watched"));  // nothing to remove: no call
    store.setString(QStringLiteral("x"), QStringLiteral("watched"));
    // An invalid value acts as a removal and gives a call with an invalid new value.
    store.setObject(QVariant(), QStringLiteral("watched"));  // an invalid value removes
    store.removeObserver(token);
    // After removeObserver, this change is heard by no one.
    store.setString(QStringLiteral("y"), QStringLiteral("watched"));

    const QStringList expected = {
        QStringLiteral("watched <invalid> -> int:1"),
        QStringLiteral("watched int:1 -> true"),
        QStringLiteral("watched true -> [int:1]"),
        QStringLiteral("watched [int:1] -> [true]"),
        QStringLiteral("watched [true] -> <invalid>"),
        QStringLiteral("watched <invalid> -> str:\"x\""),
        QStringLiteral("watched str:\"x\" -> <invalid>"),
    };
    EXPECT_EQ(heard, expected);
    EXPECT_FALSE(store.boolForKey(QStringLiteral("echo")));
    EXPECT_EQ(store.stringForKey(QStringLiteral("watched")), QStringLiteral("y"));
}

// Eight threads each set their own key and a shared key, read the shared key back, and synchronize
// now and then, all against one store.
TEST(UserDefaults, EightThreadsSettingAtOnce) {
    TestDir dir;
    const QString path = dir.file(QStringLiteral("d.plist"));
    constexpr int kThreads = 8, kRounds = 200;
    std::atomic<int> sharedCalls{0}, unchangedCalls{0};
    {
        UserDefaults store(path);
        // The token is not kept; the observer stays until the store is destroyed.
        store.addObserver(QStringLiteral("shared"), [&](const QString&, const QVariant& oldValue, const QVariant& newValue) {
            ++sharedCalls;
            // Counts calls whose old and new numbers match; each set writes t*1000+i, a value no
            // other set uses, so none should match.
            if (oldValue.isValid() && oldValue.toLongLong() == newValue.toLongLong()) ++unchangedCalls;
        });
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&store, t] {
                for (int i = 0; i < kRounds; ++i) {
                    store.setInteger(i, QStringLiteral("t%1").arg(t));
                    store.setInteger(qint64(t) * 1000 + i, QStringLiteral("shared"));
                    (void)store.integerForKey(QStringLiteral("shared"));
                    // i is 0, 50, 100 and 150 here, so each thread writes four times while the
                    // others keep setting.
                    if (i % 50 == 0) store.synchronize();
                }
            });
        }
        for (std::thread& th : threads) th.join();
        // 8 threads times 200 rounds gives 1600 calls.
        EXPECT_EQ(sharedCalls.load(), kThreads * kRounds);  // every set changed the value
        EXPECT_EQ(unchangedCalls.load(), 0);
        // Each thread's last round is i = 199.
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(store.integerForKey(QStringLiteral("t%1").arg(t)), kRounds - 1);
        EXPECT_TRUE(store.synchronize());
    }
    UserDefaults reloaded(path);
    // Eight thread keys plus "shared" make nine entries.
    EXPECT_EQ(reloaded.dictionaryRepresentation().size(), kThreads + 1);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(reloaded.integerForKey(QStringLiteral("t%1").arg(t)), kRounds - 1);
}

// Damage after damage: each damaged file is kept under a number of its own (none written over),
// logged, and handed over once to be told; where it cannot be moved, it is not written over.
TEST(UserDefaults, EveryDamagedFileIsLoggedKeptAsideUnderItsOwnNameAndToldOnce) {
    // Each row holds damaged contents and the suffix its set-aside copy must get; the copies take
    // .bad, then .bad2, .bad3 and so on.
    struct Row {
        const char* name;
        QByteArray contents;
        const char* aside;
    };
    const Row rows[] = {
        {"garbage", "this is not a property list", ".bad"},
        {"truncated XML", "<?xml version=\"1.0\"?><plist><dict><key>a</key><string>b", ".bad2"},
        {"not a dictionary", "<plist><array><string>a</string></array></plist>", ".bad3"},
        {"binary magic only", "bplist00", ".bad4"},
    };
    TestDir dir;
    const QString path = dir.file(QStringLiteral("d.plist"));
    // The same path is damaged again each round, so every earlier copy must stay untouched.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dir.write(QStringLiteral("d.plist"), row.contents);
        LogCapture log;
        {
            UserDefaults store(path);
            EXPECT_TRUE(store.dictionaryRepresentation().isEmpty());
            // The report is handed over once; the next call returns nothing.
            const std::optional<UserDefaults::SetAside> told = store.takeSetAside();
            ASSERT_TRUE(told);
            EXPECT_EQ(told->path, path);
            EXPECT_EQ(told->movedTo, path + QLatin1String(row.aside));
            EXPECT_FALSE(told->reason.isEmpty());
            EXPECT_FALSE(store.takeSetAside());
            store.setBool(true, QStringLiteral("fresh"));
            // After the damaged file is moved aside, a new file must be written in its place.
            EXPECT_TRUE(store.synchronize());
        }
        // Checks every copy made so far, up to this row, still holds its own bytes.
        for (const Row& earlier : rows) {
            EXPECT_EQ(readAll(path + QLatin1String(earlier.aside)), earlier.contents) << earlier.aside;
            if (&earlier == &row) break;
        }
        EXPECT_EQ(dumpOf(PropertyList::readFile(path)), "{fresh: true}");
        const QStringList lines = log.lines();
        // Exactly one log line per damaged file, at priority 3, naming the file's path.
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("3 "))) << lines.first().toStdString();
        EXPECT_TRUE(lines.first().contains(path)) << lines.first().toStdString();
    }
    // The file is valid now, so a new store has nothing to report.
    EXPECT_FALSE(UserDefaults(path).takeSetAside());

    // A folder that lets nothing in it be renamed (the superuser renames in any folder it may not
    // write, but not in an immutable one): told, and the damaged file is never written over.
    dir.write(QStringLiteral("d.plist"), rows[0].contents);
    // As superuser, dropping write permission does not stop renames, so the folder is made
    // immutable with chattr instead; otherwise mode 0555 blocks renames and 0755 restores it.
    const bool root = ::geteuid() == 0;
    const auto shut = [&](bool closed) {
        return root ? Process::run(QStringLiteral("chattr"), {closed ? "+i" : "-i", dir.path()}).succeeded()
                    : ::chmod(QFile::encodeName(dir.path()).constData(), closed ? 0555 : 0755) == 0;
    };
    ASSERT_TRUE(shut(true)) << "chattr (package e2fsprogs) failed";
    std::optional<UserDefaults::SetAside> told;
    bool written = true;
    {
        LogCapture log;
        // The damaged file cannot be moved aside here.
        UserDefaults store(path);
        told = store.takeSetAside();
        store.setBool(true, QStringLiteral("fresh"));
        written = store.synchronize();
    }
    // The folder is reopened before any assertion, since a failing ASSERT would return early and
    // leave it shut for cleanup.
    ASSERT_TRUE(shut(false));
    ASSERT_TRUE(told);
    // An empty movedTo reports that the damaged file could not be moved.
    EXPECT_EQ(told->movedTo, QString());
    EXPECT_FALSE(written);
    // The damaged bytes are still there, so the write did not replace them.
    EXPECT_EQ(readAll(path), rows[0].contents);
}

TEST(UserDefaults, AValueWithoutAPlistFormIsRefusedAndTheRestStillSaves) {
    TestDir dir;
    const QString path = dir.file(QStringLiteral("d.plist"));
    LogCapture log;
    UserDefaults store(path);
    store.setInteger(7, QStringLiteral("good"));
    // The whole value is refused even though only one nested entry lacks a plist form.
    store.setObject(QVariantMap{{QStringLiteral("colour"), QColor(Qt::red)}}, QStringLiteral("bad"));
    EXPECT_FALSE(store.contains(QStringLiteral("bad")));
    EXPECT_TRUE(store.synchronize());
    EXPECT_EQ(dumpOf(PropertyList::readFile(path)), "{good: int:7}");
    // One log line, and it names the refused key in quotes.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains(QStringLiteral("\"bad\""))) << log.lines().first().toStdString();
}

}  // namespace
