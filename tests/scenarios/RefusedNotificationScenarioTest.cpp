// A request the notification centre refuses is neither reported nor counted as shown.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sim/service/DataUpdateBuilder.h"
#include "tests/support/ScenarioDoubles.h"
#include "tests/support/StartedLibrary.h"
#include "zarn/ZarnBase.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zarn::test {
namespace {

using RefusedNotificationScenarioTest = StartedLibraryTest;

// A request the centre refuses must leave no trace: not delivered, not told to the delegate, not
// stored as sent, and not reported to the service.
TEST_F(RefusedNotificationScenarioTest, ARefusedRequestIsNeitherReportedNorCountedAsShown) {
    auto service = std::make_shared<sim::TestService>();
    installTestService(service);
    // The campaign's tile notification fires on the trigger property till=1, the same property the
    // loop later sends through externalRegionTrigger.
    sim::DataUpdateDescription d{.deleteAllOldData = true,
                                 .campaigns = {{.campaignId = "menu", .message = "Menu"}}};
    d.tiles.push_back(
        {.value = "u33d", .notifications = {{.campaign = "menu", .triggerProperties = {{"till", "1"}}}}});
    service->setDataUpdate(sim::DataUpdateBuilder::build(d));
    env.location->position()->set({52.5200, 13.4000});
    initialize();
    auto app = std::make_shared<ZarnDelegate>();
    std::size_t told = 0;
    app->zarnNotificationSentEvent = [&](std::shared_ptr<ZarnSentNotification>) { ++told; };
    ZarnBase::setDelegate(app);
    // A one-hour cooldown, while the second trigger comes only seconds after the first, so the
    // refused request must not count as a match for the second to be shown.
    ZarnBase::setCooldownPeriod(3600);
    env.advanceBy(10);
    auto centre = env.device->localNotificationCenter();
    // The failure applies to the first add; the loop clears it after the first pass so the second
    // add is taken.
    centre->setAddFailure(Error{"UNErrorDomain", 1, "refused"});
    // Counts are cumulative, so shown is the expected total after each pass: 0 after the refused
    // trigger, 1 after the taken one.
    for (std::size_t shown : {0u, 1u}) {  // refused, then taken
        ZarnBase::externalRegionTrigger(Value::array({{{"till", "1"}}}), "enter");
        env.advanceBy(5);
        EXPECT_EQ(centre->deliveredNotifications().size(), shown);
        EXPECT_EQ(told, shown);
        EXPECT_EQ(ZarnBase::sentNotifications().value().size(), shown);
        // Clearing after the first pass lets the second add succeed; clearing again after the
        // second pass changes nothing.
        centre->setAddFailure(std::nullopt);
    }

    ZarnBase::disable();  // what waits goes to the service
    // Gives the disabled library simulated time to hand what it queued to the test service before
    // the requests are read.
    env.advanceBy(2);
    std::set<std::string> reported;  // the match ids of the "notification_sent" events the service took
    // A request without a JSON body is read as an empty object, and one without "events" as an
    // empty array, so neither adds an id.
    for (auto& request : service->requests())
        for (auto& e : request.json.value_or(Value::object()).value("events", Value::array()))
            if (e.value("eventType", "") == "notification_sent")
                reported.insert(e["extra"].value("match_id", ""));
    // The set must hold exactly one id, that of the single delivered notification, so the refused
    // request was never reported.
    EXPECT_EQ(reported, std::set<std::string>{centre->deliveredNotifications().at(0).request.identifier});
}

}  // namespace
}  // namespace zarn::test
