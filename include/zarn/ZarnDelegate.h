#pragma once
// This header only names the types its callbacks take: include "zarn/ZarnHooks.h" to answer the
// filter or the geotrigger handler, "zarn/NotificationRequest.h" to read a tapped notification,
// "zarn/ZarnValues.h" to read a sent one, and "zarn/ZarnConfiguration.h" to change the
// configuration being loaded.
#include <functional>
#include <memory>
#include <string>

namespace zarn {

class ZarnConfiguration;
class ZarnFilterNotifications;
class ZarnHandleGeotriggers;
class ZarnSentNotification;
struct NotificationRequest;
struct NotificationResponse;

// The app's delegate. Every operation is optional: set the ones the app implements; the
// library calls only those that are set, always on the main thread (the host must run its main
// loop, zarn/platform/Platform.h), and never waits for them. They hear what the library did,
// never what failed: failures go to the console (ZarnBase.h). The keys of the userInfo they
// carry are in ZarnValues.h.
class ZarnDelegate {
  public:
    virtual ~ZarnDelegate() = default;

    // Chooses which matched notifications are shown (answer through the hook; ZarnHooks.h says
    // what becomes of a hook that is never answered or answered late).
    std::function<void(std::shared_ptr<ZarnFilterNotifications>)> zarnFilterNotifications;
    // Receives matched geotriggers (answer through the hook, as for the filter).
    std::function<void(std::shared_ptr<ZarnHandleGeotriggers>)> zarnHandleGeotriggers;
    // A tapped notification that the app handles: the request and its action data, the
    // campaign's data (the userInfo's "action"). Only for the handler type "regular": the
    // library opens landing pages and app links itself, and opens the action as an address
    // when neither of these two is set.
    std::function<void(const NotificationRequest&, const std::string& data)> zarnHandleNotificationData;
    // The same with the action data and the whole response.
    std::function<void(const std::string& data, const NotificationResponse&)> zarnHandleNotificationResponse;
    // Lets the app change the configuration being loaded; call `loadWithConfig` once, from any
    // thread, at once or later. Until it is called the configuration is not applied and the
    // library stays uninitialised; a second call is refused with an ERROR line.
    std::function<void(std::shared_ptr<ZarnConfiguration>,
                       std::function<void(std::shared_ptr<ZarnConfiguration>)> loadWithConfig)>
        zarnLoadConfig;
    // A notification the library showed, as sentNotifications() reads it: called once its record
    // is on disk and the notification centre has taken its request (a dwelling one at the
    // library's first check after its minutes have passed). A request the centre refuses is never
    // reported: it leaves no sent notification, no event for the service and no cooldown behind.
    std::function<void(std::shared_ptr<ZarnSentNotification>)> zarnNotificationSentEvent;
    // A shown notification the user tapped, once the opening is recorded.
    std::function<void(std::shared_ptr<ZarnSentNotification>)> zarnNotificationOpenedEvent;
};

}  // namespace zarn
