#pragma once
#include <memory>

#include "device/system/ZarnPDeviceDataDao.h"

namespace zarn {

namespace platform {
class Application;
class BackgroundTasks;
class Bundle;
class DeviceHardware;
class DeviceInfo;
class LocationAuthorization;
class NotificationAuthorization;
class RuntimeClasses;
class TrackingAuthorization;
}  // namespace platform

class ZarnPKeyValueDao;
class ZarnPSystemTimerDao;

// The device-data answers over the platform seam: device facts, bundle values, location,
// notification and tracking permissions, the app's state and its wrapping framework.
class ZarnPSystemDeviceDataDao final : public ZarnPDeviceDataDao {
  public:
    // The platform's facilities it reads; a missing one gives the cautious answer (nothing, NO,
    // not enabled).
    struct Facilities {
        std::shared_ptr<platform::DeviceInfo> deviceInfo;
        std::shared_ptr<platform::Bundle> mainBundle;
        std::shared_ptr<platform::DeviceHardware> deviceHardware;
        std::shared_ptr<platform::RuntimeClasses> runtimeClasses;
        std::shared_ptr<platform::LocationAuthorization> locationAuthorization;
        std::shared_ptr<platform::NotificationAuthorization> notificationAuthorization;
        std::shared_ptr<platform::TrackingAuthorization> trackingAuthorization;
        std::shared_ptr<platform::BackgroundTasks> backgroundTasks;
        std::shared_ptr<platform::Application> application;
    };

    ZarnPSystemDeviceDataDao(std::shared_ptr<ZarnPKeyValueDao> keyValueDao,
                             std::shared_ptr<ZarnPSystemTimerDao> timerDao, Facilities facilities);

    std::optional<std::string> hardwareModel() override;
    std::optional<std::string> platformVersion() override;
    std::string framework() override;
    std::optional<std::string> frameworkVersion() override;
    std::optional<std::string> appName() override;
    std::optional<std::string> appVersion() override;
    bool locationServicesEnabled() override;
    bool accurateLocationEnabled() override;
    void backgroundExecutionEnabled(std::function<void(bool)> block) override;
    void notificationServicesEnabled(
        std::function<void(std::shared_ptr<ZarnPNotificationsEnabledCallback>)> block) override;
    void appInForeground(std::function<void(bool)> block) override;
    bool hasSignificantLocationChanges() override;
    bool hasGeofences() override;
    bool idfaOptedIn() override;

    // Run the caller's block on the SDK thread without waiting.
    void returnCallback(std::function<void(bool)> block, bool value);
    void returnCallback(std::function<void(std::shared_ptr<ZarnPNotificationsEnabledCallback>)> block,
                        std::shared_ptr<ZarnPNotificationsEnabledCallback> values);

    std::shared_ptr<ZarnPSystemTimerDao> timerDao() const { return timerDao_.lock(); }

  private:
    // Whether the system's major version is at least `major`.
    bool systemAtLeast(int major);
    std::optional<std::string> bundleString(const char* key);
    std::optional<std::string> xamarinVersion();

    std::shared_ptr<ZarnPKeyValueDao> keyValueDao_;
    std::weak_ptr<ZarnPSystemTimerDao> timerDao_;
    const Facilities platform_;
};

}  // namespace zarn
