/*
 * Exercises the logger's level filtering, console format, listener fan-out, the file appender and
 * the bridge that hands errors to a crash reporter. Tests either build a private ZarnPLogger on a
 * TestEnvironment's user defaults and console, or act on the shared instance through
 * ScopedListener and DomainLevel. Those two helpers undo their change in their destructors, so the
 * next test finds the shared logger as it was. RecordingListener stores each line under its mutex
 * and runs its optional callback after releasing it, which the re-entrancy test relies on. File
 * tests read the file from disk and compare against "stamp|LEVEL|domain| message" lines, and the
 * threaded tests release their workers together through a latch.
 */
#include "core/ZarnPLogger.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <regex>
#include <sstream>
#include <thread>

#include "core/ZarnPLogFileAppender.h"
#include "device/system/ZarnPCrashlyticsStubs.h"
#include "sim/RecordingCrashReporter.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ForwardingFileSystem.h"
#include "tests/support/TestEnvironment.h"
#include "zarn/Value.h"
#include "zarn/platform/Platform.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
constexpr auto kSafety = 20s;  // only reached when something hangs

// One captured log call; the defaulted equality and the operator<< below let gtest compare vectors
// of these and print a mismatch as "level|domain|message".
struct Line {
    std::string message;
    int level;
    std::string domain;
    bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << l.level << "|" << l.domain << "|" << l.message;
}

// Keeps every line it hears, in arrival order, and can be shared by many logging threads at once.
class RecordingListener final : public ZarnPLogListener {
  public:
    explicit RecordingListener(std::function<void(const Line&)> onLine = nullptr)
        : onLine_(std::move(onLine)) {}
    void didLogMessage(const std::string& message, int level, const std::string& domain) override {
        Line line{message, level, domain};
        {
            std::lock_guard lk(mutex_);
            lines_.push_back(line);
        }
        // The callback runs after the lock scope has closed: if it ran inside, a callback that
        // logs again on the same thread would block on mutex_ in the nested didLogMessage.
        if (onLine_)
            onLine_(line);
    }
    // Returns a copy taken under the lock, so a test can inspect it while other threads keep
    // logging.
    std::vector<Line> lines() {
        std::lock_guard lk(mutex_);
        return lines_;
    }

  private:
    std::function<void(const Line&)> onLine_;
    std::mutex mutex_;
    std::vector<Line> lines_;
};

// Adds a listener to the shared logger for the scope of a test.
struct ScopedListener {
    std::shared_ptr<ZarnPLogListener> listener;
    // The pointer is kept so the destructor removes the very object that was added. The shared
    // logger outlives each test, so a listener left registered would go on receiving later tests'
    // lines.
    explicit ScopedListener(std::shared_ptr<ZarnPLogListener> l) : listener(std::move(l)) {
        ZarnPLogger::instance().addListener(listener);
    }
    ~ScopedListener() { ZarnPLogger::instance().removeListener(listener); }
};

// Sets a per-domain level on the shared logger and puts the domain back to ZarnPLogLevelUseGlobal
// on destruction, so the domain again follows the global level alone.
struct DomainLevel {
    std::string domain;
    DomainLevel(std::string d, int level) : domain(std::move(d)) {
        ZarnPLogger::instance().setLevel(level, domain);
    }
    ~DomainLevel() { ZarnPLogger::instance().setLevel(ZarnPLogLevelUseGlobal, domain); }
};

// What the module does at start-up with the host's reporter.
void installCrashReporter(std::shared_ptr<platform::CrashReporter> reporter) {
    // Replaces any recorder set earlier on the shared logger; passing nullptr gives a bridge with
    // no reporter, as the crash-reporting tests use.
    ZarnPLogger::instance().setErrorRecorder(std::make_shared<ZarnPCrashlyticsStubs>(std::move(reporter)));
}

// Switches the process to a locale with a decimal comma for the scope of a test.
class CommaLocale {
  public:
    CommaLocale() {
        // The name is copied into saved_ at once because setlocale's returned pointer may be
        // overwritten by the next call; "C" is used when no name comes back.
        const char* old = std::setlocale(LC_ALL, nullptr);
        saved_ = old ? old : "C";
        // active_ stays false when the locale is not installed, and the test that uses it then
        // skips.
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // Restores the saved locale whether or not the switch succeeded; after a failed switch this
    // sets the same locale again.
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

  private:
    std::string saved_;
    bool active_ = false;
};

// A logger of its own, on the test's user defaults and console.
class LoggerLevelTest : public ::testing::Test {
  protected:
    test::TestEnvironment env;
    // Each call builds a new logger on the same environment, so a test can show what one logger
    // leaves in the user defaults for the next.
    std::unique_ptr<ZarnPLogger> makeLogger() {
        return std::make_unique<ZarnPLogger>(env.userDefaults, env.console);
    }
};

// With no "LoggerLevel" key stored, a new logger defaults to Debug and writes that level back as
// 4, the number nameForLevel calls DEBUG.
TEST_F(LoggerLevelTest, AbsentStoredLevelMeansDebugAndIsWrittenBack) {
    ASSERT_FALSE(env.userDefaults->integerForKey("LoggerLevel"));
    auto logger = makeLogger();
    EXPECT_EQ(logger->level(), ZarnPLogLevelDebug);
    EXPECT_EQ(env.userDefaults->integerForKey("LoggerLevel"), 4);
    EXPECT_TRUE(logger->defaultLoggingEnabled());
}

TEST_F(LoggerLevelTest, SetLevelSurvivesIntoTheNextLogger) {
    // This logger is a temporary destroyed at the end of the statement, so the only thing carrying
    // ERROR (stored as 1) to the next logger is the user defaults key.
    makeLogger()->setLevel(ZarnPLogLevelError);
    EXPECT_EQ(env.userDefaults->integerForKey("LoggerLevel"), 1);
    EXPECT_EQ(makeLogger()->level(), ZarnPLogLevelError);
}

// With 2 (WARN) stored, lines at 3 and 4 are dropped before any output: the console, the listener
// and the file appender all stay untouched.
TEST_F(LoggerLevelTest, StoredWarnLevelKeepsDebugAndInfoFromConsoleFileAndListeners) {
    env.userDefaults->setInteger(2, "LoggerLevel");
    auto logger = makeLogger();
    EXPECT_EQ(logger->level(), ZarnPLogLevelWarn);
    auto listener = std::make_shared<RecordingListener>();
    auto file = std::make_shared<ZarnPLogFileAppender>(
        "~/Documents/zarn.log", false, platform::current().fileSystem, platform::timeSource());
    logger->addListener(listener);
    logger->addListener(file);

    logger->logMessage("debug %d", ZarnPLogLevelDebug, "Dom", {FormatArg::from(1)});
    logger->logMessage("info %d", ZarnPLogLevelInfo, "Dom", {FormatArg::from(2)});
    EXPECT_TRUE(env.console->lines().empty());
    EXPECT_TRUE(listener->lines().empty());
    // Nothing has reached the appender yet, so it has not created the file.
    EXPECT_FALSE(env.fileSystem->fileExists("~/Documents/zarn.log"));

    logger->logMessage("warn %d", ZarnPLogLevelWarn, "Dom", {FormatArg::from(3)});
    logger->logMessage("error %d", ZarnPLogLevelError, "Dom", {FormatArg::from(4)});
    // Console lines are "LEVEL|domain| message" with no timestamp; file lines carry a timestamp
    // before the first bar, hence the searches for "|WARN|Dom| warn 3\n".
    EXPECT_EQ(env.console->lines(), (std::vector<std::string>{"WARN|Dom| warn 3", "ERROR|Dom| error 4"}));
    EXPECT_EQ(listener->lines(), (std::vector<Line>{{"warn 3", 2, "Dom"}, {"error 4", 1, "Dom"}}));
    std::string contents = file->getLogContents();
    EXPECT_NE(contents.find("|WARN|Dom| warn 3\n"), std::string::npos);
    EXPECT_NE(contents.find("|ERROR|Dom| error 4\n"), std::string::npos);
    // The file holds only the two lines that passed the level check, so the words from the
    // filtered calls never appear.
    EXPECT_EQ(contents.find("debug"), std::string::npos);
    EXPECT_EQ(contents.find("info"), std::string::npos);
}

// One filtering case: the global level, an optional per-domain level, the level of the logged
// line, and whether the line should pass.
struct DomainCase {
    int global;
    std::optional<int> domainLevel;
    int line;
    bool passes;
};

class LoggerDomainTest : public ::testing::TestWithParam<DomainCase> {};

TEST_P(LoggerDomainTest, DomainLevelsOnlyMakeADomainStricter) {
    test::TestEnvironment env;
    ZarnPLogger logger(env.userDefaults, env.console);
    const auto& c = GetParam();
    logger.setLevel(c.global);
    if (c.domainLevel)
        logger.setLevel(*c.domainLevel, "Store");
    EXPECT_EQ(logger.isEnabled(c.line, "Store"), c.passes);
    // The console count checks that logMessage makes the same decision isEnabled reports.
    logger.logMessage("line", c.line, "Store", {});
    EXPECT_EQ(env.console->lines().size(), c.passes ? 1u : 0u);
    // Another domain follows the global level alone.
    EXPECT_EQ(logger.isEnabled(c.line, "Other"), c.line <= c.global);
}

// Each case is named from its three numbers, with "Unset" when no domain level is given, so a
// failing case can be picked out by name.
INSTANTIATE_TEST_SUITE_P(Rules, LoggerDomainTest,
                         ::testing::Values(DomainCase{4, std::nullopt, 2, true},  //
                                           DomainCase{4, 1, 2, false},   // WARN cut by an ERROR domain
                                           DomainCase{4, 1, 1, true},    //
                                           DomainCase{4, -1, 4, true},   // USEGLOBAL changes nothing
                                           DomainCase{2, -1, 3, false},  //
                                           DomainCase{2, 4, 3, false},   // cannot loosen the global level
                                           DomainCase{3, 3, 3, true},    //
                                           DomainCase{4, 0, 1, false},   // NONE silences the domain
                                           DomainCase{0, std::nullopt, 1, false}),
                         [](const auto& info) {
                             const auto& c = info.param;
                             return test::caseName("Global", c.global, "Domain",
                                                   c.domainLevel ? test::casePart(*c.domainLevel) : "Unset",
                                                   "Line", c.line);
                         });

// levelForDomain gives -1 (USEGLOBAL) for any domain never set, and setting one domain leaves
// every other domain at -1.
TEST(LoggerTest, LevelForDomainIsMinusOneUntilSet) {
    test::TestEnvironment env;
    ZarnPLogger logger(env.userDefaults, env.console);
    EXPECT_EQ(logger.levelForDomain("Module"), -1);
    logger.setLevel(2, "Module");
    EXPECT_EQ(logger.levelForDomain("Module"), 2);
    EXPECT_EQ(logger.levelForDomain("Other"), -1);
}

// Levels -1 to 4 have their own names; any other value, here 5, 7 or -2, falls back to "NONE", the
// same name as 0.
TEST(LoggerTest, NameForLevel) {
    const std::vector<std::pair<int, std::string>> names = {{-1, "USEGLOBAL"}, {0, "NONE"}, {1, "ERROR"},
                                                            {2, "WARN"},       {3, "INFO"}, {4, "DEBUG"},
                                                            {5, "NONE"},       {7, "NONE"}, {-2, "NONE"}};
    // Streaming the level into the failure message shows which entry failed.
    for (auto& [level, name] : names) EXPECT_EQ(ZarnPLogger::nameForLevel(level), name) << level;
}

TEST(LoggerTest, ConsoleLineFormatAndTheConsoleSwitch) {
    test::TestEnvironment env;
    ZarnPLogger logger(env.userDefaults, env.console);
    auto listener = std::make_shared<RecordingListener>();
    logger.addListener(listener);
    // %@ takes the string argument and %d the integer, giving "started > 3.0.0-beta-DEBUG (20
    // regions)" after the "DEBUG|Module| " prefix.
    logger.logMessage("started > %@ (%d regions)", ZarnPLogLevelDebug, "Module",
                      {FormatArg::from("3.0.0-beta-DEBUG"), FormatArg::from(20)});
    EXPECT_EQ(env.console->lines(),
              (std::vector<std::string>{"DEBUG|Module| started > 3.0.0-beta-DEBUG (20 regions)"}));

    // Turning default logging off stops only the console: the console count stays at 1 from the
    // first call, while the listener still gets the INFO line.
    logger.setDefaultLoggingEnabled(false);
    logger.logMessage("quiet", ZarnPLogLevelInfo, "Module", {});
    EXPECT_EQ(env.console->lines().size(), 1u) << "console switched off";
    EXPECT_EQ(listener->lines().back(), (Line{"quiet", 3, "Module"})) << "listeners still hear it";
}

// Listeners are called in the order they were added; removeListener returns true the first time
// and false for a listener already gone, after which only the second one hears "b".
TEST(LoggerTest, ListenersHearEveryLineInTheOrderTheyWereAdded) {
    test::TestEnvironment env;
    ZarnPLogger logger(env.userDefaults, env.console);
    std::vector<std::string> order;
    auto first =
        std::make_shared<RecordingListener>([&](const Line& l) { order.push_back("first:" + l.message); });
    auto second =
        std::make_shared<RecordingListener>([&](const Line& l) { order.push_back("second:" + l.message); });
    logger.addListener(first);
    logger.addListener(second);
    logger.logMessage("a", ZarnPLogLevelError, "D", {});
    EXPECT_EQ(order, (std::vector<std::string>{"first:a", "second:a"}));
    // listeners() reports both registered listeners.
    EXPECT_EQ(logger.listeners().size(), 2u);

    EXPECT_TRUE(logger.removeListener(first));
    EXPECT_FALSE(logger.removeListener(first));
    logger.logMessage("b", ZarnPLogLevelError, "D", {});
    EXPECT_EQ(order, (std::vector<std::string>{"first:a", "second:a", "second:b"}));
}

TEST(LoggerTest, ListenerPropertiesAreKeptByName) {
    test::TestEnvironment env;
    ZarnPLogger logger(env.userDefaults, env.console);
    EXPECT_FALSE(logger.valueForlistenerPropertyName("LogFileAppender.clearOnStart"));
    logger.setListenerPropertyValue(Value(true), "LogFileAppender.clearOnStart");
    EXPECT_EQ(logger.valueForlistenerPropertyName("LogFileAppender.clearOnStart"), Value(true));
}

// The callback logs again from inside didLogMessage for "Outer" lines; the echo goes to "Inner",
// so it does not trigger itself again. The test passes only if the logger can be re-entered from a
// listener on the same thread.
TEST(LoggerTest, AListenerMayLogWithoutDeadlock) {
    test::TestEnvironment env;
    auto logger = std::make_shared<ZarnPLogger>(env.userDefaults, env.console);
    // The lambda holds the logger by shared pointer while the logger holds the listener, a cycle
    // that the removeListener at the end breaks.
    auto listener = std::make_shared<RecordingListener>([logger](const Line& l) {
        if (l.domain == "Outer")
            logger->logMessage("echo of %@", ZarnPLogLevelInfo, "Inner", {FormatArg::from(l.message)});
    });
    logger->addListener(listener);
    // Logged on a thread of its own and left behind if it hangs, so that a deadlock is reported.
    auto finished = std::make_shared<std::promise<void>>();
    auto done = finished->get_future();
    // The thread owns its own copies of the logger and the promise, so if it hangs and outlives
    // the test it still refers to live objects.
    std::thread([logger, finished] {
        logger->logMessage("hello", ZarnPLogLevelWarn, "Outer", {});
        finished->set_value();
    }).detach();
    // On timeout ASSERT returns at once and the thread is left detached, so a deadlock fails the
    // test instead of stalling the run.
    ASSERT_EQ(done.wait_for(kSafety), std::future_status::ready) << "logging from a listener deadlocked";
    // The echo is stored after "hello" because RecordingListener stores a line before running its
    // callback.
    EXPECT_EQ(listener->lines(), (std::vector<Line>{{"hello", 2, "Outer"}, {"echo of hello", 3, "Inner"}}));
    // The console order shows that the outer line reaches the console before the listener's echo
    // is logged.
    EXPECT_EQ(env.console->lines(),
              (std::vector<std::string>{"WARN|Outer| hello", "INFO|Inner| echo of hello"}));
    logger->removeListener(listener);  // the listener holds the logger
}

// Four threads log 200 lines each while a fifth thread adds and removes a listener and changes an
// unrelated domain's level 100 times; all 800 lines must still reach the steady listener and the
// console.
TEST(LoggerTest, LoggingFromManyThreadsWhileListenersComeAndGo) {
    test::TestEnvironment env;
    ZarnPLogger logger(env.userDefaults, env.console);
    auto steady = std::make_shared<RecordingListener>();
    logger.addListener(steady);
    constexpr int kThreads = 4, kEach = 200;
    // kThreads + 1 counts the listener-churning thread too, so all five threads start together.
    std::latch go(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            go.arrive_and_wait();
            for (int i = 0; i < kEach; ++i)
                logger.logMessage("t%d n%d", ZarnPLogLevelInfo, "Load",
                                  {FormatArg::from(t), FormatArg::from(i)});
        });
    threads.emplace_back([&] {
        go.arrive_and_wait();
        for (int i = 0; i < 100; ++i) {
            auto passing = std::make_shared<RecordingListener>();
            logger.addListener(passing);
            // i % 3 cycles "Unrelated" through levels 0, 1 and 2, which never touches "Load", so
            // no load line is filtered.
            logger.setLevel(i % 3, "Unrelated");
            logger.removeListener(passing);
        }
    });
    for (auto& t : threads) t.join();
    // 4 threads times 200 lines gives 800 lines expected.
    EXPECT_EQ(steady->lines().size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(env.console->lines().size(), static_cast<size_t>(kThreads * kEach));
}

// LogNsError formats the caller's message, appends " - " and the error's description, logs that at
// ERROR and passes the error to the recorder. The description's percent sequences come out
// unchanged, so the description is not run through the formatter.
TEST(LoggerTest, NsErrorKeepsThePercentSignsOfTheDescriptionAndReachesTheCrashReporter) {
    test::TestEnvironment env;
    auto reporter = std::make_shared<sim::RecordingCrashReporter>();
    installCrashReporter(reporter);
    auto listener = std::make_shared<RecordingListener>();
    ScopedListener scoped(listener);

    // The description contains %@, %s and %n, which a format pass would consume or act on.
    Error error{"ZarnDomain", 19, "disk 100% full %@ %s %n"};
    LogNsError("Store", error, "Could not save %@", "events");
    const std::string expected =
        "Could not save events - Error Domain=ZarnDomain Code=19 \"disk 100% full %@ %s %n\"";
    EXPECT_EQ(env.console->lines(), (std::vector<std::string>{"ERROR|Store| " + expected}));
    EXPECT_EQ(listener->lines(), (std::vector<Line>{{expected, 1, "Store"}}));
    EXPECT_EQ(reporter->errors(), (std::vector<Error>{error}));

    // The error is recorded before the line is filtered.
    DomainLevel silent("Quiet", ZarnPLogLevelNone);
    LogNsError("Quiet", Error{"D", 1, "m"}, "no line");
    EXPECT_EQ(env.console->lines().size(), 1u);
    EXPECT_EQ(reporter->errors().size(), 2u);
}

// Under a decimal-comma locale the numbers still print with a dot: 1.5 with %f gives "1.500000",
// 2.25 with %.2f gives "2.25", 0.5 with %@ gives "0.5" and 1e-3 with %g gives "0.001", on the
// console and in the file alike.
TEST(LoggerTest, NumbersUseTheCLocaleWhateverTheProcessLocale) {
    CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    test::TestEnvironment env;
    auto file = std::make_shared<ZarnPLogFileAppender>(
        "~/Documents/zarn.log", false, platform::current().fileSystem, platform::timeSource());
    ScopedListener scoped(file);
    LogInfo("Num", "%f %.2f %@ %g", 1.5, 2.25, 0.5, 1e-3);
    EXPECT_EQ(env.console->lines(), (std::vector<std::string>{"INFO|Num| 1.500000 2.25 0.5 0.001"}));
    EXPECT_NE(file->getLogContents().find("|INFO|Num| 1.500000 2.25 0.5 0.001\n"), std::string::npos);
    std::string other;
    // A fresh thread checks that format gives "3.750000" for 3.75 without any earlier logging on
    // that thread.
    std::thread([&] { other = format("%f", 3.75); }).join();
    EXPECT_EQ(other, "3.750000");
}

// The file appender.

std::string readFile(const std::string& path) {
    // Reads the bytes as stored, so newlines and multibyte characters are compared exactly; a file
    // that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Offset of the environment's local zone from UTC in seconds, seconds to advance the clock, and
// the expected "dd-MM HH:mm:ss.SSS" stamp.
struct StampCase {
    long offset;
    double advance;
    const char* stamp;
};

class LogFileStampTest : public ::testing::TestWithParam<StampCase> {};

// Offset 3600 with 9.123 s gives "13:00:09.123"; offset -46800 (minus 13 hours) moves noon back to
// 23:00 of the previous day; offset 43200 plus 59.001 s lands just past midnight of the next day.
// Fractions print as exactly three millisecond digits, so 0.999 s gives ".999".
TEST_P(LogFileStampTest, LinesCarryTheLocalTimeToTheMillisecond) {
    test::TestEnvironment env(GetParam().offset);  // starts 2026-12-01 12:00:00 UTC
    env.advanceBy(GetParam().advance);
    ZarnPLogFileAppender appender("~/Documents/zarn.log", false, env.fileSystem, env.time);
    appender.didLogMessage("hello", ZarnPLogLevelInfo, "Module");
    EXPECT_EQ(readFile(env.path("Documents/zarn.log")),
              std::string(GetParam().stamp) + "|INFO|Module| hello\n");
}

INSTANTIATE_TEST_SUITE_P(Zones, LogFileStampTest,
                         ::testing::Values(StampCase{0, 0, "01-12 12:00:00.000"},
                                           StampCase{3600, 9.123, "01-12 13:00:09.123"},
                                           StampCase{7200, 0.999, "01-12 14:00:00.999"},
                                           StampCase{-46800, 0.5, "30-11 23:00:00.500"},
                                           StampCase{43200, 59.001, "02-12 00:00:59.001"}),
                         [](const auto& info) {
                             return test::caseName("Offset", info.param.offset, "After", info.param.advance);
                         });

// The constructor without the bool leaves clearOnStart false, and the "~" path is resolved under
// the environment's home, which is where the file is read back from.
TEST(LogFileAppenderTest, CreatesTheFileUnderTheHomeAndAppendsEveryLevel) {
    test::TestEnvironment env(3600);
    std::string path = env.path("Documents/zarn.log");
    ASSERT_FALSE(std::filesystem::exists(path));
    auto appender = std::make_shared<ZarnPLogFileAppender>(
        "~/Documents/zarn.log", platform::current().fileSystem, platform::timeSource());
    EXPECT_EQ(appender->fileName(), "~/Documents/zarn.log");
    EXPECT_FALSE(appender->clearOnStart());
    ScopedListener scoped(appender);
    LogDebug("Module", "Zarn started > %@", "3.0.0-beta-DEBUG");
    LogWarn("Network", "retry %d of %d", 1, 3);
    // Offset 3600 makes every stamp 13:00, and both lines share it because the clock does not
    // advance between them.
    EXPECT_EQ(readFile(path),
              "01-12 13:00:00.000|DEBUG|Module| Zarn started > 3.0.0-beta-DEBUG\n"
              "01-12 13:00:00.000|WARN|Network| retry 1 of 3\n");
    EXPECT_EQ(appender->getLogContents(), readFile(path));
    // The tail is the last n bytes: "1 of 3\n" is 7 bytes. A count of 0, or one larger than the
    // file, gives the whole contents.
    EXPECT_EQ(appender->getLogContentsTail(7), "1 of 3\n");
    EXPECT_EQ(appender->getLogContentsTail(0), readFile(path));
    EXPECT_EQ(appender->getLogContentsTail(100000), readFile(path));
}

// A directory at the file's path makes opening fail. The line is dropped, and one note with the
// resolved path goes straight to the console without the "LEVEL|domain| " prefix.
TEST(LogFileAppenderTest, UnopenableFileLosesTheLineWithAConsoleNote) {
    test::TestEnvironment env;
    std::string path = env.path("Documents/zarn.log");
    std::filesystem::create_directories(path);  // a folder where the file should be
    ZarnPLogFileAppender appender("~/Documents/zarn.log", false, env.fileSystem, env.time);
    appender.didLogMessage("lost", ZarnPLogLevelError, "Module");
    EXPECT_EQ(env.console->lines(),
              (std::vector<std::string>{"LoggerFileAppender: Error opening log file: " + path}));
}

// clearLog leaves an empty file in place rather than removing it; later lines append to it, and a
// clear that succeeds writes nothing to the console.
TEST(LogFileAppenderTest, ClearLogEmptiesTheFile) {
    test::TestEnvironment env;
    ZarnPLogFileAppender appender("~/Documents/zarn.log", false, env.fileSystem, env.time);
    appender.didLogMessage("one", ZarnPLogLevelInfo, "A");
    appender.didLogMessage("two", ZarnPLogLevelInfo, "A");
    appender.clearLog();
    EXPECT_TRUE(std::filesystem::exists(env.path("Documents/zarn.log")));
    EXPECT_EQ(readFile(env.path("Documents/zarn.log")), "");
    appender.didLogMessage("three", ZarnPLogLevelInfo, "A");
    EXPECT_EQ(readFile(env.path("Documents/zarn.log")), "01-12 12:00:00.000|INFO|A| three\n");
    EXPECT_TRUE(env.console->lines().empty());
}

// The file starts 10 bytes under kMaxFileBytes, and the 31-byte line "01-12 12:00:00.000|INFO|A|
// one\n" would pass the cap. The full file is therefore moved to ".1", replacing "oldest", and the
// line starts a fresh file.
TEST(LogFileAppenderTest, PastTheCapTheFileRollsToOnePreviousFile) {
    test::TestEnvironment env;
    std::string path = env.path("Documents/zarn.log");
    const std::string nearlyFull(ZarnPLogFileAppender::kMaxFileBytes - 10, 'x');
    ASSERT_TRUE(env.fileSystem->createFile(path, nearlyFull));
    ASSERT_TRUE(env.fileSystem->createFile(path + ".1", "oldest"));
    ZarnPLogFileAppender appender("~/Documents/zarn.log", false, env.fileSystem, env.time);
    appender.didLogMessage("one", ZarnPLogLevelInfo, "A");
    EXPECT_EQ(readFile(path), "01-12 12:00:00.000|INFO|A| one\n");
    // Only one previous file is kept, so "oldest" is gone.
    EXPECT_EQ(readFile(path + ".1"), nearlyFull);
    appender.didLogMessage("two", ZarnPLogLevelInfo, "A");
    EXPECT_EQ(appender.getLogContents(), "01-12 12:00:00.000|INFO|A| one\n01-12 12:00:00.000|INFO|A| two\n");
    // Filling the new file rolls again; the file never passes the cap.
    const std::string chunk(100000, 'y');
    for (int i = 0; i < 50; ++i) {
        appender.didLogMessage(chunk, ZarnPLogLevelInfo, "A");
        ASSERT_LE(*env.fileSystem->fileSize(path), ZarnPLogFileAppender::kMaxFileBytes);
    }
    EXPECT_NE(readFile(path + ".1").find(chunk), std::string::npos);
    EXPECT_TRUE(env.console->lines().empty());
}

// A pushed payload, an app's value or an event's extras may be any size; a log line may not. Each
// value is cut at 4096 bytes on a character boundary and marked, and no line outgrows the file.
TEST(LogFileAppenderTest, EveryValueOfALineIsCutAndNoLineOutgrowsTheFile) {
    test::TestEnvironment env;
    std::string path = env.path("Documents/zarn.log");
    auto appender =
        std::make_shared<ZarnPLogFileAppender>("~/Documents/zarn.log", false, env.fileSystem, env.time);
    auto listener = std::make_shared<RecordingListener>();
    ScopedListener scopedFile(appender);
    ScopedListener scopedListener(listener);
    const std::string mark = "...[cut]";
    // 5 << 20 is 5242880 bytes, far above the 4096-byte cut.
    const std::string huge(5 << 20, 'x');
    std::string accents = "a";
    for (int i = 0; i < 3000; ++i) accents += "\xC3\xA9";  // an odd cut would split a character

    Value payload = {{"aps", {{"badge", 1}}}, {"zarn_v2", huge}};
    Value manyKeys = Value::object();
    for (int i = 0; i < 20000; ++i) manyKeys["key" + std::to_string(i)] = i;
    LogDebug("GCMClient", "Notification received: %@", payload);
    LogDebug("EventService", "Logging event: %@ Data: %@", "heartbeat", manyKeys);
    LogDebug("SegmentationService", "Setting %@ = %@", "s_name", accents);
    const Error error{"D", 1, huge};
    LogNsError("Store", error, "Could not save %@", std::vector<std::string>(2000, "ab"));
    // Values of exactly 4096 bytes are kept whole without a mark; only longer ones are cut.
    LogInfo("Short", "kept %@ %@", Value{{"a", "b"}}, std::string(4096, 'y'));

    auto lines = listener->lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].message, "Notification received: " + payload.dump().substr(0, 4096) + mark);
    EXPECT_EQ(lines[1].message, "Logging event: heartbeat Data: " + manyKeys.dump().substr(0, 4096) + mark);
    EXPECT_EQ(lines[2].message, "Setting s_name = " + accents.substr(0, 4095) + mark);
    std::string list = describe(std::vector<std::string>(2000, "ab"));
    EXPECT_EQ(lines[3].message, "Could not save " + list.substr(0, 4096) + mark + " - " +
                                    error.description().substr(0, 4096) + mark);
    EXPECT_EQ(lines[4].message, R"(kept {"a":"b"} )" + std::string(4096, 'y'));
    // Five lines of roughly 4 KB each stay under 30000 bytes, showing the file received the cut
    // text.
    EXPECT_LT(*env.fileSystem->fileSize(path), 30000u);

    // A line handed to the file directly still fits in it.
    appender->didLogMessage(huge, ZarnPLogLevelInfo, "Direct");
    EXPECT_LE(*env.fileSystem->fileSize(path), ZarnPLogFileAppender::kMaxFileBytes);
    std::string contents = readFile(path);
    // The file ends with the mark and a newline, so the appender cut the 5 MiB message itself
    // instead of writing it whole.
    EXPECT_EQ(contents.substr(contents.size() - mark.size() - 1), mark + "\n");
}

// Without the bool, clearOnStart is read from the shared logger's "LogFileAppender.clearOnStart"
// property when the appender is built. If the property is unset, earlier lines are kept; if it is
// true, the file is emptied.
TEST(LogFileAppenderTest, ClearOnStartComesFromTheListenerProperty) {
    test::TestEnvironment env;
    std::string path = env.path("Documents/zarn.log");
    // This temporary appender writes "kept" and is destroyed at the end of the statement.
    ZarnPLogFileAppender("~/Documents/zarn.log", env.fileSystem, env.time)
        .didLogMessage("kept", ZarnPLogLevelInfo, "A");
    {
        ZarnPLogFileAppender unset("~/Documents/zarn.log", env.fileSystem, env.time);
        EXPECT_FALSE(unset.clearOnStart());
        EXPECT_NE(readFile(path).find("kept"), std::string::npos);
    }
    ZarnPLogger::instance().setListenerPropertyValue(Value(true), "LogFileAppender.clearOnStart");
    ZarnPLogFileAppender clearing("~/Documents/zarn.log", env.fileSystem, env.time);
    // The property is set back to false at once so appenders built later on the shared logger keep
    // their files.
    ZarnPLogger::instance().setListenerPropertyValue(Value(false), "LogFileAppender.clearOnStart");
    // clearing still reports true after the property changes, so the value was taken at
    // construction.
    EXPECT_TRUE(clearing.clearOnStart());
    EXPECT_EQ(readFile(path), "");
}

// Files whose removal fails, to see clearLog's report.
class UnremovableFileSystem final : public test::ForwardingFileSystem {
  public:
    using ForwardingFileSystem::ForwardingFileSystem;
    // Every removal fails with this text, which clearLog includes in its report.
    std::optional<std::string> removeItem(const std::string&) override {
        return std::string("Operation not permitted");
    }
};

// When removal fails, clearLog logs an error through the shared logger in domain "LogFileAppender"
// with the path and the reason, and the crash reporter receives it. An empty file is still
// created.
TEST(LogFileAppenderTest, FailedRemovalIsLoggedAndAnEmptyFileIsCreatedAnyway) {
    test::TestEnvironment env;
    auto reporter = std::make_shared<sim::RecordingCrashReporter>();
    installCrashReporter(reporter);
    auto fs = std::make_shared<UnremovableFileSystem>(env.fileSystem);
    auto appender =
        std::make_shared<ZarnPLogFileAppender>("~/Documents/zarn.log", false, fs, platform::timeSource());
    ScopedListener scoped(appender);
    appender->didLogMessage("old", ZarnPLogLevelInfo, "A");
    appender->clearLog();
    std::string path = env.path("Documents/zarn.log");
    ASSERT_EQ(env.console->lines().size(), 1u);
    EXPECT_EQ(
        env.console->lines()[0].rfind("ERROR|LogFileAppender| Error removing log file " + path + " - ", 0),
        0u)
        << env.console->lines()[0];
    EXPECT_NE(env.console->lines()[0].find("Operation not permitted"), std::string::npos);
    // Exactly one error reaches the reporter, the removal failure.
    EXPECT_EQ(reporter->errors().size(), 1u);
    // The report itself is the only line in the emptied file.
    std::string contents = readFile(path);
    EXPECT_EQ(contents.find("old"), std::string::npos);
    // The appender is itself registered, so the error it logs is written into the file it has just
    // emptied.
    EXPECT_NE(contents.find("|ERROR|LogFileAppender| Error removing log file "), std::string::npos);
}

// Four threads, released together by the latch, each write 100 lines with a 200-character tail
// straight into the appender. Every one of the 400 lines must match the regex whole, so writes
// never interleave within a line.
TEST(LogFileAppenderTest, LinesFromManyThreadsStayWhole) {
    test::TestEnvironment env;
    auto appender = std::make_shared<ZarnPLogFileAppender>(
        "~/Documents/zarn.log", false, platform::current().fileSystem, platform::timeSource());
    constexpr int kThreads = 4, kEach = 100;
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            go.arrive_and_wait();
            for (int i = 0; i < kEach; ++i)
                appender->didLogMessage(format("thread %d line %d %@", t, i, std::string(200, 'x')), 3,
                                        "Load");
        });
    for (auto& t : threads) t.join();
    std::istringstream in(readFile(env.path("Documents/zarn.log")));
    // The clock stays at 12:00 with offset 0, so every line carries the same stamp.
    std::regex whole(R"(01-12 12:00:00\.000\|INFO\|Load\| thread \d line \d+ x{200})");
    int count = 0;
    for (std::string line; std::getline(in, line); ++count)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    EXPECT_EQ(count, kThreads * kEach);
}

// The crash-reporting bridge.

TEST(CrashReportingBridgeTest, WithoutAReporterEveryCallGoesNowhere) {
    // installCrashReporter(nullptr) and a bridge built on nullptr both accept calls with no
    // effect, while LogNsError still writes its console line.
    test::TestEnvironment env;
    installCrashReporter(nullptr);
    ZarnPCrashlyticsStubs none(nullptr);
    none.setUserIdentifier("device-1");
    none.recordError(Error{"D", 1, "m"});
    LogNsError("Module", Error{"D", 2, "still logged"}, "failed");
    EXPECT_EQ(env.console->lines(),
              (std::vector<std::string>{"ERROR|Module| failed - Error Domain=D Code=2 \"still logged\""}));
}

// setUserIdentifier and recordError are passed to the reporter unchanged, including a negative
// error code.
TEST(CrashReportingBridgeTest, WithAReporterBothCallsReachIt) {
    test::TestEnvironment env;
    auto reporter = std::make_shared<sim::RecordingCrashReporter>();
    ZarnPCrashlyticsStubs bridge(reporter);
    bridge.setUserIdentifier("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    bridge.recordError(Error{"NSURLErrorDomain", -1001, "timed out"});
    EXPECT_EQ(reporter->userIdentifier(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(reporter->errors(), (std::vector<Error>{{"NSURLErrorDomain", -1001, "timed out"}}));
}

}  // namespace
}  // namespace zarn
