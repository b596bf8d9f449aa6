/*
 * Matches reports of app-defined external regions against a cache of nearby external notifications
 * and acts on what matches. refreshCache fills the cache from the nearest stored notifications,
 * and clearAccount empties it. checkForExternalRegionMatches compares each cached notification's
 * trigger properties with the reported property sets. On a match it offers the notification
 * through the common matching service, saves it as the closest contextual page, or cancels a
 * dwelling that was left too early. checkForSentDwellingGeofences separately turns expired, shown
 * dwelling notifications into sent events and per-notification bookkeeping.
 */
#include "services/ZarnPExternalRegionMatchingService.h"

#include <cmath>
#include <exception>
#include <set>
#include <string>

#include "core/ZarnException.h"
#include "core/ZarnPClockDao.h"
#include "core/ZarnPExternalTriggerType.h"
#include "core/ZarnPLocationWithAccuracy.h"
#include "core/ZarnPLogEventType.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPNotificationHandlerUtil.h"
#include "core/ZarnPNotificationRegionType.h"
#include "device/system/ZarnPSystemPublicLogDao.h"
#include "services/ZarnPCommonMatching.h"
#include "services/ZarnPContextService.h"
#include "services/ZarnPEventService.h"
#include "services/ZarnPRunReads.h"
#include "store/ZarnPCommitGroup.h"
#include "store/ZarnPContextualPageDao.h"
#include "store/ZarnPExternalNotificationDao.h"
#include "store/ZarnPNotificationReadDao.h"
#include "store/ZarnPSegmentationHistoryDao.h"
#include "zarn/Value.h"

namespace zarn {

namespace {

constexpr const char* kDomain = "ExternalRegionMatchingService";
constexpr const char* kRunType = "external_region";

// Both key sets must match exactly: the sizes must be equal and every own key must be reported.
// For own {floor: "2", gate: no value}, the report {floor: "2", gate: null} matches. {floor: "2",
// gate: ""} and {floor: 2, gate: null} do not, and {floor: "2", gate: null, x: "1"} fails on size
// alone.
bool sameProperties(const ZarnPNotification::TriggerProperties& own, const Value& reported) {
    if (!reported.is_object() || reported.size() != own.size())
        return false;
    for (const auto& [key, value] : own) {
        auto it = reported.find(key);
        if (it == reported.end())
            return false;
        // A property without a value matches a reported null only, never an empty text.
        bool same = value ? it->is_string() && it->get_ref<const std::string&>() == *value : it->is_null();
        if (!same)
            return false;
    }
    return true;
}

// The app's payload as the notifications carry it: texts as they are, other values in their
// JSON form.
ZarnPNotification::StringDictionary payloadTexts(const Value& payload) {
    ZarnPNotification::StringDictionary out;
    // Walks the payload as an object, so the number 3 becomes "3", true becomes "true" and a
    // nested object becomes its JSON text.
    for (auto it = payload.begin(); it != payload.end(); ++it)
        out[it.key()] = it->is_string() ? it->get<std::string>() : it->dump();
    return out;
}

}  // namespace

ZarnPExternalRegionMatchingService::ZarnPExternalRegionMatchingService(Collaborators collaborators)
    : c_(std::move(collaborators)) {
    ZARN_REQUIRE(c_.notificationDao);
    ZARN_REQUIRE(c_.notificationReadDao);
    ZARN_REQUIRE(c_.clockDao);
    ZARN_REQUIRE(c_.commonMatchService);
    ZARN_REQUIRE(c_.contextService);
    ZARN_REQUIRE(c_.segmentationHistoryDao);
    ZARN_REQUIRE(c_.contextualPageDao);
    ZARN_REQUIRE(c_.publicLogDao);
    ZARN_REQUIRE(c_.eventService);
}

// True when any one element of the reported array matches all of this notification's trigger
// properties; an empty array matches nothing.
bool ZarnPExternalRegionMatchingService::isTriggerMatch(const ZarnPNotification& notification,
                                                        const Value& properties) {
    if (!properties.is_array())
        return false;
    for (const auto& reported : properties)
        if (sameProperties(notification.triggerProperties(), reported))
            return true;
    return false;
}

void ZarnPExternalRegionMatchingService::refreshCache(const ZarnPLocationWithAccuracy& location) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Keeps the first notification of each short id, in the order the read returns them, and
    // replaces the whole cache; a refresh that finds none leaves it set but empty.
    std::vector<ZarnPNotification> fresh;
    std::set<std::string> seen;
    // One notification per campaign and place, so that a report offers each once.
    for (auto& n : c_.notificationReadDao->findNearestExternalNotifications(location, false, {}))
        if (seen.insert(n.getShortId()).second)
            fresh.push_back(std::move(n));
    cachedNotifications_ = std::move(fresh);
}

void ZarnPExternalRegionMatchingService::clearAccount() {
    ZARN_CHECK_SEQUENCE(sequence_);
    cachedNotifications_ = std::vector<ZarnPNotification>{};
}

void ZarnPExternalRegionMatchingService::checkForExternalRegionMatches(
    const Value& properties, int triggerType, const Value& matchPayload,
    const std::shared_ptr<ZarnPBackgroundTask>& backgroundTask,
    const std::shared_ptr<ZarnPContext>& context) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // The dwellings ended, the contextual page and the segmentation history: one commit.
    ZarnPCommitGroup commits(c_.db, ZarnPDurability::Normal, kDomain);
    // A non-array report only warns: isTriggerMatch then rejects every notification, so the run
    // ends in the context decrement with nothing matched.
    if (!properties.is_array())
        LogWarn(kDomain, "Trigger properties are not a list; nothing matches");
    const ZarnPReadWatch reads(c_.db);
    auto dwelling = c_.notificationDao->dwellingNotifications();
    // If this check fails the method returns before matching, cancelling or offering anything.
    if (!readAllItJudgesBy(reads, kDomain, *c_.contextService, context))
        return;
    std::vector<ZarnPNotification> offers;
    std::set<std::string> toCancel;
    if (cachedNotifications_) {
        for (const auto& n : *cachedNotifications_) {
            // On enter, exit-triggered notifications are skipped. A contextual-page match is saved
            // instead of offered; each save first unsets the previous page, so the last match
            // wins.
            if (triggerType == ZarnPExternalTriggerType::Enter) {
                if (n.triggerOnExit() || !isTriggerMatch(n, properties))
                    continue;
                if (n.notificationHandlerType() == ZarnPNotificationHandlerTypeContextualPage)
                    saveClosestContextualPage(&n, context);
                else
                    offers.push_back(n);
            } else if (triggerType == ZarnPExternalTriggerType::Exit) {
                if (!isTriggerMatch(n, properties))
                    continue;
                // On exit, exit-triggered matches are offered, while an enter-triggered match with
                // a dwelling time still in the dwelling set is cancelled instead. Other trigger
                // types match nothing.
                if (n.triggerOnExit())
                    offers.push_back(n);
                else if (n.dwellingMinutes() > 0 && dwelling.count(n.getId()))
                    // Left before the dwelling time was over; the dwelling set holds full ids.
                    toCancel.insert(n.getId());
            }
        }
    }

    std::set<std::string> campaignIds;
    for (const auto& n : offers) campaignIds.insert(n.campaignId());
    // Cancellations run before the empty-offer return, so an exit that only ends dwellings still
    // cancels them.
    if (!toCancel.empty())
        c_.commonMatchService->cancelNotifications(toCancel, ZarnPNotificationRegionTypeExternal);

    // Only the no-offer path decrements the context here; otherwise the context is passed to
    // offerNotifications.
    if (offers.empty()) {
        c_.contextService->decrementContext(context);
        return;
    }
    c_.publicLogDao->logOfferingExternalRegionsCount(static_cast<long>(offers.size()), context);
    // Only a non-empty object is attached, so without one the offers keep the match payload they
    // already carry.
    if (matchPayload.is_object() && !matchPayload.empty()) {
        auto payload = payloadTexts(matchPayload);
        for (auto& n : offers) n.setMatchPayload(payload);
    }
    c_.commonMatchService->offerNotifications(offers, ZarnPNotificationRegionTypeExternal, backgroundTask,
                                              context);
    try {
        // One trigger per distinct campaign of the offers, stamped in whole seconds: a clock at
        // 100.9 seconds is saved as 100.
        c_.segmentationHistoryDao->saveSegmentationIdsTrigger(
            {campaignIds.begin(), campaignIds.end()},
            static_cast<int64_t>(std::floor(timeIntervalSince1970(c_.clockDao->now()))));
    } catch (const std::exception& e) {
        // The offer is made; only the history count misses this trigger.
        LogError(kDomain, "Failed to record the segmentation trigger: %@", std::string(e.what()));
    }
}

void ZarnPExternalRegionMatchingService::saveClosestContextualPage(
    const ZarnPNotification* notification, const std::shared_ptr<ZarnPContext>& context) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // A failed unset is only logged, so a null notification just clears the page.
    if (auto error = c_.contextualPageDao->unsetContextualPage(kRunType))
        c_.publicLogDao->logMessageIfEnabled(
            context, "Failed to unset not relevant external contextual page. %@", error->description());
    if (!notification)
        return;
    auto now = c_.clockDao->now();
    std::optional<Value> payload;
    // An empty match payload is stored as no payload rather than as an empty object.
    if (!notification->matchPayload().empty())
        payload = Value(notification->matchPayload());
    // Missing data is saved as an empty text; if the save fails, no triggered event is logged.
    if (auto error = c_.contextualPageDao->setClosestContextualPage(
            notification->getShortId(), notification->data().value_or(""), payload, now, kRunType)) {
        c_.publicLogDao->logMessageIfEnabled(context, "Failed to save closest external  contextual page. %@",
                                             error->description());
        return;
    }
    Value extra{{"id", notification->getId()},
                {"match_payload", Value(notification->matchPayload())},
                {"data", notification->data().value_or("")}};
    c_.eventService->logEventWithType(ZarnPLogEventTypeContextualPageTriggered, extra, now, context);
}

void ZarnPExternalRegionMatchingService::checkForSentDwellingGeofences(
    const std::shared_ptr<ZarnPContext>& context) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Handles only the expired dwellings that the common matching service reports as shown, and
    // dates each event with its own send date rather than now.
    for (const auto& expired : c_.commonMatchService->shownDwellingNotifications(
             ZarnPNotificationRegionTypeExternal,
             c_.notificationDao->expiredDwellingNotifications(c_.clockDao->now()))) {
        c_.eventService->logEventWithType(
            ZarnPLogEventTypeNotificationSent,
            Value{{"notification_id", expired.identifier()}, {"match_id", expired.matchIdentifier()}},
            expired.sendDate(), context);
        // Keyed by the notification id, the dwelling is removed, marked as to be left first and
        // recorded as triggered. Then the sent dwelling is saved under its match id.
        c_.notificationDao->removeUserDwelling(expired.identifier());
        c_.notificationDao->markUserHasToLeaveFirst(expired.identifier());
        c_.notificationDao->saveNotificationTrigger(expired.identifier());
        c_.commonMatchService->saveSentDwellingNotification(expired.matchIdentifier(), expired.sendDate());
    }
}

}  // namespace zarn
