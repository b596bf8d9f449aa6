/*
 * Keeps the platform's region monitoring in line with the geofences and beacon UUIDs it is asked
 * to watch, and turns the location manager's callbacks into calls on the fence delegate. The
 * library's own regions are told apart by the kGeofencePrefix and kBeaconPrefix identifier
 * prefixes. The location manager is made lazily and gets this object as a weak delegate, so the
 * object must be owned by a shared_ptr. Entering a beacon region starts a ranging, kept in
 * zarnBeaconRangingDao_ with a background task and a timer. The ranging ends after its pass count
 * runs out or when its timer fires, and the sightings then go to the delegate. The closed_ flag
 * blocks new regions and rangings from removeAllFencesUntilReady() until getReady().
 */
#include "device/system/ZarnPSystemFenceDao.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/ZarnException.h"
#include "core/ZarnPBeaconUtil.h"
#include "core/ZarnPContextStarting.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPObjectWithContextWrapper.h"
#include "core/ZarnPSystemTimerDao.h"
#include "core/ZarnTriggerContext.h"
#include "device/system/ZarnPBackgroundTask.h"
#include "device/system/ZarnPBackgroundTaskDao.h"
#include "device/system/ZarnPBeaconRanging.h"
#include "device/system/ZarnPFenceDaoDelegate.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "SystemFenceDao";

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Equal only when the difference is strictly below kCoordinateTolerance. This test is applied to
// radii as well as coordinates, so a radius that changed by less than the tolerance keeps its
// region.
bool isDoubleEqualTo(double a, double b) {
    return std::fabs(a - b) < ZarnPSystemFenceDao::kCoordinateTolerance;
}
}  // namespace

// The location manager may be null here; loadLocationManager() makes one when it is first needed.
ZarnPSystemFenceDao::ZarnPSystemFenceDao(
    std::shared_ptr<platform::LocationManager> locationManager,
    std::shared_ptr<ZarnPBackgroundTaskDao> backgroundTaskDao, std::shared_ptr<ZarnPKeyValueDao> keyValueDao,
    std::shared_ptr<ZarnPSystemTimerDao> timerDao, std::shared_ptr<ZarnPContextStarting> contextService,
    std::shared_ptr<platform::LocationManagerFactory> locationManagerFactory,
    std::shared_ptr<platform::LocationAuthorization> locationAuthorization)
    : locationManager_(std::move(locationManager)),
      backgroundTaskDao_(std::move(backgroundTaskDao)),
      keyValueDao_(std::move(keyValueDao)),
      timerDao_(std::move(timerDao)),
      contextService_(std::move(contextService)),
      locationManagerFactory_(std::move(locationManagerFactory)) {
    ZARN_REQUIRE(backgroundTaskDao_);
    ZARN_REQUIRE(timerDao_);
    ZARN_REQUIRE(contextService_);
    ZARN_REQUIRE(locationManagerFactory_);
    ZARN_REQUIRE(locationAuthorization);
    // Read once at construction, so a later change in region-monitoring availability is not seen.
    // While it is false, every start call returns early.
    fencesAvailable_ = locationAuthorization->regionMonitoringAvailable();
}

ZarnPSystemFenceDao::~ZarnPSystemFenceDao() = default;

void ZarnPSystemFenceDao::setDelegate(std::shared_ptr<ZarnPFenceDaoDelegate> delegate) {
    ZARN_CHECK_SEQUENCE(sequence_);
    delegate_ = std::move(delegate);
}

// A manager handed to the constructor also needs wiring, hence the separate managerWired_ flag.
// The delegate is weak_from_this(), so the manager's callbacks do not keep this object alive.
void ZarnPSystemFenceDao::loadLocationManager() {
    if (!locationManager_) {
        LogDebug(kDomain, "loadLocationManager");
        locationManager_ = locationManagerFactory_->createLocationManager();
    }
    if (!managerWired_) {
        locationManager_->setDelegate(weak_from_this());
        managerWired_ = true;
    }
}

// A geofence without a shortId gets no identifier, so it is never monitored or matched.
std::optional<std::string> ZarnPSystemFenceDao::prefixIdentifier(
    const std::optional<std::string>& identifier) {
    if (!identifier)
        return std::nullopt;
    return std::string(kGeofencePrefix) + *identifier;
}

bool ZarnPSystemFenceDao::isBeaconRegion(const std::string& identifier) {
    return startsWith(identifier, kBeaconPrefix);
}

// An identifier that carries the beacon prefix never counts as a geofence, whatever else it starts
// with. Identifiers with neither prefix belong to the app and are left alone by the removal
// passes.
bool ZarnPSystemFenceDao::isGeofenceRegion(const std::string& identifier) {
    return !isBeaconRegion(identifier) && startsWith(identifier, kGeofencePrefix);
}

// Dashes may sit anywhere in the text. Invalid entries are skipped, so a list with no valid entry
// becomes empty, and replaceBeaconNotifications() then stops every beacon region of the library.
std::vector<Uuid> ZarnPSystemFenceDao::convertToUuids(const std::vector<std::string>& strings) {
    std::vector<Uuid> out;
    for (const auto& s : strings) {
        std::string hex;
        std::copy_if(s.begin(), s.end(), std::back_inserter(hex), [](char c) { return c != '-'; });
        auto uuid = ZarnPBeaconUtil::stringToUuid(hex);
        if (!uuid) {
            LogWarn(kDomain, "Skipping beacon UUID that is not 32 hexadecimal digits: %@", s);
            continue;
        }
        out.push_back(*uuid);
    }
    return out;
}

// A factory that cannot tell (nullopt) counts as unsupported, and no log line is written.
bool ZarnPSystemFenceDao::isBeaconSupported() {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto available = locationManagerFactory_->isRangingAvailable();
    if (!available)
        return false;
    LogDebug(kDomain, "isRangingAvailable: %@", *available ? "yes" : "no");
    return *available;
}

bool ZarnPSystemFenceDao::isRegionExitSupported() {
    return locationManagerFactory_->regionsHaveNotifyOnExit();
}

// The radius is capped at the manager's maximum; before a manager exists there is no cap.
std::optional<platform::Region> ZarnPSystemFenceDao::notificationToRegion(const ZarnPGeofence& geofence) {
    auto identifier = prefixIdentifier(geofence.shortId);
    if (!identifier || !geofence.location)
        return std::nullopt;
    double radius = static_cast<double>(geofence.matchRange);
    double maximum = locationManager_ ? locationManager_->maximumRegionMonitoringDistance() : radius;
    if (radius > maximum) {
        LogInfo(kDomain, "Match range (%d) larger than supported (%f)", geofence.matchRange, maximum);
        radius = maximum;
    }
    // The margin comes after the cap: a capped exit region reaches past the maximum on purpose.
    if (geofence.triggerOnExit)
        radius += std::max(50.0, std::min(radius / 10.0, 250.0));
    // The exit margin is max(50, min(r/10, 250)): a radius of 100 becomes 150, 1000 becomes 1100,
    // and 5000 becomes 5250. Entry is always notified.
    auto region = platform::Region::circular({geofence.location->latitude(), geofence.location->longitude()},
                                             radius, *identifier);
    region.notifyOnEntry = true;
    region.notifyOnExit = geofence.triggerOnExit;
    return region;
}

// Rebuilds the wanted region, margin and cap included, and compares it field by field, so a
// changed location, range or exit flag makes the monitored region obsolete. The exit flag is
// compared only where the platform reports it.
bool ZarnPSystemFenceDao::matches(const platform::Region& monitored, const ZarnPGeofence& geofence) {
    if (prefixIdentifier(geofence.shortId) != monitored.identifier)
        return false;
    auto wanted = notificationToRegion(geofence);
    if (!wanted || monitored.isBeacon())
        return false;
    if (!isDoubleEqualTo(monitored.center.latitude, wanted->center.latitude) ||
        !isDoubleEqualTo(monitored.center.longitude, wanted->center.longitude) ||
        !isDoubleEqualTo(monitored.radius, wanted->radius))
        return false;
    return !isRegionExitSupported() || monitored.notifyOnExit == geofence.triggerOnExit;
}

// Runs before addGeofences(). A changed geofence keeps its identifier, and addGeofences() skips
// identifiers that are still present, so the old region must stop first for the new one to start.
void ZarnPSystemFenceDao::removeObsoleteGeofences(const std::vector<ZarnPGeofence>& geofences) {
    for (const auto& region : locationManager_->monitoredRegions()) {
        if (!isGeofenceRegion(region.identifier))
            continue;
        bool wanted = std::any_of(geofences.begin(), geofences.end(),
                                  [&](const ZarnPGeofence& g) { return matches(region, g); });
        if (wanted)
            continue;
        LogDebug(kDomain, "Stop monitoring geofence region: %@", region.identifier);
        locationManager_->stopMonitoringForRegion(region);
    }
}

void ZarnPSystemFenceDao::addGeofences(const std::vector<ZarnPGeofence>& geofences) {
    auto monitored = locationManager_->monitoredRegions();
    std::set<std::string> present;
    for (const auto& r : monitored) present.insert(r.identifier);
    // Room is counted against every monitored region, the app's and the beacon regions included:
    // with 17 monitored and a limit of 20, only the next 3 new geofences start.
    size_t room = monitored.size() < kMaxMonitoredRegions ? kMaxMonitoredRegions - monitored.size() : 0;
    std::vector<platform::Region> taken;
    for (const auto& g : geofences) {
        auto identifier = prefixIdentifier(g.shortId);
        // A region already monitored, or already taken in this pass, uses no room, so a shortId
        // that is repeated in the list starts only once.
        if (!identifier || present.count(*identifier))
            continue;
        // The input is nearest first, so the geofences that get left out are the farthest ones.
        if (taken.size() >= room)
            break;
        auto region = notificationToRegion(g);
        // A geofence without a location is skipped without using room.
        if (!region)
            continue;
        present.insert(*identifier);
        taken.push_back(*region);
    }
    // The regions are started only after the selection, which was made from a snapshot taken
    // before any start.
    for (const auto& region : taken) {
        LogDebug(kDomain, "Start monitoring geofence region: %@", region.identifier);
        locationManager_->startMonitoringForRegion(region);
    }
}

// With nullopt, every library beacon region stops; with a list, only the regions whose UUID is in
// it are kept. Each stopped region also ends its ranging and reports an exit to the delegate.
void ZarnPSystemFenceDao::removeObsoleteBeacons(const std::optional<std::vector<Uuid>>& uuids) {
    for (const auto& region : locationManager_->monitoredRegions()) {
        if (!isBeaconRegion(region.identifier))
            continue;
        Uuid uuid(region.proximityUuid);
        if (uuids && std::find(uuids->begin(), uuids->end(), uuid) != uuids->end())
            continue;
        LogDebug(kDomain, "Stop monitoring beacon region: %@", region.identifier);
        stopRanging(region);
        locationManager_->stopMonitoringForRegion(region);
    }
}

// An existing region is reused only when both its identifier and its UUID match. Otherwise a new
// one is started, with notifyEntryStateOnDisplay set.
void ZarnPSystemFenceDao::addBeacons(const std::vector<Uuid>& uuids) {
    if (!isBeaconSupported())
        return;
    for (const auto& uuid : uuids) {
        std::string identifier = std::string(kBeaconPrefix) + uuid.uuidString();
        std::optional<platform::Region> region;
        for (const auto& r : locationManager_->monitoredRegions())
            if (isBeaconRegion(r.identifier) && r.isBeacon() && Uuid(r.proximityUuid) == uuid &&
                r.identifier == identifier)
                region = r;
        if (!region) {
            region = platform::Region::beacon(uuid.bytes(), identifier);
            region->notifyEntryStateOnDisplay = true;
            LogDebug(kDomain, "Start monitoring beacons: %@ - %@", uuid.uuidString(), identifier);
            // State is requested for every UUID, new or existing. An Inside answer arrives in
            // locationManagerDidDetermineState(), which starts ranging.
            locationManager_->startMonitoringForRegion(*region);
        }
        // A device already inside learns it now rather than at the next crossing.
        locationManager_->requestStateForRegion(*region);
    }
}

void ZarnPSystemFenceDao::replaceNotifications(
    const std::vector<ZarnPGeofence>& geofences,
    const std::optional<std::vector<std::string>>& beaconIdentifiers) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (refusesToStart("regions"))
        return;
    loadLocationManager();
    // Without region monitoring, neither geofences nor beacons are touched.
    if (!fencesAvailable_) {
        LogDebug(kDomain, "Geofences not available. Won't register fences.");
        return;
    }
    // With no identifiers, or without beacon support, uuids stays empty, and
    // removeObsoleteBeacons() then stops every library beacon region.
    std::optional<std::vector<Uuid>> uuids;
    if (beaconIdentifiers && isBeaconSupported())
        uuids = convertToUuids(*beaconIdentifiers);
    // Removals run before additions, so the slots they free count as room.
    removeObsoleteGeofences(geofences);
    removeObsoleteBeacons(uuids);
    addGeofences(geofences);
    if (uuids)
        addBeacons(*uuids);
}

void ZarnPSystemFenceDao::monitorGeofenceNotifications(const std::vector<ZarnPGeofence>& geofences) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (refusesToStart("regions"))
        return;
    loadLocationManager();
    if (!fencesAvailable_) {
        LogDebug(kDomain, "Geofences not available. Won't register geofences.");
        return;
    }
    // Beacon regions are left as they are.
    removeObsoleteGeofences(geofences);
    addGeofences(geofences);
}

void ZarnPSystemFenceDao::replaceBeaconNotifications(const std::vector<std::string>& beaconUuids) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (refusesToStart("regions"))
        return;
    loadLocationManager();
    // Beacons also depend on fencesAvailable_, because beacon regions are watched through region
    // monitoring.
    if (!fencesAvailable_) {
        LogDebug(kDomain, "Geofences not available. Won't register geofences.");
        return;
    }
    // When ranging is unsupported, existing beacon regions are left as they are, unlike in
    // replaceNotifications().
    if (!isBeaconSupported()) {
        LogDebug(kDomain, "Beacons are not supported. Won't register beacons.");
        return;
    }
    auto uuids = convertToUuids(beaconUuids);
    removeObsoleteBeacons(uuids);
    addBeacons(uuids);
}

// Not gated by closed_, because it only stops regions. It still loads a manager, creating one if
// needed, in order to read the monitored regions.
void ZarnPSystemFenceDao::removeAllFences() {
    ZARN_CHECK_SEQUENCE(sequence_);
    loadLocationManager();
    removeObsoleteGeofences({});
    removeObsoleteBeacons(std::nullopt);
}

void ZarnPSystemFenceDao::removeAllFencesUntilReady() {
    ZARN_CHECK_SEQUENCE(sequence_);
    // closed_ is set first, so nothing the removal triggers, such as the delegate reacting to the
    // beacon exits, can start a region again.
    closed_ = true;
    removeAllFences();
}

void ZarnPSystemFenceDao::getReady() {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Reopens the gate and makes sure the manager exists and is wired, so region callbacks arrive;
    // no region is started here.
    closed_ = false;
    loadLocationManager();
}

// A log line is written only when the start is refused.
bool ZarnPSystemFenceDao::refusesToStart(const char* what) const {
    if (closed_)
        LogDebug(kDomain, "Disabled: not starting %@", what);
    return closed_;
}

void ZarnPSystemFenceDao::startRanging(const platform::Region& region) {
    if (refusesToStart("ranging"))
        return;
    // At most one ranging runs per region identifier: a second entry, or an Inside state while
    // ranging, does nothing.
    if (zarnBeaconRangingDao_.getRangingBgTask(region.identifier))
        return;
    LogDebug(kDomain, "StartRanging");
    locationManager_->startRangingBeaconsInRegion(region);
    // The background task travels with the ranging entry and is handed to the delegate when the
    // ranging finishes.
    zarnBeaconRangingDao_.addRangingBgTask(region.identifier, backgroundTaskDao_->startBackgroundTask());
    // A ranging that never gets a pass (a failing radio) must still end and release its task.
    auto ranging = zarnBeaconRangingDao_.getRangingBgTask(region.identifier);
    // A null context marks this as the no-pass timer; rangingHasExpired() then makes a fresh
    // context.
    ranging->setNoPassTimer(scheduleExpiry(region, nullptr));
}

// Reports an exit with a fresh beacon context even when no ranging was in progress. The ranging
// entry's sightings are not passed to the delegate here.
void ZarnPSystemFenceDao::stopRanging(const platform::Region& region) {
    LogDebug(kDomain, "StopRanging");
    zarnBeaconRangingDao_.removeRangingBgTask(region.identifier);
    locationManager_->stopRangingBeaconsInRegion(region);
    auto context = contextService_->startContext(ZarnTriggerContextBeacon);
    if (delegate_)
        delegate_->fenceDaoDidExitBeaconRegion(Uuid(region.proximityUuid), context);
}

std::shared_ptr<platform::Timer> ZarnPSystemFenceDao::scheduleExpiry(
    const platform::Region& region, std::shared_ptr<ZarnPContext> zarnContext) {
    // The timer holds this object weakly, so once the dao is destroyed, firing does nothing. The
    // wrapper carries the region and the context, which may be null.
    std::weak_ptr<ZarnPSystemFenceDao> weak = weak_from_this();
    auto userInfo = std::make_shared<ZarnPObjectWithContextWrapper>(region, std::move(zarnContext));
    return timerDao_->scheduledTimerWithTimeInterval(
        kRangingExpirySeconds, "ZarnPSystemFenceDao",
        [weak, userInfo] {
            if (auto self = weak.lock())
                self->rangingHasExpired(*userInfo);
        },
        false);
}

void ZarnPSystemFenceDao::rangingHasExpired(const ZarnPObjectWithContextWrapper& userInfo) {
    ZARN_CHECK_SEQUENCE(sequence_);
    const auto* region = userInfo.objectAs<platform::Region>();
    // Nothing happens when the wrapper holds no Region.
    if (!region)
        return;
    auto context = userInfo.zarnContext();
    // Without a pass there is no pass context: the result gets a context of its own.
    if (!context)
        context = contextService_->startContext(ZarnTriggerContextBeacon);
    finishRangingAndProcessBeacons(*region, context);
}

void ZarnPSystemFenceDao::finishRangingAndProcessBeacons(const platform::Region& region,
                                                         const std::shared_ptr<ZarnPContext>& zarnContext) {
    // Does nothing once the ranging is over, so a timer that fires after the pass count has
    // already ended the ranging has no effect.
    auto ranging = zarnBeaconRangingDao_.getRangingBgTask(region.identifier);
    if (!ranging)
        return;
    // Taken out of the table first, so that whatever the delegate does cannot finish it twice.
    zarnBeaconRangingDao_.removeRangingBgTask(region.identifier);
    locationManager_->stopRangingBeaconsInRegion(region);
    // The delegate receives the sightings, the UUID, the background task and the context.
    if (delegate_)
        delegate_->fenceDaoFinishRangingBeacons(ranging->sightings(), Uuid(region.proximityUuid),
                                                ranging->bgTask(), zarnContext);
}

void ZarnPSystemFenceDao::locationManagerDidEnterRegion(const platform::Region& region) {
    ZARN_CHECK_SEQUENCE(sequence_);
    LogDebug(kDomain, "didEnterRegion: %@", region.identifier);
    // Beacon-prefixed regions start ranging. Every other identifier, with or without the library
    // prefix, goes to the delegate as a geofence event.
    if (isBeaconRegion(region.identifier))
        startRanging(region);
    else if (delegate_)
        delegate_->fenceDaoDidEnterGeofence(region.identifier);
}

void ZarnPSystemFenceDao::locationManagerDidExitRegion(const platform::Region& region) {
    ZARN_CHECK_SEQUENCE(sequence_);
    LogDebug(kDomain, "didExitRegion: %@", region.identifier);
    // A beacon exit ends the ranging and reports the exit; any other region reports a geofence
    // exit.
    if (isBeaconRegion(region.identifier))
        stopRanging(region);
    else if (delegate_)
        delegate_->fenceDaoDidExitGeofence(region.identifier);
}

void ZarnPSystemFenceDao::locationManagerDidDetermineState(platform::RegionState state,
                                                           const platform::Region& region) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Only the library's own beacon regions are ranged; the app's are never touched.
    if (!region.isBeacon() || state != platform::RegionState::Inside || !isBeaconRegion(region.identifier))
        return;
    // Also checks the platform's ranged regions, on top of the table check inside startRanging().
    auto ranged = locationManager_->rangedRegions();
    bool ranging = std::any_of(ranged.begin(), ranged.end(),
                               [&](const platform::Region& r) { return r.identifier == region.identifier; });
    if (!ranging)
        startRanging(region);
}

void ZarnPSystemFenceDao::locationManagerDidRangeBeacons(const std::vector<platform::Beacon>& beacons,
                                                         const platform::Region& region) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (!isBeaconRegion(region.identifier)) {
        LogDebug(kDomain, "Ignoring unknown beacon region: %@", region.identifier);
        return;
    }
    Uuid uuid(region.proximityUuid);
    LogDebug(kDomain, "Checking for beacon matches: %@", uuid.uuidString());
    auto ranging = zarnBeaconRangingDao_.getRangingBgTask(region.identifier);
    if (!ranging) {
        LogDebug(kDomain, "No task defined for: %@", region.identifier);
        return;
    }
    // A context is started on every pass, but only the first pass's (given to the timer) and the
    // finishing pass's are used.
    auto context = contextService_->startContext(ZarnTriggerContextBeacon);
    // The first pass cancels the no-pass timer and replaces it with the ranging timer, which
    // carries this pass's context; later passes leave that timer running.
    if (!ranging->rangingTimer()) {
        if (ranging->noPassTimer())
            ranging->noPassTimer()->invalidate();
        ranging->setNoPassTimer(nullptr);
        ranging->setRangingTimer(scheduleExpiry(region, context));
    }
    ranging->addOrUpdateBeaconSightings(beacons);
    // Each pass counts down by one. A ranging that starts at 3 finishes on its third pass, at once
    // and with that pass's context, even if its timer has not fired.
    ranging->setRangingCount(ranging->rangingCount() - 1);
    if (ranging->rangingCount() <= 0)
        finishRangingAndProcessBeacons(region, context);
}

void ZarnPSystemFenceDao::locationManagerMonitoringDidFail(const std::optional<platform::Region>& region,
                                                           const Error& error) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // The platform's generic region-monitoring failure is ignored entirely.
    if (error.domain == platform::kLocationErrorDomain &&
        error.code == platform::kLocationErrorRegionMonitoringFailure)
        return;
    // A failure with no region, or one that arrives before any manager exists, is not logged.
    if (!region || !locationManager_)
        return;
    auto monitored = locationManager_->monitoredRegions();
    bool stillMonitored = std::any_of(monitored.begin(), monitored.end(), [&](const platform::Region& r) {
        return r.identifier == region->identifier;
    });
    // Logged only while the region is still monitored; a failure for a region already stopped goes
    // unreported.
    if (stillMonitored)
        LogNsError(kDomain, error, "Failed to monitor for region");
}

void ZarnPSystemFenceDao::locationManagerRangingBeaconsDidFail(const platform::Region&, const Error& error) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Only logged: the ranging stays open until its no-pass timer or its ranging timer ends it.
    LogDebug(kDomain, "rangingBeaconsDidFail: %@", error);
}

}  // namespace zarn
