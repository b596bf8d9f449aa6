/*
 * Decides which matched notifications are shown, scheduled as dwellings or handed on, and keeps
 * the records that go with each. Offered notifications become requests that
 * sendNotificationsToFilter sorts by handler type. Landing-page and applink requests go to the
 * show pass, and geotriggers are recorded and passed with the rest to the weakly held delegate.
 * The show pass waits on the UI dao's pending-request and permission answers, then hops onto the
 * run loop and checks opt-out, app and group cooldowns and dwelling state for each request. It
 * records the request in one commit and sends it to the centre; forgetRefused undoes a refused
 * send. Dwelling ends go through endDwellings, and any the disk did not keep wait in
 * unwrittenEnds_, per store, until a later pass writes them.
 */
#include "services/ZarnPCommonMatchService.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

#include "core/ZarnException.h"
#include "core/ZarnPClockDao.h"
#include "core/ZarnPDictionaryHelper.h"
#include "core/ZarnPLogEventType.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPNotificationRegionType.h"
#include "core/ZarnPStringReading.h"
#include "core/ZarnPSystemTimerDao.h"
#include "core/ZarnPUserInfoKeys.h"
#include "core/ZarnPUuidGenerator.h"
#include "device/system/ZarnPDeviceDataDao.h"
#include "device/system/ZarnPFenceDao.h"
#include "device/system/ZarnPGeofence.h"
#include "device/system/ZarnPNotificationsEnabledCallback.h"
#include "device/system/ZarnPSystemPublicLogDao.h"
#include "device/system/ZarnPUINotificationDao.h"
#include "services/ZarnPContextService.h"
#include "services/ZarnPEventLogging.h"
#include "store/ZarnPBeaconNotificationDao.h"
#include "store/ZarnPCommitGroup.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPDatabaseException.h"
#include "store/ZarnPExternalNotificationDao.h"
#include "store/ZarnPLocalNotificationDao.h"
#include "store/ZarnPSentTriggerDao.h"
#include "store/ZarnPSqLiteDb.h"
#include "store/ZarnPTransaction.h"
#include "store/settings/ZarnPKeyValueDao.h"
#include "store/settings/ZarnPSettingKeys.h"
#include "zarn/ZarnValues.h"

namespace zarn {

namespace {
// registeredFrom compares the answer's authorization status with this value, on a platform version
// of 12 or later.
constexpr int kProvisionalStatus = 3;

// A missing or non-array entry gives an empty list, and items that fromDictionary rejects are
// skipped instead of failing the whole list.
std::vector<ZarnPCooldownGroup> cooldownGroupsOf(const Value& userInfo) {
    std::vector<ZarnPCooldownGroup> groups;
    const Value* list = ZarnPDictionaryHelper::entry(userInfo, userinfo::kCooldownGroups);
    if (!list || !list->is_array())
        return groups;
    for (const auto& item : *list)
        if (auto group = ZarnPCooldownGroup::fromDictionary(item))
            groups.push_back(*group);
    return groups;
}

// Each group's last match, as the store of the request's region kind reads it.
ZarnPMatchStateDao::CooldownLastMatches groupStamps(const std::vector<ZarnPCooldownGroup>& groups,
                                                    ZarnPMatchStateDao& dao) {
    // One pair per group, in the groups' order, so forgetRefused can pair entry i of the before
    // and after lists made from the same groups.
    ZarnPMatchStateDao::CooldownLastMatches stamps;
    for (const auto& group : groups)
        stamps.emplace_back(group.identifier(), dao.lastCooldownGroupMatch(group.identifier()));
    return stamps;
}

// A missing or non-object payload becomes an empty object, so addPayloadToEventsDict adds nothing
// for it.
Value matchPayloadOf(const Value& userInfo) {
    const Value* payload = ZarnPDictionaryHelper::entry(userInfo, userinfo::kMatchPayload);
    return payload && payload->is_object() ? *payload : Value::object();
}

// The short id ("campaign;region") of a notification identifier, with or without experiment.
std::string shortIdOf(const std::string& identifier) {
    // Cuts at the second ';': "c;r;e" gives "c;r", while "c;r" and "c" come back unchanged.
    auto first = identifier.find(';');
    if (first == std::string::npos)
        return identifier;
    auto second = identifier.find(';', first + 1);
    return second == std::string::npos ? identifier : identifier.substr(0, second);
}

// Absent identifiers leave their keys out; the match payload's keys are added with a "payload_"
// prefix.
Value eventExtras(const char* idKey, const std::optional<std::string>& identifierWithExperiment,
                  const std::optional<std::string>& matchIdentifier, const Value& userInfo) {
    Value extras = Value::object();
    if (identifierWithExperiment)
        extras[idKey] = *identifierWithExperiment;
    if (matchIdentifier)
        extras["match_id"] = *matchIdentifier;
    return ZarnPCommonMatchService::addPayloadToEventsDict(extras, matchPayloadOf(userInfo));
}

// Takes one offer of `identifier` (when there is one) off the list of those being offered.
void forgetOffered(std::vector<std::string>& offered, const std::optional<std::string>& identifier) {
    // Only the first equal entry is removed, so an identifier offered twice needs two deallocs
    // before it is gone.
    if (!identifier)
        return;
    auto it = std::find(offered.begin(), offered.end(), *identifier);
    if (it != offered.end())
        offered.erase(it);
}
}  // namespace

// The service is built only inside a shared_ptr, because its callbacks take shared_from_this and
// weak_from_this, which need an owning shared_ptr.
std::shared_ptr<ZarnPCommonMatchService> ZarnPCommonMatchService::create(Collaborators collaborators) {
    return std::shared_ptr<ZarnPCommonMatchService>(new ZarnPCommonMatchService(std::move(collaborators)));
}

ZarnPCommonMatchService::ZarnPCommonMatchService(Collaborators collaborators) : c_(std::move(collaborators)) {
    // Every one of these collaborators must be non-null from here on: the methods below
    // dereference them without checking.
    ZARN_REQUIRE(c_.notificationDao);
    ZARN_REQUIRE(c_.publicLogDao);
    ZARN_REQUIRE(c_.deviceDataDao);
    ZARN_REQUIRE(c_.contextualPageDao);
    ZARN_REQUIRE(c_.sentTriggerDao);
    ZARN_REQUIRE(c_.keyValueDao);
    ZARN_REQUIRE(c_.clockDao);
    ZARN_REQUIRE(c_.contextService);
    ZARN_REQUIRE(c_.uiNotificationDao);
    ZARN_REQUIRE(c_.fenceDao);
    ZARN_REQUIRE(c_.uuidGenerator);
    ZARN_REQUIRE(c_.beaconNotificationDao);
    ZARN_REQUIRE(c_.externalNotificationDao);
    ZARN_REQUIRE(c_.eventService);
    ZARN_REQUIRE(c_.timerDao);
}

// The delegate alone is guarded by mutex_; it is held weakly, so the service never keeps its
// delegate alive.
void ZarnPCommonMatchService::setDelegate(
    std::weak_ptr<ZarnPMatchServiceOfferNotificationDelegate> delegate) {
    MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<ZarnPMatchServiceOfferNotificationDelegate> ZarnPCommonMatchService::delegate() const {
    MutexLock lock(mutex_);
    // Null once the delegate is gone; every caller checks before using it.
    return delegate_.lock();
}

// Any region type other than beacon or external, including whatever an unknown region string maps
// to, uses the notification store.
ZarnPMatchStateDao& ZarnPCommonMatchService::stateDao(int regionType) const {
    switch (regionType) {
        case ZarnPNotificationRegionTypeBeacon:
            return *c_.beaconNotificationDao;
        case ZarnPNotificationRegionTypeExternal:
            return *c_.externalNotificationDao;
        default:
            return *c_.notificationDao;
    }
}

int ZarnPCommonMatchService::getCooldownPeriod() {
    ZARN_CHECK_SEQUENCE(sequence_);
    // A missing override is no override: reading it as 0 would silence the served period.
    if (c_.keyValueDao->getPropertyValueForKey(setting::kCooldownPeriodOverride)) {
        // An override of -1 falls through to the served period. Any other stored value wins, and 0
        // turns the cooldown off because isInCooldown ignores periods below 1.
        int override = c_.keyValueDao->getIntPropertyValueForKey(setting::kCooldownPeriodOverride);
        if (override != -1)
            return override;
    }
    return c_.keyValueDao->getIntPropertyValueForKey(setting::kCooldownPeriod);
}

bool ZarnPCommonMatchService::isInCooldown(int period) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // A period of 0 or less means there is no app cooldown.
    if (period < 1)
        return false;
    auto last = c_.keyValueDao->getDatePropertyValueForKey(setting::kLastMatchDate);
    if (!last)
        return false;
    Date now = c_.clockDao->now();
    // A last match in the future (a clock set back) never holds the app in cooldown.
    if (*last > now)
        return false;
    // With a period of 600, a last match 400 seconds back holds the app in cooldown, and one 700
    // seconds back does not.
    return timeIntervalBetween(now, *last) < period;
}

bool ZarnPCommonMatchService::shouldAbortMatchRunBecauseOfCoolDown() {
    ZARN_CHECK_SEQUENCE(sequence_);
    return isInCooldown(getCooldownPeriod());
}

bool ZarnPCommonMatchService::isInCooldownGroup(const std::vector<ZarnPCooldownGroup>& groups, int regionType,
                                                int subtractSeconds) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (groups.empty())
        return false;
    auto& dao = stateDao(regionType);
    Date now = c_.clockDao->now();
    for (const auto& group : groups) {
        auto last = dao.lastCooldownGroupMatch(group.identifier());
        if (!last)
            continue;
        // Unlike the app cooldown, a group stamp in the future counts by its distance from now.
        double elapsed = std::fabs(timeIntervalBetween(now, *last));
        // The sum is done in 64 bits so it cannot overflow int. A duration of 3600 with 600
        // subtracted gives a limit of 3000, so a match 2000 seconds away holds. Subtracting more
        // than the duration gives 0, and that group then never holds.
        std::int64_t limit =
            std::max<std::int64_t>(0, std::int64_t{group.duration()} - std::int64_t{subtractSeconds});
        if (elapsed < static_cast<double>(limit))
            return true;
    }
    return false;
}

bool ZarnPCommonMatchService::shouldIncreaseMatchRange() {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto model = c_.deviceDataDao->hardwareModel();
    // True when the device reports no geofences, or when its hardware model is one of the two
    // strings named here.
    return !c_.deviceDataDao->hasGeofences() || model == "iPhone3,1" || model == "iPhone3,3";
}

void ZarnPCommonMatchService::monitorNotifications(
    const std::vector<ZarnPNotificationWithDistance>& notifications) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // The first `maximum` located notifications, in the order given, are watched. A maximum of 0
    // or less watches none, and the fence dao is handed the list even when it is empty.
    int maximum = c_.keyValueDao->getIntPropertyValueForKey(setting::kMaxRegionsMonitored);
    LogDebug(kDomain, "Monitoring maximum of %d regions.", maximum);
    std::vector<ZarnPGeofence> geofences;
    for (const auto& item : notifications) {
        if (static_cast<long>(geofences.size()) >= maximum)
            break;
        const auto& notification = item.notification;
        // Rows without a place sort first in the nearest read: skip them, or none would be watched.
        if (!notification.location())
            continue;
        geofences.push_back(ZarnPGeofence{notification.getShortId(), notification.location(),
                                          notification.matchRange(), notification.triggerOnExit()});
    }
    c_.fenceDao->monitorGeofenceNotifications(geofences);
}

// An empty set writes nothing and does not reach the centre.
void ZarnPCommonMatchService::cancelNotifications(const std::set<std::string>& identifiers, int regionType) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (identifiers.empty())
        return;
    // The user left: the centre is told after the commit of the run the ends joined, whatever the
    // disk did with them.
    endDwellings(
        stateDao(regionType), identifiers,
        [ui = c_.uiNotificationDao, cancelled = std::vector(identifiers.begin(), identifiers.end())] {
            // The ids are copied into the lambda, so the centre is still told after the set passed
            // in is gone. The callback runs whether or not the commit succeeded.
            ui->cancelNotifications(cancelled);
        });
}

void ZarnPCommonMatchService::endDwellings(ZarnPMatchStateDao& dao, const std::set<std::string>& identifiers,
                                           std::function<void()> then) {
    // begin may leave this empty, or fill it with a transaction that only joins one already open
    // on the connection.
    std::optional<ZarnPTransaction> transaction;
    // The step below asks the commit to be synced; one whose sync fails still ends them. Without
    // a transaction each write commits by itself.
    ZarnPCommitGroup::begin(transaction, c_.db, ZarnPDurability::Normal, kDomain, "Ending the dwellings");
    // Only ids whose removal reported no error count as written.
    std::set<std::string> written;
    for (const auto& identifier : identifiers) {
        if (auto error = dao.removeUserDwelling(identifier))
            LogNsError(kDomain, *error, "Failed to remove dwelling of %@", identifier);
        else
            written.insert(identifier);
    }
    // The waiting sent rows of a cancelled dwelling can never be dated: they only crowd the cap.
    std::set<std::string> unsent = written;
    // Both the full id and its short id are cleared. For example, "c;r;e" adds "c;r;e" and "c;r".
    for (const auto& identifier : written) unsent.insert(shortIdOf(identifier));
    if (!unsent.empty())
        if (auto error = c_.sentTriggerDao->deleteUnsentTriggers({unsent.begin(), unsent.end()}))
            LogNsError(kDomain, *error, "Failed to delete unsent dwelling notifications.");
    // A run's transaction that SQLite gave up by itself took the ends with it.
    if (transaction && !transaction->ownsTransaction()) {
        auto connection = c_.db->database();
        if (!connection || !connection->inTransaction())
            written.clear();
    }
    // The callback holds the service weakly: if the service is gone, settleEnds is skipped but
    // `then` still runs.
    std::weak_ptr<ZarnPCommonMatchService> weak = weak_from_this();
    ZarnPCommitGroup::afterCommit(c_.db, [weak, dao = &dao, identifiers, written = std::move(written),
                                          then = std::move(then)](bool committed) {
        // On a failed commit an empty written set is passed, so every identifier is kept waiting.
        if (auto self = weak.lock())
            self->settleEnds(*dao, identifiers, committed ? written : std::set<std::string>{});
        if (then)
            then();
    });
    // With no transaction of its own there is nothing to commit here.
    if (!transaction)
        return;
    // A failed commit is logged and not rethrown, so callers such as cancelNotifications carry on.
    try {
        transaction->commit();
    } catch (const ZarnPDatabaseException& e) {
        LogNsError(kDomain, e.error(), "Failed to end the dwellings");
    }
}

// Written ids leave the waiting map. The others enter it stamped with the time they first waited,
// and emplace keeps that first time on repeats, so the log line appears once per id.
void ZarnPCommonMatchService::settleEnds(ZarnPMatchStateDao& dao, const std::set<std::string>& identifiers,
                                         const std::set<std::string>& written) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto& waiting = unwrittenEnds_[&dao];
    const Date now = c_.clockDao->now();
    for (const auto& identifier : identifiers) {
        if (written.count(identifier))
            waiting.erase(identifier);
        else if (waiting.emplace(identifier, now).second)
            LogInfo(kDomain, "The end of dwelling %@ waits to be written", identifier);
    }
    // A store whose map empties is removed, so finding a store in unwrittenEnds_ always means at
    // least one end waits.
    if (waiting.empty())
        unwrittenEnds_.erase(&dao);
}

// True only when this store has this identifier waiting to be written.
bool ZarnPCommonMatchService::endWaits(ZarnPMatchStateDao& dao, const std::string& identifier) const {
    auto found = unwrittenEnds_.find(&dao);
    return found != unwrittenEnds_.end() && found->second.count(identifier);
}

// Splits expired dwellings by when their end began to wait. For example, if an end has waited
// since t=100, a dwelling due at 95 was shown by the system: it stays in the result and stops
// waiting. One due at 105 is dropped from the result.
std::vector<ZarnPLocalNotificationDaoExpiredNotification> ZarnPCommonMatchService::shownDwellingNotifications(
    int regionType, std::vector<ZarnPLocalNotificationDaoExpiredNotification> expired) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto& dao = stateDao(regionType);
    auto found = unwrittenEnds_.find(&dao);
    if (found == unwrittenEnds_.end())
        return expired;
    auto& waiting = found->second;
    std::erase_if(expired, [&](const ZarnPLocalNotificationDaoExpiredNotification& dwelling) {
        auto it = waiting.find(dwelling.identifier());
        if (it == waiting.end())
            return false;
        // Its time was up before the centre was told: the system showed it.
        if (dwelling.sendDate() <= it->second) {
            waiting.erase(it);
            return false;
        }
        return true;
    });
    std::set<std::string> unwritten;
    for (const auto& [identifier, told] : waiting) unwritten.insert(identifier);
    if (unwritten.empty())
        unwrittenEnds_.erase(found);
    else
        endDwellings(dao, unwritten);
    return expired;
}

// For each of the three stores, only dwellings whose time is not yet up are ended; expired ones
// are left for the expiry path.
void ZarnPCommonMatchService::endWaitingDwellings() {
    ZARN_CHECK_SEQUENCE(sequence_);
    const Date now = c_.clockDao->now();
    std::vector<std::pair<ZarnPMatchStateDao*, std::set<std::string>>> kinds;
    for (ZarnPMatchStateDao* dao : {static_cast<ZarnPMatchStateDao*>(c_.notificationDao.get()),
                                    static_cast<ZarnPMatchStateDao*>(c_.beaconNotificationDao.get()),
                                    static_cast<ZarnPMatchStateDao*>(c_.externalNotificationDao.get())}) {
        auto waiting = dao->dwellingNotifications();
        // One whose time is up was shown by the system: the dwelling expiry reports it sent.
        for (const auto& expired : dao->expiredDwellingNotifications(now))
            waiting.erase(expired.identifier());
        if (!waiting.empty())
            kinds.emplace_back(dao, std::move(waiting));
    }
    if (kinds.empty())
        return;
    // The three kinds in one commit.
    ZarnPCommitGroup commits(c_.db, ZarnPDurability::Normal, kDomain);
    for (const auto& [dao, waiting] : kinds) endDwellings(*dao, waiting);
}

// A failed save is logged, but the sent row is still read back. The delegate hears of it only when
// both a row and a delegate exist.
void ZarnPCommonMatchService::saveSentDwellingNotification(const std::string& matchIdentifier, Date date) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (auto error = c_.sentTriggerDao->saveDwellingTrigger(matchIdentifier, date))
        LogNsError(kDomain, *error, "Failed to save sent dwelling notification %@", matchIdentifier);
    auto sent = c_.sentTriggerDao->sentNotification(matchIdentifier);
    auto target = delegate();
    if (sent && target)
        target->notificationSentEvent(sent);
}

// The foreground state arrives asynchronously; capturing self strongly keeps the service alive
// until it does.
void ZarnPCommonMatchService::offerNotifications(const std::vector<ZarnPNotification>& notifications,
                                                 int regionType,
                                                 const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask,
                                                 const std::shared_ptr<ZarnPContext>& zarnContext) {
    ZARN_CHECK_SEQUENCE(sequence_);
    ZARN_REQUIRE(backgroundTask);
    auto self = shared_from_this();
    c_.deviceDataDao->appInForeground(
        [self, notifications, regionType, backgroundTask, zarnContext](bool fg) {
            self->offerNotifications(notifications, regionType, fg, backgroundTask, zarnContext);
        });
}

// Each notification gets a fresh lowercase UUID and becomes one request, in the input's order.
void ZarnPCommonMatchService::offerNotifications(const std::vector<ZarnPNotification>& notifications,
                                                 int regionType, bool isAppInForeground,
                                                 const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask,
                                                 const std::shared_ptr<ZarnPContext>& zarnContext) {
    ZARN_CHECK_SEQUENCE(sequence_);
    ZARN_REQUIRE(backgroundTask);
    std::vector<NotificationRequest> requests;
    requests.reserve(notifications.size());
    for (const auto& notification : notifications)
        requests.push_back(c_.uiNotificationDao->createNotification(
            notification, c_.uuidGenerator->createLowerCase(), regionType, isAppInForeground));
    sendNotificationsToFilter(requests, backgroundTask, zarnContext);
}

// Routes each request by its handler type. A missing or unknown type counts as a local
// notification to offer.
void ZarnPCommonMatchService::sendNotificationsToFilter(
    const std::vector<NotificationRequest>& requests,
    const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask,
    const std::shared_ptr<ZarnPContext>& zarnContext) {
    ZARN_CHECK_SEQUENCE(sequence_);
    ZARN_REQUIRE(backgroundTask);
    std::vector<NotificationRequest> direct;
    std::vector<NotificationRequest> geotriggers;
    std::vector<NotificationRequest> offered;
    // The geotriggers' events and sent records: one commit, synced before the app is handed them.
    std::optional<ZarnPCommitGroup> records;
    for (const auto& request : requests) {
        const Value& userInfo = request.content.userInfo;
        auto type = ZarnPDictionaryHelper::stringEntry(userInfo, userinfo::kNotificationHandlerType);
        if (type == userinfo::kHandlerLandingPage || type == userinfo::kHandlerApplink) {
            direct.push_back(request);
        } else if (type == userinfo::kHandlerGeotrigger) {
            // The group is opened only when the first geotrigger appears, with full durability.
            if (!records)
                records.emplace(c_.db, ZarnPDurability::Full, kDomain);
            auto identifierWithExperiment =
                ZarnPDictionaryHelper::stringEntry(userInfo, userinfo::kIdentifierWithExperiment);
            // A geotrigger without an identifier is logged under an empty string.
            c_.publicLogDao->logGeotriggerSent(
                identifierWithExperiment.value_or(""),
                ZarnPDictionaryHelper::stringEntry(userInfo, userinfo::kMessage), zarnContext);
            c_.eventService->logEventWithType(
                ZarnPLogEventTypeGeotriggerSent,
                eventExtras("geotrigger_id", identifierWithExperiment,
                            ZarnPDictionaryHelper::stringEntry(userInfo, userinfo::kMatchIdentifier),
                            userInfo),
                zarnContext);
            c_.sentTriggerDao->saveSentTrigger(request, c_.clockDao->now());
            geotriggers.push_back(request);
        } else {
            offered.push_back(request);
        }
    }
    // Ending the group here, before anything is handed out, is what puts the geotriggers' records
    // on disk first.
    records.reset();
    // When nothing was routed, the context reference is released here and nothing else runs.
    if (direct.empty() && offered.empty() && geotriggers.empty()) {
        c_.contextService->decrementContext(zarnContext);
        return;
    }
    if (!direct.empty())
        showNotifications(direct, direct, backgroundTask, zarnContext);
    auto target = delegate();
    // Without a delegate the offered requests and geotriggers go nowhere, although the geotriggers
    // are already recorded as sent.
    if (!target && (!offered.empty() || !geotriggers.empty()))
        LogWarn(kDomain, "No delegate to offer notifications to.");
    if (target && !offered.empty())
        target->offerLocalNotifications(offered, backgroundTask, zarnContext);
    if (target && !geotriggers.empty())
        target->offerGeotriggers(geotriggers, backgroundTask, zarnContext);
}

// Enabled means registered. Otherwise the answer counts only when its status matches
// kProvisionalStatus and the platform version reads as 12 or later, or cannot be read at all.
bool ZarnPCommonMatchService::registeredFrom(const ZarnPNotificationsEnabledCallback& answer) const {
    if (answer.enabled())
        return true;
    auto version = c_.deviceDataDao->platformVersion();
    bool laterSystem = !version || ZarnPStringReading::intValue(*version) >= 12;
    return laterSystem && answer.authorizationStatus() == kProvisionalStatus;
}

void ZarnPCommonMatchService::showNotifications(const std::vector<NotificationRequest>& notifications,
                                                const std::vector<NotificationRequest>& allOffered,
                                                const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask,
                                                const std::shared_ptr<ZarnPContext>& zarnContext) {
    // Two answers are awaited in turn, the pending requests and then the permission, before the
    // pass runs on the run loop. Self is captured strongly through each hop.
    auto self = shared_from_this();
    c_.uiNotificationDao->scheduledNotificationRequests(
        [self, notifications, allOffered, backgroundTask,
         zarnContext](std::vector<NotificationRequest> pending) {
            self->c_.uiNotificationDao->isRegisteredForNotifications(
                [self, notifications, allOffered, backgroundTask, zarnContext,
                 pending = std::move(pending)](std::shared_ptr<ZarnPNotificationsEnabledCallback> answer) {
                    ZarnPShowNotificationsRequest request{
                        .localNotifications = notifications,
                        .allOffered = allOffered,
                        .scheduledRequests = pending,
                        .zarnContext = zarnContext,
                        .backgroundTask = backgroundTask,
                        .isRegisteredForNotifications = answer && self->registeredFrom(*answer),
                    };
                    // Released at the end of the show pass.
                    self->c_.contextService->incrementContext(zarnContext);
                    self->c_.timerDao->invokeBlockOnRunLoop(
                        [self, request = std::move(request)] { self->showNotifications(request); }, false);
                });
        });
}

// The app cooldown period is read once for the whole pass, and the loop stops at the first request
// showOne reports as ending it.
void ZarnPCommonMatchService::showNotifications(const ZarnPShowNotificationsRequest& request) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // The reference taken before the hop goes, however the pass ends.
    struct Release {
        ZarnPContextService& contexts;
        const std::shared_ptr<ZarnPContext>& context;
        ~Release() { contexts.decrementContext(context); }
    } release{*c_.contextService, request.zarnContext};

    LogDebug(kDomain, "Showing notifications and handling geotriggers");
    int period = getCooldownPeriod();
    bool optOutLogged = false;
    for (const auto& notification : request.localNotifications) {
        try {
            if (showOne(notification, request, period, optOutLogged))
                break;
        } catch (const std::exception& e) {
            // One broken request must not cost the others their show.
            LogError(kDomain, "Failed to show notification %@: %@", notification.identifier, e.what());
        }
    }
}

// What the show pass reads of one request's userInfo.
struct ZarnPCommonMatchService::ShowItem {
    const NotificationRequest& request;
    std::optional<std::string> identifier;
    std::optional<std::string> identifierWithExperiment;
    std::optional<std::string> matchIdentifier;
    bool isGeotrigger = false;
    std::vector<ZarnPCooldownGroup> groups;
    int regionType = 0;
    int dwellingMinutes = 0;

    explicit ShowItem(const NotificationRequest& r)
        : request(r),
          identifier(ZarnPDictionaryHelper::stringEntry(userInfo(), userinfo::kIdentifier)),
          identifierWithExperiment(
              ZarnPDictionaryHelper::stringEntry(userInfo(), userinfo::kIdentifierWithExperiment)),
          matchIdentifier(ZarnPDictionaryHelper::stringEntry(userInfo(), userinfo::kMatchIdentifier)),
          isGeotrigger(ZarnPDictionaryHelper::stringEntry(userInfo(), userinfo::kNotificationHandlerType) ==
                       userinfo::kHandlerGeotrigger),
          groups(cooldownGroupsOf(userInfo())),
          regionType(ZarnPNotificationRegionType::StringToRegion(
              ZarnPDictionaryHelper::stringEntry(userInfo(), userinfo::kRegionType))),
          dwellingMinutes(ZarnPDictionaryHelper::intEntry(userInfo(), userinfo::kDwellingMinutes)) {}

    const Value& userInfo() const { return request.content.userInfo; }
    // The identifier with experiment, else the identifier; only once the identifier is known.
    std::string fullIdentifier() const { return identifierWithExperiment.value_or(*identifier); }
};

// What recording a shown request leaves for after the commit, and what it changed, so that a
// request the centre refuses can be put back as it was.
struct ZarnPCommonMatchService::Recorded {
    // The request to schedule: a dwelling one under its match identifier, with its delay.
    NotificationRequest toSend;
    // The sent notification to tell the app of once the centre has taken it.
    std::shared_ptr<ZarnPSentTrigger> sent;
    // The id of the sent event that was logged, which is withdrawn if the centre refuses the
    // request.
    std::optional<std::string> eventId;
    // The has-to-leave mark is this recording's own.
    bool markedToLeave = false;
    // The cooldown stamps before the show and those it made.
    std::optional<Date> lastMatchBefore;
    // The last-match stamp this show wrote, compared later so that a newer show's stamp is never
    // undone.
    Date lastMatch{};
    // These two lists are built from the same groups in the same order, so their indexes line up.
    ZarnPMatchStateDao::CooldownLastMatches groupsBefore;
    ZarnPMatchStateDao::CooldownLastMatches groups;
};

// Returns true only when a request was recorded while an app cooldown applies, so that the pass
// stops after one.
bool ZarnPCommonMatchService::showOne(const NotificationRequest& request,
                                      const ZarnPShowNotificationsRequest& show, int period,
                                      bool& optOutLogged) {
    const ShowItem item(request);
    const auto& context = show.zarnContext;
    if (!item.isGeotrigger && !show.isRegisteredForNotifications) {
        // The opt-out is written to the public log once per pass, however many requests it blocks;
        // geotriggers skip this check.
        if (!optOutLogged) {
            c_.publicLogDao->logUserOptOutForNotification(context);
            optOutLogged = true;
        }
        LogDebug(kDomain, "User has opted-out for notifications. Not showing notifications.");
        return false;
    }
    if (!passesCooldowns(item, period))
        return false;

    auto& dao = stateDao(item.regionType);
    Recorded recorded;
    recorded.toSend = item.request;
    // The before stamps are read ahead of any update, so forgetRefused can put them back.
    recorded.lastMatchBefore = c_.keyValueDao->getDatePropertyValueForKey(setting::kLastMatchDate);
    recorded.groupsBefore = groupStamps(item.groups, dao);
    // Group stamps are updated before the dwelling check and stay updated when that check returns
    // false.
    if (auto error = dao.updateCooldownLastMatch(*item.identifier, item.groups))
        LogNsError(kDomain, *error, "Failed to update last cooldown group match.");
    recorded.groups = groupStamps(item.groups, dao);
    if (item.dwellingMinutes > 0 && !mayScheduleDwelling(item, dao, show))
        return false;

    recordShown(item, dao, context, recorded);
    announceShown(item, std::move(recorded), context);

    // With an app cooldown in force, each pass shows at most one notification.
    if (period > 0) {
        c_.publicLogDao->logNotificationCooldown(context);
        return true;
    }
    return false;
}

// Both cooldowns are computed even for geotriggers, which only skip the result. A request with no
// identifier never passes.
bool ZarnPCommonMatchService::passesCooldowns(const ShowItem& item, int period) {
    bool inCooldown = isInCooldown(period);
    bool inGroupCooldown = isInCooldownGroup(item.groups, item.regionType, 0);
    if (inGroupCooldown && !item.isGeotrigger)
        LogDebug(kDomain, "Not showing notification because it is in Cooldown group");
    // Geotriggers pass both cooldowns.
    return item.identifier && (item.isGeotrigger || (!inCooldown && !inGroupCooldown));
}

bool ZarnPCommonMatchService::mayScheduleDwelling(const ShowItem& item, ZarnPMatchStateDao& dao,
                                                  const ZarnPShowNotificationsRequest& show) {
    if (!show.isRegisteredForNotifications) {
        LogDebug(kDomain, "User has opted-out for notifications. Not showing dwelling notification.");
        return false;
    }
    if (item.isGeotrigger) {
        LogDebug(kDomain, "Geotrigger is set to dwelling, this feature is not supported for iOS.");
        return false;
    }
    const std::string fullIdentifier = item.fullIdentifier();
    // A dwelling whose end waits in memory was left: the user is back.
    if (dao.isUserDwellingIn(fullIdentifier) && !endWaits(dao, fullIdentifier)) {
        LogDebug(kDomain, "Not showing notification %@, because it is already pending", fullIdentifier);
        return false;
    }
    bool scheduled =
        std::any_of(show.scheduledRequests.begin(), show.scheduledRequests.end(),
                    [&](const NotificationRequest& pending) {
                        // A request without an identifier with experiment never matches a pending
                        // request, so it is never counted as already scheduled.
                        return item.identifierWithExperiment &&
                               ZarnPDictionaryHelper::stringEntry(pending.content.userInfo,
                                                                  userinfo::kIdentifierWithExperiment) ==
                                   item.identifierWithExperiment;
                    });
    if (scheduled) {
        LogDebug(kDomain, "Not scheduling dwelling notification %@, because it is already been scheduled",
                 fullIdentifier);
        return false;
    }
    return true;
}

void ZarnPCommonMatchService::recordShown(const ShowItem& item, ZarnPMatchStateDao& dao,
                                          const std::shared_ptr<ZarnPContext>& context, Recorded& recorded) {
    // Everything the notification records below goes in one commit, synced before the system and
    // the app are told of it: each store would sync on its own otherwise.
    std::optional<ZarnPTransaction> transaction;
    // A store that cannot begin one still writes, as it always did.
    ZarnPCommitGroup::begin(transaction, c_.db, ZarnPDurability::Full, kDomain, "Recording the notification");
    // The last-match stamp is written inside the transaction, so it commits together with the sent
    // records.
    Date now = c_.clockDao->now();
    c_.keyValueDao->setDatePropertyValue(now, setting::kLastMatchDate);
    recorded.lastMatch = now;

    // A request with no dwelling time is recorded as shown now; a dwelling one swaps in the
    // delayed request to send.
    if (item.dwellingMinutes < 1)
        recordShownNow(item, dao, now, context, recorded);
    else
        recorded.toSend = recordDwellingStart(item, dao, now);
    if (transaction)
        transaction->commit();
}

// For geotriggers it logs a handled event and marks the trigger handled. For other requests it
// keeps the sent event's id, saves the sent row dated now, and reads that row back for the
// delegate.
void ZarnPCommonMatchService::recordShownNow(const ShowItem& item, ZarnPMatchStateDao& dao, Date now,
                                             const std::shared_ptr<ZarnPContext>& context,
                                             Recorded& recorded) {
    if (item.isGeotrigger) {
        c_.eventService->logEventWithType(ZarnPLogEventTypeGeotriggerHandled,
                                          eventExtras("geotrigger_id", item.identifierWithExperiment,
                                                      item.matchIdentifier, item.userInfo()),
                                          context);
        if (item.matchIdentifier)
            c_.sentTriggerDao->markGeotriggerHandled(*item.matchIdentifier, now);
    } else {
        recorded.eventId =
            c_.eventService->logEventWithType(ZarnPLogEventTypeNotificationSent,
                                              eventExtras("notification_id", item.identifierWithExperiment,
                                                          item.matchIdentifier, item.userInfo()),
                                              context);
        c_.sentTriggerDao->saveSentTrigger(item.request, now);
        if (item.matchIdentifier)
            recorded.sent = c_.sentTriggerDao->sentNotification(*item.matchIdentifier);
    }
    dao.saveNotificationTrigger(*item.identifier);
    if (ZarnPDictionaryHelper::stringEntry(item.userInfo(), userinfo::kTrigger) == userinfo::kTriggerEnter) {
        // True only for a non-geotrigger that was not already marked, so undoing it removes only
        // the mark this show added.
        recorded.markedToLeave =
            !item.isGeotrigger && !dao.getUserHasToLeaveNotifications().count(*item.identifier);
        dao.markUserHasToLeaveFirst(*item.identifier);
        if (item.regionType == ZarnPNotificationRegionTypeBeacon)
            LogDebug(kDomain, "Marked as has to leave beacon notification: %@", *item.identifier);
    }
}

NotificationRequest ZarnPCommonMatchService::recordDwellingStart(const ShowItem& item,
                                                                 ZarnPMatchStateDao& dao, Date now) {
    // For example, 5 dwelling minutes give 300 seconds: the dwelling ends at now plus 300, and the
    // request fires once after 300 seconds.
    double seconds = static_cast<double>(item.dwellingMinutes) * 60.0;
    // The left one goes first, with its waiting sent row, in the commit of the new one.
    if (endWaits(dao, item.fullIdentifier()))
        endDwellings(dao, {item.fullIdentifier()});
    dao.markUserStartedDwelling(item.fullIdentifier(), item.matchIdentifier.value_or(""),
                                dateByAddingTimeInterval(now, seconds));
    NotificationRequest toSend = item.request;
    // The scheduled request takes the match identifier, or keeps its own identifier when there is
    // no match identifier.
    toSend.identifier = item.matchIdentifier.value_or(item.request.identifier);
    toSend.trigger = NotificationTrigger{.timeInterval = seconds, .repeats = false};
    // Counts as sent only once the dwelling time has passed.
    c_.sentTriggerDao->saveSentTrigger(toSend, std::nullopt);
    return toSend;
}

void ZarnPCommonMatchService::announceShown(const ShowItem& item, Recorded recorded,
                                            const std::shared_ptr<ZarnPContext>& context) {
    // Geotriggers are only written to the public log; nothing is sent to the centre for them.
    if (item.isGeotrigger) {
        LogDebug(kDomain, "Handled geotrigger: %@", *item.identifier);
        c_.publicLogDao->logGeotriggerHandled(
            item.fullIdentifier(), ZarnPDictionaryHelper::stringEntry(item.userInfo(), userinfo::kMessage),
            context);
        return;
    }
    LogDebug(kDomain, "Sending notification: %@ %@", *item.identifier, item.request.content.body);
    c_.publicLogDao->logNotificationSent(item.fullIdentifier(), item.request.content.body, context);
    NotificationRequest toSend = recorded.toSend;
    // The recording moves into the callback, which holds the service weakly, so an answer that
    // arrives after the service is gone changes nothing.
    c_.uiNotificationDao->send(toSend, [weak = weak_from_this(), recorded = std::move(recorded)](bool taken) {
        if (auto self = weak.lock())
            self->centreAnswered(recorded, taken);
    });
}

// A taken request reaches the delegate only when a sent row was read back. A refused one is
// undone, and any error doing so is logged instead of thrown.
void ZarnPCommonMatchService::centreAnswered(const Recorded& recorded, bool taken) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (taken) {
        // Only a send that is on disk and that the centre took reaches the app.
        if (auto target = delegate(); target && recorded.sent)
            target->notificationSentEvent(recorded.sent);
        return;
    }
    try {
        forgetRefused(recorded);
    } catch (const std::exception& e) {
        LogError(kDomain, "Failed to forget the refused notification %@: %@", recorded.toSend.identifier,
                 e.what());
    }
}

void ZarnPCommonMatchService::forgetRefused(const Recorded& recorded) {
    // toSend keeps the original userInfo, so rebuilding the item from it recovers the same
    // identifiers, groups and region type.
    const ShowItem item(recorded.toSend);
    auto& dao = stateDao(item.regionType);
    // Nothing of it is left to count as shown, and the service never hears of it.
    std::optional<ZarnPTransaction> transaction;
    ZarnPCommitGroup::begin(transaction, c_.db, ZarnPDurability::Full, kDomain,
                            "Forgetting the refused notification");
    if (recorded.eventId)
        c_.eventService->withdrawEvent(*recorded.eventId);
    if (item.matchIdentifier)
        c_.sentTriggerDao->deleteNotification(*item.matchIdentifier);
    if (item.dwellingMinutes > 0)
        dao.removeUserDwelling(item.fullIdentifier());
    if (recorded.markedToLeave) {
        auto marks = dao.getUserHasToLeaveNotifications();
        marks.erase(*item.identifier);
        dao.replaceUserHasToLeaveFirstSet(marks);
    }
    // A cooldown stamp goes back only while it is still this show's: a later show's stays.
    if (c_.keyValueDao->getDatePropertyValueForKey(setting::kLastMatchDate) == recorded.lastMatch) {
        if (recorded.lastMatchBefore)
            c_.keyValueDao->setDatePropertyValue(*recorded.lastMatchBefore, setting::kLastMatchDate);
        else
            c_.keyValueDao->unsetPropertyKey(setting::kLastMatchDate);
    }
    ZarnPMatchStateDao::CooldownLastMatches groups;
    // For example, with groups A and B, where a later show has restamped B, only A's earlier stamp
    // is put back.
    for (std::size_t i = 0; i < recorded.groups.size(); ++i)
        if (dao.lastCooldownGroupMatch(recorded.groups[i].first) == recorded.groups[i].second)
            groups.push_back(recorded.groupsBefore[i]);
    dao.setCooldownLastMatches(groups);
    if (transaction)
        transaction->commit();
}

// Duplicates are kept; each dealloc removes one entry.
void ZarnPCommonMatchService::notificationIsOffered(const std::string& identifier) {
    ZARN_CHECK_SEQUENCE(sequence_);
    notificationsBeingOffered_.push_back(identifier);
}

void ZarnPCommonMatchService::filteredNotificationsDealloc(const std::vector<NotificationRequest>& requests) {
    ZARN_CHECK_SEQUENCE(sequence_);
    for (const auto& request : requests) {
        LogDebug(kDomain, "Dealloc: %@", request.content.body);
        forgetOffered(notificationsBeingOffered_,
                      ZarnPDictionaryHelper::stringEntry(request.content.userInfo, userinfo::kIdentifier));
    }
}

void ZarnPCommonMatchService::filteredGeotriggerDealloc(
    const std::vector<std::shared_ptr<ZarnGeotrigger>>& geotriggers) {
    ZARN_CHECK_SEQUENCE(sequence_);
    for (const auto& geotrigger : geotriggers) {
        if (!geotrigger)
            continue;
        auto identifier = ZarnPDictionaryHelper::stringEntry(geotrigger->userInfo(), userinfo::kIdentifier);
        LogDebug(kDomain, "Dealloc trigger: %@", identifier.value_or("(null)"));
        forgetOffered(notificationsBeingOffered_, identifier);
    }
}

// Returns a copy, so callers cannot change the list.
std::vector<std::string> ZarnPCommonMatchService::notificationsBeingOffered() const {
    return notificationsBeingOffered_;
}

// Each payload key is copied into the dict with a "payload_" prefix, overwriting any key with that
// name: a payload of {"k":1} adds "payload_k":1. If either side is not an object, the dict is
// returned unchanged.
Value& ZarnPCommonMatchService::addPayloadToEventsDict(Value& dict, const Value& matchPayload) {
    if (!dict.is_object() || !matchPayload.is_object())
        return dict;
    for (auto it = matchPayload.begin(); it != matchPayload.end(); ++it)
        dict["payload_" + it.key()] = it.value();
    return dict;
}

}  // namespace zarn
