// The log-event writer: each error or warning line of the logger becomes an error event, stored
// on the SDK thread after the logging call returned, and never one about its own storing.
#include "services/ZarnPLogEventWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ZarnPLogger.h"
#include "core/ZarnPSystemTimerDao.h"
#include "services/ZarnPEventLogging.h"
#include "tests/support/CaseNames.h"
#include "tests/support/TestEnvironment.h"
#include "zarn/Value.h"
#include "zarn/platform/Platform.h"

namespace zarn {
namespace {

using namespace std::chrono_literals;
constexpr auto kSafety = 20s;  // only reached when something hangs

// Keeps each stored event with whether it was stored on the SDK thread and whether a context came
// with it.
class RecordingEventLogging final : public ZarnPEventLogging {
  public:
    struct Event {
        unsigned type;
        Value extra;
        bool onSdkThread;
        bool withContext;
    };
    std::shared_ptr<ZarnPSystemTimerDao> dao;
    std::function<void()> whileStoring;

    std::optional<std::string> logEventWithType(unsigned type, const Value& extra,
                                                const std::shared_ptr<ZarnPContext>& context) override {
        {
            std::lock_guard lk(mutex_);
            // The thread check is false once TearDown has dropped dao.
            events_.push_back({type, extra, dao && dao->isRunThread(), context != nullptr});
        }
        // The hook runs outside mutex_, so a hook that logs or throws does not hold the lock.
        if (whileStoring)
            whileStoring();
        return std::nullopt;
    }
    void withdrawEvent(const std::string&) override {}
    // A copy taken under the lock, as stores happen on the SDK thread while the test reads.
    std::vector<Event> events() {
        std::lock_guard lk(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

class LogEventWriterTest : public ::testing::Test {
  protected:
    // events gets the dao before the writer exists, and only lines logged after addListener reach
    // the writer.
    void SetUp() override {
        events->dao = dao;
        writer = std::make_shared<ZarnPLogEventWriter>(events, dao);
        ZarnPLogger::instance().addListener(writer);
    }
    // The listener goes first so no new stores are queued; sync then drains the queued ones before
    // dao is released.
    void TearDown() override {
        ZarnPLogger::instance().removeListener(writer);
        sync();
        events->dao.reset();
    }
    // Queues an empty block and waits for it; the tests rely on this to finish every store queued
    // before it.
    void sync() {
        dao->invokeBlockOnRunLoop([] {}, true);
    }

    test::TestEnvironment env;
    std::shared_ptr<ZarnPSystemTimerDao> dao = std::make_shared<ZarnPSystemTimerDao>(
        platform::timeSource(), platform::mainRunLoop(), platform::current().application);
    std::shared_ptr<RecordingEventLogging> events = std::make_shared<RecordingEventLogging>();
    std::shared_ptr<ZarnPLogEventWriter> writer;
};

TEST_F(LogEventWriterTest, AnnouncesItselfAtCreation) {
    EXPECT_TRUE(
        env.consoleContains("DEBUG|LogEventWriter| Created LogEventWriter, errors and warnings logged before "
                            "weren't stored as events."));
}

// storedLevel is the level text the event must carry; consoleOnly is a line that must appear once
// in place of an event.
struct EventCase {
    int level;
    std::string domain;
    std::optional<std::string> storedLevel;  // nothing: no event
    std::optional<std::string> consoleOnly;
};

class LogEventWriterRuleTest : public LogEventWriterTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(LogEventWriterRuleTest, ErrorsAndWarningsBecomeErrorEvents) {
    const auto& c = GetParam();
    // The one argument 3 makes the message "failed 3 times".
    ZarnPLogger::instance().logMessage("failed %d times", c.level, c.domain, {FormatArg::from(3)});
    sync();
    auto stored = events->events();
    if (c.storedLevel) {
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].type, 13u);
        EXPECT_EQ(stored[0].extra,
                  (Value{{"message", "failed 3 times"}, {"level", *c.storedLevel}, {"domain", c.domain}}));
        EXPECT_TRUE(stored[0].onSdkThread);
        EXPECT_FALSE(stored[0].withContext);
    } else {
        EXPECT_TRUE(stored.empty());
    }
    if (c.consoleOnly) {
        EXPECT_EQ(env.consoleCount(*c.consoleOnly), 1);
    }
    // Any "Cannot create event" line counts, so cases without consoleOnly must produce none.
    EXPECT_EQ(env.consoleCount("Cannot create event"), c.consoleOnly ? 1 : 0);
}

// Levels 1 and 2 are stored with their number as text, levels 3 and 4 give no event, and domain
// SqLiteEventDao gives only the console line.
INSTANTIATE_TEST_SUITE_P(
    Levels, LogEventWriterRuleTest,
    ::testing::Values(
        EventCase{1, "Network", "1", std::nullopt}, EventCase{2, "Network", "2", std::nullopt},
        EventCase{3, "Network", std::nullopt, std::nullopt},
        EventCase{4, "Network", std::nullopt, std::nullopt},
        EventCase{1, "SqLiteEventDao", std::nullopt,
                  "Cannot create event for errors during event logging. Message: failed 3 times Level: 1"},
        EventCase{2, "SqLiteEventDao", std::nullopt,
                  "Cannot create event for errors during event logging. Message: failed 3 times Level: 2"}),
    [](const auto& info) { return test::caseName("Level", info.param.level, info.param.domain); });

TEST_F(LogEventWriterTest, TheEventIsStoredOnTheSdkThreadAfterTheLoggingCallReturned) {
    std::promise<void> entered, open;
    auto opened = open.get_future().share();
    // The block reports entry, then blocks the SDK thread until the test opens it, so the next log
    // line cannot be stored yet.
    dao->invokeBlockOnRunLoop(
        [&] {
            entered.set_value();
            // Bounded, so a broken test frees the SDK thread after at most kSafety.
            opened.wait_for(kSafety);
        },
        false);
    entered.get_future().wait();
    LogError("Network", "timed out");
    // Nothing can be stored here, since the SDK thread is still blocked, unless storing happened
    // on the logging thread.
    EXPECT_TRUE(events->events().empty()) << "stored on the logging thread";
    open.set_value();
    sync();
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_TRUE(events->events()[0].onSdkThread);

    // Logged on the SDK thread itself: still queued, never stored inline.
    size_t inside = 99;
    dao->invokeBlockOnRunLoop(
        [&] {
            LogWarn("Location", "no fix");
            inside = events->events().size();
        },
        true);
    // Only the earlier event exists while the block runs, so the warning was queued behind it; the
    // next sync stores it.
    EXPECT_EQ(inside, 1u);
    sync();
    EXPECT_EQ(events->events().size(), 2u);
}

TEST_F(LogEventWriterTest, ALineLoggedWhileStoringAnErrorEventDoesNotFeedOnItself) {
    // The hook logs an error from inside the store; it must reach the console and the "Cannot
    // create event" line, not become a second event.
    events->whileStoring = [] { LogError("EventService", "could not store: %@", "disk full"); };
    LogError("Network", "boom");
    sync();
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_EQ(events->events()[0].extra["message"], "boom");
    EXPECT_EQ(env.consoleCount("ERROR|EventService| could not store: disk full"), 1);
    EXPECT_EQ(env.consoleCount("Cannot create event for errors during event logging. Message: could not "
                               "store: disk full Level: 1"),
              1);

    // Once the store is done, lines become events again.
    events->whileStoring = nullptr;
    LogError("Network", "again");
    sync();
    EXPECT_EQ(events->events().size(), 2u);
}

TEST_F(LogEventWriterTest, AStoreThatThrowsLeavesTheGuardReleased) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    events->whileStoring = [calls] {
        // fetch_add returns the old count, so only the first store throws and the second one
        // succeeds.
        if (calls->fetch_add(1) == 0)
            throw std::runtime_error("store failed");
    };
    LogError("Network", "first");
    sync();  // the first store threw; its "Unhandled exception" line queued a second store
    sync();
    EXPECT_EQ(env.consoleCount("ERROR|Zarn| Unhandled exception: store failed"), 1);
    // No refusal line shows the second store was not treated as one made while storing.
    EXPECT_EQ(env.consoleCount("Cannot create event"), 0) << "the guard outlived the failed store";
    auto stored = events->events();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].extra["message"], "first");
    EXPECT_EQ(stored[1].extra,
              (Value{{"message", "Unhandled exception: store failed"}, {"level", "1"}, {"domain", "Zarn"}}));
}

}  // namespace
}  // namespace zarn
