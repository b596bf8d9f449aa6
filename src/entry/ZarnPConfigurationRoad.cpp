/*
 * Turns a configuration into the facade's launch flags and stored settings. start fixes the launch
 * on the calling thread, then posts callDelegateForConfig to the SDK run loop. That step reads the
 * configuration file when the launch asks for it. If the delegate has zarnLoadConfig, it hops to
 * the main thread for the app's answer, and that answer is posted back to the run loop for
 * applyConfig. reinit posts straight to applyConfig with isInit false, so only the start path
 * enables, broadcasts initialization and starts the heartbeat.
 */
#include "entry/ZarnPConfigurationRoad.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>

#include "device/push/ZarnPPushMessaging.h"
#include "device/system/ZarnPCrashlyticsStubs.h"
#include "device/system/ZarnPFileConfigDao.h"
#include "device/system/ZarnPSignificantChangeMonitoring.h"
#include "device/system/ZarnPSystemPublicLogDao.h"
#include "device/system/ZarnPUINotificationDao.h"
#include "entry/ZarnPAppCall.h"
#include "entry/ZarnPEnablingRoad.h"
#include "entry/ZarnPFacadeHops.h"
#include "entry/ZarnPFacadeState.h"
#include "entry/ZarnPOperationsRoad.h"
#include "services/ZarnPBroadcastNames.h"
#include "services/ZarnPEventService.h"
#include "services/ZarnPHeartbeatScheduling.h"
#include "store/ZarnPCommitGroup.h"
#include "store/settings/ZarnPDeviceIdDao.h"
#include "store/settings/ZarnPKeyValueDao.h"
#include "store/settings/ZarnPSettingKeys.h"
#include "zarn/platform/SystemInfo.h"

namespace zarn {

namespace {

// Our own app, by its display name, keeps the public debug log.
bool isZarnApp(const std::shared_ptr<platform::Bundle>& bundle) {
    // A null bundle or a display name that is absent or not a string counts as not our app.
    auto name = bundle ? bundle->infoValue("CFBundleDisplayName") : std::nullopt;
    if (!name || !name->is_string())
        return false;
    std::string lower = name->get<std::string>();
    // The cast to unsigned char keeps tolower in its defined range; the match is a substring, so
    // "My Zarn Demo" becomes "my zarn demo" and matches.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    return lower.find("zarn") != std::string::npos;
}

}  // namespace

ZarnPConfigurationRoad::ZarnPConfigurationRoad(Collaborators c, ZarnPFacadeState& state,
                                               const ZarnPFacadeHops& hops, ZarnPEnablingRoad& enabling,
                                               ZarnPOperationsRoad& operations)
    : c_(std::move(c)), state_(state), hops_(hops), enabling_(enabling), operations_(operations) {}

void ZarnPConfigurationRoad::start(std::shared_ptr<ZarnPZarnConfiguration> configuration) {
    fixLaunch(configuration);
    ZarnPApplyConfigData data{std::move(configuration), true};
    // isInit true marks the first application, the only one that enables and starts the heartbeat.
    hops_.inRunLoop([this, data] { callDelegateForConfig(data); });
}

void ZarnPConfigurationRoad::fixLaunch(const std::shared_ptr<ZarnPZarnConfiguration>& configuration) {
    ZarnPFacadeState::Launch launch;
    // With no configuration every launch flag stays false, but the public log can still be
    // switched on by the bundle name.
    launch.debug = configuration && configuration->debugLaunch();
    if (launch.debug || isZarnApp(c_.mainBundle))
        c_.publicLogDao->setEnabled(true);
    // A debug launch forces the push sandbox whatever the configuration says.
    launch.apnsSandbox = launch.debug || (configuration && configuration->apnsSandbox());
    launch.fileConfig = configuration && configuration->useFileConfigLaunch();
    state_.setLaunch(launch);
    state_.setDelegate(configuration ? configuration->delegate() : nullptr);
}

void ZarnPConfigurationRoad::reinit(std::shared_ptr<ZarnPZarnConfiguration> configuration) {
    ZarnPApplyConfigData data{std::move(configuration), false};
    hops_.inRunLoop([this, data] { applyConfig(data); });
}

void ZarnPConfigurationRoad::callDelegateForConfig(ZarnPApplyConfigData data) {
    if (!data.configuration)
        return;
    // The file is read only when the launch fixed in start asked for it, and before the delegate
    // is consulted.
    if (state_.launch().fileConfig)
        c_.fileConfigDao->readConfigFromFile(data.configuration);
    auto delegate = data.configuration->delegate();
    if (delegate && delegate->zarnLoadConfig) {
        // The delegate is checked again on the main thread, because the configuration may change
        // in between.
        hops_.onMainThread([this, data] { callDelegateForConfigOnMainThread(data); });
    } else {
        applyConfig(data);
    }
}

void ZarnPConfigurationRoad::callDelegateForConfigOnMainThread(ZarnPApplyConfigData data) {
    auto offered = data.configuration;
    auto delegate = offered ? offered->delegate() : nullptr;
    // A delegate that has gone or lost its callback since the SDK-thread check ends the load here,
    // and nothing is applied.
    if (!delegate || !delegate->zarnLoadConfig)
        return;
    // One flag is shared by every copy of the completion; exchange lets only the first call
    // through, even across threads.
    auto called = std::make_shared<std::atomic<bool>>(false);
    // apply posts the answer back to the SDK run loop, so applyConfig does not run on the main
    // thread from here.
    auto apply = hops_.guarded([this](ZarnPApplyConfigData answered) {
        hops_.inRunLoop([this, answered] { applyConfig(answered); });
    });
    // The delegate as offered: the app may change the offered object itself before answering.
    auto completion = [apply, called, data, delegate](std::shared_ptr<ZarnConfiguration> answer) mutable {
        if (called->exchange(true)) {
            LogError(kFacadeDomain, "loadWithConfig may only be called once.");
            return;
        }
        // A null answer also fails this cast; because the flag is already set, a later correct
        // call is then rejected too.
        auto internal = std::dynamic_pointer_cast<ZarnPZarnConfiguration>(answer);
        if (!internal) {
            LogError(kFacadeDomain, "Subclassing ZarnConfiguration isn't supported.");
            return;
        }
        // The answer gets the delegate captured from the offered configuration.
        internal->setDelegate(delegate);
        data.configuration = internal;
        apply(data);
    };
    try {
        // A throwing delegate is logged; if it threw before calling the completion, nothing is
        // applied.
        delegate->zarnLoadConfig(offered, completion);
    } catch (const std::exception& e) {
        LogError(kFacadeDomain, "Unhandled exception in zarnLoadConfig: %@", e.what());
    }
}

void ZarnPConfigurationRoad::applyConfig(ZarnPApplyConfigData data) {
    auto& c = data.configuration;
    if (!c)
        return;
    // The quick-sync flag is recorded even when the token check below stops the application.
    state_.setQuickSyncDisabled(c->quickSyncDisabled());
    // An empty token is no token: nothing could be sent with it.
    auto token = c->publicToken();
    // A missing or empty token stops everything after this: no settings, permissions, enabling or
    // heartbeat.
    if (!token || token->empty()) {
        LogError(kFacadeDomain, "Unable to initialize the Zarn plugin. No public token set.");
        return;
    }
    {
        // The configuration's settings in one commit, made durable by the token's own tier when it
        // is written (setting::durabilityOf), with the clearing a changed one brings.
        ZarnPCommitGroup commits(c_.db, ZarnPDurability::Normal, kFacadeDomain);
        setPublicToken(*token);
        if (auto xamarin = c->xamarinVersion())
            c_.keyValueDao->setPropertyValue(*xamarin, setting::kXamarinVersion);
        state_.setEnableBackgroundLocation(c->enableBackgroundLocation());
        // Passing the background-location flag makes the stored region limit 0 when it is off.
        setMaxRegionsMonitored(c->maxRegionsMonitored(), c->enableBackgroundLocation());
    }
    // These switches are set after the commit group's scope has closed.
    c_.slcDao->setEnableBackgroundLocation(c->enableBackgroundLocation());
    c_.slcDao->setAutomaticallyAskLocationPermission(c->automaticallyAskLocationPermission());
    c_.uiNotificationDao->setAutomaticallyAskNotificationPermission(
        c->automaticallyAskNotificationPermission());
    c_.uiNotificationDao->setProvisionalNotificationPermission(c->provisionalNotificationPermission());
    if (data.isInit) {
        // Enabling runs before the initialized broadcast.
        enableIfEnabled(c->enableOnFirstRun());
        informInitializationComplete();
        c_.heartbeatService->startTimer();
    }
}

void ZarnPConfigurationRoad::setPublicToken(const std::string& token) {
    // Same token: nothing happens. No stored token: the token is stored with no clearing or
    // refresh. A changed token: waiting events are sent, data is cleared, the new token is stored,
    // then push tokens are refreshed.
    auto stored = c_.keyValueDao->getPropertyValueForKey(setting::kPublicToken);
    if (stored && *stored == token)
        return;
    if (stored) {
        // The clearing runs later, after the new token is stored; the events waiting now were
        // logged under the old token and go out with it before anything else happens.
        c_.eventService->sendAndClearEventsIfNonEmpty();
        operations_.clearAllDataAndResetDeviceId();
        LogDebug(kFacadeDomain, "Clearing current public token");
    }
    c_.keyValueDao->setPropertyValue(token, setting::kPublicToken);
    if (stored)
        c_.gcmClient->refreshTokens();
}

void ZarnPConfigurationRoad::setMaxRegionsMonitored(int maxRegions, bool backgroundLocationEnabled) {
    // With background location on, 3 becomes 5, 50 becomes 20 and 12 stays 12; with it off the
    // value is 0 whatever was asked.
    int value = backgroundLocationEnabled ? std::clamp(maxRegions, 5, 20) : 0;
    c_.keyValueDao->setIntPropertyValue(value, setting::kMaxRegionsMonitored);
}

void ZarnPConfigurationRoad::enableIfEnabled(bool enableOnFirstRun) {
    // The app chose while this configuration was on its way: like a stored choice, it is never
    // overridden by the default; its own step sets the flags, before or after this one.
    const uint64_t choices = state_.appChoices();
    // A count above zero means enable or disable was called, and that choice wins over the stored
    // or default one.
    if (choices > 0)
        return;
    // The result is empty when the settings cannot be read, as the lines below treat it.
    auto stored = c_.keyValueDao->readBoolPropertyValueForKey(setting::kEnabled, enableOnFirstRun);
    // A choice that cannot be read may be the user's opt-out: never enable by default then.
    if (!stored && enableOnFirstRun)
        LogError(kFacadeDomain, "The settings cannot be read; not enabling by default");
    // An unreadable setting leaves the library disabled.
    bool enabled = stored.value_or(false);
    state_.setEnabled(enabled);
    if (enabled)
        enabling_.enableByDefault(choices);
    else
        state_.setInitialized();
}

void ZarnPConfigurationRoad::informInitializationComplete() {
    // The crash reporter gets the device id before listeners hear the initialized broadcast.
    c_.crashReporting->setUserIdentifier(c_.deviceIdDao->getDeviceId());
    hops_.broadcast(broadcast::kInitialized);
}

}  // namespace zarn
