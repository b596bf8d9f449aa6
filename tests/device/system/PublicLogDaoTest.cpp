/*
 * Tests the public debug log. Each enabled entry becomes a line stamped with local time and UTC
 * offset, appended to a file named for its local calendar day under Documents, echoed to the
 * console and added to the context's collected log. The fixture wires one dao to an in-memory
 * settings store, the simulated device, a delegate, and the test environment's file system and
 * time, then moves time with advanceBy. Other tests cover the seven-day purge and its hourly
 * throttle, keeping a file open across midnight, the gzip export with its device header, message
 * shortening, size caps and lines written from several threads.
 */
#include "device/system/ZarnPSystemPublicLogDao.h"

#include <gtest/gtest.h>

#include <atomic>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "core/ZarnPContext.h"
#include "core/ZarnPGzipHelper.h"
#include "core/ZarnPLocationWithAccuracy.h"
#include "core/ZarnPSystemClockDao.h"
#include "core/ZarnPSystemTimerDao.h"
#include "core/ZarnTriggerContext.h"
#include "device/system/ZarnPDelegateDataDao.h"
#include "device/system/ZarnPSystemDeviceDataDao.h"
#include "entry/ZarnPModule.h"
#include "sim/Device.h"
#include "store/settings/ZarnPBaseKeyValueDao.h"
#include "tests/store/settings/MemoryStringKeyValueDao.h"
#include "tests/support/TestEnvironment.h"
#include "zarn/ZarnDelegate.h"

namespace zarn {
namespace {

// Seconds, so offsets can be added directly to UTC seconds counted from the environment's start.
constexpr double kHour = 3600.0;
constexpr double kDay = 86400.0;

// A clock the test sets, also backwards.
class ManualClock final : public ZarnPClockDao {
  public:
    // t is seconds since 1970, the same scale timeIntervalSince1970 returns.
    explicit ManualClock(double t) : t_(t) {}
    // The lock lets the test call set while the dao reads the time.
    Date now() override {
        std::lock_guard lk(mutex_);
        return dateWithTimeIntervalSince1970(t_);
    }
    int64_t nowWithTimeZoneOffsetMilliseconds() override { return 0; }
    void set(double t) {
        std::lock_guard lk(mutex_);
        t_ = t;
    }

  private:
    // Guards t_, because now and set may run on different threads.
    std::mutex mutex_;
    double t_;
};

// Each test gets a fresh environment, file system and dao, so files written by one test never
// reach another.
class PublicLogDaoTest : public ::testing::Test {
  protected:
    // Central European winter time: 2026-12-01 12:00 UTC is 13:00 local.
    test::TestEnvironment env{3600};
    // The export callback must arrive on this timer's run thread, and the threading test posts
    // work onto its run loop.
    std::shared_ptr<ZarnPSystemTimerDao> timer = std::make_shared<ZarnPSystemTimerDao>(
        platform::timeSource(), platform::mainRunLoop(), platform::current().application);
    // Settings live only in memory and disappear with the fixture.
    std::shared_ptr<ZarnPBaseKeyValueDao> settings =
        std::make_shared<ZarnPBaseKeyValueDao>(std::make_shared<test::MemoryStringKeyValueDao>());
    // The export header's has_* lines follow which callbacks are set on this delegate.
    std::shared_ptr<ZarnDelegate> delegate = std::make_shared<ZarnDelegate>();
    // Default clock for the dao; a test can pass its own clock to make instead.
    std::shared_ptr<ZarnPSystemClockDao> clock =
        std::make_shared<ZarnPSystemClockDao>(platform::timeSource());
    // What the enabled query answers for the export header.
    std::shared_ptr<std::atomic<bool>> libraryEnabled = std::make_shared<std::atomic<bool>>(true);
    // Members initialise in declaration order, so this must stay below settings, timer, delegate
    // and libraryEnabled, which make reads.
    std::shared_ptr<ZarnPSystemPublicLogDao> dao = make(clock);
    // Collects every line the dao writes for this context, which the tests compare exactly.
    std::shared_ptr<ZarnPContext> context = std::make_shared<ZarnPContext>(
        ZarnTriggerContextGeofence, std::nullopt, platform::timeSource()->now());

    // Builds a dao over any clock, so one test can swap in ManualClock. The lambda captures the
    // shared atomic rather than its value, so a later store to libraryEnabled changes what the
    // header reports.
    std::shared_ptr<ZarnPSystemPublicLogDao> make(std::shared_ptr<ZarnPClockDao> c) {
        auto d = std::make_shared<ZarnPSystemPublicLogDao>(
            std::move(c),
            std::make_shared<ZarnPSystemDeviceDataDao>(settings, timer,
                                                       ZarnPModule::deviceFacilities(platform::current())),
            std::make_shared<ZarnPDelegateDataDao>(delegate), env.fileSystem, env.time,
            [enabled = libraryEnabled] { return enabled->load(); });
        return d;
    }

    // Day files are named zarndebug-<local day>.log directly under Documents.
    std::string dayFile(const std::string& day) { return env.path("Documents/zarndebug-" + day + ".log"); }
    // SIZE_MAX reads the whole file; a missing or unreadable file yields "(missing)", so an
    // assertion shows a clear mismatch instead of failing elsewhere.
    std::string read(const std::string& path) {
        return env.fileSystem->readFile(path, SIZE_MAX).value_or("(missing)");
    }
    // Takes an absolute offset from the environment's start and advances only by the difference.
    // For example, at start plus 3600 s, advanceTo(7200) advances 3600 s.
    void advanceTo(double utcSecondsAfterStart) {
        double now = timeIntervalSince1970(env.time->now()) - test::TestEnvironment::kStart;
        env.advanceBy(utcSecondsAfterStart - now);
    }
    // Keeps every name with the zarndebug- prefix, including non-.log ones, so the purge tests can
    // see that such files survive.
    std::set<std::string> logFiles() {
        std::set<std::string> out;
        for (auto& n : env.fileSystem->contentsOfDirectory(env.path("Documents")))
            if (n.starts_with("zarndebug-"))
                out.insert(n);
        return out;
    }
    // The export, decompressed.
    std::string exportText() {
        // The outer optional records whether the callback ran at all; the inner one is the dao's
        // answer, which may be empty.
        std::optional<std::optional<std::vector<uint8_t>>> answer;
        bool onSdkThread = false;
        // The answer arrives through a callback, which also records the thread it ran on.
        dao->getLogFileData([&](std::optional<std::vector<uint8_t>> data) {
            onSdkThread = timer->isRunThread();
            answer = std::move(data);
        });
        // Drains the run loop so the callback has run before the checks below.
        env.runUntilIdle();
        EXPECT_TRUE(answer.has_value());
        EXPECT_TRUE(onSdkThread);
        // Distinct placeholders tell "no data" apart from "data that is not gzip" in a failing
        // comparison.
        if (!answer || !*answer)
            return "(no data)";
        auto plain = ZarnPGzipHelper::gzipInflate(std::span<const uint8_t>(**answer));
        if (!plain)
            return "(not gzip)";
        return std::string(plain->begin(), plain->end());
    }
};

// The environment starts at 12:00 UTC with a +3600 s offset, so the first line reads 13:00:00
// +0100. The console copy has a "Zarn| " prefix and no timestamp.
TEST_F(PublicLogDaoTest, ALineGoesToTheDayFileTheConsoleAndTheContext) {
    dao->setEnabled(true);
    dao->logZarnEnabled(true, context);
    const std::string line = "2026-12-01 13:00:00 +0100: Zarn enabled\n";
    EXPECT_EQ(read(dayFile("2026-12-01")), line);
    EXPECT_TRUE(env.consoleContains("Zarn| Zarn enabled"));
    EXPECT_EQ(context->collectedLog(), line);

    // 61.5 s later the stamp reads 13:01:01, so fractional seconds are dropped, not rounded.
    env.advanceBy(61.5);
    dao->logFailedDataUpdate(context);
    EXPECT_EQ(read(dayFile("2026-12-01")),
              line + "2026-12-01 13:01:01 +0100: Failed to update notifications.\n");
}

// The dao starts disabled. Neither the enabled form, the enabled/disabled event nor
// keepLogFileOpen creates a file or writes to the console or context.
TEST_F(PublicLogDaoTest, WhileOffOnlyTheUnconditionalFormWrites) {
    dao->logZarnEnabled(false, context);
    dao->logMessageIfEnabled(context, "Ignoring empty response");
    dao->keepLogFileOpen();
    EXPECT_TRUE(logFiles().empty());
    EXPECT_EQ(context->collectedLog(), "");
    EXPECT_FALSE(env.consoleContains("Zarn|"));

    // logMessage writes even while disabled and formats its arguments printf-style: "raw %d" with
    // 7 gives "raw 7".
    dao->logMessage(context, "raw %d", 7);
    EXPECT_EQ(read(dayFile("2026-12-01")), "2026-12-01 13:00:00 +0100: raw 7\n");
}

// Day files follow the device's local date, not UTC.
TEST_F(PublicLogDaoTest, DayFilesFollowLocalMidnight) {
    dao->setEnabled(true);
    advanceTo(11 * kHour - 1);  // 23:59:59 local
    dao->logScreenTransition("a", context);
    // 11 h + 1 s after 12:00 UTC is 23:00:01 UTC, still the start day in UTC, but 00:00:01 local
    // on the next day, so a new file is used.
    advanceTo(11 * kHour + 1);  // 00:00:01 local, still 23:00:01 UTC
    dao->logScreenTransition("b", context);
    EXPECT_EQ(read(dayFile("2026-12-01")), "2026-12-01 23:59:59 +0100: Registering screen transition: a\n");
    EXPECT_EQ(read(dayFile("2026-12-02")), "2026-12-02 00:00:01 +0100: Registering screen transition: b\n");
}

// While the file is kept open, a line written after local midnight still goes into the earlier
// day's file, though its stamp shows the new day. After stopKeepingLogFileOpen, the next line
// opens the new day's file.
TEST_F(PublicLogDaoTest, AKeptFileTakesTheLinesOfARunPastMidnight) {
    dao->setEnabled(true);
    advanceTo(11 * kHour - 60);
    dao->keepLogFileOpen();
    dao->logMessageIfEnabled(context, "before");
    advanceTo(11 * kHour + 60);
    dao->logMessageIfEnabled(context, "after");
    dao->stopKeepingLogFileOpen();
    dao->logMessageIfEnabled(context, "next run");
    EXPECT_EQ(read(dayFile("2026-12-01")),
              "2026-12-01 23:59:00 +0100: before\n2026-12-02 00:01:00 +0100: after\n");
    EXPECT_EQ(read(dayFile("2026-12-02")), "2026-12-02 00:01:00 +0100: next run\n");
}

// Files for the ten days up to `lastDay`, and two files that are not day files.
void seedTenDays(test::TestEnvironment& env, ZarnPSystemPublicLogDao& dao, double lastDayNoonUtc) {
    // Noon UTC lies on the same local calendar day under the offsets used here. Each file holds
    // its own name plus a newline, so the export can be searched for it.
    for (int i = 0; i < 10; ++i) {
        std::string name = dao.getFileNameForDate(dateWithTimeIntervalSince1970(lastDayNoonUtc - i * kDay));
        env.fileSystem->createFile(env.path("Documents/" + name), name + "\n");
    }
    env.fileSystem->createFile(env.path("Documents/notes.txt"), "keep");
    env.fileSystem->createFile(env.path("Documents/zarndebug-old.txt"), "keep");
}

// Ten daily files end on the start day. Purge keeps that day and the six before it, removes the
// three oldest with one console line each, and leaves both non-day files alone.
TEST_F(PublicLogDaoTest, PurgeKeepsTodayAndTheSixDaysBefore) {
    seedTenDays(env, *dao, test::TestEnvironment::kStart);
    dao->purgeOldFiles();
    EXPECT_EQ(logFiles(), (std::set<std::string>{"zarndebug-2026-11-25.log", "zarndebug-2026-11-26.log",
                                                 "zarndebug-2026-11-27.log", "zarndebug-2026-11-28.log",
                                                 "zarndebug-2026-11-29.log", "zarndebug-2026-11-30.log",
                                                 "zarndebug-2026-12-01.log", "zarndebug-old.txt"}));
    EXPECT_TRUE(env.fileSystem->fileExists(env.path("Documents/notes.txt")));
    EXPECT_TRUE(
        env.consoleContains("DEBUG|ZarnPSystemPublicLogDao| Removing file: " + dayFile("2026-11-22")));
    EXPECT_EQ(env.consoleCount("Removing file: "), 3);
}

// A folder and a symlink named like day files far older than the purge window are left in place,
// with their contents and target intact. The three regular stale files are still removed.
TEST_F(PublicLogDaoTest, PurgeRemovesOnlyRegularFiles) {
    seedTenDays(env, *dao, test::TestEnvironment::kStart);
    // A folder and a link that carry the name of an old day file are not ours to delete.
    std::string folder = dayFile("2026-11-01");
    ASSERT_TRUE(env.fileSystem->createDirectory(folder, false));
    ASSERT_TRUE(env.fileSystem->createFile(folder + "/inside.txt", "keep"));
    std::string target = env.path("precious.txt");
    ASSERT_TRUE(env.fileSystem->createFile(target, "keep"));
    // POSIX symlink returns 0 on success; the link is named like a day file and points at
    // precious.txt.
    ASSERT_EQ(::symlink(target.c_str(), dayFile("2026-11-02").c_str()), 0);
    dao->purgeOldFiles();
    EXPECT_EQ(read(folder + "/inside.txt"), "keep");
    EXPECT_TRUE(env.fileSystem->fileExists(dayFile("2026-11-02")));
    EXPECT_EQ(read(target), "keep");
    EXPECT_FALSE(env.fileSystem->fileExists(dayFile("2026-11-22")));
    EXPECT_EQ(env.consoleCount("Removing file: "), 3);
}

// A 23-hour day (clocks go forward) and a 25-hour day (clocks go back) on 2026-12-02, local
// time. Whatever the length of the days, the purge and the export cover the last seven
// calendar days.
struct DstCase {
    // Used both as the test-name suffix and in failure output.
    const char* name;
    // UTC offsets in seconds in force before and after the change.
    long before, after;
};
// gtest prints a parameter with this, so failures show only the case name.
void PrintTo(const DstCase& c, std::ostream* os) {
    *os << c.name;
}

class PublicLogDstTest : public PublicLogDaoTest, public ::testing::WithParamInterface<DstCase> {};

// Across a daylight-saving change, a local day of 23 or 25 hours still counts as one calendar day
// for both the purge and the export.
TEST_P(PublicLogDstTest, DaysAreCalendarDaysOfTheDeviceZone) {
    const auto c = GetParam();
    // The change happens at 2026-12-02 01:00 UTC.
    const double change = test::TestEnvironment::kStart + 13 * kHour;
    // Before change the device uses c.before as its offset, and from change on it uses c.after.
    env.time->setTimeZoneRule(
        [c, change](Date d) { return timeIntervalSince1970(d) < change ? c.before : c.after; });
    dao->setEnabled(true);

    // 00:30 on 2026-12-03, local.
    const double target = 24 * kHour + 12 * kHour + 0.5 * kHour - static_cast<double>(c.after);
    // Seeds ten files ending two days after the start day. The log line below triggers the purge,
    // which must leave seven calendar days.
    seedTenDays(env, *dao, test::TestEnvironment::kStart + 2 * kDay);
    advanceTo(target);
    ASSERT_EQ(dao->getFileNameForDate(env.time->now()), "zarndebug-2026-12-03.log");
    dao->logMessageIfEnabled(context, "after the change");

    EXPECT_EQ(logFiles(), (std::set<std::string>{"zarndebug-2026-11-27.log", "zarndebug-2026-11-28.log",
                                                 "zarndebug-2026-11-29.log", "zarndebug-2026-11-30.log",
                                                 "zarndebug-2026-12-01.log", "zarndebug-2026-12-02.log",
                                                 "zarndebug-2026-12-03.log", "zarndebug-old.txt"}));
    std::string exported = exportText();
    // Finds a seeded file's content inside the export, or npos when that file was not exported.
    auto at = [&](const char* day) { return exported.find(std::string("zarndebug-") + day + ".log\n"); };
    EXPECT_NE(at("2026-12-02"), std::string::npos) << "the day of the change is exported";
    EXPECT_LT(at("2026-11-27"), at("2026-12-02")) << "oldest first";
    EXPECT_EQ(at("2026-11-26"), std::string::npos);
}

// Forward moves from +1 h to +2 h, making the change day 23 hours long; Back goes the other way,
// making it 25 hours.
INSTANTIATE_TEST_SUITE_P(Changes, PublicLogDstTest,
                         ::testing::Values(DstCase{"Forward", 3600, 7200}, DstCase{"Back", 7200, 3600}),
                         [](const auto& info) { return std::string(info.param.name); });

// 11.5 h after 12:00 UTC is 23:30 UTC, before the change, so the stamp is 00:30 +0100. 14 h after
// is 02:00 UTC, after the 01:00 UTC change, so the stamp is 04:00 +0200. Both lines land in the
// same day file.
TEST_F(PublicLogDaoTest, EntryTimesShowTheOffsetInForceAtTheirMoment) {
    const double change = test::TestEnvironment::kStart + 13 * kHour;
    env.time->setTimeZoneRule([change](Date d) { return timeIntervalSince1970(d) < change ? 3600L : 7200L; });
    dao->setEnabled(true);
    advanceTo(11.5 * kHour);  // 00:30 local, +0100
    dao->logMessageIfEnabled(context, "one");
    advanceTo(14 * kHour);  // 04:00 local, +0200
    dao->logMessageIfEnabled(context, "two");
    EXPECT_EQ(read(dayFile("2026-12-02")),
              "2026-12-02 00:30:00 +0100: one\n2026-12-02 04:00:00 +0200: two\n");
}

// Only the dao's clock moves here; env time stays put, so every line goes to the same day file
// while the purge throttle sees the manual clock.
TEST_F(PublicLogDaoTest, PurgeRunsAtMostHourlyAndAgainAfterTheClockGoesBack) {
    auto manual = std::make_shared<ManualClock>(test::TestEnvironment::kStart);
    // Replaces the fixture's dao, so this test logs only through the one over the manual clock.
    dao = make(manual);
    dao->setEnabled(true);
    dao->logMessageIfEnabled(context, "first");  // purges
    const std::string stale = env.path("Documents/zarndebug-2020-01-01.log");
    env.fileSystem->createFile(stale, "x");

    // 59 minutes after the last purge, no purge runs, so the stale file created afterwards
    // survives.
    manual->set(test::TestEnvironment::kStart + 59 * 60);
    dao->logMessageIfEnabled(context, "within the hour");
    EXPECT_TRUE(env.fileSystem->fileExists(stale));

    manual->set(test::TestEnvironment::kStart + 61 * 60);
    dao->logMessageIfEnabled(context, "an hour later");
    EXPECT_FALSE(env.fileSystem->fileExists(stale));

    env.fileSystem->createFile(stale, "x");
    // The clock now reads two hours before the last purge, and the purge runs again instead of
    // waiting for that time to come back around.
    manual->set(test::TestEnvironment::kStart - 2 * kHour);  // set back by more than an hour
    dao->logMessageIfEnabled(context, "back in time");
    EXPECT_FALSE(env.fileSystem->fileExists(stale));
}

TEST_F(PublicLogDaoTest, AFileThatCannotBeOpenedStillLeavesTheConsoleAndContextLine) {
    // With Documents a regular file, the day file cannot be created.
    ASSERT_TRUE(env.fileSystem->createFile(env.path("Documents"), "a file, not a folder"));
    dao->setEnabled(true);
    dao->logNotificationCooldown(context);
    // The open failure is reported on the console, and the line still reaches the console and the
    // context.
    EXPECT_TRUE(
        env.consoleContains("DEBUG|ZarnPSystemPublicLogDao| LoggerFileAppender: Error opening log file: " +
                            dayFile("2026-12-01")));
    EXPECT_TRUE(env.consoleContains("Zarn| Not showing all notifications because of cooldown period in app"));
    EXPECT_EQ(context->collectedLog(),
              "2026-12-01 13:00:00 +0100: Not showing all notifications because of cooldown period in app\n");
}

// Messages longer than 15 UTF-16 units keep their first 15 units plus "..."; shorter ones stay
// unchanged; a missing message gives an empty string.
TEST(PublicLogShortMessageTest, CutsAfterFifteenUtf16UnitsWithoutSplittingACharacter) {
    const std::string grin = "\xF0\x9F\x98\x80";  // two UTF-16 units
    const std::string e = "\xC3\xA9";             // one unit, two bytes
    // Repeats s n times.
    auto times = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // In these cases, é counts as one unit and the emoji as two. A pair that would cross the 15th
    // unit is dropped whole, leaving 14 units. A stray 0xFF byte comes out as U+FFFD, one unit.
    // The 0xFF literal is split from "defg" because a hex escape would otherwise swallow the
    // following d, e and f.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmno..."},
        {"abcde", "abcde"},
        {"abcdefghijklmno", "abcdefghijklmno"},
        {"abcdefghijklmnop", "abcdefghijklmno..."},
        {std::nullopt, ""},
        {times(e, 20), times(e, 15) + "..."},
        {times(e, 15), times(e, 15)},
        {"abcdefghijklmn" + grin + "xyz", "abcdefghijklmn..."},  // the pair would straddle the cut
        {"abcdefghijklm" + grin + "xyz", "abcdefghijklm" + grin + "..."},
        {times(grin, 7) + "a", times(grin, 7) + "a"},  // exactly 15 units
        {times(grin, 8), times(grin, 7) + "..."},
        {"abcdefghijklmn\xFF"
         "defg",
         "abcdefghijklmn\xEF\xBF\xBD..."},  // a stray byte counts once
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ZarnPSystemPublicLogDao::getShortMessage(in), out) << in.value_or("nil");
}

// Counts the UTF-16 units of valid UTF-8 text; -1 when the text is not valid UTF-8.
int utf16Units(const std::string& s) {
    int units = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1 byte, 110xxxxx is 2, 1110xxxx is
        // 3 and 11110xxx is 4. A continuation byte or 0xF8 and above cannot start a character.
        size_t n = b < 0x80             ? 1
                   : (b & 0xE0) == 0xC0 ? 2
                   : (b & 0xF0) == 0xE0 ? 3
                   : (b & 0xF8) == 0xF0 ? 4
                                        : 0;
        // A sequence cut off by the end of the text is not valid.
        if (n == 0 || i + n > s.size())
            return -1;
        // Every following byte must have the form 10xxxxxx.
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return -1;
        // Only four-byte sequences lie above the basic plane and need a surrogate pair, so they
        // count as two units.
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

TEST(PublicLogShortMessageTest, RandomBytesAlwaysGiveWholeCharacters) {
    // A fixed seed makes every run feed the same 5000 inputs.
    std::mt19937 random(99);
    // Valid characters of one to four bytes, mixed with a stray 0xFF, a lone continuation byte and
    // a four-byte sequence cut short.
    const std::string pieces[] = {"a",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                  "\xFF", "\x80",     "\xF0\x9F"};
    for (int round = 0; round < 5000; ++round) {
        std::string in;
        int n = static_cast<int>(random() % 24);
        for (int i = 0; i < n; ++i) in += pieces[random() % std::size(pieces)];
        std::string out = ZarnPSystemPublicLogDao::getShortMessage(in);
        if (out == in)
            continue;
        ASSERT_TRUE(out.ends_with("...")) << in;
        // Whatever was kept before "..." must be valid UTF-8; utf16Units gives -1 otherwise, which
        // fails the next check.
        int units = utf16Units(out.substr(0, out.size() - 3));
        ASSERT_GE(units, 14) << in;  // at most one unit short, when a pair would be split
        ASSERT_LE(units, 15) << in;
    }
}

TEST(PublicLogWordsTest, SmallConversions) {
    EXPECT_EQ(ZarnPSystemPublicLogDao::boolToString(true), "yes");
    EXPECT_EQ(ZarnPSystemPublicLogDao::boolToString(false), "no");
    EXPECT_EQ(ZarnPSystemPublicLogDao::boolToEnabled(true), "enabled");
    EXPECT_EQ(ZarnPSystemPublicLogDao::boolToEnabled(false), "disabled");
    EXPECT_EQ(ZarnPSystemPublicLogDao::nilToEmptyString(std::nullopt), "");
    // Only 0, 1 and 2 have their own words; any other value, including negative ones, reads as
    // provisional.
    const std::pair<int, const char*> statuses[] = {{0, "undetermined"}, {1, "denied"},
                                                    {2, "authorized"},   {3, "provisional"},
                                                    {-1, "provisional"}, {9, "provisional"}};
    for (auto [n, word] : statuses)
        EXPECT_EQ(ZarnPSystemPublicLogDao::intToAuthorizationStatus(n), word) << n;
}

// Long texts are shortened as getShortMessage does. "A very long notification message" keeps its
// first 15 characters, "A very long not", plus "...". Distances are rounded: 212.6 gives 213 and
// 99.4 gives 99. The "too inaccurate" note appears only when the flag is false.
TEST_F(PublicLogDaoTest, EventLines) {
    using D = ZarnPSystemPublicLogDao;
    const std::string longText = "A very long notification message";
    const std::pair<std::function<void(D&)>, std::string> cases[] = {
        {[&](D& d) { d.logZarnEnabled(false, context); }, "Zarn disabled"},
        {[&](D& d) { d.logOfferNotificationCount(3, context); },
         "Offered notifications to notification filter (3 total)"},
        {[&](D& d) { d.logOfferGeotriggerCount(2, context); },
         "Offered geotriggers to the geotrigger handler (2 total)"},
        {[&](D& d) { d.logPassedNotificationCount(1, context); }, "Notification filter completed (1 passed)"},
        {[&](D& d) { d.logPassedGeotriggerCount(0, context); }, "Geotrigger handler completed (0 passed)"},
        {[&](D& d) { d.logSingleNotificationCooldown("n1", context); },
         "Not showing notification or geotrigger (n1) due to cooldown"},
        {[&](D& d) { d.logNotificationDistance("n1", longText, 150, 212.6, true, context); },
         "Distance to n1 - A very long not...: 213 (range: 150)"},
        {[&](D& d) { d.logNotificationDistance("n1", "Hi", 150, 99.4, false, context); },
         "Distance to n1 - Hi: 99 (range: 150) (location update too inaccurate)"},
        {[&](D& d) {
             d.logLocationAcquired(ZarnPLocationWithAccuracy::locationLat(52.37, 4.89, 65), context);
         },
         "Acquired location: 52.370000,4.890000 (accuracy 65.000000 meter)"},
        {[&](D& d) { d.logLocationAcquired(nullptr, context); },
         "Failed to obtain your current location. To make sure that it is possible to receive a location "
         "enable "
         "WIFI, enable location services and ensure an internet connection is available."},
        {[&](D& d) { d.logUserOptOutForNotification(context); },
         "User has opt-out for receiving notifications from this app."},
        {[&](D& d) { d.logUserHasToLeaveFirst("n2", longText, context); },
         "User first has to leave area of n2 - A very long not..."},
        {[&](D& d) { d.logNotificationSent("n3", std::nullopt, context); }, "Showing notification: n3 - "},
        {[&](D& d) { d.logNotificationOpened("n3", "Open me", context); },
         "Opening notification: n3 - Open me"},
        {[&](D& d) { d.logGeotriggerSent("g1", longText, context); },
         "Geotrigger sent: g1 - A very long not..."},
        {[&](D& d) { d.logGeotriggerHandled("g1", "Shop", context); }, "Geotrigger handled: g1 - Shop"},
        {[&](D& d) { d.logSegmentationChanged(context); },
         "Removing all loaded notifications and geotriggers because segmentation property has changed."},
        {[&](D& d) { d.logSegmentationCreatedFor("s_city", "Delft", context); },
         "Segmentation set for property s_city with value Delft"},
        {[&](D& d) { d.logFailedToObtainCurrentLocationFor("external region", context); },
         "Failed to check for external region trigger: current location unknown."},
        {[&](D& d) { d.logOfferingExternalRegionsCount(4, context); }, "Offering 4 external notifications"},
        {[&](D& d) {
             // Each beacon shows as UUID, major and minor; the list is comma-joined inside
             // brackets, and an empty list gives [].
             d.logRangedBeacons({{"B9407F30-F5F8-466E-AFF9-25556B57FE6D", 1, 2}, {"U2", 3, 4}}, context);
         },
         "Triggered beacons:[UUID:B9407F30-F5F8-466E-AFF9-25556B57FE6D major:1 minor:2,UUID:U2 major:3 "
         "minor:4]"},
        {[&](D& d) { d.logRangedBeacons({}, context); }, "Triggered beacons:[]"},
        {[&](D& d) { d.logScreenTransition("Checkout", context); },
         "Registering screen transition: Checkout"},
    };
    dao->setEnabled(true);
    for (const auto& [act, line] : cases) {
        // Clearing the collected log lets each case be compared against exactly one line.
        context->setCollectedLog(std::string());
        act(*dao);
        EXPECT_EQ(context->collectedLog(), "2026-12-01 13:00:00 +0100: " + line + "\n");
    }
}

// Caller data containing % sequences is written literally; even "%%" stays two characters.
TEST_F(PublicLogDaoTest, DataIsNeverAFormat) {
    dao->setEnabled(true);
    dao->logScreenTransition("%s%n%@%d", context);
    dao->logSegmentationCreatedFor("%@", "%%", context);
    EXPECT_EQ(context->collectedLog(),
              "2026-12-01 13:00:00 +0100: Registering screen transition: %s%n%@%d\n"
              "2026-12-01 13:00:00 +0100: Segmentation set for property %@ with value %%\n");
}

// With no day files, the export is the device header alone, ending in the "---" separator; the
// values come from the simulated device's defaults.
TEST_F(PublicLogDaoTest, ExportOfADeviceWithoutFilesIsTheHeaderAlone) {
    EXPECT_EQ(exportText(),
              "Zarn debug log - Phone information:\n"
              " zarn_status: enabled\n"
              " zarn_version: 3.0.0-beta-DEBUG\n"
              " location_services: enabled\n"
              " notification_state: enabled\n"
              " authorization_state: authorized\n"
              " app_name: Sample App\n"
              " app_version: 1.0\n"
              " platform: iOS\n"
              " platform_version: 16.4\n"
              " framework: native\n"
              " framework_version: \n"
              " hardware_manufacturer: Apple\n"
              " hardware_model: iPhone15,2\n"
              " has_notification_filter: no\n"
              " has_custom_notification_handler: no\n"
              " has_custom_geotrigger_handler: no\n"
              "---\n");
}

// The test expects each change below to alter the header. A denied location gives
// location_services disabled. A provisional notification status gives notification_state disabled
// but authorization_state provisional. A missing machine name or display name gives an empty
// field. A CDVPlugin class gives framework cordova with version unknown.
TEST_F(PublicLogDaoTest, ExportHeaderFollowsTheDeviceAndTheDelegate) {
    libraryEnabled->store(false);
    env.device->notificationAuthorization()->setNotificationAuthorizationStatus(
        platform::NotificationAuthorizationStatus::Provisional);
    env.device->locationAuthorization()->setLocationAuthorizationStatus(
        platform::LocationAuthorizationStatus::Denied);
    env.device->deviceHardware()->setMachine(std::nullopt);
    env.device->mainBundle()->setInfoValue("CFBundleDisplayName", std::nullopt);
    env.device->runtimeClasses()->addClass("CDVPlugin");
    // Setting only these two callbacks turns on the filter and geotrigger lines, while the custom
    // notification handler line stays no.
    delegate->zarnFilterNotifications = [](auto) {};
    delegate->zarnHandleGeotriggers = [](auto) {};
    std::string header = exportText();
    for (const char* line :
         {" zarn_status: disabled\n", " location_services: disabled\n", " notification_state: disabled\n",
          " authorization_state: provisional\n", " app_name: \n", " framework: cordova\n",
          " framework_version: unknown\n", " hardware_model: \n", " has_notification_filter: yes\n",
          " has_custom_notification_handler: no\n", " has_custom_geotrigger_handler: yes\n"})
        EXPECT_NE(header.find(line), std::string::npos) << line;
}

// After the "---" separator, the day files follow whole, oldest first.
TEST_F(PublicLogDaoTest, ExportAppendsTheDayFilesOldestFirst) {
    dao->setEnabled(true);
    dao->logMessageIfEnabled(context, "day one");
    // kDay later it is 13:00 local on the next day, which writes a second file.
    advanceTo(kDay);
    dao->logMessageIfEnabled(context, "day two");
    std::string text = exportText();
    auto body = text.substr(text.find("---\n") + 4);
    EXPECT_EQ(body, "2026-12-01 13:00:00 +0100: day one\n2026-12-02 13:00:00 +0100: day two\n");
}

// A day file is capped at 2 MiB. A file 5 bytes short has no room for a whole line, so both lines
// are dropped from the file but still reach the context, and the console warns only once.
TEST_F(PublicLogDaoTest, DayFilesAndTheirExportAreCapped) {
    constexpr size_t kCap = 2 * 1024 * 1024;
    dao->setEnabled(true);
    std::string today = dayFile("2026-12-01");
    const std::string nearlyFull(kCap - 5, 'x');
    ASSERT_TRUE(env.fileSystem->createFile(today, nearlyFull));
    dao->logMessageIfEnabled(context, "dropped one");
    dao->logMessageIfEnabled(context, "dropped two");
    EXPECT_EQ(read(today), nearlyFull);
    EXPECT_EQ(env.consoleCount("Debug log file full, dropping lines: " + today), 1);
    EXPECT_NE(context->collectedLog().value_or("").find("dropped two"), std::string::npos);
    // Files grown past the cap by someone else are read up to the cap only.
    for (const char* day : {"2026-11-26", "2026-11-27", "2026-11-28"})
        ASSERT_TRUE(env.fileSystem->createFile(dayFile(day), std::string(kCap + 4096, 'z')));
    std::string text = exportText();
    // The lower bound is today's cap - 5 bytes plus 3 × cap, or 4 × cap - 5. The upper bound
    // leaves 4096 bytes for the header.
    EXPECT_LE(text.size(), 4 * kCap + 4096);
    EXPECT_GE(text.size(), 4 * kCap - 5);
}

// Four threads with their own contexts log alongside a block on the timer's run loop that keeps
// the file open. Every line must come out whole with its full prefix, and the count must be (4 +
// 1) × 150 = 750.
TEST_F(PublicLogDaoTest, LinesFromManyThreadsNeverInterleave) {
    dao->setEnabled(true);
    constexpr int kThreads = 4, kLines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            auto own = std::make_shared<ZarnPContext>(ZarnTriggerContextUserInitiated, std::nullopt,
                                                      platform::timeSource()->now());
            for (int i = 0; i < kLines; ++i) dao->logMessageIfEnabled(own, "thread %d line %d", t, i);
        });
    timer->invokeBlockOnRunLoop(
        [&] {
            dao->keepLogFileOpen();
            for (int i = 0; i < kLines; ++i) dao->logMessageIfEnabled(context, "sdk line %d", i);
            dao->stopKeepingLogFileOpen();
        },
        false);
    for (auto& t : threads) t.join();
    // Lets the posted run-loop block finish before the file is read.
    env.runUntilIdle();

    std::istringstream in(read(dayFile("2026-12-01")));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        // Time never advances here, so every stamp is the same.
        EXPECT_TRUE(line.starts_with("2026-12-01 13:00:00 +0100: ")) << line;
        EXPECT_TRUE(line.find("line") != std::string::npos) << line;
    }
    EXPECT_EQ(count, (kThreads + 1) * kLines);
}

}  // namespace
}  // namespace zarn
