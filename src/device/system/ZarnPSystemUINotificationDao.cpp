/*
 * Schedules, lists and cancels local notifications through the platform notification centre, and
 * asks the user for permission. The centre answers on its own thread; send and
 * isRegisteredForNotifications pass their answers back through the timer wrapper's run loop,
 * holding the wrapper only weakly, so once it is gone the answer is dropped. Cancelling first
 * fetches the pending requests, keeps those carrying the library's identifier that the predicate
 * picks, and removes them in one call. Without a centre, send answers false, cancels do nothing,
 * listing yields an empty vector and notifications count as authorized.
 */
#include "device/system/ZarnPSystemUINotificationDao.h"

#include <algorithm>

#include "core/ZarnException.h"
#include "core/ZarnPDictionaryHelper.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPStringReading.h"
#include "core/ZarnPSystemTimerDao.h"
#include "core/ZarnPUserInfoKeys.h"
#include "device/system/ZarnPNotificationsEnabledCallback.h"
#include "zarn/platform/LocalNotificationCenter.h"
#include "zarn/platform/SystemInfo.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "UINotificationDao";
// The options asked for every time; the provisional flag is only ever added to these in
// registerForNotifications.
constexpr unsigned kOrdinaryOptions = platform::kNotificationAuthorizationAlert |
                                      platform::kNotificationAuthorizationSound |
                                      platform::kNotificationAuthorizationBadge;
}  // namespace

ZarnPSystemUINotificationDao::ZarnPSystemUINotificationDao(
    std::shared_ptr<ZarnPSystemTimerDao> timerDao, std::shared_ptr<platform::LocalNotificationCenter> center,
    std::shared_ptr<platform::DeviceInfo> deviceInfo)
    : timerDao_(timerDao), center_(std::move(center)), deviceInfo_(std::move(deviceInfo)) {
    // Only a weak reference is stored, so the caller must keep the wrapper alive or answers and
    // permission requests are silently skipped.
    ZARN_REQUIRE(timerDao);
}

bool ZarnPSystemUINotificationDao::systemAtLeast12() const {
    // Without device facts a later system is assumed. A version whose integer value is 11 fails
    // the check, so provisional permission is never requested there.
    return !deviceInfo_ || ZarnPStringReading::intValue(deviceInfo_->systemVersion()) >= 12;
}

void ZarnPSystemUINotificationDao::send(const NotificationRequest& request,
                                        std::function<void(bool taken)> answered) {
    LogDebug(kDomain, "Scheduling: %@",
             request.trigger ? request.trigger->description() : std::string("(null)"));
    std::weak_ptr<ZarnPSystemTimerDao> weakTimer = timerDao_;
    // Does nothing when `answered` is empty or the timer wrapper has been destroyed; otherwise the
    // result reaches `answered` on the run loop, not on the centre's thread.
    auto answer = [weakTimer, answered = std::move(answered)](bool taken) {
        if (auto timer = weakTimer.lock(); timer && answered)
            timer->invokeBlockOnRunLoop([answered, taken] { answered(taken); }, false);
    };
    if (!center_) {
        LogNsError(kDomain, Error{"Zarn", -1, "No notification centre"}, "Failed to show notification");
        answer(false);
        return;
    }
    // The request is taken exactly when the centre reports no error.
    center_->addNotificationRequest(request, [answer](std::optional<Error> error) {
        if (error)
            LogNsError(kDomain, *error, "Failed to show notification");
        answer(!error);
    });
}

void ZarnPSystemUINotificationDao::cancelMatching(std::function<bool(const Value& userInfo)> matches) {
    if (!center_)
        return;
    std::weak_ptr<platform::LocalNotificationCenter> weakCenter = center_;
    center_->getPendingNotificationRequests(
        [weakCenter, matches = std::move(matches)](std::vector<NotificationRequest> pending) {
            std::vector<std::string> identifiers;
            for (const auto& request : pending) {
                const Value& userInfo = request.content.userInfo;
                // Requests without the library's identifier key are the app's own; they are
                // skipped before `matches` runs, so no predicate can remove them.
                auto identifier = ZarnPDictionaryHelper::stringEntry(userInfo, userinfo::kIdentifier);
                if (!identifier || !matches(userInfo))
                    continue;
                LogDebug(kDomain, "Cancelling local notification: %@", *identifier);
                identifiers.push_back(request.identifier);
            }
            // The centre is locked again because this callback may run after the object that
            // issued it has been destroyed.
            auto center = weakCenter.lock();
            // An empty match list makes no removal call at all.
            if (center && !identifiers.empty())
                center->removePendingNotificationRequests(identifiers);
        });
}

void ZarnPSystemUINotificationDao::cancelNotifications(const std::vector<std::string>& identifiers) {
    // A notification of an experiment is pending under its full id as well as its short one.
    cancelMatching([identifiers](const Value& userInfo) {
        // An absent id never matches, so a request lacking the experiment key is judged on its
        // short id alone.
        auto contains = [&](const std::optional<std::string>& id) {
            return id && std::find(identifiers.begin(), identifiers.end(), *id) != identifiers.end();
        };
        return contains(ZarnPDictionaryHelper::stringEntry(userInfo, userinfo::kIdentifier)) ||
               contains(ZarnPDictionaryHelper::stringEntry(userInfo, userinfo::kIdentifierWithExperiment));
    });
}

void ZarnPSystemUINotificationDao::cancelAllNotifications() {
    cancelMatching([](const Value&) { return true; });
}

void ZarnPSystemUINotificationDao::scheduledNotificationRequests(
    std::function<void(std::vector<NotificationRequest>)> block) {
    if (!block)
        return;
    if (!center_) {
        // Answered at once on the caller's thread, unlike the centre's answer.
        block({});
        return;
    }
    center_->getPendingNotificationRequests(std::move(block));
}

void ZarnPSystemUINotificationDao::registerForNotifications() {
    auto timerDao = timerDao_.lock();
    // Both switches are read once here, so later changes do not affect a request already queued.
    bool automatic = automaticallyAsk_;
    bool provisional = provisional_;
    // Neither switch set means the library never asks.
    if (!timerDao || !center_ || (!automatic && !provisional))
        return;
    auto center = center_;
    bool laterSystem = systemAtLeast12();
    timerDao->invokeBlockOnMainThread(
        [center, automatic, provisional, laterSystem] {
            unsigned options = kOrdinaryOptions;
            // For example, automatic and provisional both true on version 12 asks for alert,
            // sound, badge and provisional; provisional alone on 12 logs the warning and asks with
            // the ordinary options; provisional on 11 asks with the ordinary options without a
            // warning.
            if (laterSystem && automatic && provisional)
                options |= platform::kNotificationAuthorizationProvisional;
            else if (laterSystem && provisional)
                LogWarn(kDomain,
                        "Using fallback notification permission dialog, the usage of "
                        "provisionalNotificationPermission requires the "
                        "automaticallyAskNotificationPermisson to be "
                        "true as well");
            // The outcome is only logged on denial; nothing is reported back to the caller.
            center->requestAuthorization(options, [](bool granted, std::optional<Error> error) {
                if (!granted)
                    LogDebug(kDomain, "Authorization denied with error: %@",
                             error ? std::optional<std::string>(error->message) : std::nullopt);
            });
        },
        false);
}

void ZarnPSystemUINotificationDao::isRegisteredForNotifications(
    std::function<void(std::shared_ptr<ZarnPNotificationsEnabledCallback>)> block) {
    auto timerDao = timerDao_.lock();
    if (!timerDao || !block)
        return;
    auto center = center_;
    std::weak_ptr<ZarnPSystemTimerDao> weakTimer = timerDao;
    timerDao->invokeBlockOnMainThread(
        [center, weakTimer, block = std::move(block)]() mutable {
            auto answer = [weakTimer, block](std::shared_ptr<ZarnPNotificationsEnabledCallback> values) {
                if (auto timer = weakTimer.lock())
                    timer->invokeBlockOnRunLoop([block, values] { block(values); }, false);
            };
            if (!center) {
                // No centre is treated as allowed, with the authorized status passed as its
                // integer value.
                answer(std::make_shared<ZarnPNotificationsEnabledCallback>(
                    true, static_cast<int>(platform::NotificationAuthorizationStatus::Authorized)));
                return;
            }
            center->getNotificationSettings([answer](platform::NotificationAuthorizationStatus status) {
                // Any status other than authorized is reported as disabled, with the raw status
                // kept for the caller.
                bool enabled = status == platform::NotificationAuthorizationStatus::Authorized;
                if (!enabled)
                    LogDebug(kDomain, "Notifications are not authorized");
                answer(
                    std::make_shared<ZarnPNotificationsEnabledCallback>(enabled, static_cast<int>(status)));
            });
        },
        false);
}

}  // namespace zarn
