/*
 * Answers the library's device-data questions from the platform facilities handed in at
 * construction, plus a Xamarin version kept in the key-value store. The plain questions read a
 * facility on the calling thread. The three asynchronous ones (background execution, notification
 * permission, foreground state) post to the main thread through the timer dao, read the platform
 * there, and hand the answer back through invokeBlockOnRunLoop. The timer dao is held weakly: once
 * it is gone, a request or a pending answer is dropped and the caller's block never runs.
 */
#include "device/system/ZarnPSystemDeviceDataDao.h"

#include "core/ZarnPLogger.h"
#include "core/ZarnPStringReading.h"
#include "core/ZarnPSystemTimerDao.h"
#include "device/system/ZarnPNotificationsEnabledCallback.h"
#include "store/settings/ZarnPKeyValueDao.h"
#include "store/settings/ZarnPSettingKeys.h"
#include "zarn/Value.h"
#include "zarn/platform/Application.h"
#include "zarn/platform/BackgroundTasks.h"
#include "zarn/platform/DeviceHardware.h"
#include "zarn/platform/LocationAuthorization.h"
#include "zarn/platform/NotificationAuthorization.h"
#include "zarn/platform/RuntimeClasses.h"
#include "zarn/platform/SystemInfo.h"
#include "zarn/platform/TrackingAuthorization.h"

namespace zarn {

// Only a weak reference to the timer dao is kept, so this object does not keep it alive; every
// asynchronous path checks that it is still there.
ZarnPSystemDeviceDataDao::ZarnPSystemDeviceDataDao(std::shared_ptr<ZarnPKeyValueDao> keyValueDao,
                                                   std::shared_ptr<ZarnPSystemTimerDao> timerDao,
                                                   Facilities facilities)
    : keyValueDao_(std::move(keyValueDao)), timerDao_(timerDao), platform_(std::move(facilities)) {}

// Compares the integer that ZarnPStringReading reads from the version text. With no DeviceInfo or
// no version the answer is false, so the checks for 14 and later below answer as they would for an
// older system.
bool ZarnPSystemDeviceDataDao::systemAtLeast(int major) {
    auto version = platformVersion();
    return version && ZarnPStringReading::intValue(*version) >= major;
}

// A missing bundle, a missing key and a value that is not a string (a number, say) all give
// nothing.
std::optional<std::string> ZarnPSystemDeviceDataDao::bundleString(const char* key) {
    if (!platform_.mainBundle)
        return std::nullopt;
    auto value = platform_.mainBundle->infoValue(key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

// Present only when a Xamarin version was stored under kXamarinVersion; that presence alone is
// what marks the app as Xamarin.
std::optional<std::string> ZarnPSystemDeviceDataDao::xamarinVersion() {
    if (!keyValueDao_)
        return std::nullopt;
    return keyValueDao_->getPropertyValueForKey(setting::kXamarinVersion);
}

std::optional<std::string> ZarnPSystemDeviceDataDao::hardwareModel() {
    if (!platform_.deviceHardware)
        return std::nullopt;
    return platform_.deviceHardware->machine();
}

std::optional<std::string> ZarnPSystemDeviceDataDao::platformVersion() {
    if (!platform_.deviceInfo)
        return std::nullopt;
    return platform_.deviceInfo->systemVersion();
}

// Later checks win. With both CDVPlugin and TiApp present the answer is appcelerator, and a stored
// Xamarin version turns either one into xamarin. Without RuntimeClasses, only the Xamarin check
// can move the answer off native.
std::string ZarnPSystemDeviceDataDao::framework() {
    std::string framework = "native";
    if (auto classes = platform_.runtimeClasses) {
        if (classes->classExists("CDVPlugin"))
            framework = "cordova";
        if (classes->classExists("TiApp"))
            framework = "appcelerator";
    }
    if (xamarinVersion())
        framework = "xamarin";
    return framework;
}

// Cordova and Appcelerator have no readable version, so they report "unknown". A stored Xamarin
// version replaces that, and a native app reports nothing.
std::optional<std::string> ZarnPSystemDeviceDataDao::frameworkVersion() {
    std::optional<std::string> version;
    if (auto classes = platform_.runtimeClasses)
        if (classes->classExists("CDVPlugin") || classes->classExists("TiApp"))
            version = "unknown";
    if (auto xamarin = xamarinVersion())
        version = xamarin;
    return version;
}

std::optional<std::string> ZarnPSystemDeviceDataDao::appName() {
    return bundleString("CFBundleDisplayName");
}

std::optional<std::string> ZarnPSystemDeviceDataDao::appVersion() {
    return bundleString("CFBundleVersion");
}

// The system switch comes first. After it, only Restricted and Denied count as off, so a status
// the user was never asked about counts as enabled.
bool ZarnPSystemDeviceDataDao::locationServicesEnabled() {
    auto location = platform_.locationAuthorization;
    if (!location || !location->locationServicesEnabled())
        return false;
    auto status = location->authorizationStatus();
    return status != platform::LocationAuthorizationStatus::Restricted &&
           status != platform::LocationAuthorizationStatus::Denied;
}

// Systems below 14, and systems whose version is unknown, count as accurate. From 14 on, a missing
// LocationAuthorization answers false.
bool ZarnPSystemDeviceDataDao::accurateLocationEnabled() {
    if (!systemAtLeast(14))
        return true;
    auto location = platform_.locationAuthorization;
    return location &&
           location->accuracyAuthorization() == platform::LocationAccuracyAuthorization::FullAccuracy;
}

// The facility is captured by value and read on the main thread. The timer dao goes in weakly, so
// if it disappears before the main thread gets there, the block is silently dropped.
void ZarnPSystemDeviceDataDao::backgroundExecutionEnabled(std::function<void(bool)> block) {
    auto timerDao = timerDao_.lock();
    if (!timerDao || !block)
        return;
    auto tasks = platform_.backgroundTasks;
    std::weak_ptr<ZarnPSystemTimerDao> weakTimer = timerDao;
    timerDao->invokeBlockOnMainThread(
        [tasks, weakTimer, block = std::move(block)]() mutable {
            // A system without the setting lets the app run in the background.
            auto status = tasks ? tasks->backgroundRefreshStatus() : std::nullopt;
            // No status, or no BackgroundTasks at all, counts as enabled; among the platform's
            // statuses, only Available passes.
            bool enabled = !status || *status == platform::BackgroundRefreshStatus::Available;
            if (auto timer = weakTimer.lock())
                timer->invokeBlockOnRunLoop([block, enabled] { block(enabled); }, false);
        },
        false);
}

// The permission query is made on the main thread and may answer later. Whatever thread its answer
// comes on, the answer is posted back through invokeBlockOnRunLoop.
void ZarnPSystemDeviceDataDao::notificationServicesEnabled(
    std::function<void(std::shared_ptr<ZarnPNotificationsEnabledCallback>)> block) {
    auto timerDao = timerDao_.lock();
    if (!timerDao || !block)
        return;
    auto authorization = platform_.notificationAuthorization;
    std::weak_ptr<ZarnPSystemTimerDao> weakTimer = timerDao;
    timerDao->invokeBlockOnMainThread(
        [authorization, weakTimer, block = std::move(block)]() mutable {
            // The callback carries enabled only for Authorized, plus the raw status number, so the
            // receiver can tell denied from not determined.
            auto answer = [weakTimer, block](platform::NotificationAuthorizationStatus status) {
                auto values = std::make_shared<ZarnPNotificationsEnabledCallback>(
                    status == platform::NotificationAuthorizationStatus::Authorized,
                    static_cast<int>(status));
                if (auto timer = weakTimer.lock())
                    timer->invokeBlockOnRunLoop([block, values] { block(values); }, false);
            };
            // With no authorization facility the answer is not determined, which gives enabled
            // false.
            if (!authorization) {
                answer(platform::NotificationAuthorizationStatus::NotDetermined);
                return;
            }
            authorization->getNotificationSettings(std::move(answer));
        },
        false);
}

// Read on the main thread. Only Active counts as foreground, so an inactive app answers false.
void ZarnPSystemDeviceDataDao::appInForeground(std::function<void(bool)> block) {
    auto timerDao = timerDao_.lock();
    if (!timerDao || !block)
        return;
    auto application = platform_.application;
    std::weak_ptr<ZarnPSystemTimerDao> weakTimer = timerDao;
    timerDao->invokeBlockOnMainThread(
        [application, weakTimer, block = std::move(block)]() mutable {
            bool foreground =
                application && application->applicationState() == platform::ApplicationState::Active;
            if (auto timer = weakTimer.lock())
                timer->invokeBlockOnRunLoop([block, foreground] { block(foreground); }, false);
        },
        false);
}

// Both availability checks answer false without a LocationAuthorization.
bool ZarnPSystemDeviceDataDao::hasSignificantLocationChanges() {
    auto location = platform_.locationAuthorization;
    return location && location->significantLocationChangeMonitoringAvailable();
}

bool ZarnPSystemDeviceDataDao::hasGeofences() {
    auto location = platform_.locationAuthorization;
    return location && location->regionMonitoringAvailable();
}

// Systems below 14, and systems whose version is unknown, count as opted in. From 14 on, anything
// but Authorized, or no TrackingAuthorization, gives false.
bool ZarnPSystemDeviceDataDao::idfaOptedIn() {
    if (!systemAtLeast(14))
        return true;
    auto tracking = platform_.trackingAuthorization;
    return tracking &&
           tracking->trackingAuthorizationStatus() == platform::TrackingAuthorizationStatus::Authorized;
}

// Posts an answer that is already known to the run loop, without the main-thread hop; with no
// timer dao or no block nothing happens.
void ZarnPSystemDeviceDataDao::returnCallback(std::function<void(bool)> block, bool value) {
    auto timerDao = timerDao_.lock();
    if (!timerDao || !block)
        return;
    timerDao->invokeBlockOnRunLoop([block = std::move(block), value] { block(value); }, false);
}

// The same for the notification values, which are passed through as given, a null pointer
// included.
void ZarnPSystemDeviceDataDao::returnCallback(
    std::function<void(std::shared_ptr<ZarnPNotificationsEnabledCallback>)> block,
    std::shared_ptr<ZarnPNotificationsEnabledCallback> values) {
    auto timerDao = timerDao_.lock();
    if (!timerDao || !block)
        return;
    timerDao->invokeBlockOnRunLoop([block = std::move(block), values = std::move(values)] { block(values); },
                                   false);
}

}  // namespace zarn
