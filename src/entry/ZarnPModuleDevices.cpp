// The module's device layer: the wrappers over the platform, the public debug log, and the
// exchange with the service with the saving of what it fetches.
#include "device/exchange/ZarnPDataUpdateDao.h"
#include "device/exchange/ZarnPHttpDao.h"
#include "device/push/ZarnPGCMClient.h"
#include "device/system/ZarnPBatteryDao.h"
#include "device/system/ZarnPDelegateDataDao.h"
#include "device/system/ZarnPFileConfigDao.h"
#include "device/system/ZarnPNetworkDao.h"
#include "device/system/ZarnPSystemBackgroundTaskDao.h"
#include "device/system/ZarnPSystemDeviceDataDao.h"
#include "device/system/ZarnPSystemFenceDao.h"
#include "device/system/ZarnPSystemLocationDao.h"
#include "device/system/ZarnPSystemPublicLogDao.h"
#include "device/system/ZarnPSystemSLCDao.h"
#include "device/system/ZarnPSystemUINotificationDao.h"
#include "entry/ZarnPModule.h"
#include "entry/ZarnPModuleStores.h"
#include "entry/ZarnPZarnInterface.h"
#include "services/ZarnPContextService.h"
#include "store/ZarnPSqLiteNotificationReadDao.h"
#include "store/dataupdate/ZarnPDataUpdateReader.h"
#include "store/dataupdate/ZarnPSqLiteDataUpdateSaveOrchestrator.h"
#include "store/settings/ZarnPDeviceIdDao.h"

namespace zarn {

// Copies the platform handles that the system device-data store reads into its Facilities. It is
// used only when no device-data store is handed in.
ZarnPSystemDeviceDataDao::Facilities ZarnPModule::deviceFacilities(const platform::Services& platform) {
    return {
        .deviceInfo = platform.deviceInfo,
        .mainBundle = platform.mainBundle,
        .deviceHardware = platform.deviceHardware,
        .runtimeClasses = platform.runtimeClasses,
        .locationAuthorization = platform.locationAuthorization,
        .notificationAuthorization = platform.notificationAuthorization,
        .trackingAuthorization = platform.trackingAuthorization,
        .backgroundTasks = platform.backgroundTasks,
        .application = platform.application,
    };
}

// Builds in two steps that must stay in this order. buildExchange reads d.httpDao, d.deviceIdDao,
// d.networkDao, d.batteryDao, d.backgroundTaskDao and d.publicLogDao, and all of them are set by
// buildSystemWrappers.
ZarnPModule::DeviceWrappers ZarnPModule::buildDeviceWrappers(
    const std::shared_ptr<ZarnDelegate>& delegate, std::shared_ptr<ZarnPDeviceDataDao> givenDeviceData,
    const std::shared_ptr<ZarnPContextService>& contextService) const {
    DeviceWrappers d;
    // Installed before buildSystemWrappers, so a given store is kept and the system one is built
    // only when this is null.
    d.deviceDataDao = std::move(givenDeviceData);
    buildSystemWrappers(d, delegate);
    buildExchange(d, contextService);
    return d;
}

void ZarnPModule::buildSystemWrappers(DeviceWrappers& d,
                                      const std::shared_ptr<ZarnDelegate>& delegate) const {
    auto& keyValueDao = stores_->keyValueDao;
    // Built first because the HTTP wrapper is handed this same background-task wrapper here, and
    // buildExchange later hands it to the fence and SLC stores.
    d.backgroundTaskDao = std::make_shared<ZarnPSystemBackgroundTaskDao>(timerDao_, platform_.backgroundTasks,
                                                                         platform_.application);
    // The HTTP wrapper gets the data-update reader as its parser for response bytes, together with
    // the installed service address.
    d.httpDao = std::make_shared<ZarnPHttpDao>(
        d.backgroundTaskDao,
        [](const std::vector<std::uint8_t>& bytes) { return ZarnPDataUpdateReader::read(bytes); },
        httpRequestCreator_, platform_.serviceBaseAddress);
    // The device id comes from the UUID generator and is kept in the key-value store.
    d.deviceIdDao = std::make_shared<ZarnPDeviceIdDao>(uuidGenerator_, keyValueDao);
    // The reachability of the connection type is read for the host of the installed address.
    d.networkDao = std::make_shared<ZarnPNetworkDao>(ZarnPHttpDao::hostOf(platform_.serviceBaseAddress),
                                                     platform_.reachability);
    d.batteryDao = std::make_shared<ZarnPBatteryDao>(platform_.battery);
    // Null only when the caller gave no device-data store. The system store is then built from the
    // platform facilities gathered above.
    if (!d.deviceDataDao)
        d.deviceDataDao =
            std::make_shared<ZarnPSystemDeviceDataDao>(keyValueDao, timerDao_, deviceFacilities(platform_));
    d.fileConfigDao = std::make_shared<ZarnPFileConfigDao>(platform_.libraryBundle, platform_.mainBundle,
                                                           platform_.fileSystem);
    d.uiNotificationDao = std::make_shared<ZarnPSystemUINotificationDao>(
        timerDao_, platform_.localNotificationCenter, platform_.deviceInfo);
    d.locationDao = std::make_shared<ZarnPSystemLocationDao>(timerDao_, clockDao_, locationManagerCreator_);
    // The delegate data must exist before the public log, which is built with it and with the
    // device data.
    d.delegateDataDao = std::make_shared<ZarnPDelegateDataDao>(delegate);
    // The export header reads the facade's flag as it stands: the public isEnabled could wait
    // for the SDK thread, which is where the export runs.
    d.publicLogDao = std::make_shared<ZarnPSystemPublicLogDao>(
        clockDao_, d.deviceDataDao, d.delegateDataDao, platform_.fileSystem, platform_.timeSource,
        [facade = facadeForLog_] {
            // The lambda holds the shared holder, not what it holds, so it sees the facade that
            // buildEntry stores there later. Before that, or once the facade is gone, lock yields
            // nothing and the flag reads false.
            auto self = facade->lock();
            return self && self->isEnabledWithoutWaiting();
        });
}

// Needs d already filled by buildSystemWrappers, since every pointer it reads from d is set there.
void ZarnPModule::buildExchange(DeviceWrappers& d,
                                const std::shared_ptr<ZarnPContextService>& contextService) const {
    auto& keyValueDao = stores_->keyValueDao;
    // The save orchestrator writes into db_ and reports through the public log built in
    // buildSystemWrappers.
    d.dataUpdateSaveOrchestrator =
        std::make_shared<ZarnPSqLiteDataUpdateSaveOrchestrator>(db_, d.publicLogDao);
    // The list of data-update stores comes from the orchestrator registering them on the same db_.
    d.dataUpdateDaos = ZarnPSqLiteDataUpdateSaveOrchestrator::registerDaos(db_);
    d.fenceDao = std::make_shared<ZarnPSystemFenceDao>(nullptr, d.backgroundTaskDao, keyValueDao, timerDao_,
                                                       contextService, platform_.locationManagerFactory,
                                                       platform_.locationAuthorization);
    // The data-update wrapper saves only through the two callbacks below. save runs the
    // orchestrator, and invalidateCache clears the notification read store's cache.
    d.dataUpdateDao = ZarnPDataUpdateDao::create(ZarnPDataUpdateDao::Collaborators{
        .httpDao = d.httpDao,
        .deviceIdDao = d.deviceIdDao,
        .networkDao = d.networkDao,
        .batteryDao = d.batteryDao,
        .geohashReadDao = stores_->geohashReadDao,
        .fenceDao = d.fenceDao,
        .publicLogDao = d.publicLogDao,
        .keyValueDao = keyValueDao,
        .clockDao = clockDao_,
        .save =
            [orchestrator = d.dataUpdateSaveOrchestrator](
                const com::zarnkit::velto::dataupdate::fb::DataUpdateResponseDTO& root,
                const std::shared_ptr<ZarnPContext>& context) {
                // The orchestrator's result is turned into the wrapper's own outcome. Both beacon
                // UUID lists are copied into new containers, so the outcome no longer refers to
                // the result once the lambda returns.
                auto result = orchestrator->save(root, context);
                return ZarnPDataUpdateSaveOutcome{
                    .deleteAllOldData = result.deleteAllOldData(),
                    .beaconUuids = {result.beaconUuids().begin(), result.beaconUuids().end()},
                    .storedBeaconUuids = {result.storedBeaconUuids().begin(),
                                          result.storedBeaconUuids().end()},
                };
            },
        .invalidateCache = [read = stores_->notificationReadDao] { read->invalidate(); },
    });
    d.systemSlcDao = std::make_shared<ZarnPSystemSLCDao>(timerDao_, clockDao_, d.backgroundTaskDao,
                                                         contextService, platform_.locationManagerFactory,
                                                         platform_.locationAuthorization);
    // The same object as systemSlcDao, held under the general SLC type that the configuration road
    // takes.
    d.slcDao = d.systemSlcDao;
    // The push client shares the key-value store, the timers and the context service with the
    // other wrappers.
    d.gcmClient =
        std::make_shared<ZarnPGCMClient>(keyValueDao, timerDao_, contextService, platform_.pushMessaging,
                                         platform_.deviceInfo, platform_.notificationCenter);
}

}  // namespace zarn
