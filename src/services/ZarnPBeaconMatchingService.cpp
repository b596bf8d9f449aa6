/*
 * Matches beacon sightings and beacon exits against stored beacon notifications, keeps for each
 * notification whether its beacon was entered, and hands the resulting offers to the common match
 * service's filter. checkForBeaconMatches opens a commit group, reads the entered state and the
 * candidate notifications, and judges every sighting into a BeaconRun. It then saves the beacon
 * contextual page, writes the new entered state, and offers exit notifications for entered ones no
 * longer seen. checkForBeaconExited handles UUIDs reported as left, and
 * checkForSentDwellingBeacons records dwelling notifications whose time ran out. Each public entry
 * first checks sequence_, and each match run ends its commit group before sending offers.
 */
#include "services/ZarnPBeaconMatchingService.h"

#include <map>

#include "core/ZarnException.h"
#include "core/ZarnPBeaconUtil.h"
#include "core/ZarnPClockDao.h"
#include "core/ZarnPLocationWithAccuracy.h"
#include "core/ZarnPLogEventType.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPNotification.h"
#include "core/ZarnPNotificationHandlerUtil.h"
#include "core/ZarnPNotificationRegionType.h"
#include "core/ZarnPUuidGenerator.h"
#include "device/system/ZarnPSystemPublicLogDao.h"
#include "device/system/ZarnPUINotificationDao.h"
#include "services/ZarnPCommonMatching.h"
#include "services/ZarnPContextService.h"
#include "services/ZarnPEventService.h"
#include "services/ZarnPRunReads.h"
#include "store/ZarnPBeaconNotificationDao.h"
#include "store/ZarnPCommitGroup.h"
#include "store/ZarnPContextualPageDao.h"
#include "store/ZarnPNotificationReadDao.h"
#include "zarn/Value.h"

namespace zarn {

namespace {

// Used as the log domain and as the name of every commit group in this service.
constexpr const char* kDomain = "BeaconMatchingService";
// Keys the contextual page slot, so unset and set touch only the beacon run's page.
constexpr const char* kRunType = "beacon";

// Joins the UUIDs in set order, each in save-string form and separated by ", ". An empty set gives
// "".
std::string joined(const std::set<Uuid>& uuids) {
    std::string out;
    for (const auto& u : uuids) {
        if (!out.empty())
            out += ", ";
        out += ZarnPBeaconUtil::uuidToSaveString(u);
    }
    return out;
}

std::string describe(const std::set<std::string>& ids) {
    std::string out = "{";
    // out starts as "{", size 1, so the separator is added only from the second id on. {"a","b"}
    // gives "{a, b}", and no ids give "{}".
    for (const auto& id : ids) out += (out.size() > 1 ? ", " : "") + id;
    return out + "}";
}

bool sameBeacon(const ZarnPNotification& n, const platform::Beacon& b) {
    // A notification missing its major, minor or UUID never matches any beacon.
    return n.majorId() && *n.majorId() == b.major && n.minorId() && *n.minorId() == b.minor &&
           n.beaconUuid() && *n.beaconUuid() == Uuid(b.proximityUuid);
}

// A notification without a beacon UUID gives an empty string.
std::string beaconUuidText(const ZarnPNotification& n) {
    return n.beaconUuid() ? ZarnPBeaconUtil::uuidToSaveString(*n.beaconUuid()) : std::string();
}

// Writes the ranged beacons to the public log; their UUIDs, each once.
std::vector<Uuid> logRangedBeacons(ZarnPSystemPublicLogDao& publicLog,
                                   const std::vector<platform::Beacon>& rangedBeacons,
                                   const std::shared_ptr<ZarnPContext>& context) {
    // Every sighting is logged, but each UUID is returned only once. Two sightings of one UUID
    // with majors 1 and 2 log two entries and return one UUID, in set order.
    std::set<Uuid> uuids;
    std::vector<ZarnPSystemPublicLogDao::Beacon> logged;
    for (const auto& b : rangedBeacons) {
        uuids.insert(Uuid(b.proximityUuid));
        logged.push_back({ZarnPBeaconUtil::uuidToSaveString(Uuid(b.proximityUuid)), b.major, b.minor});
    }
    publicLog.logRangedBeacons(logged, context);
    return {uuids.begin(), uuids.end()};
}

}  // namespace

ZarnPBeaconMatchingService::ZarnPBeaconMatchingService(Collaborators collaborators)
    : c_(std::move(collaborators)) {
    // The constructor requires each of these ten collaborators to be set.
    ZARN_REQUIRE(c_.beaconNotificationDao);
    ZARN_REQUIRE(c_.eventService);
    ZARN_REQUIRE(c_.notificationReadDao);
    ZARN_REQUIRE(c_.commonMatchService);
    ZARN_REQUIRE(c_.uuidGenerator);
    ZARN_REQUIRE(c_.contextualPageDao);
    ZARN_REQUIRE(c_.clockDao);
    ZARN_REQUIRE(c_.uiNotificationDao);
    ZARN_REQUIRE(c_.publicLogDao);
    ZARN_REQUIRE(c_.contextService);
}

NotificationRequest ZarnPBeaconMatchingService::offerBeaconNotification(const ZarnPNotification& notification,
                                                                        bool isAppInForeground,
                                                                        const std::string& beaconUuid) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // A fresh identifier is made on each call, so the same notification offered twice carries two
    // match identifiers.
    auto matchIdentifier = c_.uuidGenerator->createLowerCase();
    LogDebug(kDomain, "Offering %@ for beacon %@ as %@", notification.getShortId(), beaconUuid,
             matchIdentifier);
    return c_.uiNotificationDao->createNotification(notification, matchIdentifier,
                                                    ZarnPNotificationRegionTypeBeacon, isAppInForeground);
}

std::vector<ZarnPNotification> ZarnPBeaconMatchingService::candidates(
    const std::shared_ptr<ZarnPLocationWithAccuracy>& location, const std::set<std::string>& enteredIds) {
    std::vector<std::string> include(enteredIds.begin(), enteredIds.end());
    std::vector<ZarnPNotification> found;
    // With a location, the nearest beacon notifications are read, and the entered ids are passed
    // in to be included.
    if (location) {
        found = c_.notificationReadDao->findNearestBeaconNotifications(*location, false, include);
    } else {
        // Without a fix only the entered notifications can be judged.
        LogDebug(kDomain, "No location for the beacon run: judging only entered notifications");
        found = c_.notificationReadDao->findByIds(include);
    }
    // The entered ones are added after the nearest ones, so one may come twice.
    std::vector<ZarnPNotification> out;
    // Deduplicated by short id, keeping the first copy and the read order.
    std::set<std::string> seen;
    for (auto& n : found)
        if (seen.insert(n.getShortId()).second)
            out.push_back(std::move(n));
    return out;
}

// Passes the shared offset kCooldownGroupSubtractSeconds. A skip is written to the public log as
// well as the debug log.
bool ZarnPBeaconMatchingService::isInGroupCooldown(const ZarnPNotification& notification,
                                                   const std::shared_ptr<ZarnPContext>& context) {
    if (!c_.commonMatchService->isInCooldownGroup(
            notification.cooldownGroups(), ZarnPNotificationRegionTypeBeacon, kCooldownGroupSubtractSeconds))
        return false;
    LogDebug(kDomain, "Skipping beacon notification because it is in cooldown period: %@",
             notification.getShortId());
    c_.publicLogDao->logSingleNotificationCooldown(notification.getShortId(), context);
    return true;
}

// What one beacon run knows and decides, sighting by sighting.
struct ZarnPBeaconMatchingService::BeaconRun {
    // context is kept as a reference, so a run must not outlive the pointer it was built from. It
    // lives on checkForBeaconMatches' stack.
    BeaconRun(bool foreground, const std::shared_ptr<ZarnPContext>& runContext)
        : isAppInForeground(foreground), context(runContext) {}

    const bool isAppInForeground;
    const std::shared_ptr<ZarnPContext>& context;
    // Ids already stored as entered for the ranged UUIDs when the run starts.
    std::set<std::string> entered;
    // Ids the store reports as just entered; any sighting of them is skipped.
    std::set<std::string> justEntered;
    // Decided this run without being entered: not offered, not left.
    std::set<std::string> skipped;
    // Notifications to store as entered, each with the sighting that decided it.
    std::map<std::string, platform::Beacon> toEnter;
    std::vector<NotificationRequest> offers;
    // The first contextual page notification met, in ranging order.
    std::optional<ZarnPNotification> page;
};

void ZarnPBeaconMatchingService::checkForBeaconMatches(
    const std::vector<platform::Beacon>& rangedBeacons, bool isAppInForeground,
    const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask, const std::shared_ptr<ZarnPContext>& context,
    const std::shared_ptr<ZarnPLocationWithAccuracy>& location) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // The entered state and the contextual page: one commit, ended before the offer, whose
    // geotriggers are synced in one more before the app is handed them.
    std::optional<ZarnPCommitGroup> commits(std::in_place, c_.db, ZarnPDurability::Normal, kDomain);
    // If the cooldown aborts the run, the context is released and nothing is read or written.
    if (endsForCooldown(context))
        return;
    const std::vector<Uuid> uuids = logRangedBeacons(*c_.publicLogDao, rangedBeacons, context);
    // The read watch is opened before the entered state and the candidates are read, and
    // readAllItJudgesBy checks it afterwards. A false answer ends the run before anything is
    // stored.
    const ZarnPReadWatch reads(c_.db);

    BeaconRun run(isAppInForeground, context);
    run.entered = c_.beaconNotificationDao->getEnteredIdsForBeaconUuids(uuids);
    LogDebug(kDomain, "Previously entered beacon ids:%@", describe(run.entered));
    run.justEntered = c_.beaconNotificationDao->getJustEnteredNotificationsForBeaconUuids(uuids);
    const auto notifications = candidates(location, run.entered);
    if (!readAllItJudgesBy(reads, kDomain, *c_.contextService, context))
        return;
    for (const auto& beacon : rangedBeacons) {
        // A sighting counts for a notification only when major, minor and UUID agree and the
        // distance derived from proximity is at most the notification's matchRange.
        int distance = ZarnPBeaconUtil::proximityToDistance(beacon.proximity);
        for (const auto& n : notifications)
            if (sameBeacon(n, beacon) && distance <= n.matchRange())
                judgeSighting(n, beacon, run);
    }
    // The page is saved before the second check, so it stays set even if the run stops there.
    saveClosestContextualPage(run.page ? &*run.page : nullptr, context);

    // The cooldown and the reads are checked again before the entered state is written. Returning
    // here drops every offer built so far.
    if (endsForCooldown(context) || !readAllItJudgesBy(reads, kDomain, *c_.contextService, context))
        return;
    // For example, take entered as {A, B}. A is sighted and skipped as already entered, and B is
    // not sighted, so left is {B}. B is removed, and is offered below if it triggers on exit.
    const std::set<std::string> left = storeEntered(run);
    for (const auto& n : notifications) {
        if (!n.triggerOnExit() || !left.count(n.getShortId()))
            continue;
        LogDebug(kDomain, "Creating exit notification to be sent %@ - %@", n.getShortId(),
                 n.message().value_or(""));
        run.offers.push_back(offerBeaconNotification(n, isAppInForeground, beaconUuidText(n)));
    }
    // The commit group ends before the offers reach the filter.
    commits.reset();
    c_.commonMatchService->sendNotificationsToFilter(run.offers, backgroundTask, context);
}

// On true the context has already been decremented, so callers return at once and must not use it
// again for this run.
bool ZarnPBeaconMatchingService::endsForCooldown(const std::shared_ptr<ZarnPContext>& context) {
    if (!c_.commonMatchService->shouldAbortMatchRunBecauseOfCoolDown())
        return false;
    LogDebug(kDomain, "Not checking for beacon matches, because of cooldown");
    c_.contextService->decrementContext(context);
    return true;
}

void ZarnPBeaconMatchingService::judgeSighting(const ZarnPNotification& n, const platform::Beacon& beacon,
                                               BeaconRun& run) {
    auto shortId = n.getShortId();
    // Two sightings of one beacon (or two rangings merged) decide a notification once.
    if (run.toEnter.count(shortId) || run.skipped.count(shortId))
        return;
    // Cooldown is checked only for notifications without dwelling minutes. A skipped one counts as
    // decided, so a later sighting in the same run does not retry it.
    if (n.dwellingMinutes() <= 0 && isInGroupCooldown(n, run.context)) {
        run.skipped.insert(shortId);
        return;
    }
    // Contextual page notifications are neither offered nor marked entered, and only the first one
    // sets run.page.
    if (n.notificationHandlerType() == ZarnPNotificationHandlerTypeContextualPage) {
        if (!run.page)
            run.page = n;
        return;
    }
    // An already entered notification goes into skipped, which keeps it out of left, so it stays
    // entered.
    if (run.entered.count(shortId)) {
        LogDebug(kDomain, "Skipping beacon because it was already entered before: %@", shortId);
        run.skipped.insert(shortId);
        return;
    }
    if (run.justEntered.count(shortId)) {
        LogDebug(kDomain, "Skipping beacon because it was just entered");
        run.skipped.insert(shortId);
        return;
    }
    // An exit-triggered notification is marked entered without an offer. Its offer comes when it
    // is left.
    if (n.triggerOnExit()) {
        c_.publicLogDao->logMessageIfEnabled(run.context, "Mark exit beacon entered: %@", shortId);
        run.toEnter[shortId] = beacon;
        return;
    }
    LogDebug(kDomain, "Creating enter notification to be sent %@ - %@", shortId, n.message().value_or(""));
    // An enter offer is also marked entered, so later runs skip it while its beacon keeps being
    // sighted.
    run.offers.push_back(offerBeaconNotification(n, run.isAppInForeground, beaconUuidText(n)));
    run.toEnter[shortId] = beacon;
}

// left is the stored entered ids that this run neither skipped nor entered again. They are removed
// first, then toEnter is saved.
std::set<std::string> ZarnPBeaconMatchingService::storeEntered(const BeaconRun& run) {
    std::set<std::string> left;
    for (const auto& id : run.entered)
        if (!run.skipped.count(id) && !run.toEnter.count(id))
            left.insert(id);
    c_.beaconNotificationDao->removeEnteredIds({left.begin(), left.end()});
    c_.beaconNotificationDao->saveEntered(run.toEnter);
    return left;
}

void ZarnPBeaconMatchingService::saveClosestContextualPage(const ZarnPNotification* page,
                                                           const std::shared_ptr<ZarnPContext>& context) {
    // The old beacon page is always unset first, so a run with no page clears it. Failures here
    // are only logged.
    if (auto error = c_.contextualPageDao->unsetContextualPage(kRunType))
        c_.publicLogDao->logMessageIfEnabled(
            context, "Failed to unset not relevant beacon contextual page. %@", error->description());
    if (!page)
        return;
    auto now = c_.clockDao->now();
    std::optional<Value> payload;
    // An empty match payload is passed to the store as no payload, while the event below still
    // carries it as a Value.
    if (!page->matchPayload().empty())
        payload = Value(page->matchPayload());
    if (auto error = c_.contextualPageDao->setClosestContextualPage(
            page->getShortId(), page->data().value_or(""), payload, now, kRunType)) {
        c_.publicLogDao->logMessageIfEnabled(context, "Failed to save closest beacon contextual page. %@",
                                             error->description());
        return;
    }
    // The triggered event is logged only after the page was saved.
    Value extra{{"id", page->getId()},
                {"match_payload", Value(page->matchPayload())},
                {"data", page->data().value_or("")}};
    c_.eventService->logEventWithType(ZarnPLogEventTypeContextualPageTriggered, extra, now, context);
}

void ZarnPBeaconMatchingService::checkForBeaconExited(
    const std::set<Uuid>& exitedBeaconUuids, const std::shared_ptr<ZarnPLocationWithAccuracy>& location,
    const std::shared_ptr<ZarnPContext>& context,
    const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask) {
    ZARN_CHECK_SEQUENCE(sequence_);
    std::optional<ZarnPCommitGroup> commits(std::in_place, c_.db, ZarnPDurability::Normal, kDomain);
    LogDebug(kDomain, "checking beacons exits for UUIDS: %@", joined(exitedBeaconUuids));
    auto entered = c_.beaconNotificationDao->getEnteredIdsForBeaconUuids(
        {exitedBeaconUuids.begin(), exitedBeaconUuids.end()});
    std::vector<NotificationRequest> offers;
    std::set<std::string> exited;
    for (const auto& n : candidates(location, entered)) {
        auto shortId = n.getShortId();
        // Only notifications that are both stored as entered and bound to one of the exited UUIDs
        // are handled. Other candidates read by location are passed over.
        if (!entered.count(shortId) || !n.beaconUuid() || !exitedBeaconUuids.count(*n.beaconUuid()))
            continue;
        // Exit offers are made as not in the foreground. Every handled notification leaves the
        // entered state, even when it is in cooldown or does not trigger on exit.
        if (n.triggerOnExit() && !isInGroupCooldown(n, context))
            offers.push_back(offerBeaconNotification(n, false, beaconUuidText(n)));
        exited.insert(shortId);
    }
    c_.beaconNotificationDao->removeEnteredIds({exited.begin(), exited.end()});
    commits.reset();
    c_.commonMatchService->sendNotificationsToFilter(offers, backgroundTask, context);
}

void ZarnPBeaconMatchingService::checkForSentDwellingBeacons(const std::shared_ptr<ZarnPContext>& context) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Takes the dwelling notifications expired as of now that the common match service reports as
    // shown. Each one is logged as sent at its original send date, its user dwelling is removed,
    // markUserHasToLeaveFirst is called, and its trigger and sent dwelling are saved.
    for (const auto& expired : c_.commonMatchService->shownDwellingNotifications(
             ZarnPNotificationRegionTypeBeacon,
             c_.beaconNotificationDao->expiredDwellingNotifications(c_.clockDao->now()))) {
        c_.eventService->logEventWithType(
            ZarnPLogEventTypeNotificationSent,
            Value{{"notification_id", expired.identifier()}, {"match_id", expired.matchIdentifier()}},
            expired.sendDate(), context);
        c_.beaconNotificationDao->removeUserDwelling(expired.identifier());
        c_.beaconNotificationDao->markUserHasToLeaveFirst(expired.identifier());
        c_.beaconNotificationDao->saveNotificationTrigger(expired.identifier());
        c_.commonMatchService->saveSentDwellingNotification(expired.matchIdentifier(), expired.sendDate());
    }
}

}  // namespace zarn
