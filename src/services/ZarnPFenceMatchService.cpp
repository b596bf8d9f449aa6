/*
 * Keeps the flags and beacon sets that say which match runs are due, sets them from fence events
 * and ranging results, and runs the due steps when locationAcquired brings a fix. Each region
 * event sets a flag and then asks the weakly held proximity delegate to act. Geofence events pass
 * a fresh geofence context, and beacon events pass the caller's context. locationAcquired runs
 * geofence dwelling expiry and matching, then beacon matching, then beacon exit checks. Broadcast
 * observers call enable and disable, which reset the flags and sets.
 */
#include "services/ZarnPFenceMatchService.h"

#include <algorithm>
#include <exception>

#include "core/ZarnException.h"
#include "core/ZarnPContext.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPPublicLogging.h"
#include "core/ZarnTriggerContext.h"
#include "device/system/ZarnPBackgroundTask.h"
#include "device/system/ZarnPDeviceDataDao.h"
#include "device/system/ZarnPFenceDao.h"
#include "device/system/ZarnPUINotificationDao.h"
#include "services/ZarnPBeaconMatching.h"
#include "services/ZarnPBroadcastNames.h"
#include "services/ZarnPContextService.h"
#include "services/ZarnPDwellingEnding.h"
#include "services/ZarnPGeofenceMatching.h"
#include "services/ZarnPMatchServiceProximityTriggeredDelegate.h"
#include "store/ZarnPCommitGroup.h"
#include "store/settings/ZarnPKeyValueDao.h"
#include "store/settings/ZarnPSettingKeys.h"
#include "zarn/platform/NotificationCenter.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "MatchService";
}  // namespace

// The constructor is private, so the object is built with new here; publicLogDao and db may be
// null. The observers capture a weak pointer, so a broadcast that arrives after the last owner is
// gone does nothing.
std::shared_ptr<ZarnPFenceMatchService> ZarnPFenceMatchService::create(
    std::shared_ptr<ZarnPFenceDao> fenceDao, std::shared_ptr<ZarnPUINotificationDao> uiNotificationDao,
    std::shared_ptr<ZarnPContextService> contextService, std::shared_ptr<ZarnPDeviceDataDao> deviceDataDao,
    std::shared_ptr<ZarnPKeyValueDao> keyValueDao, std::shared_ptr<ZarnPPublicLogging> publicLogDao,
    std::shared_ptr<ZarnPGeofenceMatching> geofenceMatchingService,
    std::shared_ptr<ZarnPBeaconMatching> beaconMatchingService,
    std::shared_ptr<platform::NotificationCenter> center, std::shared_ptr<ZarnPDwellingEnding> dwellings,
    std::shared_ptr<ZarnPSqLiteDb> db) {
    ZARN_REQUIRE(fenceDao);
    ZARN_REQUIRE(uiNotificationDao);
    ZARN_REQUIRE(contextService);
    ZARN_REQUIRE(deviceDataDao);
    ZARN_REQUIRE(keyValueDao);
    ZARN_REQUIRE(geofenceMatchingService);
    ZARN_REQUIRE(beaconMatchingService);
    ZARN_REQUIRE(center);
    ZARN_REQUIRE(dwellings);
    std::shared_ptr<ZarnPFenceMatchService> service(new ZarnPFenceMatchService());
    service->fenceDao_ = std::move(fenceDao);
    service->uiNotificationDao_ = std::move(uiNotificationDao);
    service->contextService_ = std::move(contextService);
    service->deviceDataDao_ = std::move(deviceDataDao);
    service->keyValueDao_ = std::move(keyValueDao);
    service->publicLogDao_ = std::move(publicLogDao);
    service->geofenceMatchingService_ = std::move(geofenceMatchingService);
    service->beaconMatchingService_ = std::move(beaconMatchingService);
    service->center_ = std::move(center);
    service->dwellings_ = std::move(dwellings);
    service->db_ = std::move(db);
    std::weak_ptr<ZarnPFenceMatchService> weak = service;
    service->center_->addObserver(service.get(), broadcast::kEnabled, [weak](const platform::Broadcast&) {
        if (auto self = weak.lock())
            self->enable();
    });
    service->center_->addObserver(service.get(), broadcast::kDisabled, [weak](const platform::Broadcast&) {
        if (auto self = weak.lock())
            self->disable();
    });
    return service;
}

ZarnPFenceMatchService::~ZarnPFenceMatchService() {
    // Unregisters, under this pointer, what create registered, so no broadcast reaches a destroyed
    // object.
    if (center_)
        center_->removeObserver(this);
}

void ZarnPFenceMatchService::enable() {
    ZARN_CHECK_SEQUENCE(sequence_);
    LogInfo(kDomain, "Zarn started");
    // Enabling always asks for a geofence run at the next fix, and empties the beacon sets so that
    // earlier ranging is not matched.
    performGeofenceMatchRun_ = true;
    {
        // The sets start empty again; the lock itself stays, so that nobody holds a lock that goes.
        MutexLock lk(beaconLock_);
        rangedBeacons_.clear();
        exitedBeaconUuids_.clear();
    }
    fenceDao_->getReady();
    // Only while the setting is unset: every scheduled notification is cancelled and notifications
    // are registered, and the setting then keeps later enablings from doing it again.
    if (!keyValueDao_->getBoolPropertyValueForKey(setting::kNotificationInitialized)) {
        LogDebug(kDomain, "Removing all scheduled notifications, because DB is empty");
        uiNotificationDao_->cancelAllNotifications();
        uiNotificationDao_->registerForNotifications();
        // Lost to a power cut, it only has the next start cancel what it cancelled again.
        ZarnPCommitGroup commits(db_, ZarnPDurability::Normal, kDomain);
        keyValueDao_->setBoolPropertyValue(true, setting::kNotificationInitialized);
    }
}

void ZarnPFenceMatchService::disable() {
    ZARN_CHECK_SEQUENCE(sequence_);
    LogInfo(kDomain, "Zarn disabled");
    // Clears both run flags so that a fix arriving after disabling runs neither geofence nor
    // beacon matching.
    performGeofenceMatchRun_ = false;
    performBeaconMatchRun_ = false;
    fenceDao_->removeAllFencesUntilReady();
    // The scheduled dwelling notifications go with their dwellings, ended on disk first: one
    // still stored when its time is up would be reported sent after the next enabling. The
    // requests go anyway: the user's opt-out comes first; an end that could not be written waits
    // in memory, where the dwelling expiry sees it.
    dwellings_->endWaitingDwellings();
    uiNotificationDao_->cancelAllNotifications();
}

void ZarnPFenceMatchService::setPerformGeofenceMatchRun(bool perform) {
    ZARN_CHECK_SEQUENCE(sequence_);
    performGeofenceMatchRun_ = perform;
}

bool ZarnPFenceMatchService::isBeaconSupported() {
    ZARN_CHECK_SEQUENCE(sequence_);
    return fenceDao_->isBeaconSupported();
}

bool ZarnPFenceMatchService::isRegionExitSupported() {
    ZARN_CHECK_SEQUENCE(sequence_);
    return fenceDao_->isRegionExitSupported();
}

void ZarnPFenceMatchService::setRegionTriggeredDelegate(
    std::weak_ptr<ZarnPMatchServiceProximityTriggeredDelegate> delegate) {
    regionTriggeredDelegate_ = std::move(delegate);
}

void ZarnPFenceMatchService::clearData() {
    ZARN_CHECK_SEQUENCE(sequence_);
    uiNotificationDao_->cancelAllNotifications();
}

bool ZarnPFenceMatchService::checkForBeaconExit() {
    MutexLock lk(beaconLock_);
    return checkForBeaconExit_;
}

// The accessors copy under the lock, so callers get a snapshot that later ranging or exits do not
// change.
std::vector<platform::Beacon> ZarnPFenceMatchService::rangedBeacons() {
    MutexLock lk(beaconLock_);
    return rangedBeacons_;
}

std::set<Uuid> ZarnPFenceMatchService::exitedBeaconUuids() {
    MutexLock lk(beaconLock_);
    return exitedBeaconUuids_;
}

void ZarnPFenceMatchService::triggerProximity(const std::shared_ptr<ZarnPContext>& context) {
    // With no live delegate the trigger is dropped, but the flag the caller set stays for the next
    // fix.
    if (auto delegate = regionTriggeredDelegate_.lock())
        delegate->proximityTriggered(context);
}

void ZarnPFenceMatchService::geofenceTriggered() {
    // Entry and exit alike: the geofence match run decides what happened.
    performGeofenceMatchRun_ = true;
    // Each geofence event starts its own context of the geofence kind, while the beacon paths pass
    // on the context they are given.
    triggerProximity(contextService_->startContext(ZarnTriggerContextGeofence));
}

void ZarnPFenceMatchService::fenceDaoDidEnterGeofence(const std::string&) {
    ZARN_CHECK_SEQUENCE(sequence_);
    geofenceTriggered();
}

void ZarnPFenceMatchService::fenceDaoDidExitGeofence(const std::string&) {
    ZARN_CHECK_SEQUENCE(sequence_);
    geofenceTriggered();
}

void ZarnPFenceMatchService::fenceDaoDidExitBeaconRegion(const Uuid& proximityUuid,
                                                         const std::shared_ptr<ZarnPContext>& zarnContext) {
    ZARN_CHECK_SEQUENCE(sequence_);
    {
        MutexLock lk(beaconLock_);
        // The flag and the UUID are set in one locked step, so a reader never sees the flag raised
        // before its UUID is in the set.
        checkForBeaconExit_ = true;
        exitedBeaconUuids_.insert(proximityUuid);
    }
    triggerProximity(zarnContext);
}

void ZarnPFenceMatchService::fenceDaoFinishRangingBeacons(
    const std::vector<platform::Beacon>& beacons, const Uuid& beaconUuid,
    const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask,
    const std::shared_ptr<ZarnPContext>& zarnContext) {
    ZARN_CHECK_SEQUENCE(sequence_);
    ZARN_REQUIRE(backgroundTask);
    std::weak_ptr<ZarnPFenceMatchService> weak = weak_from_this();
    // Asks whether the app is in the foreground and continues in the callback with copies of the
    // arguments. The weak pointer makes a callback after destruction do nothing.
    deviceDataDao_->appInForeground(
        [weak, beacons, beaconUuid, backgroundTask, zarnContext](bool inForeground) {
            if (auto self = weak.lock())
                self->fenceDaoFinishRangingBeacons(beacons, beaconUuid, inForeground, backgroundTask,
                                                   zarnContext);
        });
}

// The UUID and the foreground answer go unused. Beacons are only ever appended, which
// runBeaconMatch relies on when it drops the matched front of the list.
void ZarnPFenceMatchService::fenceDaoFinishRangingBeacons(
    const std::vector<platform::Beacon>& beacons, const Uuid&, bool,
    const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask,
    const std::shared_ptr<ZarnPContext>& zarnContext) {
    ZARN_REQUIRE(backgroundTask);
    {
        MutexLock lk(beaconLock_);
        rangedBeacons_.insert(rangedBeacons_.end(), beacons.begin(), beacons.end());
        performBeaconMatchRun_ = true;
    }
    triggerProximity(zarnContext);
}

void ZarnPFenceMatchService::fenceDaoFinishRanging(const std::shared_ptr<ZarnPBackgroundTask>&,
                                                   const std::shared_ptr<ZarnPContext>& zarnContext) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Sets the run flag without adding beacons, so the next fix runs beacon dwelling expiry and
    // matching on whatever is ranged, possibly nothing.
    performBeaconMatchRun_ = true;
    triggerProximity(zarnContext);
}

void ZarnPFenceMatchService::locationAcquired(const std::shared_ptr<ZarnPLocationWithAccuracy>& location,
                                              const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask,
                                              const std::shared_ptr<ZarnPContext>& context) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (performGeofenceMatchRun_) {
        LogDebug(kDomain, "Performing geofence matchrun");
        geofenceMatchingService_->checkForSentDwellingGeofences(context);
        geofenceMatchingService_->checkForGeofenceMatches(backgroundTask, context, location);
        // Cleared only after both geofence steps return, so if either throws the run is asked for
        // again at the next fix.
        performGeofenceMatchRun_ = false;
    }
    if (performBeaconMatchRun_) {
        LogDebug(kDomain, "Performing beacon matchrun");
        runBeaconMatch(location, backgroundTask, context);
    }
    if (checkForBeaconExit()) {
        LogDebug(kDomain, "Checking for beacon exits");
        runBeaconExitCheck(location, backgroundTask, context);
    }
}

void ZarnPFenceMatchService::runBeaconMatch(const std::shared_ptr<ZarnPLocationWithAccuracy>& location,
                                            const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask,
                                            const std::shared_ptr<ZarnPContext>& context) {
    auto ranged = rangedBeacons();
    if (!stepSucceeded(context, "error while performing match run for beacons %@", [&] {
            beaconMatchingService_->checkForSentDwellingBeacons(context);
            beaconMatchingService_->checkForBeaconMatches(ranged, false, backgroundTask, context, location);
        }))
        return;
    // Ranging only appends: the first ones are those the run matched.
    MutexLock lk(beaconLock_);
    // Take a snapshot of 3 beacons. If 2 more were ranged during the run, the list holds 5, the
    // first 3 are erased and the flag stays true for the other 2. If enable emptied the list
    // meanwhile, the min erases nothing.
    rangedBeacons_.erase(rangedBeacons_.begin(),
                         rangedBeacons_.begin() + std::min(ranged.size(), rangedBeacons_.size()));
    performBeaconMatchRun_ = !rangedBeacons_.empty();
}

void ZarnPFenceMatchService::runBeaconExitCheck(const std::shared_ptr<ZarnPLocationWithAccuracy>& location,
                                                const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask,
                                                const std::shared_ptr<ZarnPContext>& context) {
    auto exited = exitedBeaconUuids();
    if (!stepSucceeded(context, "error while triggering beacon exit %@", [&] {
            beaconMatchingService_->checkForBeaconExited(exited, location, context, backgroundTask);
        }))
        return;
    MutexLock lk(beaconLock_);
    // Only the snapshot's UUIDs are removed, so one that first appears during the check keeps the
    // flag set for the next fix.
    for (const auto& uuid : exited) exitedBeaconUuids_.erase(uuid);
    checkForBeaconExit_ = !exitedBeaconUuids_.empty();
}

bool ZarnPFenceMatchService::stepSucceeded(const std::shared_ptr<ZarnPContext>& context,
                                           std::string_view failureFormat,
                                           const std::function<void()>& step) {
    // Only std::exception is caught. Without a public log the failure goes unrecorded, but it
    // still answers false.
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        if (publicLogDao_)
            publicLogDao_->logMessageIfEnabled(context, failureFormat, std::string(e.what()));
        return false;
    }
}

}  // namespace zarn
