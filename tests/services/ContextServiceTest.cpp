/*
 * Tests that a context service reports a context's collected log lines once, as a debug-log event,
 * when a decrement brings its reference count below one. Every count change takes effect on the
 * SDK thread. The fixture builds the service with a clock, then gives it a recording event service
 * and a timer DAO whose run loop is the SDK thread. A public log DAO appends lines to contexts.
 * Tests either run blocks synchronously on that loop with onSdkThread, or decrement from other
 * threads and then drain the loop with runUntilIdle before checking.
 */
#include "services/ZarnPContextService.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "core/ZarnPLogEventType.h"
#include "core/ZarnPSystemClockDao.h"
#include "core/ZarnPSystemTimerDao.h"
#include "device/system/ZarnPSystemPublicLogDao.h"
#include "services/ZarnPEventLogging.h"
#include "tests/support/TestEnvironment.h"
#include "zarn/Value.h"

namespace zarn {
namespace {

// Keeps every stored event, and whether it was stored on the SDK thread.
class RecordingEvents final : public ZarnPEventLogging {
  public:
    // One stored call, with onSdkThread taken at the moment of storing, so tests can check which
    // thread the report came from.
    struct Event {
        unsigned type;
        Value extra;
        std::shared_ptr<ZarnPContext> context;
        bool onSdkThread;
    };
    explicit RecordingEvents(std::shared_ptr<ZarnPSystemTimerDao> timer) : timer_(std::move(timer)) {}
    std::optional<std::string> logEventWithType(unsigned type, const Value& extra,
                                                const std::shared_ptr<ZarnPContext>& context) override {
        // Reports can arrive on the SDK thread while the test thread reads them, so storing and
        // reading share this mutex.
        std::lock_guard lk(mutex_);
        // isRunThread is asked on the storing thread, so the flag describes the thread that called
        // logEventWithType.
        events_.push_back({type, extra, context, timer_->isRunThread()});
        return std::nullopt;
    }
    void withdrawEvent(const std::string&) override {}
    // Returns a copy taken under the lock, so callers can index it while other threads keep
    // storing.
    std::vector<Event> events() {
        std::lock_guard lk(mutex_);
        return events_;
    }

  private:
    std::shared_ptr<ZarnPSystemTimerDao> timer_;
    std::mutex mutex_;
    std::vector<Event> events_;
};

class ContextServiceTest : public ::testing::Test {
  protected:
    test::TestEnvironment env;
    // The clock reads the test environment's time, while the timer below is built on the platform
    // time source and main run loop.
    std::shared_ptr<ZarnPSystemClockDao> clock = std::make_shared<ZarnPSystemClockDao>(env.time);
    std::shared_ptr<ZarnPSystemTimerDao> timer = std::make_shared<ZarnPSystemTimerDao>(
        platform::timeSource(), platform::mainRunLoop(), platform::current().application);
    // Members initialise in declaration order, so events and timer already exist when make() runs
    // for service on the next line.
    std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>(timer);
    std::shared_ptr<ZarnPContextService> service = make();
    // The last argument is a predicate that always answers true. Together with setEnabled in the
    // constructor, this lets logMessageIfEnabled append lines.
    std::shared_ptr<ZarnPSystemPublicLogDao> publicLog = std::make_shared<ZarnPSystemPublicLogDao>(
        clock, nullptr, nullptr, env.fileSystem, env.time, [] { return true; });

    ContextServiceTest() { publicLog->setEnabled(true); }

    std::shared_ptr<ZarnPContextService> make() {
        // Wired as the module does: built first, then given its collaborators.
        auto s = std::make_shared<ZarnPContextService>(clock);
        s->setEventService(events);
        s->setTimerDao(timer);
        return s;
    }
    // Runs `f` on the SDK thread and waits for it.
    void onSdkThread(const std::function<void()>& f) { timer->invokeBlockOnRunLoop(f, true); }
};

TEST_F(ContextServiceTest, NewContextsCarryTheirTriggerAndStartAtZero) {
    auto plain = service->startContext(ZarnTriggerContextBeacon);
    auto detailed = service->startContext(ZarnTriggerContextExternal, "ENTER");
    EXPECT_EQ(plain->triggerContext(), ZarnTriggerContextBeacon);
    EXPECT_EQ(plain->triggerDetails(), std::nullopt);
    EXPECT_EQ(detailed->triggerDetails(), "ENTER");
    // A fresh context starts at count 0 and an empty, non-null log. The first decrement takes it
    // to -1, which is below one.
    EXPECT_EQ(plain->referenceCount(), 0);
    EXPECT_EQ(plain->collectedLog(), "");
    EXPECT_NE(plain->uuid(), detailed->uuid());
}

TEST_F(ContextServiceTest, AContextWithoutLinesReportsNothing) {
    auto context = service->startContext(ZarnTriggerContextGeofence);
    onSdkThread([&] { service->decrementContext(context); });
    // 0 minus 1 gives -1, yet no event is stored because the empty log has nothing to report.
    EXPECT_EQ(context->referenceCount(), -1);
    EXPECT_TRUE(events->events().empty());
}

TEST_F(ContextServiceTest, TheCollectedLinesAreReportedOnceAsADebugLogEvent) {
    auto context = service->startContext(ZarnTriggerContextGeofence);
    publicLog->logNotificationCooldown(context);
    publicLog->logScreenTransition("Home", context);
    // Copied before the decrement, because once reported the collected log becomes nullopt.
    const std::string lines = *context->collectedLog();

    onSdkThread([&] { service->decrementContext(context); });
    auto stored = events->events();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].type, ZarnPLogEventTypeDebuglogEntry);
    EXPECT_EQ(stored[0].extra, (Value{{"contents", lines}}));
    // The stored event carries the same context object, not a copy.
    EXPECT_EQ(stored[0].context, context);

    // Later lines of the run are not collected, and a further decrement reports nothing.
    publicLog->logScreenTransition("Later", context);
    EXPECT_EQ(context->collectedLog(), std::nullopt);
    onSdkThread([&] { service->decrementContext(context); });
    EXPECT_EQ(events->events().size(), 1u);
}

// Count 0 goes to 1 with the increment, then back to 0 with the decrement. Since 0 is below one,
// that decrement reports.
TEST_F(ContextServiceTest, TheReportComesWithTheDecrementThatBringsTheCountBelowOne) {
    auto context = service->startContext(ZarnTriggerContextSlc);
    onSdkThread([&] { service->incrementContext(context); });
    publicLog->logMessageIfEnabled(context, "first part");
    onSdkThread([&] { service->decrementContext(context); });
    EXPECT_EQ(context->referenceCount(), 0);
    ASSERT_EQ(events->events().size(), 1u) << "count 0 is below 1";
    EXPECT_NE(events->events()[0].extra["contents"].get<std::string>().find("first part"), std::string::npos);

    // After the report, lines are no longer collected. Going from 0 to -1 therefore stores nothing
    // new.
    publicLog->logMessageIfEnabled(context, "second part");
    onSdkThread([&] { service->decrementContext(context); });
    EXPECT_EQ(context->referenceCount(), -1);
    EXPECT_EQ(events->events().size(), 1u);
}

TEST_F(ContextServiceTest, AnOutstandingReferenceHoldsTheReportBack) {
    auto context = service->startContext(ZarnTriggerContextPush);
    onSdkThread([&] {
        service->incrementContext(context);
        // Count 2: the first decrement leaves 1 and holds the report back, and the second leaves 0
        // and reports.
        service->incrementContext(context);
    });
    publicLog->logMessageIfEnabled(context, "line");
    onSdkThread([&] { service->decrementContext(context); });
    EXPECT_TRUE(events->events().empty()) << "count 1 is not below 1";
    onSdkThread([&] { service->decrementContext(context); });
    EXPECT_EQ(events->events().size(), 1u);
}

TEST_F(ContextServiceTest, ADecrementFromTheMainThreadTakesEffectOnTheSdkThreadLater) {
    auto context = service->startContext(ZarnTriggerContextUserInitiated);
    publicLog->logMessageIfEnabled(context, "tapped");
    // Hold the SDK thread so that the hop cannot have run yet when the call returns.
    std::promise<void> release;
    auto held = release.get_future().share();
    // Queued without waiting. The block keeps the SDK thread busy until release is set, so the
    // decrement below can only queue its work.
    timer->invokeBlockOnRunLoop([held] { held.wait(); }, false);
    service->decrementContext(context);  // the test thread is the main thread
    // Still 0 while the SDK thread is held, which shows the count is changed only there.
    EXPECT_EQ(context->referenceCount(), 0) << "not counted on the caller's stack";
    release.set_value();
    // Drains the SDK run loop, where the queued decrement takes the count to -1 and reports.
    env.runUntilIdle();
    EXPECT_EQ(context->referenceCount(), -1);
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_TRUE(events->events()[0].onSdkThread);
}

TEST_F(ContextServiceTest, ADecrementFromAnAppThreadAlsoMovesToTheSdkThread) {
    auto context = service->startContext(ZarnTriggerContextExternal);
    publicLog->logMessageIfEnabled(context, "from the app");
    // The joined thread only queues the decrement, so runUntilIdle is needed before any event
    // exists.
    std::thread app([&] { service->decrementContext(context); });
    app.join();
    env.runUntilIdle();
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_TRUE(events->events()[0].onSdkThread);
}

TEST_F(ContextServiceTest, RacingDecrementsFromManyThreadsReportExactlyOnce) {
    constexpr int kThreads = 8;
    auto context = service->startContext(ZarnTriggerContextBeacon);
    onSdkThread([&] {
        // 7 increments take the count to 7, and the 8 threads' decrements bring it to -1. Only the
        // step from 1 to 0 may report, whatever order the threads run in.
        for (int i = 0; i < kThreads - 1; ++i) service->incrementContext(context);
    });
    publicLog->logMessageIfEnabled(context, "ranging");
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            // Lines are logged concurrently with the decrements, so some may land after the
            // report. The test checks only the count of events.
            publicLog->logMessageIfEnabled(context, "more");
            service->decrementContext(context);
        });
    for (auto& t : threads) t.join();
    env.runUntilIdle();
    EXPECT_EQ(context->referenceCount(), -1);
    auto stored = events->events();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0].onSdkThread);
}

TEST_F(ContextServiceTest, NullContextsAndAMissingEventServiceAreHarmless) {
    service->decrementContext(nullptr);
    service->incrementContext(nullptr);
    // Built with a null event service and the timer handed to the constructor. The count still
    // reaches -1, and the recording service sees nothing.
    auto lonely = std::make_shared<ZarnPContextService>(clock, nullptr, timer);
    auto context = lonely->startContext(ZarnTriggerContextInit);
    publicLog->logMessageIfEnabled(context, "line");
    onSdkThread([&] { lonely->decrementContext(context); });
    EXPECT_EQ(context->referenceCount(), -1);
    EXPECT_TRUE(events->events().empty());
}

}  // namespace
}  // namespace zarn
