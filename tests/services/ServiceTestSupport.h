/*
 * Records events in memory and answers device and location questions from public fields that a
 * test sets before the call. The event list is guarded by a mutex, so code on another thread may
 * log while the test reads. Device queries that take a block call it before returning, so the code
 * under test sees their answers without waiting.
 */
#pragma once
// Stand-ins for the services' collaborators: device answers given at once on the caller's
// thread, and events recorded instead of stored.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/ZarnPContext.h"
#include "device/system/ZarnPDeviceDataDao.h"
#include "device/system/ZarnPLocationManagerCreator.h"
#include "device/system/ZarnPNotificationsEnabledCallback.h"
#include "services/ZarnPEventLogging.h"
#include "zarn/Value.h"

namespace zarn::test {

// One logged event as passed in; type 0 only appears if a default-built record is used.
struct RecordedEvent {
    unsigned type = 0;
    Value extra;
    std::shared_ptr<ZarnPContext> context;
};

class RecordingEventLogging final : public ZarnPEventLogging {
  public:
    std::optional<std::string> logEventWithType(unsigned type, const Value& extra,
                                                const std::shared_ptr<ZarnPContext>& context) override {
        // Held only while appending, so concurrent logging calls never interleave inside the
        // vector.
        std::lock_guard lk(mutex_);
        events_.push_back({type, extra, context});
        return std::nullopt;
    }
    void withdrawEvent(const std::string&) override {}
    // Returns a copy, so a test can iterate while other threads keep logging.
    std::vector<RecordedEvent> events() {
        std::lock_guard lk(mutex_);
        return events_;
    }
    // Filters a copy in recording order: events of types 3, 5, 3 give ofType(3) the two type-3
    // events, first one first.
    std::vector<RecordedEvent> ofType(unsigned type) {
        std::vector<RecordedEvent> out;
        for (auto& e : events())
            if (e.type == type)
                out.push_back(e);
        return out;
    }

  private:
    std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

// Every answer is a field the test sets; the asynchronous answers come at once.
class FakeDeviceDataDao final : public ZarnPDeviceDataDao {
  public:
    std::optional<std::string> hardwareModel() override { return model; }
    std::optional<std::string> platformVersion() override { return version; }
    std::string framework() override { return frameworkName; }
    std::optional<std::string> frameworkVersion() override { return frameworkVer; }
    std::optional<std::string> appName() override { return name; }
    std::optional<std::string> appVersion() override { return appVer; }
    bool locationServicesEnabled() override { return locationOn; }
    bool accurateLocationEnabled() override { return accurate; }
    void backgroundExecutionEnabled(std::function<void(bool)> block) override { block(background); }
    void notificationServicesEnabled(
        std::function<void(std::shared_ptr<ZarnPNotificationsEnabledCallback>)> block) override {
        // A new callback is built on each call from notificationsEnabled and authorizationStatus,
        // so changing the fields between calls changes the next answer.
        block(std::make_shared<ZarnPNotificationsEnabledCallback>(notificationsEnabled, authorizationStatus));
    }
    // There is no field for this answer: the app is always reported in the foreground.
    void appInForeground(std::function<void(bool)> block) override { block(true); }
    bool hasSignificantLocationChanges() override { return slc; }
    bool hasGeofences() override { return geofences; }
    bool idfaOptedIn() override { return idfa; }

    // With these defaults, location, accurate location, background execution, notifications,
    // significant location changes and geofences are all on, idfa is off and no framework version
    // is given.
    std::optional<std::string> model = std::string("iPhone15,2");
    std::optional<std::string> version = std::string("16.4");
    std::string frameworkName = "native";
    std::optional<std::string> frameworkVer;
    std::optional<std::string> name = std::string("Sample App");
    std::optional<std::string> appVer = std::string("1.0");
    bool locationOn = true;
    bool accurate = true;
    bool background = true;
    bool notificationsEnabled = true;
    int authorizationStatus = 2;
    bool slc = true;
    bool geofences = true;
    bool idfa = false;
};

class FakeLocationManagerCreator final : public ZarnPLocationManagerCreator {
  public:
    // Always null, so callers never get a location manager from this creator.
    std::shared_ptr<platform::LocationManager> createDefaultLocationManager() override { return nullptr; }
    bool isLocationServiceEnabled() override { return true; }
    platform::LocationAuthorizationStatus authorizationStatus() override { return status; }
    // Change this to exercise the code paths for other authorization states.
    platform::LocationAuthorizationStatus status = platform::LocationAuthorizationStatus::AuthorizedAlways;
};

}  // namespace zarn::test
