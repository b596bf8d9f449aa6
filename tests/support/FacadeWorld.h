#pragma once
// A facade's world on the simulated device: real stores on a database of its own, the real event
// service, contexts, public log, local notifications, landing page and configuration file, and
// recording or silent stand-ins for the services whose own behaviour is tested elsewhere. parts()
// gives each road of a facade its collaborators from them; a test swaps those it records. Real
// SDK thread, virtual time.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/ZarnPContext.h"
#include "core/ZarnPSystemClockDao.h"
#include "core/ZarnPSystemTimerDao.h"
#include "core/ZarnPUuidGenerator.h"
#include "core/ZarnPZarnConfiguration.h"
#include "device/push/ZarnPPushMessaging.h"
#include "device/system/ZarnPCrashlyticsStubs.h"
#include "device/system/ZarnPDelegateDataDao.h"
#include "device/system/ZarnPFileConfigDao.h"
#include "device/system/ZarnPSystemBackgroundTaskDao.h"
#include "device/system/ZarnPSystemDeviceDataDao.h"
#include "device/system/ZarnPSystemPublicLogDao.h"
#include "device/system/ZarnPSystemSLCDao.h"
#include "device/system/ZarnPSystemUINotificationDao.h"
#include "entry/ZarnPModule.h"
#include "entry/ZarnPZarnInterface.h"
#include "services/ZarnPBeaconMatching.h"
#include "services/ZarnPContextService.h"
#include "services/ZarnPEventService.h"
#include "services/ZarnPGeofenceMatching.h"
#include "services/ZarnPHeartbeatScheduling.h"
#include "services/ZarnPLandingPage.h"
#include "services/ZarnPLocationUpdating.h"
#include "services/ZarnPMatchRunDispatching.h"
#include "services/ZarnPPhoneStateReporting.h"
#include "services/ZarnPScreenEventTracking.h"
#include "services/ZarnPSegmentationSetting.h"
#include "sim/Device.h"
#include "store/ZarnPSqLiteContextualPageDao.h"
#include "store/ZarnPSqLiteDb.h"
#include "store/ZarnPSqLiteEventDao.h"
#include "store/ZarnPSqLiteSentTriggerDao.h"
#include "store/settings/ZarnPDeviceIdDao.h"
#include "store/settings/ZarnPKeyValueDao.h"
#include "store/settings/ZarnPSqLiteKeyValueDao.h"
#include "tests/support/CmatchDoubles.h"
#include "tests/support/SdkThread.h"
#include "tests/support/ServiceDoubles.h"
#include "tests/support/TestEnvironment.h"
#include "zarn/ZarnDelegate.h"

namespace zarn::test {
// What the location update service was asked, with the contexts it was handed. Called on the
// SDK thread; `onEnable` lets a test look at the state at that moment. Like every stand-in
// here it implements the role the facade holds, not the service's class.
class LocationUpdateCalls final : public ZarnPLocationUpdating {
  public:
    // The hook runs before the call is recorded, so anything it reads does not yet include this
    // "enable".
    void enable() override {
        if (onEnable)
            onEnable();
        // A null context records the call name only, so updateContexts() holds contexts just from
        // "update" and "updateOrLog" and its indices do not line up with calls().
        record("enable", nullptr);
    }
    void disable() override { record("disable", nullptr); }
    void performFullUpdate(std::shared_ptr<ZarnPContext> context) override {
        record("update", std::move(context));
    }
    void performFullUpdateOrLogCurrentLocationWithContext(std::shared_ptr<ZarnPContext> context) override {
        record("updateOrLog", std::move(context));
    }
    void clearData() override { record("clearData", nullptr); }

    // Returns a copy taken under the lock, so the test can inspect it while the SDK thread keeps
    // recording.
    std::vector<std::string> calls() {
        std::lock_guard lk(mutex_);
        return calls_;
    }
    std::vector<std::shared_ptr<ZarnPContext>> updateContexts() {
        std::lock_guard lk(mutex_);
        return contexts_;
    }
    // Counts on that copy: after enable, update, enable, count("enable") gives 2 and
    // count("disable") gives 0.
    int count(const std::string& call) {
        auto all = calls();
        return static_cast<int>(std::count(all.begin(), all.end(), call));
    }
    // Called outside the lock, so it may itself call calls() or count() without deadlocking on the
    // non-recursive mutex.
    std::function<void()> onEnable;

  private:
    void record(const std::string& call, std::shared_ptr<ZarnPContext> context) {
        std::lock_guard lk(mutex_);
        calls_.push_back(call);
        if (context)
            contexts_.push_back(std::move(context));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::shared_ptr<ZarnPContext>> contexts_;
};

// Records what the facade asks of push messaging; a test reading the public lists must hold
// `mutex`, since the facade writes them on the SDK thread.
class RecordingPushClient final : public ZarnPPushMessaging {
  public:
    // Only the sandbox flag is kept, one entry per load, in call order.
    void loadGcmWithApnsSandbox(bool apnsSandbox, bool) override {
        std::lock_guard lk(mutex);
        loads.push_back(apnsSandbox);
    }
    void refreshTokens() override {
        std::lock_guard lk(mutex);
        ++refreshes;
    }
    // Pass-throughs go into one list with a prefix naming the call, e.g. "register abc" for token
    // "abc", so their relative order is kept across kinds.
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::string& token) override {
        std::lock_guard lk(mutex);
        passThroughs.push_back("register " + token);
    }
    void didFailToRegisterForRemoteNotificationsWithError(const Error& error) override {
        std::lock_guard lk(mutex);
        passThroughs.push_back("fail " + error.domain);
    }
    // The user info is recorded as its dump() text.
    void didReceiveRemoteNotification(Value userInfo,
                                      std::function<void(BackgroundFetchResult)> completion) override {
        {
            std::lock_guard lk(mutex);
            passThroughs.push_back("receive " + userInfo.dump());
        }
        // The lock is released first, so a completion that reads these lists does not deadlock;
        // the answer is always NewData.
        completion(BackgroundFetchResult::NewData);
    }
    std::mutex mutex;
    std::vector<bool> loads;
    int refreshes = 0;
    std::vector<std::string> passThroughs;
};

class RecordingHeartbeat final : public ZarnPHeartbeatScheduling {
  public:
    void startTimer() override { ++starts; }
    // Atomic, so a test can read the count from its own thread without a lock.
    std::atomic<int> starts{0};
};

// The phone-state reports are not the facade's business here.
class SilentPhoneState final : public ZarnPPhoneStateReporting {
  public:
    void clearData() override {}
    // An empty string for the app information.
    std::string getAppInformation() override { return {}; }
};

// The facade's changes to segmentation are not its business here.
class IgnoredSegmentationSetting final : public ZarnPSegmentationSetting {
  public:
    void setValue(const std::string&, const std::string&, const std::shared_ptr<ZarnPContext>&) override {}
    void setAdvertisingIdentifier(const std::optional<std::string>&, bool) override {}
    void clearData() override {}
};

// Each registration's foreground flag is appended in call order; read under `mutex`.
class RecordingScreenEvents final : public ZarnPScreenEventTracking {
  public:
    void registerHandlers(bool isInForeground) override {
        std::lock_guard lk(mutex);
        registrations.push_back(isInForeground);
    }
    std::mutex mutex;
    std::vector<bool> registrations;
};

// Uploads as the service would receive them: the events and the token they went out under.
class RecordingRemote final : public EventsOnlyRemote {
  public:
    // Only the token and the number of events are kept; the delegate is dropped without a call.
    void storeEvents(const std::vector<std::shared_ptr<ZarnPEvent>>& events, const std::string& publicToken,
                     const std::optional<std::string>&, std::optional<bool>, const Value&,
                     std::shared_ptr<ZarnPStoreEventsDelegate>) override {
        std::lock_guard lk(mutex);
        // Three events sent under "token-1" are recorded as the pair ("token-1", 3).
        uploads.push_back({publicToken, events.size()});
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, size_t>> uploads;
};

// Geofence matching that matches nothing: the facade only holds it here.
struct NoGeofenceMatching final : ZarnPGeofenceMatching {
    void checkForSentDwellingGeofences(const std::shared_ptr<ZarnPContext>&) override {}
    void checkForGeofenceMatches(const std::shared_ptr<ZarnPBackgroundTask>&,
                                 const std::shared_ptr<ZarnPContext>&,
                                 const std::shared_ptr<ZarnPLocationWithAccuracy>&) override {}
};

// Beacon runs that match nothing: the facade only holds the role.
struct NoBeaconRuns : ZarnPBeaconMatching {
    void checkForSentDwellingBeacons(const std::shared_ptr<ZarnPContext>&) override {}
    void checkForBeaconMatches(const std::vector<platform::Beacon>&, bool,
                               const std::shared_ptr<ZarnPBackgroundTask>&,
                               const std::shared_ptr<ZarnPContext>&,
                               const std::shared_ptr<ZarnPLocationWithAccuracy>&) override {}
    void checkForBeaconExited(const std::set<Uuid>&, const std::shared_ptr<ZarnPLocationWithAccuracy>&,
                              const std::shared_ptr<ZarnPContext>&,
                              const std::shared_ptr<ZarnPBackgroundTask>&) override {}
};

struct NoMatchRuns : ZarnPMatchRunDispatching {
    void locationAcquired(const std::shared_ptr<ZarnPLocationWithAccuracy>&,
                          const std::shared_ptr<ZarnPBackgroundTask>&,
                          const std::shared_ptr<ZarnPContext>&) override {}
    void setPerformGeofenceMatchRun(bool) override {}
    // Stays false whatever setPerformGeofenceMatchRun was given, since that setter stores nothing.
    bool performGeofenceMatchRun() const override { return false; }
    // Reports no beacon or region-exit support.
    bool isBeaconSupported() override { return false; }
    bool isRegionExitSupported() override { return false; }
    void setRegionTriggeredDelegate(std::weak_ptr<ZarnPMatchServiceProximityTriggeredDelegate>) override {}
    void clearData() override {}
};

class FacadeWorld {
  public:
    FacadeWorld() {
        // The database file lies under the environment's own directory, so each world starts from
        // a fresh file.
        db = std::make_shared<ZarnPSqLiteDb>(22, env.path("Documents/zarn.db"),
                                             zarn::platform::current().fileSystem);
        // Done before any store is built on the database, as the stores are later reached from
        // both the test thread and the SDK thread.
        db->disableThreadCheck();
        strings = std::make_shared<ZarnPSqLiteKeyValueDao>(db);
        // The typed key-value store is a view over the string store, both on this one database.
        keyValueDao = strings->keyValueDao();
        eventDao = std::make_shared<ZarnPSqLiteEventDao>(db);
        sentTriggerDao = std::make_shared<ZarnPSqLiteSentTriggerDao>(db);
        // Uses contextService and timerDao from the member initializers, which already ran.
        slc = std::make_shared<ZarnPSystemSLCDao>(
            timerDao, clock,
            std::make_shared<ZarnPSystemBackgroundTaskDao>(timerDao, env.device->backgroundTasks(),
                                                           env.device->application()),
            contextService, env.location, env.device->locationAuthorization());
        // Built after the event store and key-value store it needs; it is handed the recording
        // remote, so uploads land in remote->uploads.
        eventService =
            ZarnPEventService::create(eventDao, keyValueDao, uuid, segmentation, remote, clock, center);
        // The context service exists before the event service, so it is linked to it and to the
        // timer dao afterwards.
        contextService->setEventService(eventService);
        contextService->setTimerDao(timerDao);
        // A fixed public token, set before any road is built from this world.
        configuration->setPublicToken(std::string("token-1"));
        configuration->setDelegate(delegate);
    }

    // Each road given its collaborators from this world. The public log and the local
    // notifications are built anew, the public log reading the facade's enabled flag from
    // `facadeEnabled`.
    ZarnPZarnInterface::Parts parts(std::function<bool()> facadeEnabled) {
        // A new device-data dao per call, over the shared key-value store and timer dao.
        auto deviceData = std::make_shared<ZarnPSystemDeviceDataDao>(
            keyValueDao, timerDao, ZarnPModule::deviceFacilities(platform::current()));
        // Replaces the public log field; parts built earlier keep the log they were given, so a
        // test reading publicLog sees the log of the last call.
        publicLog = std::make_shared<ZarnPSystemPublicLogDao>(
            clock, deviceData, std::make_shared<ZarnPDelegateDataDao>(delegate), env.fileSystem, env.time,
            std::move(facadeEnabled));
        // Also replaced per call, as noted on the field.
        uiNotifications = std::make_shared<ZarnPSystemUINotificationDao>(
            timerDao, env.device->localNotificationCenter(), env.device->deviceInfo());
        // Contextual pages share the world's database, so what one set of parts stores another set
        // can read.
        auto contextualPages = std::make_shared<ZarnPSqLiteContextualPageDao>(db, clock);
        auto landingPage = std::make_shared<ZarnPLandingPage>(
            env.device->windowSystem(), env.device->urlOpener(), env.device->deviceInfo());
        // Every road gets the same timer dao, event service, context service, push client and
        // location recorder, so their recordings add up across roads.
        return {
            .timerDao = timerDao,
            .notificationCenter = center,
            .enabling = {.keyValueDao = keyValueDao,
                         .eventService = eventService,
                         .timerDao = timerDao,
                         .publicLogDao = publicLog,
                         .locationUpdateService = locationUpdates,
                         .gcmClient = push,
                         .contextService = contextService,
                         .application = env.device->application(),
                         .screenEventsService = screenEvents,
                         .db = db},
            .operations = {.contextService = contextService,
                           .segmentationService = std::make_shared<IgnoredSegmentationSetting>(),
                           .publicLogDao = publicLog,
                           .notificationService = std::make_shared<NoLoadedNotifications>(),
                           .uiNotificationDao = uiNotifications,
                           .sentTriggerDao = sentTriggerDao,
                           .locationUpdateService = locationUpdates,
                           .eventService = eventService,
                           .phoneStateService = std::make_shared<SilentPhoneState>(),
                           .matchService = std::make_shared<NoMatchRuns>(),
                           .db = db,
                           .gcmClient = push,
                           .externalRegionService = nullptr,
                           .debugLogMailer = nullptr},
            .contextualPage = {.contextualPageDao = contextualPages,
                               .contextService = contextService,
                               .eventService = eventService,
                               .clockDao = clock,
                               .timerDao = timerDao,
                               .notificationCenter = center},
            .configuration = {.keyValueDao = keyValueDao,
                              .fileConfigDao = std::make_shared<ZarnPFileConfigDao>(
                                  platform::current().libraryBundle, platform::current().mainBundle,
                                  platform::current().fileSystem),
                              .eventService = eventService,
                              .gcmClient = push,
                              .slcDao = slc,
                              .uiNotificationDao = uiNotifications,
                              .heartbeatService = heartbeat,
                              .deviceIdDao = std::make_shared<ZarnPDeviceIdDao>(uuid, keyValueDao),
                              .db = db,
                              .publicLogDao = publicLog,
                              .mainBundle = env.device->mainBundle(),
                              .crashReporting = std::make_shared<ZarnPCrashlyticsStubs>(nullptr)},
            .offering = {.commonMatchService = commonMatch,
                         .publicLogDao = publicLog,
                         .uiNotificationDao = uiNotifications,
                         .notificationCenter = center},
            .tap = {.contextService = contextService,
                    .geofenceMatchService = std::make_shared<NoGeofenceMatching>(),
                    .beaconMatchService = std::make_shared<NoBeaconRuns>(),
                    .locationUpdateService = locationUpdates,
                    .eventService = eventService,
                    .publicLogDao = publicLog,
                    .sentTriggerDao = sentTriggerDao,
                    .clockDao = clock,
                    .uiNotificationDao = uiNotifications,
                    .landingPage = landingPage,
                    .localNotificationCenter = env.device->localNotificationCenter(),
                    .urlOpener = env.device->urlOpener()},
        };
    }

    // The stores belong to the SDK thread: the test reads and writes them there (inline when it
    // already runs there).
    template <typename F>
    auto onSdk(F f) {
        // Returns what onSdkThread returns for f, run on the thread timerDao serves.
        return onSdkThread(timerDao, std::move(f));
    }

    // Declared first, so its members are ready for every initializer below that reads env.
    TestEnvironment env;
    std::shared_ptr<platform::NotificationCenter> center = platform::defaultCenter();
    std::shared_ptr<ZarnPSqLiteDb> db;
    std::shared_ptr<ZarnPSqLiteKeyValueDao> strings;
    std::shared_ptr<ZarnPKeyValueDao> keyValueDao;
    std::shared_ptr<ZarnPSqLiteEventDao> eventDao;
    std::shared_ptr<ZarnPSqLiteSentTriggerDao> sentTriggerDao;
    // Reads the environment's virtual time.
    std::shared_ptr<ZarnPSystemClockDao> clock = std::make_shared<ZarnPSystemClockDao>(env.time);
    std::shared_ptr<ZarnPUuidGenerator> uuid = std::make_shared<ZarnPUuidGenerator>();
    std::shared_ptr<ZarnPSegmentationReading> segmentation = std::make_shared<FreshSegmentation>();
    std::shared_ptr<RecordingRemote> remote = std::make_shared<RecordingRemote>();
    std::shared_ptr<ZarnPEventService> eventService;
    // Built on the platform's time source and main run loop; onSdk runs work on its thread.
    std::shared_ptr<ZarnPSystemTimerDao> timerDao = std::make_shared<ZarnPSystemTimerDao>(
        platform::timeSource(), platform::mainRunLoop(), platform::current().application);
    // Takes the clock declared above; the event service and timer dao are linked to it only in the
    // constructor body.
    std::shared_ptr<ZarnPContextService> contextService = std::make_shared<ZarnPContextService>(clock);
    std::shared_ptr<ZarnPSystemPublicLogDao> publicLog;             // of the last parts()
    std::shared_ptr<ZarnPSystemUINotificationDao> uiNotifications;  // of the last parts()
    std::shared_ptr<LocationUpdateCalls> locationUpdates = std::make_shared<LocationUpdateCalls>();
    std::shared_ptr<RecordingPushClient> push = std::make_shared<RecordingPushClient>();
    std::shared_ptr<RecordingHeartbeat> heartbeat = std::make_shared<RecordingHeartbeat>();
    std::shared_ptr<RecordingScreenEvents> screenEvents = std::make_shared<RecordingScreenEvents>();
    std::shared_ptr<ZarnPSystemSLCDao> slc;
    // Given to the offering road; a test can read back through delegate() whatever delegate the
    // facade set.
    std::shared_ptr<DelegateOnlyCommonMatching> commonMatch = std::make_shared<DelegateOnlyCommonMatching>();
    // The same delegate goes to the configuration here and to a new delegate-data dao in each
    // parts() call.
    std::shared_ptr<ZarnDelegate> delegate = std::make_shared<ZarnDelegate>();
    std::shared_ptr<ZarnPZarnConfiguration> configuration = std::make_shared<ZarnPZarnConfiguration>();
};

}  // namespace zarn::test
