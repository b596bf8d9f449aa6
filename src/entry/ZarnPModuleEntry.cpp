// The module's entry layer: the facade, each of its roads given what that road uses and nothing
// more, then the notification-centre delegate that hands it the taps.
#include "core/ZarnPSystemTimerDao.h"
#include "device/push/ZarnPGCMClient.h"
#include "device/system/ZarnPDelegateDataDao.h"
#include "device/system/ZarnPFileConfigDao.h"
#include "device/system/ZarnPSystemPublicLogDao.h"
#include "device/system/ZarnPSystemSLCDao.h"
#include "device/system/ZarnPUINotificationDao.h"
#include "entry/ZarnPModule.h"
#include "entry/ZarnPModuleStores.h"
#include "entry/ZarnPUserNotificationCenterDelegate.h"
#include "services/ZarnPBeaconMatching.h"
#include "services/ZarnPCommonMatching.h"
#include "services/ZarnPContextService.h"
#include "services/ZarnPDebugLogMailer.h"
#include "services/ZarnPEventService.h"
#include "services/ZarnPExternalRegionTriggering.h"
#include "services/ZarnPGeofenceMatching.h"
#include "services/ZarnPHeartbeatScheduling.h"
#include "services/ZarnPLandingPageShowing.h"
#include "services/ZarnPLocationUpdating.h"
#include "services/ZarnPMatchRunDispatching.h"
#include "services/ZarnPNotificationService.h"
#include "services/ZarnPPhoneStateReporting.h"
#include "services/ZarnPScreenEventTracking.h"
#include "services/ZarnPSegmentationService.h"
#include "store/ZarnPContextualPageDao.h"
#include "store/ZarnPSentTriggerDao.h"
#include "store/ZarnPSqLiteDb.h"
#include "store/settings/ZarnPDeviceIdDao.h"
#include "store/settings/ZarnPKeyValueDao.h"

namespace zarn {

// Runs after stores_, devices_ and services_ are filled, because every road copies its pointers
// from them. A null left there is copied as null.
void ZarnPModule::buildEntry() {
    // facadeParts builds all six roads before the facade exists. The log's holder is filled right
    // after, and from then on the public log reads this facade's enabled flag.
    interface_ = ZarnPZarnInterface::create(facadeParts(), configuration_);
    *facadeForLog_ = interface_;
    // Installed last, so that the delegate the app set before initialising stays its fallback.
    if (platform_.localNotificationCenter)
        userNotificationCenterDelegate_ = ZarnPUserNotificationCenterDelegate::create(
            interface_, platform_.localNotificationCenter, services_.contextService);
}

// Gives the facade the timers, the notification centre and one Collaborators bundle per road. Each
// bundle holds copies of shared pointers, so the roads share the module's objects.
ZarnPZarnInterface::Parts ZarnPModule::facadeParts() const {
    // Designated initializers must follow the declaration order of the fields in Parts, or the
    // build fails. The same holds for every bundle below.
    return {
        .timerDao = timerDao_,
        .notificationCenter = platform_.notificationCenter,
        .enabling = enablingRoad(),
        .operations = operationsRoad(),
        .contextualPage = contextualPageRoad(),
        .configuration = configurationRoad(),
        .offering = offeringRoad(),
        .tap = tapRoad(),
    };
}

// Of the six roads, only enabling, operations and configuration receive the database handle db_.
ZarnPEnablingRoad::Collaborators ZarnPModule::enablingRoad() const {
    auto& s = services_;
    return {
        .keyValueDao = stores_->keyValueDao,
        .eventService = s.eventService,
        .timerDao = timerDao_,
        .publicLogDao = devices_.publicLogDao,
        .locationUpdateService = s.locationUpdateService,
        .gcmClient = devices_.gcmClient,
        .contextService = s.contextService,
        .application = platform_.application,
        .screenEventsService = s.screenEventsService,
        .db = db_,
    };
}

// The field matchService is filled with the fence match service, not the common or the beacon one.
ZarnPOperationsRoad::Collaborators ZarnPModule::operationsRoad() const {
    auto& s = services_;
    return {
        .contextService = s.contextService,
        .segmentationService = s.segmentationService,
        .publicLogDao = devices_.publicLogDao,
        .notificationService = s.notificationService,
        .uiNotificationDao = devices_.uiNotificationDao,
        .sentTriggerDao = stores_->sentTriggerDao,
        .locationUpdateService = s.locationUpdateService,
        .eventService = s.eventService,
        .phoneStateService = s.phoneStateService,
        .matchService = s.fenceMatchService,
        .db = db_,
        .gcmClient = devices_.gcmClient,
        .externalRegionService = s.externalRegionService,
        .debugLogMailer = s.debugLogMailer,
    };
}

// Reads from the stores' contextual page store, and also gets the clock, the timers and the
// notification centre.
ZarnPContextualPageRoad::Collaborators ZarnPModule::contextualPageRoad() const {
    return {
        .contextualPageDao = stores_->contextualPageDao,
        .contextService = services_.contextService,
        .eventService = services_.eventService,
        .clockDao = clockDao_,
        .timerDao = timerDao_,
        .notificationCenter = platform_.notificationCenter,
    };
}

// Gets the main bundle and crash reporting. It reaches the SLC store through devices_.slcDao, the
// alias set in buildExchange.
ZarnPConfigurationRoad::Collaborators ZarnPModule::configurationRoad() const {
    return {
        .keyValueDao = stores_->keyValueDao,
        .fileConfigDao = devices_.fileConfigDao,
        .eventService = services_.eventService,
        .gcmClient = devices_.gcmClient,
        .slcDao = devices_.slcDao,
        .uiNotificationDao = devices_.uiNotificationDao,
        .heartbeatService = services_.heartbeatService,
        .deviceIdDao = devices_.deviceIdDao,
        .db = db_,
        .publicLogDao = devices_.publicLogDao,
        .mainBundle = platform_.mainBundle,
        .crashReporting = crashReporting_,
    };
}

// The smallest bundle: the common match service, the public log, the UI notification store and the
// notification centre.
ZarnPOfferingRoad::Collaborators ZarnPModule::offeringRoad() const {
    return {
        .commonMatchService = services_.commonMatchService,
        .publicLogDao = devices_.publicLogDao,
        .uiNotificationDao = devices_.uiNotificationDao,
        .notificationCenter = platform_.notificationCenter,
    };
}

// Gets both the geofence and the beacon match service. localNotificationCenter may be null here,
// since buildEntry installs its delegate only when it is set, and the road then receives that
// null.
ZarnPTapRoad::Collaborators ZarnPModule::tapRoad() const {
    auto& s = services_;
    return {
        .contextService = s.contextService,
        .geofenceMatchService = s.geofenceMatchService,
        .beaconMatchService = s.beaconMatchService,
        .locationUpdateService = s.locationUpdateService,
        .eventService = s.eventService,
        .publicLogDao = devices_.publicLogDao,
        .sentTriggerDao = stores_->sentTriggerDao,
        .clockDao = clockDao_,
        .uiNotificationDao = devices_.uiNotificationDao,
        .landingPage = s.landingPage,
        .localNotificationCenter = platform_.localNotificationCenter,
        .urlOpener = platform_.urlOpener,
    };
}

}  // namespace zarn
