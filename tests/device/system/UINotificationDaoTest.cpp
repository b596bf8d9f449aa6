/*
 * Tests the DAO that turns zarn notifications and stored sent triggers into system notification
 * requests, geotrigger values and sent-notification values, and that talks to the simulated local
 * notification center. The fixture builds each DAO around one shared timer DAO and the test
 * environment's simulated device, and geofence() supplies a fully filled notification that each
 * test trims to the case it needs. Calls that answer through the center are asynchronous, so every
 * test runs env.runUntilIdle() before it checks the center, the console or a callback's result.
 */
#include "device/system/ZarnPSystemUINotificationDao.h"

#include <gtest/gtest.h>

#include "core/ZarnPNotification.h"
#include "core/ZarnPSentTrigger.h"
#include "core/ZarnPSystemTimerDao.h"
#include "device/system/ZarnPNotificationsEnabledCallback.h"
#include "sim/Device.h"
#include "tests/support/TestEnvironment.h"

namespace zarn {
namespace {

class UINotificationDaoTest : public ::testing::Test {
  protected:
    // Passing withCenter = false hands the DAO a null center; the last test uses this to show that
    // registration is then assumed enabled.
    std::shared_ptr<ZarnPSystemUINotificationDao> makeDao(bool withCenter = true) {
        return std::make_shared<ZarnPSystemUINotificationDao>(
            timer, withCenter ? env.device->localNotificationCenter() : nullptr, env.device->deviceInfo());
    }
    // The message and data hold placeholders. The first test shows {geofencelabel} filled from the
    // region label, {code} from the match payload ("X1", not the custom region field "custom"),
    // and {geofenceid} from the region id.
    ZarnPNotification geofence() {
        ZarnPNotification n;
        n.setCampaignId("c1");
        n.setRegionId(std::string("r7"));
        n.setRegionLabel(std::string("Main Street"));
        n.setMessage(std::string("Welcome to {geofencelabel}, {code}"));
        n.setData(std::string("https://x/{geofenceid}"));
        n.setLocation(ZarnPLocation(52.5, 13.25));
        n.setMatchRange(150);
        n.setNotificationHandlerType(1);
        n.setCustomRegionFields({{"code", "custom"}});
        n.setMatchPayload({{"code", "X1"}});
        n.setCooldownGroups({ZarnPCooldownGroup("g1", 600)});
        return n;
    }
    // The time trigger of `seconds` (default 60, not repeating) keeps the request pending in the
    // center, whereas a request without a trigger is delivered at once.
    NotificationRequest withUserInfo(const std::string& id, Value userInfo, double seconds = 60) {
        NotificationRequest r;
        r.identifier = id;
        r.content.userInfo = std::move(userInfo);
        r.trigger = NotificationTrigger{seconds, false};
        return r;
    }
    // Reads the simulated center directly, in the order it holds its requests, so comparisons are
    // order-sensitive.
    std::vector<std::string> pendingIds() {
        std::vector<std::string> ids;
        for (auto& r : env.device->localNotificationCenter()->pendingRequests()) ids.push_back(r.identifier);
        return ids;
    }

    test::TestEnvironment env;
    // The timer's run thread is what the registration test checks callbacks against via
    // isRunThread().
    std::shared_ptr<ZarnPSystemTimerDao> timer = std::make_shared<ZarnPSystemTimerDao>(
        platform::timeSource(), platform::mainRunLoop(), platform::current().application);
};

TEST_F(UINotificationDaoTest, NotificationRequestCarriesTheWholeMatchInItsUserInfo) {
    auto dao = makeDao();
    auto n = geofence();
    // Arguments are the match id, the region type 0 and the app being in the foreground. The
    // request carries no trigger, so it is shown immediately.
    auto r = dao->createNotification(n, std::string("m1"), 0, true);
    EXPECT_EQ(r.identifier, "m1");
    EXPECT_EQ(r.content.body, "Welcome to Main Street, X1");
    EXPECT_TRUE(r.content.defaultSound);
    EXPECT_FALSE(r.trigger);
    // With no experiment set, identifierWithExperiment equals the "campaign;region" identifier
    // "c1;r7". Every placeholder is filled in both message and action.
    const Value expected = {
        {"identifier", "c1;r7"},
        {"message", "Welcome to Main Street, X1"},
        {"trigger", "enter"},
        {"dwellingMinutes", 0},
        {"notificationHandlerType", "regular"},
        {"regionType", "geofence"},
        {"matchRange", 150},
        {"identifierWithExperiment", "c1;r7"},
        {"isAppInForeground", true},
        {"action", "https://x/r7"},
        {"geofenceLatitude", 52.5},
        {"geofenceLongitude", 13.25},
        {"matchIdentifier", "m1"},
        {"matchPayload", {{"code", "X1"}}},
        {"cooldownGroups", Value::array({{{"identifier", "g1"}, {"duration", 600}}})},
    };
    EXPECT_EQ(r.content.userInfo, expected);
}

TEST_F(UINotificationDaoTest, TriggerHandlerAndRegionTextsFollowTheirRules) {
    struct Case {
        bool exit;
        int dwelling;
        unsigned handler;
        int region;
        const char* trigger;
        const char* handlerText;
        std::optional<std::string> regionText;
    };
    // Exit wins over a positive dwelling time, giving "exit". A positive dwelling time alone gives
    // "dwelling", and 0 or -1 gives "enter". Handler 5 falls back to "regular". Region 3 and -1
    // leave regionType out, and dwellingMinutes is copied as given, even -1.
    const Case cases[] = {
        {true, 5, 1, 0, "exit", "regular", "geofence"},
        {false, 5, 4, 1, "dwelling", "landingPage", "beacon"},
        {false, 0, 2, 2, "enter", "geotrigger", "external"},
        {false, -1, 3, 3, "enter", "applink", std::nullopt},
        {false, 0, 5, -1, "enter", "regular", std::nullopt},
    };
    auto dao = makeDao();
    for (const auto& c : cases) {
        auto n = geofence();
        n.setTriggerOnExit(c.exit);
        n.setDwellingMinutes(c.dwelling);
        n.setNotificationHandlerType(c.handler);
        // With data, message, location and cooldown groups cleared, "action" stays as an empty
        // string. Message, coordinates and cooldownGroups disappear, and the null match id drops
        // matchIdentifier.
        n.setData(std::nullopt);
        n.setMessage(std::nullopt);
        n.setLocation(std::nullopt);
        n.setCooldownGroups({});
        auto u = dao->createNotification(n, std::nullopt, c.region, false).content.userInfo;
        SCOPED_TRACE(c.trigger);
        EXPECT_EQ(u["trigger"], c.trigger);
        EXPECT_EQ(u["notificationHandlerType"], c.handlerText);
        EXPECT_EQ(u.contains("regionType"), c.regionText.has_value());
        if (c.regionText) {
            EXPECT_EQ(u["regionType"], *c.regionText);
        }
        EXPECT_EQ(u["dwellingMinutes"], c.dwelling);
        EXPECT_EQ(u["action"], "");
        EXPECT_FALSE(u.contains("message"));
        EXPECT_FALSE(u.contains("matchIdentifier"));
        EXPECT_FALSE(u.contains("geofenceLatitude") || u.contains("geofenceLongitude"));
        EXPECT_FALSE(u.contains("cooldownGroups"));
    }
    // A null match id makes the request identifier "unknown". The experiment id and message number
    // are appended as "c1;r7;e3;2", the beacon UUID is uppercased, and trigger properties go under
    // zarnTriggerProperties.
    auto n = geofence();
    n.setExperimentId(std::string("e3"));
    n.setExperimentMessageNumber(2);
    n.setBeaconUuid(Uuid::fromString("b9407f30-f5f8-466e-aff9-25556b57fe6d"));
    n.setTriggerProperties({{"zone", "A"}});
    auto r = dao->createNotification(n, std::nullopt, 1, false);
    EXPECT_EQ(r.identifier, "unknown");
    EXPECT_EQ(r.content.userInfo["identifierWithExperiment"], "c1;r7;e3;2");
    EXPECT_EQ(r.content.userInfo["beaconUuid"], "B9407F30-F5F8-466E-AFF9-25556B57FE6D");
    EXPECT_EQ(r.content.userInfo["zarnTriggerProperties"], Value({{"zone", "A"}}));
}

TEST_F(UINotificationDaoTest, GeotriggersKeepTheirTextsAndTakeTheRegionTypeFromTheNotification) {
    auto dao = makeDao();
    struct Case {
        bool beacon;
        int triggerProperties;
        const char* region;
    };
    // The beacon flag sets both exit triggering and a beacon UUID. regionType comes from the
    // notification itself: a beacon UUID gives "beacon", trigger properties without a beacon give
    // "external", and neither gives "geofence".
    for (auto c : {Case{false, 0, "geofence"}, Case{true, 2, "beacon"}, Case{false, 2, "external"}}) {
        auto n = geofence();
        n.setNotificationHandlerType(2);
        n.setTriggerOnExit(c.beacon);
        if (c.beacon)
            n.setBeaconUuid(Uuid::fromString("b9407f30-f5f8-466e-aff9-25556b57fe6d"));
        if (c.triggerProperties)
            n.setTriggerProperties({{"a", "1"}, {"b", "2"}});
        // Geotrigger values keep the raw placeholder texts and never carry matchIdentifier,
        // dwellingMinutes, matchPayload or cooldownGroups.
        auto u = dao->createGeotriggerFromNotification(n)->userInfo();
        SCOPED_TRACE(c.region);
        EXPECT_EQ(u["regionType"], c.region);
        EXPECT_EQ(u["message"], "Welcome to {geofencelabel}, {code}");
        EXPECT_EQ(u["action"], "https://x/{geofenceid}");
        EXPECT_EQ(u["trigger"], c.beacon ? "exit" : "enter");
        EXPECT_EQ(u["identifierWithExperiment"], "c1;r7");
        EXPECT_EQ(u["matchRange"], 150);
        EXPECT_FALSE(u.contains("matchIdentifier"));
        EXPECT_FALSE(u.contains("dwellingMinutes") || u.contains("matchPayload") ||
                     u.contains("cooldownGroups"));
        EXPECT_EQ(u.contains("zarnTriggerProperties"), c.triggerProperties > 0);
    }
}

// The notification carries every field a request uses; the geotrigger takes only its own keys,
// never "dwelling", and no placeholder is filled.
TEST_F(UINotificationDaoTest, AGeotriggerFromALoadedNotificationHasExactlyTheGeotriggerLayout) {
    auto dao = makeDao();
    auto n = geofence();
    n.setDwellingMinutes(5);
    n.setBeaconUuid(Uuid::fromString("b9407f30-f5f8-466e-aff9-25556b57fe6d"));
    // Although dwelling is 5, the trigger stays "enter". The beacon UUID makes regionType "beacon"
    // and appears uppercased.
    const Value expected = {
        {"action", "https://x/{geofenceid}"},
        {"identifier", "c1;r7"},
        {"identifierWithExperiment", "c1;r7"},
        {"message", "Welcome to {geofencelabel}, {code}"},
        {"trigger", "enter"},
        {"regionType", "beacon"},
        {"matchRange", 150},
        {"beaconUuid", "B9407F30-F5F8-466E-AFF9-25556B57FE6D"},
        {"geofenceLatitude", 52.5},
        {"geofenceLongitude", 13.25},
    };
    EXPECT_EQ(dao->createGeotriggerFromNotification(n)->userInfo(), expected);
}

TEST_F(UINotificationDaoTest, StoredTriggersBecomePublicValuesWithTheSameLayout) {
    auto dao = makeDao();
    // The stored beacon UUID "NULL" is treated as absent, so no beaconUuid key is expected. Region
    // type 2 maps to "external", a dwelling time of 4 without exit gives "dwelling", and the sent
    // layout carries an empty matchPayload but no identifierWithExperiment.
    ZarnPSentTrigger t;
    t.setMatchIdentifier(std::string("m9"));
    t.setIdentifier(std::string("c1;r7"));
    t.setMessage(std::string("Shown {geofenceid}"));
    t.setData(std::string("app-data"));
    t.setBeaconUuid(std::string("NULL"));
    t.setLocation(ZarnPLocation(1.5, 2.5));
    t.setMatchRange(30);
    t.setTriggerOnExit(false);
    t.setDwellingMinutes(4);
    t.setNotificationHandlerType(1);
    t.setRegionType(2);
    t.setDateSent(dateWithTimeIntervalSince1970(100));
    t.setDateOpened(dateWithTimeIntervalSince1970(200));
    auto sent = dao->createSentNotification(t);
    const Value expected = {
        {"identifier", "c1;r7"},
        {"message", "Shown {geofenceid}"},
        {"trigger", "dwelling"},
        {"dwellingMinutes", 4},
        {"notificationHandlerType", "regular"},
        {"regionType", "external"},
        {"matchRange", 30},
        {"action", "app-data"},
        {"geofenceLatitude", 1.5},
        {"geofenceLongitude", 2.5},
        {"matchIdentifier", "m9"},
        {"matchPayload", Value::object()},
    };
    EXPECT_EQ(sent->userInfo(), expected);
    EXPECT_EQ(sent->dateSent(), dateWithTimeIntervalSince1970(100));
    EXPECT_EQ(sent->dateOpened(), dateWithTimeIntervalSince1970(200));

    // In the geotrigger layout, regionType keeps the stored "external" and is not derived from the
    // beacon. The trigger is "enter" despite dwelling 4, the UUID keeps its stored case, and
    // dateHandled is taken from dateOpened (200).
    t.setNotificationHandlerType(2);
    t.setBeaconUuid(std::string("UUID-1"));
    auto geotrigger = dao->createSentGeotrigger(t);
    const Value expectedGeotrigger = {
        {"action", "app-data"},    {"identifier", "c1;r7"},    {"message", "Shown {geofenceid}"},
        {"trigger", "enter"},      {"regionType", "external"}, {"matchRange", 30},
        {"beaconUuid", "UUID-1"},  {"geofenceLatitude", 1.5},  {"geofenceLongitude", 2.5},
        {"matchIdentifier", "m9"},
    };
    EXPECT_EQ(geotrigger->userInfo(), expectedGeotrigger);
    EXPECT_EQ(geotrigger->dateHandled(), dateWithTimeIntervalSince1970(200));
}

TEST_F(UINotificationDaoTest, SendCancelAndCancelAllTouchOnlyTheLibrarysPendingRequests) {
    auto dao = makeDao();
    auto center = env.device->localNotificationCenter();
    // A request added straight to the center without library userInfo; it must survive both cancel
    // calls below.
    center->addNotificationRequest(withUserInfo("app-own", {{"kind", "app"}}), nullptr);
    dao->send(withUserInfo("m1", {{"identifier", "c1;r1"}, {"identifierWithExperiment", "c1;r1"}}), nullptr);
    dao->send(withUserInfo("m2", {{"identifier", "c2;r2"}, {"identifierWithExperiment", "c2;r2;e;1"}}),
              nullptr);
    dao->send(withUserInfo("m3", {{"identifier", "c3;r3"}}), nullptr);
    // This request has no trigger, so it is delivered rather than pending, and m4 never shows up
    // in pendingIds().
    auto now = dao->createNotification(geofence(), std::string("m4"), 0, true);
    dao->send(now, nullptr);
    env.runUntilIdle();
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"app-own", "m1", "m2", "m3"}));
    ASSERT_EQ(center->deliveredNotifications().size(), 1u);
    EXPECT_EQ(center->deliveredNotifications()[0].request.content.body, "Welcome to Main Street, X1");

    std::vector<NotificationRequest> listed;
    // The listing comes back with four requests, the same count as the pending list above.
    dao->scheduledNotificationRequests([&](std::vector<NotificationRequest> r) { listed = std::move(r); });
    env.runUntilIdle();
    EXPECT_EQ(listed.size(), 4u);

    // Each identifier is matched against a request's identifier or identifierWithExperiment:
    // "c1;r1" removes m1 and "c2;r2;e;1" removes m2. "unknown" matches nothing, and m3, whose
    // "c3;r3" is not listed, stays.
    dao->cancelNotifications({"c1;r1", "c2;r2;e;1", "unknown"});
    env.runUntilIdle();
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"app-own", "m3"}));
    EXPECT_TRUE(env.consoleContains("Cancelling local notification: c2;r2"));
    // Only the library's remaining request goes, so the second remove call lists just m3. The
    // already delivered notification is untouched.
    dao->cancelAllNotifications();
    env.runUntilIdle();
    EXPECT_EQ(pendingIds(), (std::vector<std::string>{"app-own"}));
    ASSERT_EQ(center->removeCalls().size(), 2u);
    EXPECT_EQ(center->removeCalls()[1], (std::vector<std::string>{"m3"}));
    EXPECT_EQ(center->deliveredNotifications().size(), 1u);

    // A refused add is only logged, and no new delivery appears.
    center->setAddFailure(Error{"UNErrorDomain", 1, "refused"});
    dao->send(now, nullptr);
    env.runUntilIdle();
    EXPECT_TRUE(env.consoleContains("Failed to show notification"));
    EXPECT_EQ(center->deliveredNotifications().size(), 1u);
}

TEST_F(UINotificationDaoTest, PermissionIsAskedWithTheOptionsTheSwitchesAllow) {
    struct Case {
        const char* version;
        bool automatic, provisional;
        std::optional<unsigned> options;
        bool warning;
    };
    // Expected options are 7 in most cases and 71 only with both switches on at version 16.4.
    // Version 11.0 ignores the provisional switch. Provisional without automatic still asks, with
    // 7, and logs the fallback warning. With both switches off, nothing is asked.
    const Case cases[] = {
        {"16.4", true, false, 7u, false},
        {"16.4", true, true, 71u, false},
        {"16.4", false, true, 7u, true},
        {"11.0", true, true, 7u, false},
        {"16.4", false, false, std::nullopt, false},
    };
    auto center = env.device->localNotificationCenter();
    // Every authorization request is answered with a denial carrying an error, so each request
    // that is made logs one denial line.
    center->setAuthorizationAnswer(false, Error{"UN", 1, "nope"});
    for (const auto& c : cases) {
        env.device->deviceInfo()->setSystemVersion(c.version);
        auto dao = makeDao();
        dao->setAutomaticallyAskNotificationPermission(c.automatic);
        dao->setProvisionalNotificationPermission(c.provisional);
        // The environment accumulates requests and console lines across cases, so each case checks
        // only the difference from these counts.
        size_t before = center->authorizationRequests().size();
        int denials = env.consoleCount("Authorization denied with error: nope");
        int warnings = env.consoleCount("Using fallback notification permission dialog");
        dao->registerForNotifications();
        env.runUntilIdle();
        auto asked = center->authorizationRequests();
        SCOPED_TRACE(std::string(c.version) + (c.automatic ? " auto" : "") + (c.provisional ? " prov" : ""));
        ASSERT_EQ(asked.size() - before, c.options ? 1u : 0u);
        if (c.options) {
            EXPECT_EQ(asked.back(), *c.options);
            EXPECT_EQ(env.consoleCount("Authorization denied with error: nope"), denials + 1);
        }
        EXPECT_EQ(env.consoleCount("Using fallback notification permission dialog"),
                  warnings + (c.warning ? 1 : 0));
    }
}

TEST_F(UINotificationDaoTest, RegistrationIsAnsweredOnTheSdkThreadAndFollowsAGrantedRequest) {
    auto dao = makeDao();
    using S = platform::NotificationAuthorizationStatus;
    // Records whether the answer arrived on the timer's run thread, then returns it after the run
    // loop drains.
    auto ask = [&](ZarnPSystemUINotificationDao& d) {
        std::shared_ptr<ZarnPNotificationsEnabledCallback> answer;
        bool onSdk = false;
        d.isRegisteredForNotifications([&](auto values) {
            onSdk = timer->isRunThread();
            answer = values;
        });
        env.runUntilIdle();
        EXPECT_TRUE(onSdk);
        return answer;
    };
    // A denied status reports enabled false with status 1 and logs that notifications are not
    // authorized.
    env.device->notificationAuthorization()->setNotificationAuthorizationStatus(S::Denied);
    auto denied = ask(*dao);
    ASSERT_TRUE(denied);
    EXPECT_FALSE(denied->enabled());
    EXPECT_EQ(denied->authorizationStatus(), 1);
    EXPECT_TRUE(env.consoleContains("Notifications are not authorized"));

    // Here the center has no denial configured, so registering grants, and the next query reports
    // enabled with status 2.
    dao->registerForNotifications();
    env.runUntilIdle();
    auto granted = ask(*dao);
    ASSERT_TRUE(granted);
    EXPECT_TRUE(granted->enabled());
    EXPECT_EQ(granted->authorizationStatus(), 2);

    // Without a center, the answer is still delivered and reports notifications as enabled.
    auto withoutCenter = makeDao(false);
    auto assumed = ask(*withoutCenter);
    ASSERT_TRUE(assumed);
    EXPECT_TRUE(assumed->enabled());
}

}  // namespace
}  // namespace zarn
