// The match-run dispatch: which region callback makes which match run due, what a fix then runs,
// enabling and disabling, and a failing beacon step.
#include <gtest/gtest.h>

#include "core/ZarnPContext.h"
#include "core/ZarnPSystemClockDao.h"
#include "core/ZarnPSystemTimerDao.h"
#include "core/ZarnTriggerContext.h"
#include "device/system/ZarnPBaseUINotificationDao.h"
#include "device/system/ZarnPFenceDao.h"
#include "device/system/ZarnPSystemBackgroundTaskDao.h"
#include "device/system/ZarnPSystemDeviceDataDao.h"
#include "device/system/ZarnPUINotificationDao.h"
#include "entry/ZarnPModule.h"
#include "services/ZarnPContextService.h"
#include "services/ZarnPDwellingEnding.h"
#include "services/ZarnPFenceMatchService.h"
#include "sim/Device.h"
#include "store/settings/ZarnPBaseKeyValueDao.h"
#include "tests/services/LocationUpdateTestSupport.h"
#include "tests/store/settings/MemoryStringKeyValueDao.h"
#include "tests/support/FenceDoubles.h"
#include "tests/support/TestEnvironment.h"
#include "zarn/platform/NotificationCenter.h"

namespace zarn {
namespace {

// Records only removeAllFences and getReady, in call order, and reports region exit as
// unsupported.
class RecordingFenceDao final : public test::IgnoringFences {
  public:
    void removeAllFences() override { calls.push_back("removeAll"); }
    void getReady() override { calls.push_back("getReady"); }
    bool isRegionExitSupported() override { return false; }
    std::vector<std::string> calls;
};

// The callback-taking calls do nothing and never invoke their callbacks. Only cancelAll and
// register are recorded.
class RecordingUiNotifications final : public ZarnPBaseUINotificationDao {
  public:
    void send(const NotificationRequest&, std::function<void(bool)>) override {}
    void cancelNotifications(const std::vector<std::string>&) override {}
    void scheduledNotificationRequests(std::function<void(std::vector<NotificationRequest>)>) override {}
    void isRegisteredForNotifications(
        std::function<void(std::shared_ptr<ZarnPNotificationsEnabledCallback>)>) override {}
    bool automaticallyAskNotificationPermission() const override { return true; }
    void setAutomaticallyAskNotificationPermission(bool) override {}
    bool provisionalNotificationPermission() const override { return false; }
    void setProvisionalNotificationPermission(bool) override {}
    void cancelAllNotifications() override { calls.push_back("cancelAll"); }
    void registerForNotifications() override { calls.push_back("register"); }
    std::vector<std::string> calls;
};

// Collects the context of each proximity request the service makes, in order.
class Proximity final : public ZarnPMatchServiceProximityTriggeredDelegate {
  public:
    void proximityTriggered(const std::shared_ptr<ZarnPContext>& context) override {
        contexts.push_back(context);
    }
    std::vector<std::shared_ptr<ZarnPContext>> contexts;
};

const Uuid kUuid = Uuid::fromString("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0").value();

// A ranged beacon under kUuid with major 1 and Near proximity. Only the minor differs between
// calls.
platform::Beacon beacon(int minor) {
    platform::Beacon b;
    b.proximityUuid = kUuid.bytes();
    b.major = 1;
    b.minor = minor;
    b.proximity = platform::BeaconProximity::Near;
    return b;
}

class FenceMatchServiceTest : public ::testing::Test {
  protected:
    // Runs after all members are initialised, so both service and proximity already exist.
    FenceMatchServiceTest() { service->setRegionTriggeredDelegate(proximity); }
    std::shared_ptr<ZarnPBackgroundTask> task() { return tasks->startBackgroundTask(); }
    // One location fix at fixed coordinates with accuracy 10, a fresh background task and a
    // geofence context. It runs whatever match runs are due.
    void fix() {
        service->locationAcquired(std::make_shared<ZarnPLocationWithAccuracy>(52.52, 13.405, 10), task(),
                                  contexts->startContext(ZarnTriggerContextGeofence));
    }

    test::TestEnvironment env;
    std::shared_ptr<ZarnPSystemTimerDao> timerDao =
        std::make_shared<ZarnPSystemTimerDao>(env.time, platform::mainRunLoop(), env.device->application());
    std::shared_ptr<ZarnPSystemClockDao> clock = std::make_shared<ZarnPSystemClockDao>(env.time);
    std::shared_ptr<ZarnPKeyValueDao> keyValue =
        std::make_shared<ZarnPBaseKeyValueDao>(std::make_shared<test::MemoryStringKeyValueDao>());
    std::shared_ptr<ZarnPSystemBackgroundTaskDao> tasks = std::make_shared<ZarnPSystemBackgroundTaskDao>(
        timerDao, env.device->backgroundTasks(), env.device->application());
    std::shared_ptr<ZarnPContextService> contexts = std::make_shared<ZarnPContextService>(clock);
    std::shared_ptr<RecordingFenceDao> fenceDao = std::make_shared<RecordingFenceDao>();
    std::shared_ptr<RecordingUiNotifications> ui = std::make_shared<RecordingUiNotifications>();
    std::shared_ptr<test::RecordingMatching> matching = std::make_shared<test::RecordingMatching>();
    std::shared_ptr<Proximity> proximity = std::make_shared<Proximity>();
    std::shared_ptr<platform::NotificationCenter> center = std::make_shared<platform::NotificationCenter>();
    // Every dwelling ended by a disable, counted.
    struct CountedDwellingEnds final : ZarnPDwellingEnding {
        // Counts calls, so a test can tell how many times a disable ended waiting dwellings.
        void endWaitingDwellings() override { ++ends; }
        int ends = 0;
    };
    std::shared_ptr<CountedDwellingEnds> dwellings = std::make_shared<CountedDwellingEnds>();
    // Declared last so that every collaborator above is already built when create runs. The
    // matching double fills two parameters.
    std::shared_ptr<ZarnPFenceMatchService> service = ZarnPFenceMatchService::create(
        fenceDao, ui, contexts,
        std::make_shared<ZarnPSystemDeviceDataDao>(keyValue, timerDao,
                                                   ZarnPModule::deviceFacilities(platform::current())),
        keyValue, nullptr, matching, matching, center, dwellings);
};

// Each callback, before any enabling (the sets exist from construction), then one fix.
TEST_F(FenceMatchServiceTest, EachCallbackStartsItsOwnMatchRun) {
    struct Row {
        const char* name;
        std::function<void()> act;
        // The trigger context of the first proximity request, or nullopt when the row expects no
        // request.
        std::optional<unsigned> contextType;  // of the first proximity request; nothing: none
        // The number of proximity requests the action is expected to make.
        size_t requests;
        // The matching calls the first fix is expected to make, in order.
        std::vector<std::string> run;
    };
    auto ctx = [this] { return contexts->startContext(ZarnTriggerContextBeacon); };
    std::vector<Row> rows{
        {"geofence entry",
         [this] { service->fenceDaoDidEnterGeofence("zarn-a"); },
         ZarnTriggerContextGeofence,
         1,
         {"dwellGeofences", "geofences"}},
        {"geofence exit",
         [this] { service->fenceDaoDidExitGeofence("zarn-a"); },
         ZarnTriggerContextGeofence,
         1,
         {"dwellGeofences", "geofences"}},
        {"beacon exit",
         [&] { service->fenceDaoDidExitBeaconRegion(kUuid, ctx()); },
         ZarnTriggerContextBeacon,
         1,
         {"exits:1"}},
        {"ranging",
         [&] {
             service->fenceDaoFinishRangingBeacons({beacon(1), beacon(2)}, kUuid, task(), ctx());
         },
         ZarnTriggerContextBeacon,
         1,
         {"dwellBeacons", "beacons:2:bg"}},
        {"two rangings merge",
         [&] {
             // Two rangings of 2 and 1 beacons each make a request, but the next fix sees one
             // beacons step with all 3.
             service->fenceDaoFinishRangingBeacons({beacon(1), beacon(2)}, kUuid, true, task(), ctx());
             service->fenceDaoFinishRangingBeacons({beacon(3)}, kUuid, true, task(), ctx());
         },
         ZarnTriggerContextBeacon,
         2,
         {"dwellBeacons", "beacons:3:bg"}},
        {"ranging without beacons",
         [&] { service->fenceDaoFinishRanging(task(), ctx()); },
         ZarnTriggerContextBeacon,
         1,
         {"dwellBeacons", "beacons:0:bg"}},
        {"nothing", [] {}, std::nullopt, 0, {}},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared per row, so each row sees only its own requests and runs.
        proximity->contexts.clear();
        matching->calls.clear();
        row.act();
        env.runUntilIdle();  // the foreground answer comes back on the SDK thread
        // ASSERT stops the row before contexts[0] is read when no request was made.
        ASSERT_EQ(proximity->contexts.size(), row.requests);
        if (row.contextType) {
            EXPECT_EQ(proximity->contexts[0]->triggerContext(), *row.contextType);
        }
        fix();
        EXPECT_EQ(matching->calls, row.run);
        fix();  // everything due ran: a second fix runs nothing
        EXPECT_EQ(matching->calls, row.run);
    }
}

TEST_F(FenceMatchServiceTest, EnableDueGeofenceRunAndFirstTimeClearsNotificationsOnce) {
    // Posting the enabled notification makes a geofence run due, readies fences, and clears and
    // registers notifications on this first enabling.
    center->post("Zarn_Enabled");
    EXPECT_TRUE(service->performGeofenceMatchRun());
    EXPECT_EQ(fenceDao->calls, (std::vector<std::string>{"getReady"}));
    EXPECT_EQ(ui->calls, (std::vector<std::string>{"cancelAll", "register"}));
    // This flag is what keeps a later enable from cancelling and registering again.
    EXPECT_TRUE(keyValue->getBoolPropertyValueForKey("zarn_notification_initialized"));
    fix();
    EXPECT_EQ(matching->calls, (std::vector<std::string>{"dwellGeofences", "geofences"}));
    service->enable();
    // Still 2 calls, because the flag above was already set.
    EXPECT_EQ(ui->calls.size(), 2u);  // only the first enabling on the device

    // Makes a beacon run due, so the disable below can be seen clearing it.
    service->fenceDaoFinishRanging(task(), contexts->startContext(ZarnTriggerContextBeacon));
    // Disabling clears both due runs, removes all fences, cancels notifications and ends waiting
    // dwellings once.
    center->post("Zarn_Disabled");
    EXPECT_FALSE(service->performGeofenceMatchRun());
    EXPECT_FALSE(service->performBeaconMatchRun());
    EXPECT_EQ(fenceDao->calls.back(), "removeAll");
    EXPECT_EQ(ui->calls.back(), "cancelAll");
    EXPECT_EQ(dwellings->ends, 1);  // ended with the requests the disable cancels
    matching->calls.clear();
    fix();
    // With nothing due after the disable, a fix reaches no matching step.
    EXPECT_TRUE(matching->calls.empty());
}

TEST_F(FenceMatchServiceTest, FailingBeaconStepsAreRetriedWithTheNextFix) {
    // Both beacon steps fail, so their inputs stay kept and their runs stay due after the fix.
    matching->failBeacons = true;
    matching->failExits = true;
    service->fenceDaoFinishRangingBeacons({beacon(1)}, kUuid, false, task(),
                                          contexts->startContext(ZarnTriggerContextBeacon));
    service->fenceDaoDidExitBeaconRegion(kUuid, contexts->startContext(ZarnTriggerContextBeacon));
    fix();
    // The failing steps were still called. Failure shows only in the state checked below.
    EXPECT_EQ(matching->calls, (std::vector<std::string>{"dwellBeacons", "beacons:1:bg", "exits:1"}));
    EXPECT_TRUE(service->performBeaconMatchRun());
    EXPECT_TRUE(service->checkForBeaconExit());
    // The one ranged beacon and the one exited UUID are kept for retry.
    EXPECT_EQ(service->rangedBeacons().size(), 1u);
    EXPECT_EQ(service->exitedBeaconUuids().size(), 1u);
    matching->failBeacons = false;
    matching->failExits = false;
    matching->calls.clear();
    fix();
    // The same three calls repeat with the kept inputs, and this time they succeed.
    EXPECT_EQ(matching->calls, (std::vector<std::string>{"dwellBeacons", "beacons:1:bg", "exits:1"}));
    EXPECT_FALSE(service->performBeaconMatchRun());
    EXPECT_FALSE(service->checkForBeaconExit());
    EXPECT_TRUE(service->rangedBeacons().empty());
}

// A ranging or a beacon exit reported from inside a beacon step (a region change in the run) takes
// the lock the step left, and is handled with the next fix rather than dropped with what ran.
TEST_F(FenceMatchServiceTest, ReportsFromInsideABeaconStepWaitForTheNextFix) {
    const Uuid other = Uuid::fromString("74278BDA-B644-4520-8F0C-720EAF059935").value();
    auto beaconContext = [this] { return contexts->startContext(ZarnTriggerContextBeacon); };
    // During the beacons step, a new ranging of two beacons arrives.
    matching->duringBeacons = [&] {
        service->fenceDaoFinishRangingBeacons({beacon(7), beacon(8)}, kUuid, false, task(), beaconContext());
    };
    // During the exits step, an exit for the other UUID arrives.
    matching->duringExits = [&] { service->fenceDaoDidExitBeaconRegion(other, beaconContext()); };
    service->fenceDaoFinishRangingBeacons({beacon(1)}, kUuid, false, task(), beaconContext());
    service->fenceDaoDidExitBeaconRegion(kUuid, beaconContext());
    fix();
    // The first fix used only the reports made before it: one beacon and the kUuid exit.
    EXPECT_EQ(matching->calls, (std::vector<std::string>{"dwellBeacons", "beacons:1:bg", "exits:1"}));
    EXPECT_TRUE(service->performBeaconMatchRun());
    // The beacon handled in the step is dropped, and the two reported during it remain for the
    // next run.
    EXPECT_EQ(service->rangedBeacons().size(), 2u);
    EXPECT_TRUE(service->checkForBeaconExit());
    // Only the exit reported during the step remains, while the kUuid exit it handled is gone.
    EXPECT_EQ(service->exitedBeaconUuids(), std::set<Uuid>{other});

    matching->duringBeacons = nullptr;
    matching->duringExits = nullptr;
    matching->calls.clear();
    fix();
    // The second fix runs with what arrived during the first: two beacons and one exit.
    EXPECT_EQ(matching->calls, (std::vector<std::string>{"dwellBeacons", "beacons:2:bg", "exits:1"}));
    EXPECT_FALSE(service->performBeaconMatchRun());
    EXPECT_TRUE(service->rangedBeacons().empty());
    EXPECT_FALSE(service->checkForBeaconExit());
    EXPECT_TRUE(service->exitedBeaconUuids().empty());
}

}  // namespace
}  // namespace zarn
