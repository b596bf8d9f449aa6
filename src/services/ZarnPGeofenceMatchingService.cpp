/*
 * Runs one geofence match per location fix. It reads the stored dwelling, entered and has-to-leave
 * sets, loads the nearest geofence notifications (including every one those sets name), attaches
 * distances and lets a GeofenceMatchRun judge each in turn. The run collects what to offer, the
 * exit geofences the user is still in, the dwellings still held and the closest contextual page.
 * The page is saved before the cooldown check; the rest waits for a second read check. Leaves
 * whose removal from the stored has-to-leave set did not commit are carried in unwrittenLeaves_
 * into later runs until a commit takes them.
 */
#include "services/ZarnPGeofenceMatchingService.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <unordered_set>

#include "core/ZarnException.h"
#include "core/ZarnPClockDao.h"
#include "core/ZarnPLocationWithAccuracy.h"
#include "core/ZarnPLogEventType.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPNotificationHandlerUtil.h"
#include "core/ZarnPNotificationRegionType.h"
#include "device/system/ZarnPSystemPublicLogDao.h"
#include "services/ZarnPCommonMatching.h"
#include "services/ZarnPContextService.h"
#include "services/ZarnPEventService.h"
#include "services/ZarnPNotificationWithDistance.h"
#include "services/ZarnPRunReads.h"
#include "store/ZarnPCommitGroup.h"
#include "store/ZarnPContextualPageDao.h"
#include "store/ZarnPLocalNotificationDao.h"
#include "store/ZarnPNotificationReadDao.h"
#include "store/ZarnPSegmentationHistoryDao.h"
#include "store/ZarnPSqLiteDb.h"
#include "zarn/Value.h"

namespace zarn {

namespace {
// Key under which the geofence contextual page is unset and set, so a run replaces only the page
// of this run type.
constexpr const char* kMatchRunType = "geofence";
constexpr int kRegionType = ZarnPNotificationRegionTypeGeofence;

bool holds(const std::set<std::string>& set, const std::string& id) {
    return set.find(id) != set.end();
}

// A default Error, with empty domain and zero code, reads as success; either field set counts as a
// failure.
bool isError(const Error& error) {
    return !error.domain.empty() || error.code != 0;
}

using Service = ZarnPGeofenceMatchingService;

// The state a run starts from. Dwelling rows are keyed by the identifier with experiment, the
// other sets by short id.
struct StoredSets {
    std::set<std::string> dwelling;
    std::set<std::string> entered;
    std::set<std::string> hasToLeave;
};

// Where the fix puts the user against one geofence.
struct Standing {
    // Judged against the notification's match range, which withDistances may already have raised
    // for this run.
    bool accurateEnough = false;
    bool inExitRange = false;
    // An inaccurate fix never counts as leaving.
    bool stillThere = false;
};

// Example with match range 100: the margin is clamp(20, 50, 2500) = 50, so the fix is in exit
// range up to 150 m. Accuracy 150 is accurate enough, because 150 <= 200. Accuracy 300 is not,
// because 300 > 200 and 300 is not below 200; that fix is still there at any distance.
Standing standingOf(const ZarnPNotificationWithDistance& item, double accuracy) {
    const ZarnPNotification& notification = item.notification;
    const int range = notification.matchRange();
    Standing standing;
    standing.accurateEnough = Service::isAccurateEnough(accuracy, range);
    // A notification without a location has no distance to compare, so it always counts as in exit
    // range.
    standing.inExitRange = !notification.location() || item.distance <= range + Service::exitMargin(range);
    standing.stillThere = standing.inExitRange || !standing.accurateEnough;
    return standing;
}

// Only the has-to-leave set is logged. The sets are read once per run, and every later decision
// uses these copies, not the store.
StoredSets readStoredSets(ZarnPLocalNotificationDao& dao) {
    StoredSets sets{dao.dwellingNotifications(), dao.getUserEntered(), dao.getUserHasToLeaveNotifications()};
    LogDebug(Service::kDomain, "Enter notifications user has to leave: %@",
             std::vector(sets.hasToLeave.begin(), sets.hasToLeave.end()));
    return sets;
}

// The nearest geofence notifications, the stored sets' ones included, each short id once.
std::vector<ZarnPNotification> readNearest(ZarnPNotificationReadDao& readDao,
                                           const ZarnPLocationWithAccuracy& location,
                                           const StoredSets& sets) {
    // Dwelling rows carry the identifier with experiment, while the query wants short ids, so each
    // one is cut down before it is added. The set merges duplicates across the three sources.
    std::set<std::string> includeIds = sets.entered;
    includeIds.insert(sets.hasToLeave.begin(), sets.hasToLeave.end());
    for (const auto& identifier : sets.dwelling) includeIds.insert(Service::shortIdOfIdentifier(identifier));
    // Two rows with one short id, such as experiment variants, would be judged twice; only the
    // first of each is kept.
    auto nearest = Service::filterOutRepeatedNotifications(readDao.findNearestGeofenceNotifications(
        location, false, std::vector(includeIds.begin(), includeIds.end())));
    if (IsLogDebugEnabled(Service::kDomain))
        LogDebug(Service::kDomain, "Nearest geofence notifications: %@", nearest);
    return nearest;
}

// Each notification with its distance from the fix, its match range raised for this run where
// the device matches on a larger radius.
std::vector<ZarnPNotificationWithDistance> withDistances(std::vector<ZarnPNotification> nearest,
                                                         const ZarnPLocationWithAccuracy& location,
                                                         bool increaseMatchRange) {
    std::vector<ZarnPNotificationWithDistance> wrapped;
    wrapped.reserve(nearest.size());
    for (auto& notification : nearest) {
        // A notification without a location gets distance 0, which keeps it nearest in any
        // comparison of contextual pages.
        double distance = notification.location() ? location.distanceToLocation(*notification.location()) : 0;
        // The range is only raised, never lowered: with increaseMatchRange, 100 becomes 300 and
        // 500 stays 500. The raised range is what standingOf and the distance log see.
        if (increaseMatchRange && notification.matchRange() < Service::kIncreasedMatchRangeMeters)
            notification.setMatchRange(Service::kIncreasedMatchRangeMeters);
        wrapped.push_back({std::move(notification), distance});
    }
    return wrapped;
}

// One run's judgement of the nearest notifications and what follows from it. The has-to-leave
// set is changed as the run goes and stored only when the run is not ended by the cooldown.
class GeofenceMatchRun {
  public:
    // The run keeps references to the collaborators, the fix and the context, so it must not
    // outlive the call that creates it.
    GeofenceMatchRun(const Service::Collaborators& c, const ZarnPLocationWithAccuracy& location,
                     const std::shared_ptr<ZarnPContext>& context, StoredSets sets)
        : c_(c), location_(location), context_(context), sets_(std::move(sets)) {}

    void judgeAll(const std::vector<ZarnPNotificationWithDistance>& wrapped);
    // Points into the caller's wrapped vector and is valid only while that vector lives.
    const ZarnPNotification* closestPage() const {
        return closestPage_ ? &closestPage_->notification : nullptr;
    }
    // False when the set could not be written.
    bool storeHasToLeave();
    const std::set<std::string>& hasToLeave() const { return sets_.hasToLeave; }
    void addExits(const std::vector<ZarnPNotificationWithDistance>& wrapped);
    void cancelLeftDwellings();
    void offer(const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask);

  private:
    void judge(const ZarnPNotificationWithDistance& item);
    void skipInGroupCooldown(const ZarnPNotification& notification, const Standing& standing,
                             bool dwellingKind);
    void markEnteredExitGeofence(const std::string& shortId);
    void takeInRange(const ZarnPNotificationWithDistance& item);
    void saveSegmentationHistory();

    const Service::Collaborators& c_;
    const ZarnPLocationWithAccuracy& location_;
    const std::shared_ptr<ZarnPContext>& context_;
    StoredSets sets_;
    // Notifications to hand to common matching: in-range ones from takeInRange, then exits
    // appended by addExits.
    std::vector<ZarnPNotification> toOffer_;
    // Short ids of exit geofences the user is inside during this run; addExits passes them to
    // getAndPurgeUserEntered as still inside.
    std::set<std::string> inExitGeofence_;
    // Identifiers with experiment of stored dwellings the fix still counts as there;
    // cancelLeftDwellings cancels the rest.
    std::set<std::string> keptDwelling_;
    // Entry of the caller's wrapped vector; nullptr until an accurate fix puts a contextual page
    // in range.
    const ZarnPNotificationWithDistance* closestPage_ = nullptr;
};

void GeofenceMatchRun::judgeAll(const std::vector<ZarnPNotificationWithDistance>& wrapped) {
    LogDebug(Service::kDomain, "exitNotificationsCurrentlyIn: %@",
             std::vector(sets_.entered.begin(), sets_.entered.end()));
    // Judged in the order of wrapped, which decides which of two equally near pages is kept.
    for (const auto& item : wrapped) judge(item);
}

// A has-to-leave notification the user is still at is logged as such and ends here, without a
// distance log. One the user has left is dropped from the set and judged like any other, so
// takeInRange can add it again in this same run. An exit-triggered notification never reaches
// takeInRange: whenever the else test would hold, the first test already holds.
void GeofenceMatchRun::judge(const ZarnPNotificationWithDistance& item) {
    const ZarnPNotification& notification = item.notification;
    const std::string shortId = notification.getShortId();
    const bool dwellingKind = notification.dwellingMinutes() > 0;
    // Dwelling notifications pass a shortened cooldown to the group check; all others pass 0.
    const bool inGroupCooldown = c_.commonMatchService->isInCooldownGroup(
        notification.cooldownGroups(), kRegionType,
        dwellingKind ? Service::kDwellingCooldownSubtractSeconds : 0);
    const Standing standing = standingOf(item, location_.accuracy());

    // Checked before the cooldown test, so a dwelling in a cooldown group is not cancelled as left
    // just because it is skipped.
    if (holds(sets_.dwelling, notification.getId()) && standing.stillThere)
        keptDwelling_.insert(notification.getId());
    if (inGroupCooldown) {
        skipInGroupCooldown(notification, standing, dwellingKind);
        return;
    }
    if (holds(sets_.hasToLeave, shortId)) {
        if (standing.stillThere) {
            c_.publicLogDao->logUserHasToLeaveFirst(shortId, notification.message(), context_);
            return;
        }
        sets_.hasToLeave.erase(shortId);
    }
    // With an inaccurate fix, an already entered exit geofence stays marked as entered instead of
    // being taken as left.
    if (notification.triggerOnExit() && ((standing.inExitRange && standing.accurateEnough) ||
                                         (holds(sets_.entered, shortId) && !standing.accurateEnough)))
        markEnteredExitGeofence(shortId);
    else if (standing.accurateEnough && standing.inExitRange)
        takeInRange(item);
    // Logged for every notification that was not returned early, whether it was taken, marked or
    // out of range.
    c_.publicLogDao->logNotificationDistance(shortId, notification.message(), notification.matchRange(),
                                             item.distance, standing.accurateEnough, context_);
}

void GeofenceMatchRun::skipInGroupCooldown(const ZarnPNotification& notification, const Standing& standing,
                                           bool dwellingKind) {
    // The cooldown skip logs the cooldown but not the distance.
    const std::string shortId = notification.getShortId();
    LogDebug(Service::kDomain, "Skipping %@geofence notification because it is in cooldown period: %@",
             dwellingKind ? "dwelling " : "", shortId);
    c_.publicLogDao->logSingleNotificationCooldown(shortId, context_);
    // Not offered, but the state stays as it is: no fake exit, no second leaving.
    if (notification.triggerOnExit() && holds(sets_.entered, shortId) && standing.stillThere)
        inExitGeofence_.insert(shortId);
    // A leave seen during cooldown is still recorded, so the mark does not outlive the user's
    // departure.
    if (holds(sets_.hasToLeave, shortId) && !standing.stillThere)
        sets_.hasToLeave.erase(shortId);
}

// Records the geofence both for this run's exit detection and in the store. A failed write is only
// logged, and the run goes on with the in-memory mark.
void GeofenceMatchRun::markEnteredExitGeofence(const std::string& shortId) {
    LogDebug(Service::kDomain, "user has entered an exit geofence: %@", shortId);
    inExitGeofence_.insert(shortId);
    Error error;
    c_.notificationDao->markUserEntered(true, shortId, &error);
    if (isError(error))
        c_.publicLogDao->logMessageIfEnabled(context_, "Error during mark user entered an exit geofence. %@",
                                             error);
}

// Contextual pages are neither offered nor marked as to-leave; only the nearest one is kept for
// saveClosestContextualPage.
void GeofenceMatchRun::takeInRange(const ZarnPNotificationWithDistance& item) {
    if (item.notification.notificationHandlerType() == ZarnPNotificationHandlerTypeContextualPage) {
        // The nearer page wins; of two at one distance the first stays.
        if (!closestPage_ || closestPage_->distance > item.distance)
            closestPage_ = &item;
        return;
    }
    toOffer_.push_back(item.notification);
    // Marked so that following runs log "has to leave first" instead of offering it again while
    // the user stays.
    sets_.hasToLeave.insert(item.notification.getShortId());
}

// Replaces the whole stored set with the run's set. The result tells settleLeaves whether the
// leaves may be taken as written.
bool GeofenceMatchRun::storeHasToLeave() {
    auto error = c_.notificationDao->replaceUserHasToLeaveFirstSet(sets_.hasToLeave);
    if (error)
        c_.publicLogDao->logMessageIfEnabled(context_, "Failed to replace areas user has to leave. %@",
                                             *error);
    return !error;
}

// The entered exit geofences the user is no longer in are offered.
void GeofenceMatchRun::addExits(const std::vector<ZarnPNotificationWithDistance>& wrapped) {
    // Each short id returned is offered only if it is among this run's nearest; others are
    // skipped. The search is linear per exited id.
    for (const auto& exited : c_.notificationDao->getAndPurgeUserEntered(
             std::vector(inExitGeofence_.begin(), inExitGeofence_.end()))) {
        LogDebug(Service::kDomain, "exitNotificationIdentifiers exit: %@", exited);
        auto it = std::find_if(wrapped.begin(), wrapped.end(),
                               [&](const auto& w) { return w.notification.getShortId() == exited; });
        if (it == wrapped.end())
            continue;
        LogDebug(Service::kDomain, "notificationsToOffer exit: %@", it->notification);
        toOffer_.push_back(it->notification);
    }
}

// Both std::set ranges are sorted, as set_difference needs. Example: stored dwelling {a, b} with
// kept {a} cancels {b}.
void GeofenceMatchRun::cancelLeftDwellings() {
    std::set<std::string> leftDwelling;
    std::set_difference(sets_.dwelling.begin(), sets_.dwelling.end(), keptDwelling_.begin(),
                        keptDwelling_.end(), std::inserter(leftDwelling, leftDwelling.end()));
    if (!leftDwelling.empty())
        c_.commonMatchService->cancelNotifications(leftDwelling, kRegionType);
}

// Hands the matches to the common matching, or releases the context when there are none.
void GeofenceMatchRun::offer(const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask) {
    // The context is released here only when nothing is offered; otherwise it goes on with
    // offerNotifications.
    if (toOffer_.empty()) {
        c_.contextService->decrementContext(context_);
        return;
    }
    if (IsLogDebugEnabled(Service::kDomain))
        LogDebug(Service::kDomain, "Offering notifications and geotriggers: %@", toOffer_);
    c_.commonMatchService->offerNotifications(toOffer_, kRegionType, backgroundTask, context_);
    // History is written only for runs that offered something, after the offer.
    saveSegmentationHistory();
}

// Each campaign id is saved once, with the current time truncated to whole seconds since 1970. A
// thrown failure is logged and does not end the run.
void GeofenceMatchRun::saveSegmentationHistory() {
    std::set<std::string> campaignIds;
    for (const auto& notification : toOffer_) campaignIds.insert(notification.campaignId());
    try {
        c_.segmentationHistoryDao->saveSegmentationIdsTrigger(
            std::vector(campaignIds.begin(), campaignIds.end()),
            static_cast<int64_t>(timeIntervalSince1970(c_.clockDao->now())));
    } catch (const std::exception& e) {
        LogError(Service::kDomain, "Failed to save the segmentation history of the offered geofences: %@", e);
    }
}

}  // namespace

// Each collaborator but the database must be set; a missing one fails here, not at first use.
ZarnPGeofenceMatchingService::ZarnPGeofenceMatchingService(Collaborators collaborators)
    : c_(std::move(collaborators)) {
    ZARN_REQUIRE(c_.commonMatchService);
    ZARN_REQUIRE(c_.notificationReadDao);
    ZARN_REQUIRE(c_.notificationDao);
    ZARN_REQUIRE(c_.eventService);
    ZARN_REQUIRE(c_.publicLogDao);
    ZARN_REQUIRE(c_.contextService);
    ZARN_REQUIRE(c_.contextualPageDao);
    ZARN_REQUIRE(c_.clockDao);
    ZARN_REQUIRE(c_.segmentationHistoryDao);
}

// unordered_set::insert reports false for a short id already seen, so the input order of first
// occurrences is kept. Example: [A, B, A'] with A' sharing A's short id gives [A, B].
std::vector<ZarnPNotification> ZarnPGeofenceMatchingService::filterOutRepeatedNotifications(
    const std::vector<ZarnPNotification>& notifications) {
    std::vector<ZarnPNotification> out;
    out.reserve(notifications.size());
    std::unordered_set<std::string> seen;
    for (const auto& notification : notifications)
        if (seen.insert(notification.getShortId()).second)
            out.push_back(notification);
    return out;
}

// Accuracy up to 200 m always passes; beyond that, the fix must be under twice the range. Range
// 150 with accuracy 250 passes, because 250 < 300; range 100 with accuracy 250 does not.
bool ZarnPGeofenceMatchingService::isAccurateEnough(double accuracy, int matchRange) {
    return accuracy <= kAccurateFixMeters || accuracy < 2.0 * matchRange;
}

// A fifth of the range, held within 50 to 2500 m: range 100 gives 50, range 1000 gives 200, range
// 20000 gives 2500.
double ZarnPGeofenceMatchingService::exitMargin(int matchRange) {
    return std::clamp(0.2 * matchRange, kMinMarginMeters, kMaxMarginMeters);
}

std::string ZarnPGeofenceMatchingService::shortIdOfIdentifier(const std::string& identifier) {
    // getId extends the short id by ";experiment;number": the short id is up to the second ";".
    auto first = identifier.find(';');
    if (first == std::string::npos)
        return identifier;
    auto second = identifier.find(';', first + 1);
    return second == std::string::npos ? identifier : identifier.substr(0, second);
}

// The expired dwelling rows are narrowed by common matching to those it reports as shown. Each is
// logged as a sent notification with its own send date. Its dwelling row is removed and it is
// marked has-to-leave, so the next match run does not offer it again while the user is still
// there.
void ZarnPGeofenceMatchingService::checkForSentDwellingGeofences(
    const std::shared_ptr<ZarnPContext>& context) {
    // Must run on the same sequence as checkForGeofenceMatches, since both read and change the
    // same stored sets.
    ZARN_CHECK_SEQUENCE(sequence_);
    auto& dao = *c_.notificationDao;
    for (const auto& expired : c_.commonMatchService->shownDwellingNotifications(
             kRegionType, dao.expiredDwellingNotifications(c_.clockDao->now()))) {
        Value extra = Value::object();
        extra["notification_id"] = expired.identifier();
        extra["match_id"] = expired.matchIdentifier();
        c_.eventService->logEventWithType(ZarnPLogEventTypeNotificationSent, extra, expired.sendDate(),
                                          context);
        // The dwelling row is stored under the identifier with experiment; the has-to-leave mark
        // and the segmentation ids are kept under the short id.
        const std::string shortId = shortIdOfIdentifier(expired.identifier());
        dao.removeUserDwelling(expired.identifier());
        dao.markUserHasToLeaveFirst(shortId);
        dao.saveNotificationTrigger(shortId);
        c_.commonMatchService->saveSentDwellingNotification(expired.matchIdentifier(), expired.sendDate());
    }
}

void ZarnPGeofenceMatchingService::checkForGeofenceMatches(
    const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask, const std::shared_ptr<ZarnPContext>& context,
    const std::shared_ptr<ZarnPLocationWithAccuracy>& location) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Without a fix nothing can be judged, so the context is released at once.
    if (!location) {
        LogWarn(kDomain, "No location to check for geofence matches");
        c_.contextService->decrementContext(context);
        return;
    }
    LogDebug(kDomain, "Check for matches from: %f,%f - %f meter", location->latitude(), location->longitude(),
             location->accuracy());
    // The state, the contextual page and the segmentation history of the run: one commit. The
    // notifications it offers are shown in one more, once the app's filter has answered.
    // None of it is told to anyone: the app hears of the offer after the run (the foreground
    // question goes through the main thread).
    ZarnPCommitGroup commits(c_.db, ZarnPDurability::Normal, kDomain);
    auto& common = *c_.commonMatchService;
    auto& publicLog = *c_.publicLogDao;
    // A run that read less than there is would take fences as left, or entered anew.
    const ZarnPReadWatch reads(c_.db);
    auto readAll = [&] { return readAllItJudgesBy(reads, kDomain, *c_.contextService, context); };

    StoredSets sets = readStoredSets(*c_.notificationDao);
    // Copied before the unwritten leaves are removed, so settleLeaves compares against the set
    // actually in the store, and a still-unwritten leave counts as left again in this run.
    const std::set<std::string> storedHasToLeave = sets.hasToLeave;
    // A leave whose write failed holds, whatever the stored set says.
    for (const auto& left : unwrittenLeaves_) sets.hasToLeave.erase(left);
    auto nearest = readNearest(*c_.notificationReadDao, *location, sets);
    // When the check fails, the run returns at once, and nothing is monitored or judged.
    if (!readAll())
        return;
    // Decided once per run, so every notification is judged with the same range rule.
    const bool increaseMatchRange = common.shouldIncreaseMatchRange();
    // Held open only while judging, which writes a log line per notification.
    publicLog.keepLogFileOpen();
    const auto wrapped = withDistances(std::move(nearest), *location, increaseMatchRange);
    // Monitoring gets the possibly raised match ranges.
    common.monitorNotifications(wrapped);

    GeofenceMatchRun run(c_, *location, context, std::move(sets));
    run.judgeAll(wrapped);
    // Saved before the cooldown check, so a run ended by cooldown still updates the contextual
    // page.
    saveClosestContextualPage(run.closestPage(), context);
    publicLog.stopKeepingLogFileOpen();

    // On abort, the has-to-leave changes made in memory are dropped. Entered marks written during
    // judging are not undone here.
    if (common.shouldAbortMatchRunBecauseOfCoolDown()) {
        LogDebug(kDomain, "Not checking for geofence matches, because of cooldown");
        c_.contextService->decrementContext(context);
        return;
    }
    if (!readAll())
        return;
    // From here the order matters: the set is stored, its outcome settled, exits collected, left
    // dwellings cancelled, then everything is offered.
    const bool written = run.storeHasToLeave();
    settleLeaves(storedHasToLeave, run.hasToLeave(), written);
    run.addExits(wrapped);
    run.cancelLeftDwellings();
    run.offer(backgroundTask);
}

// left is stored minus kept: stored {x, y} with kept {y, z} gives left {x}. With nothing left and
// nothing carried, no callback is registered.
void ZarnPGeofenceMatchingService::settleLeaves(const std::set<std::string>& stored,
                                                const std::set<std::string>& kept, bool written) {
    std::set<std::string> left;
    for (const auto& id : stored)
        if (!kept.count(id))
            left.insert(id);
    if (left.empty() && unwrittenLeaves_.empty())
        return;
    // Known when the run's group ends, inside this run; the file's own tier stands.
    ZarnPCommitGroup::afterCommit(
        c_.db,
        [this, left = std::move(left), kept, written](bool committed) {
            // Either failure keeps the leaves in unwrittenLeaves_, so the next run erases them
            // from its sets again and rewrites the stored set.
            if (!committed || !written) {
                unwrittenLeaves_.insert(left.begin(), left.end());
                return;
            }
            // Written: the leaves, and the marks of those entered again, hold in the file.
            for (const auto& id : left) unwrittenLeaves_.erase(id);
            // An id kept in the written set no longer needs carrying either.
            for (const auto& id : kept) unwrittenLeaves_.erase(id);
        },
        ZarnPDurability::Normal);
}

// The previous geofence page is unset first, so a run without a page in range leaves none. A
// failed unset is logged, and the new page is still saved.
void ZarnPGeofenceMatchingService::saveClosestContextualPage(const ZarnPNotification* page,
                                                             const std::shared_ptr<ZarnPContext>& context) {
    auto& pages = *c_.contextualPageDao;
    if (auto error = pages.unsetContextualPage(kMatchRunType))
        c_.publicLogDao->logMessageIfEnabled(
            context, "Failed to unset not relevant geofence contextual page. %@", *error);
    if (!page)
        return;
    Value matchPayload = Value::object();
    // The payload is copied key by key into a Value object, used both for storage and for the
    // event.
    for (const auto& [key, value] : page->matchPayload()) matchPayload[key] = value;
    const Date now = c_.clockDao->now();
    // Missing page data is stored as an empty string but sent in the event as a null Value.
    if (auto error = pages.setClosestContextualPage(page->getShortId(), page->data().value_or(""),
                                                    matchPayload, now, kMatchRunType)) {
        c_.publicLogDao->logMessageIfEnabled(context, "Failed to save closest geofence contextual page. %@",
                                             *error);
        return;
    }
    // The triggered event is logged only after the page was saved.
    Value extra = Value::object();
    extra["id"] = page->getId();
    extra["match_payload"] = matchPayload;
    extra["data"] = page->data() ? Value(*page->data()) : Value();
    c_.eventService->logEventWithType(ZarnPLogEventTypeContextualPageTriggered, extra, now, context);
}

}  // namespace zarn
