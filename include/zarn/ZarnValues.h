#pragma once
#include <memory>
#include <optional>
#include <string>

#include "zarn/Date.h"
#include "zarn/Value.h"

namespace zarn {

// The userInfo of the library's notifications and geotriggers is a dictionary of these keys,
// each present only where it applies (texts unless said otherwise):
//   "identifier"                the campaign and its place: "<campaign id>;<region id>"
//   "identifierWithExperiment"  the same followed by ";<experiment id>;<message number>" when
//                               the campaign runs an experiment
//   "matchIdentifier"           this match, one per showing; also the request's identifier
//   "message"                   the text shown, its placeholders filled
//   "action"                    the campaign's data ("" for none): for "regular" what
//                               zarnHandleNotificationData receives (without one it is opened
//                               as an address), for "landingPage" the page's address, for
//                               "applink" the app link as JSON text
//   "notificationHandlerType"   "regular", "geotrigger", "landingPage" or "applink"
//   "trigger"                   "enter", "exit" or "dwelling"
//   "dwellingMinutes"           a number: the minutes the user stays before it shows (0: none)
//   "regionType"                "geofence", "beacon" or "external" (a region the app reports)
//   "matchRange"                a number, in metres
//   "geofenceLatitude", "geofenceLongitude"  numbers, in degrees, of a campaign with a place
//   "beaconUuid"                of a beacon campaign
//   "zarnTriggerProperties"     of a campaign on regions the app reports: the properties a
//                               report matches, texts or null
//   "matchPayload"              a dictionary of texts: the match payload of the app's region
//                               report and what the app's filter added
//   "cooldownGroups"            a list of {"identifier": text, "duration": seconds}
//   "isAppInForeground"         a boolean: whether the app was in the foreground at the match
// Which keys each kind carries:
//  - A notification request (the filter's hook, the notification centre, a tap): every key that
//    applies. In loadedNotifications() there is no "matchIdentifier" and "isAppInForeground" is
//    false.
//  - A matched geotrigger (the geotrigger handler's hook): the same, with the handler type
//    "geotrigger" and a "trigger" of "enter" or "exit".
//  - A ZarnGeotrigger of loadedGeotriggers(): "identifier", "identifierWithExperiment",
//    "regionType", "matchRange", "trigger", "message" and "action" as stored (placeholders not
//    filled), and the place, beacon and property keys that apply.
//  - A ZarnSentNotification (sentNotifications(), the delegate's sent and opened events), read
//    back from its record: "identifier", "matchIdentifier", "message", "action", "trigger",
//    "dwellingMinutes", "notificationHandlerType", "regionType", "matchRange", the place and
//    beacon keys that apply, and an empty "matchPayload".
//  - A ZarnSentGeotrigger (sentGeotriggers()): the same without "dwellingMinutes",
//    "notificationHandlerType" and "matchPayload".

// A notification that the library showed: the shown request's userInfo and when it was sent
// and opened.
class ZarnSentNotification {
  public:
    static std::shared_ptr<ZarnSentNotification> initializeWithUserInfo(Value userInfo, Date dateSent,
                                                                        std::optional<Date> dateOpened);
    const Value& userInfo() const { return userInfo_; }
    Date dateSent() const { return dateSent_; }
    std::optional<Date> dateOpened() const { return dateOpened_; }
    std::string description() const;

  private:
    Value userInfo_;
    Date dateSent_;
    std::optional<Date> dateOpened_;
};

// A geotrigger that the library handed to the app, with when it was sent and handled.
class ZarnSentGeotrigger {
  public:
    static std::shared_ptr<ZarnSentGeotrigger> initializeWithUserInfo(Value userInfo, Date dateSent,
                                                                      std::optional<Date> dateHandled);
    const Value& userInfo() const { return userInfo_; }
    Date dateSent() const { return dateSent_; }
    std::optional<Date> dateHandled() const { return dateHandled_; }
    std::string description() const;

  private:
    Value userInfo_;
    Date dateSent_;
    std::optional<Date> dateHandled_;
};

// A geotrigger offered to the app: the userInfo a geotrigger's notification would carry.
class ZarnGeotrigger {
  public:
    // A userInfo nested deeper than kMaxUserInfoDepth is logged and ignored (the geotrigger keeps
    // an empty one, or the one it had), before it is copied.
    static std::shared_ptr<ZarnGeotrigger> initializeWithUserInfo(const Value& userInfo);
    static std::shared_ptr<ZarnGeotrigger> initializeWithUserInfo(Value&& userInfo);
    const Value& userInfo() const { return userInfo_; }
    void setUserInfo(const Value& userInfo);
    void setUserInfo(Value&& userInfo);
    std::string description() const;

  private:
    Value userInfo_ = Value::object();
};

// A position in degrees with its accuracy in metres.
class ZarnLocationWithAccuracy {
  public:
    ZarnLocationWithAccuracy() = default;
    static std::shared_ptr<ZarnLocationWithAccuracy> initWithLatitude(double latitude, double longitude,
                                                                      double accuracy);
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0;
    std::string description() const;
};

}  // namespace zarn
