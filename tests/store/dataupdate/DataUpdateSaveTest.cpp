// Saving whole data updates: a sequence of updates with every table's rows compared after each,
// ids included; failures that leave the store as it was; large deletions.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <numeric>

#include "core/ZarnPPublicLogging.h"
#include "sim/service/DataUpdateBuilder.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPDatabaseException.h"
#include "store/ZarnPSqLiteDb.h"
#include "store/ZarnPSqLiteNotificationAreaDao.h"
#include "store/ZarnPSqLiteSegmentationDao.h"
#include "store/ZarnPTransaction.h"
#include "store/dataupdate/ZarnPDataUpdateReader.h"
#include "store/dataupdate/ZarnPSqLiteDataUpdateSaveOrchestrator.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace zarn {
namespace {

using Tables = std::map<std::string, std::vector<std::string>>;

// Collects every public-log message as fully formatted text so tests can check exact lines; the
// context argument is ignored.
class RecordingPublicLog final : public ZarnPPublicLogging {
  public:
    void logMessageIfEnabledAndArguments(const std::shared_ptr<ZarnPContext>&, std::string_view fmt,
                                         const std::vector<FormatArg>& arguments) override {
        // Lines are kept in arrival order and build up across saves until a test clears them.
        lines.push_back(formatArgs(fmt, arguments));
    }
    // An exact whole-line match, not a substring search, so a check fails if the logged text gains
    // or loses even a suffix.
    bool contains(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Public so a test can clear it before each case and check only what that save logged.
    std::vector<std::string> lines;
};

// The columns each table is compared by, in their sort order.
const std::map<std::string, std::string> kTableColumns = {
    {"geohash", "id, version, value"},
    {"geohash_notification", "geohashid, notificationid"},
    {"notification",
     "id, campaignid, geofence_id, latitude, longitude, match_range, beacon_uuid, beacon_major_id, "
     "beacon_minor_id, region_label, is_polygon, is_external_region, opening_hours_mon"},
    {"campaign",
     "id, server_id, message, handler_type, data, trigger_on_exit, dwelling_minutes, "
     "campaign_start_timestamp, "
     "campaign_end_timestamp"},
    {"polygon", "id, notification_internal_id, latitude, longitude, match_range"},
    {"custom_region_fields", "notificationid, \"key\", value"},
    {"trigger_properties", "notificationid, \"key\", value"},
    {"segmentation_property", "campaignid, \"key\", value, property_type, operator, interval, occurrences"},
    {"timespan", "campaignid, startTimestamp, endTimestamp"},
    {"cooldown_group", "id, value"},
    {"set_segmentation_property", "\"key\", value, is_server_property"},
};

// Every row of every data-update table, read on a second connection, as "a|b|c" text.
Tables readTables(const std::string& path) {
    // Tables are keyed by name; because kTableColumns is a std::map, they are read in alphabetical
    // order.
    Tables out;
    test::RawSqlite raw(path);
    for (const auto& [table, columns] : kTableColumns) {
        sqlite3_stmt* stmt = nullptr;
        // Ordering by every compared column makes the row order fixed whatever the insert order,
        // so the expected lists in the tests must follow this same SQL sort order. Integer ids
        // sort by number, not as text.
        std::string sql = "SELECT " + columns + " FROM " + table + " ORDER BY " + columns;
        // A table or column that cannot be prepared adds a non-fatal failure and is left out of
        // the result, so expectTables will not compare it at all.
        if (sqlite3_prepare_v2(raw.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw.handle());
            continue;
        }
        // The entry is created before any row is read, so an empty table shows up as an empty
        // vector; steps such as {"polygon", {}} rely on that.
        auto& rows = out[table];
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // Columns are joined with "|", giving rows such as "1|10|u1".
                if (i)
                    row += "|";
                // NULL becomes the text "NULL", which keeps it apart from an empty string. Other
                // values use SQLite's own text conversion: a value stored as REAL prints as "1.0"
                // and an integer as "1", which is why polygon rows read "1|2|1.0|2.0|3".
                if (sqlite3_column_type(stmt, i) == SQLITE_NULL)
                    row += "NULL";
                else
                    row += reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            }
            rows.push_back(row);
        }
        // Each prepared statement is finalized once its rows are read, before the next table is
        // prepared.
        sqlite3_finalize(stmt);
    }
    return out;
}

// Members are built in declaration order before the constructor body runs. That means the DAOs in
// registered are already registered when the body first opens the database, and path can use env
// because env is declared first.
class DataUpdateSaveTest : public ::testing::Test {
  protected:
    DataUpdateSaveTest() {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Tests call the database from the gtest thread, so the thread check is turned off. A zero
        // open retry delay means a failing open does not wait between attempts.
        db->disableThreadCheck();
        db->setOpenRetryDelay(std::chrono::milliseconds(0));
        // The first call to database() opens the file, so the registered stores migrate it here,
        // before any test body runs.
        EXPECT_TRUE(db->database());
    }

    // Parses JSON into a data-update description and serializes it. If parsing fails, the
    // builder's error is reported and an empty buffer is returned.
    static std::vector<uint8_t> build(const std::string& json) {
        std::string error;
        auto description = sim::DataUpdateBuilder::fromJson(Value::parse(json), &error);
        EXPECT_TRUE(description) << error;
        return description ? sim::DataUpdateBuilder::build(*description) : std::vector<uint8_t>{};
    }

    // A statement failing inside a save: the campaign table refuses the server id "refused".
    bool refuseCampaignsNamedRefused() {
        // RAISE(ABORT) fails only the INSERT that hits the trigger and leaves the enclosing
        // transaction to the caller. The trigger stays in the file for the rest of the test, so
        // every later save with a campaign "refused" fails too.
        return test::RawSqlite(path).exec(
            "CREATE TRIGGER refuse BEFORE INSERT ON campaign WHEN NEW.server_id = 'refused' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

    // Parses the buffer and saves it through a new orchestrator that shares this fixture's db and
    // publicLog. The test at the end of the file covers reusing one orchestrator.
    DataUpdateSaveResult save(const std::vector<uint8_t>& buffer) {
        const auto* root = ZarnPDataUpdateReader::read(std::span<const uint8_t>(buffer));
        EXPECT_TRUE(root);
        // The exchange builds one orchestrator per save.
        ZarnPSqLiteDataUpdateSaveOrchestrator orchestrator(db, publicLog);
        // The second argument is passed as nullptr in every call in this file.
        return orchestrator.save(*root, nullptr);
    }

    // Compares the tables the step names; the others must be as they were before it.
    void expectTables(const std::string& step, const Tables& changed) {
        // Tables the step does not name must equal the previous snapshot. On the first call last
        // is empty, so last[table] yields an empty vector and every unnamed table must be empty.
        Tables actual = readTables(path);
        for (const auto& [table, rows] : actual) {
            // Example: in the "quick sync" step, polygon is not named, so its rows must still be
            // "1|2|1.0|2.0|3" and "2|2|4.0|5.0|6.5" from the full step.
            auto expected = changed.count(table) ? changed.at(table) : last[table];
            EXPECT_EQ(rows, expected) << step << ": table " << table;
        }
        // The snapshot moves on even after a mismatch, so one failed step is not reported again in
        // every later step.
        last = actual;
    }

    test::TestEnvironment env;
    std::string path = env.path("Documents/zarn.db");
    std::shared_ptr<ZarnPSqLiteDb> db =
        std::make_shared<ZarnPSqLiteDb>(22, path, zarn::platform::current().fileSystem);
    // The stores registered as the module registers them, so the file is migrated on opening.
    std::shared_ptr<RecordingPublicLog> publicLog = std::make_shared<RecordingPublicLog>();
    // Holding the returned shared pointers keeps the registered DAOs alive for as long as the
    // fixture lives.
    std::vector<std::shared_ptr<ZarnPSqLiteDao>> registered =
        ZarnPSqLiteDataUpdateSaveOrchestrator::registerDaos(db);
    Tables last = {};
};

using Uuids = std::set<std::string>;

TEST_F(DataUpdateSaveTest, SequenceOfUpdatesWritesEveryTableWithItsIds) {
    // An app-set value, stored as key "own", value "app" with is_server_property 0. It survives
    // every later step, including the one that replaces the service's values, because only rows
    // with flag 1 are replaced.
    ZarnPSqLiteSegmentationDao appValues(db);
    appValues.setSegmentationValue("app", "own", false);

    // 1. A full update: two campaigns over two tiles, beacons, circles, children of every kind.
    auto result = save(build(R"({
        "campaigns": [
            {"campaignId": "C1", "message": "Hello", "handlerType": "regular", "dwellingMinutes": 5,
             "campaignStartTimestamp": 1700000000999, "campaignEndTimestamp": -1,
             "timeSpans": [{"startTimestamp": 1000, "endTimestamp": -1}],
             "segmentationProperties": [{"key": "tier", "value": "gold", "propertyType": 1,
                                         "segmentationOperator": 2, "interval": -1, "occurrences": 3}]},
            {"campaignId": "C2", "data": "https://x"}],
        "tiles": [
            {"value": "u1", "lastVersion": 10, "notifications": [
                {"campaign": "C1", "geofenceId": "g1", "location": {"latitude": 1.5, "longitude": 2.5},
                 "matchRange": 100, "openingHours": {"monday": 4294967295},
                 "customRegionFields": [{"key": "shop", "value": "7"}]},
                {"campaign": "C2", "geofenceId": "g2", "beaconUuid": "B1", "beaconMajorId": 4,
                 "circlesList": [{"centerLatitude": 1, "centerLongitude": 2, "radius": 3},
                                 {"centerLatitude": 4, "centerLongitude": 5, "radius": 6.5}]}]},
            {"value": "u2", "lastVersion": 20, "notifications": [
                {"campaign": "C1", "geofenceId": "g3", "beaconUuid": "B2", "beaconMajorId": 1,
                 "beaconMinorId": 2},
                {"campaign": "C1", "geofenceId": "x1", "label": "Door",
                 "triggerProperties": [{"key": "door", "value": "north"}]},
                {"campaign": "C2", "geofenceId": "g6", "beaconUuid": "B1", "beaconMajorId": 9}]}],
        "cooldownGroups": [{"id": "00000000000000000000000000000000", "value": 60}, {"id": "C1", "value": 30}],
        "serverSideSegmentationProperties": [{"key": "level", "value": "2"}, {"key": "", "value": "lost"}]})"));
    // B1 is used by two notifications but is reported once; the store held nothing before, so the
    // stored set equals the update's.
    EXPECT_EQ(result.beaconUuids(), (Uuids{"B1", "B2"}));
    EXPECT_EQ(result.storedBeaconUuids(), (Uuids{"B1", "B2"}));
    EXPECT_FALSE(result.deleteAllOldData());
    // Worked values: the start timestamp 1700000000999 is stored as 1700000000, and the end of -1
    // becomes NULL, while the timespan keeps 1000|-1. Handler type "regular" becomes 1, and
    // interval -1 becomes NULL. The circle notification g2 gets is_polygon 1, and its two circles
    // are stored against notification id 2. Ids are counted in the order tiles and notifications
    // appear, 1 to 5 across both tiles.
    expectTables(
        "full",
        {{"geohash", {"1|10|u1", "2|20|u2"}},
         {"geohash_notification", {"1|1", "1|2", "2|3", "2|4", "2|5"}},
         {"notification",
          {"1|1|g1|1.5|2.5|100|NULL|NULL|NULL|NULL|0|0|4294967295",
           "2|2|g2|NULL|NULL|NULL|B1|4|NULL|NULL|1|0|NULL", "3|1|g3|NULL|NULL|NULL|B2|1|2|NULL|0|0|NULL",
           "4|1|x1|NULL|NULL|NULL|NULL|NULL|NULL|Door|0|1|NULL",
           "5|2|g6|NULL|NULL|NULL|B1|9|NULL|NULL|0|0|NULL"}},
         {"campaign", {"1|C1|Hello|1|NULL|0|5|1700000000|NULL", "2|C2|NULL|NULL|https://x|0|NULL|NULL|NULL"}},
         {"polygon", {"1|2|1.0|2.0|3", "2|2|4.0|5.0|6.5"}},
         {"custom_region_fields", {"1|shop|7"}},
         {"trigger_properties", {"4|door|north"}},
         {"segmentation_property", {"1|tier|gold|1|2|NULL|3"}},
         {"timespan", {"1|1000|-1"}},
         {"cooldown_group", {"00000000000000000000000000000000|60", "C1|30"}},
         {"set_segmentation_property", {"level|2|1", "own|app|0"}}});
    EXPECT_TRUE(publicLog->contains("Saving data update"));
    // The deletion of u1 is logged even though the store held nothing yet.
    EXPECT_TRUE(publicLog->contains("Deleting geohash u1"));
    EXPECT_TRUE(publicLog->contains("Received beacon UUIDs (B1, B2)"));
    EXPECT_TRUE(publicLog->contains("Data update save completed"));
    // The keyless server property goes to the console, not the public log, and no row is stored
    // for it.
    EXPECT_TRUE(env.consoleContains("Skipping server segmentation property without a key"));

    // 2. A quick sync: g1 of C1 changes in a stored tile (which keeps its id and version), a new
    // tile arrives; nothing else is deleted, and the tiles' other notifications stay.
    result = save(build(R"({"isQuickSyncUpdate": true,
        "campaigns": [{"temporaryId": 7, "campaignId": "C1", "message": "Changed"}],
        "tiles": [
            {"value": "u1", "lastVersion": 99, "notifications": [
                {"temporaryCampaignId": 7, "geofenceId": "g1", "label": "new"}]},
            {"value": "u3", "lastVersion": 30, "notifications": [
                {"temporaryCampaignId": 7, "geofenceId": "g4", "beaconUuid": "B3"}]}]})"));
    // beaconUuids() reports only this update's UUIDs, while storedBeaconUuids() reports every UUID
    // left in the store after the save.
    EXPECT_EQ(result.beaconUuids(), (Uuids{"B3"}));
    EXPECT_EQ(result.storedBeaconUuids(), (Uuids{"B1", "B2", "B3"}));
    EXPECT_TRUE(publicLog->contains("Saving QuickSync data update"));
    // u1 keeps id 1 and version 10 despite lastVersion 99, and u3 is new with id 3. The old (C1,
    // g1) notification id 1 is deleted along with its custom region field, and the new g1 takes id
    // 6. C1 is written as a new campaign row, id 3. The old C1 row, id 1, stays because
    // notifications 3 and 4 still use it. B3 without a major id stores -1.
    expectTables(
        "quick sync",
        {{"geohash", {"1|10|u1", "2|20|u2", "3|30|u3"}},
         {"geohash_notification", {"1|2", "1|6", "2|3", "2|4", "2|5", "3|7"}},
         {"notification",
          {"2|2|g2|NULL|NULL|NULL|B1|4|NULL|NULL|1|0|NULL", "3|1|g3|NULL|NULL|NULL|B2|1|2|NULL|0|0|NULL",
           "4|1|x1|NULL|NULL|NULL|NULL|NULL|NULL|Door|0|1|NULL",
           "5|2|g6|NULL|NULL|NULL|B1|9|NULL|NULL|0|0|NULL",
           "6|3|g1|NULL|NULL|NULL|NULL|NULL|NULL|new|0|0|NULL",
           "7|3|g4|NULL|NULL|NULL|B3|-1|NULL|NULL|0|0|NULL"}},
         {"campaign",
          {"1|C1|Hello|1|NULL|0|5|1700000000|NULL", "2|C2|NULL|NULL|https://x|0|NULL|NULL|NULL",
           "3|C1|Changed|NULL|NULL|0|NULL|NULL|NULL"}},
         {"custom_region_fields", {}}});

    // 3. Deletions, one cooldown group replaced, the service's segmentation values replaced.
    result = save(build(R"({"deletedNotifications": [{"campaignId": "C2", "geofenceId": "g2"},
                                                       {"campaignId": "C2", "geofenceId": "g6"},
                                                       {"campaignId": "C9", "geofenceId": "g3"}],
        "cooldownGroups": [{"id": "C1", "value": 45}],
        "deletePreviousServerSideSegmentationProperties": true,
        "serverSideSegmentationProperties": [{"key": "vip", "value": "yes"}]})"));
    // The update carries no beacons, so this set is empty.
    EXPECT_EQ(result.beaconUuids(), Uuids{});
    // B1 leaves the stored set because both of its notifications, g2 and g6, are deleted.
    EXPECT_EQ(result.storedBeaconUuids(), (Uuids{"B2", "B3"}));
    // Deletions match on (campaign server id, geofence id). C9/g3 matches nothing because g3
    // belongs to C1, so row 3 stays. Campaign C2 goes once it has no notifications left, and so do
    // notification 2's polygons. Cooldown C1 becomes 45 while the other group stays. The server
    // value level is replaced by vip, and the app's own row is kept.
    expectTables(
        "deletions",
        {{"geohash_notification", {"1|6", "2|3", "2|4", "3|7"}},
         {"notification",
          {"3|1|g3|NULL|NULL|NULL|B2|1|2|NULL|0|0|NULL", "4|1|x1|NULL|NULL|NULL|NULL|NULL|NULL|Door|0|1|NULL",
           "6|3|g1|NULL|NULL|NULL|NULL|NULL|NULL|new|0|0|NULL",
           "7|3|g4|NULL|NULL|NULL|B3|-1|NULL|NULL|0|0|NULL"}},
         {"campaign", {"1|C1|Hello|1|NULL|0|5|1700000000|NULL", "3|C1|Changed|NULL|NULL|0|NULL|NULL|NULL"}},
         {"polygon", {}},
         {"cooldown_group", {"00000000000000000000000000000000|60", "C1|45"}},
         {"set_segmentation_property", {"own|app|0", "vip|yes|1"}}});

    // 4. A full update of tile u2: its notifications go, their campaign with them; new ids
    // continue from each table's highest.
    result = save(build(R"({"campaigns": [{"campaignId": "C3"}],
        "tiles": [{"value": "u2", "lastVersion": 21, "notifications": [{"campaign": "C3", "geofenceId": "g5"}]}]})"));
    // The old u2 row is deleted and u2 comes back as id 4, one above the highest id 3. Its
    // notifications 3 and 4 go, and with them notification 4's trigger property. C1's row 1 has no
    // notifications left, so it goes too, taking its timespan and segmentation property. New rows
    // continue the numbering: notification 8 and campaign 4.
    expectTables(
        "full update of one tile",
        {{"geohash", {"1|10|u1", "3|30|u3", "4|21|u2"}},
         {"geohash_notification", {"1|6", "3|7", "4|8"}},
         {"notification",
          {"6|3|g1|NULL|NULL|NULL|NULL|NULL|NULL|new|0|0|NULL",
           "7|3|g4|NULL|NULL|NULL|B3|-1|NULL|NULL|0|0|NULL",
           "8|4|g5|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|0|NULL"}},
         {"campaign", {"3|C1|Changed|NULL|NULL|0|NULL|NULL|NULL", "4|C3|NULL|NULL|NULL|0|NULL|NULL|NULL"}},
         {"trigger_properties", {}},
         {"segmentation_property", {}},
         {"timespan", {}}});
    // Only g4's B3 is left after u2's beacon notification g3 is replaced.
    EXPECT_EQ(result.storedBeaconUuids(), (Uuids{"B3"}));

    // 5. A quick sync that asks to delete all deletes nothing, but says so.
    result = save(build(R"({"isQuickSyncUpdate": true, "deleteAllOldData": true})"));
    // The flag is reported back although nothing is deleted; the empty map below requires every
    // table to be unchanged.
    EXPECT_TRUE(result.deleteAllOldData());
    expectTables("quick sync with delete-all", {});

    // 6. Delete-all: every tile goes, then its notifications and campaigns; ids start again.
    result = save(build(R"({"deleteAllOldData": true, "campaigns": [{"campaignId": "C4"}],
        "tiles": [{"value": "u9", "notifications": [{"campaign": "C4", "geofenceId": "g9", "beaconUuid": "B9"},
                                                     {"temporaryCampaignId": 77, "geofenceId": "g10"}]}]})"));
    // After delete-all, numbering starts again at 1 in every table that was emptied.
    EXPECT_TRUE(result.deleteAllOldData());
    EXPECT_EQ(result.storedBeaconUuids(), (Uuids{"B9"}));
    EXPECT_TRUE(publicLog->contains("Deleting all old data"));
    // u9 has no lastVersion and stores 0. B9 with no major id stores -1. g10 names a temporary
    // campaign id that no campaign in this full update carries; it is still stored, with campaign
    // id 0.
    expectTables("delete-all", {{"geohash", {"1|0|u9"}},
                                {"geohash_notification", {"1|1", "1|2"}},
                                {"notification",
                                 {"1|1|g9|NULL|NULL|NULL|B9|-1|NULL|NULL|0|0|NULL",
                                  "2|0|g10|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|0|NULL"}},
                                {"campaign", {"1|C4|NULL|NULL|NULL|0|NULL|NULL|NULL"}}});

    // 7. An empty full update runs the orphan passes, which find nothing to delete.
    result = save(build(R"({})"));
    // An empty update has no beacons and does not ask for delete-all.
    EXPECT_EQ(result.beaconUuids(), Uuids{});
    EXPECT_FALSE(result.deleteAllOldData());
    // Even g10, whose campaign id 0 matches no row, survives the orphan passes.
    expectTables("empty", {});
}

TEST_F(DataUpdateSaveTest, AFailingSaveLeavesTheStoreAsItWasAndRaises) {
    // This first save runs before the refusing trigger exists, so it succeeds and gives a
    // non-empty store to compare against.
    save(build(R"({"campaigns": [{"campaignId": "C1"}], "cooldownGroups": [{"id": "C1", "value": 1}],
        "tiles": [{"value": "u1", "notifications": [{"campaign": "C1", "geofenceId": "g1"}]}]})"));
    Tables before = readTables(path);
    ASSERT_TRUE(refuseCampaignsNamedRefused());
    struct Case {
        std::string label;
        std::string update;
    };
    // In each case the save raises part-way through. Since the store must match before afterwards,
    // the whole save has to run in one transaction that is rolled back.
    const std::vector<Case> cases = {
        // A campaign the table refuses fails the save after every deletion ran.
        {"campaign the table refuses",
         R"({"deleteAllOldData": true, "cooldownGroups": [{"id": "C1", "value": 9}],
             "serverSideSegmentationProperties": [{"key": "k", "value": "v"}],
             "campaigns": [{"campaignId": "C2"}, {"campaignId": "refused"}]})"},
        // A quick-sync pair whose campaign is not in the update cannot be formed.
        {"quick-sync notification of an unknown campaign",
         R"({"isQuickSyncUpdate": true,
             "tiles": [{"value": "u2", "notifications": [{"temporaryCampaignId": 5, "geofenceId": "g"}]}]})"},
        {"deletion without a geofence id", R"({"deletedNotifications": [{"campaignId": "C1"}]})"},
    };
    for (const auto& c : cases) {
        // Clearing the log makes the contains checks below see only this case's lines.
        publicLog->lines.clear();
        EXPECT_THROW(save(build(c.update)), ZarnPDatabaseException) << c.label;
        EXPECT_EQ(readTables(path), before) << c.label;
        // Because contains matches whole lines, the logged failure must be exactly this text, with
        // nothing after "Failed to execute query".
        EXPECT_TRUE(publicLog->contains(
            "Exception occurred while saving data update due to: Failed to execute query"))
            << c.label;
        EXPECT_FALSE(publicLog->contains("Data update save completed")) << c.label;
        // The rollback must leave the connection outside a transaction, or the next save could not
        // begin its own.
        EXPECT_FALSE(db->database()->inTransaction()) << c.label;
    }

    // A transaction that cannot begin (another connection holds the file) fails the save before
    // anything is read or written; the next save works again.
    publicLog->lines.clear();
    {
        test::RawSqlite other(path);
        // The exclusive lock held on the second connection is what keeps the save from beginning
        // its transaction.
        ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
        // A short busy retry timeout makes the begin give up rather than wait on the lock.
        db->database()->setBusyRetryTimeout(2);
        EXPECT_THROW(save(build(R"({"deleteAllOldData": true})")), ZarnPDatabaseException);
        // No deletion step was logged, so the failure came before the save's work began.
        EXPECT_FALSE(publicLog->contains("Deleting all old data"));
        // The lock is released here, before the next save, which must then succeed.
        other.exec("ROLLBACK");
    }
    EXPECT_EQ(readTables(path), before);
    // The busy timeout is still short, but with the lock gone the delete-all save completes and
    // empties the notification table.
    EXPECT_TRUE(save(build(R"({"deleteAllOldData": true})")).deleteAllOldData());
    EXPECT_TRUE(readTables(path)["notification"].empty());
}

// SQLite can end a transaction by itself (here a trigger's RAISE(ROLLBACK) while the service's
// segmentation values are written, a store that logs instead of raising). The save must notice,
// or every later statement would commit on its own.
TEST_F(DataUpdateSaveTest, ATransactionSqliteRolledBackByItselfFailsTheSave) {
    save(build(R"({"campaigns": [{"campaignId": "C1"}],
        "tiles": [{"value": "u1", "notifications": [{"campaign": "C1", "geofenceId": "g1"}]}]})"));
    Tables before = readTables(path);
    {
        // Unlike RAISE(ABORT) in the other tests, RAISE(ROLLBACK) makes SQLite roll back the whole
        // open transaction.
        test::RawSqlite raw(path);
        ASSERT_TRUE(
            raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON set_segmentation_property "
                     "BEGIN SELECT RAISE(ROLLBACK, 'refused'); END"));
    }
    // The failing insert comes from the server segmentation values. The campaign C2 and
    // notification g2 written earlier in the same save must not remain, so the save has to raise
    // rather than carry on outside a transaction.
    EXPECT_THROW(save(build(R"({"campaigns": [{"campaignId": "C2"}],
        "serverSideSegmentationProperties": [{"key": "k", "value": "v"}],
        "tiles": [{"value": "u1", "notifications": [{"campaign": "C2", "geofenceId": "g2"}]}]})")),
                 ZarnPDatabaseException);
    EXPECT_EQ(readTables(path), before);

    // The connection's answer follows SQLite's, and a guard whose transaction is gone ends quietly.
    auto connection = db->database();
    {
        // A transaction guard is opened on the same connection, so the trigger's RAISE(ROLLBACK)
        // ends the transaction this guard began.
        ZarnPTransaction transaction(connection, ZarnPDurability::Normal);
        // The trigger makes the insert fail, so executeUpdate returns false.
        EXPECT_FALSE(
            connection->executeUpdate("INSERT INTO set_segmentation_property (\"key\", value) VALUES "
                                      "('a', 'b')"));
        // SQLite has already ended the transaction, and the connection reports that rather than
        // what the guard began.
        EXPECT_FALSE(connection->inTransaction());
    }
    // When the guard goes out of scope, its missing transaction must not be logged as a failed
    // rollback on the console.
    EXPECT_FALSE(env.consoleContains("Failed to roll back"));
}

// A campaign id or tile value that reads as nothing cannot be stored; only that campaign (with its
// children and notifications) or that tile (with its notifications) is left out, so the update is
// not refused again each time the service resends it.
TEST_F(DataUpdateSaveTest, AnUnreadableCampaignIdOrTileValueSkipsOnlyThatCampaignOrTile) {
    const std::string invalid = "\xC3(";
    // Four campaigns: the one with an empty id and the one with the invalid id are skipped
    // together with their segmentation property and timespan. The notifications g2 and g3, which
    // name campaigns by temporary ids 2 and 3, are left out with them.
    sim::DataUpdateDescription full;
    full.campaigns = {{.campaignId = "C1"},
                      {.campaignId = "", .segmentationProperties = {{.key = "k"}}, .timeSpans = {{1, 2}}},
                      {.campaignId = invalid},
                      {.campaignId = "C4"}};
    full.tiles = {{.value = "u1",
                   .notifications = {{.campaign = "C1", .geofenceId = "g1"},
                                     {.temporaryCampaignId = 2, .geofenceId = "g2"},
                                     {.temporaryCampaignId = 3, .geofenceId = "g3"},
                                     {.campaign = "C4", .geofenceId = "g4"}}},
                  {.value = "", .notifications = {{.campaign = "C1", .geofenceId = "g5"}}},
                  {.value = "u" + invalid, .notifications = {{.campaign = "C4", .geofenceId = "g6"}}},
                  {.value = "u2", .notifications = {{.campaign = "C4", .geofenceId = "g7"}}}};
    // Skipped tiles and campaigns take no id: u2 is geohash 2, C4 is campaign 2, and the kept
    // notifications g1, g4 and g7 are numbered 1 to 3.
    const Tables expected = {
        {"geohash", {"1|0|u1", "2|0|u2"}},
        {"geohash_notification", {"1|1", "1|2", "2|3"}},
        {"notification",
         {"1|1|g1|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|0|NULL",
          "2|2|g4|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|0|NULL",
          "3|2|g7|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|0|NULL"}},
        {"campaign", {"1|C1|NULL|NULL|NULL|0|NULL|NULL|NULL", "2|C4|NULL|NULL|NULL|0|NULL|NULL|NULL"}}};
    // Resent, the same update is saved the same way.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Cleared so that each attempt must log its own completion line.
        publicLog->lines.clear();
        // The second attempt must not throw either, and since it is a full update of the same
        // tiles it must leave exactly the same rows and ids.
        ASSERT_NO_THROW(save(sim::DataUpdateBuilder::build(full))) << attempt;
        expectTables("full, attempt " + std::to_string(attempt), expected);
        EXPECT_TRUE(publicLog->contains("Data update save completed")) << attempt;
    }
    // Each count is four because two unreadable items are skipped on each of two attempts.
    EXPECT_EQ(env.consoleCount("Skipping campaign without a readable id"), 4);
    EXPECT_EQ(env.consoleCount("Skipping tile without a readable value"), 4);

    // A quick sync changes g1 and leaves out what it cannot store, deleting nothing for it.
    sim::DataUpdateDescription quick;
    // In this quick sync, C1 becomes campaign 3 and g1 is replaced by notification 4 labelled
    // "new". g4 names the unreadable campaign, so the old g4 row is neither deleted nor rewritten.
    // The tile with an empty value is skipped, so the stored g7 stays, and the old C1 row 1 goes
    // once it has no notifications.
    quick.isQuickSyncUpdate = true;
    quick.campaigns = {{.campaignId = "C1"}, {.campaignId = invalid}};
    quick.tiles = {{.value = "u1",
                    .notifications = {{.campaign = "C1", .geofenceId = "g1", .label = "new"},
                                      {.temporaryCampaignId = 2, .geofenceId = "g4"}}},
                   {.value = "", .notifications = {{.campaign = "C1", .geofenceId = "g7"}}}};
    ASSERT_NO_THROW(save(sim::DataUpdateBuilder::build(quick)));
    expectTables(
        "quick sync",
        {{"notification",
          {"2|2|g4|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|0|NULL",
           "3|2|g7|NULL|NULL|NULL|NULL|NULL|NULL|NULL|0|0|NULL",
           "4|3|g1|NULL|NULL|NULL|NULL|NULL|NULL|new|0|0|NULL"}},
         {"geohash_notification", {"1|2", "1|4", "2|3"}},
         {"campaign", {"2|C4|NULL|NULL|NULL|0|NULL|NULL|NULL", "3|C1|NULL|NULL|NULL|0|NULL|NULL|NULL"}}});
}

TEST_F(DataUpdateSaveTest, OneOrchestratorReusedReadsFreshIdsForEachSave) {
    auto first = build(R"({"campaigns": [{"campaignId": "C1"}],
        "tiles": [{"value": "u1", "notifications": [{"campaign": "C1", "geofenceId": "g1"}]}]})");
    // The failing update is built before the trigger is installed; building it never touches the
    // store.
    auto failing = build(R"({"campaigns": [{"campaignId": "C1"}, {"campaignId": "refused"}]})");
    ASSERT_TRUE(refuseCampaignsNamedRefused());
    ZarnPSqLiteDataUpdateSaveOrchestrator orchestrator(db, publicLog);
    orchestrator.save(*ZarnPDataUpdateReader::read(std::span<const uint8_t>(first)), nullptr);
    // The failed save counted C1 and "refused" before it was rolled back. Ids that the
    // orchestrator carried over from it would make the next save start from the wrong numbers.
    EXPECT_THROW(orchestrator.save(*ZarnPDataUpdateReader::read(std::span<const uint8_t>(failing)), nullptr),
                 ZarnPDatabaseException);
    orchestrator.save(*ZarnPDataUpdateReader::read(std::span<const uint8_t>(first)), nullptr);
    // The second full save of u1 replaced the first: the same ids, not ids counted on.
    auto tables = readTables(path);
    // Id 1 here shows the next save read the highest ids from the store again rather than
    // continuing from the failed save's count.
    EXPECT_EQ(tables["geohash"], (std::vector<std::string>{"1|0|u1"}));
    EXPECT_EQ(tables["campaign"], (std::vector<std::string>{"1|C1|NULL|NULL|NULL|0|NULL|NULL|NULL"}));
    EXPECT_EQ(tables["geohash_notification"], (std::vector<std::string>{"1|1"}));

    // After clearAllData, the geohash table must be empty.
    orchestrator.clearAllData(nullptr);
    EXPECT_TRUE(readTables(path)["geohash"].empty());
}

TEST_F(DataUpdateSaveTest, QuickSyncDeletingFiveThousandNotificationPairsCompletes) {
    // All five thousand notifications share one tile and one campaign, so the quick sync below
    // must delete every one of these pairs before writing it again.
    constexpr int kCount = 5000;
    sim::DataUpdateDescription full;
    full.campaigns.push_back({.campaignId = "C"});
    sim::DataUpdateTile tile{.value = "u"};
    for (int i = 0; i < kCount; ++i)
        tile.notifications.push_back({.campaign = "C", .geofenceId = "g" + std::to_string(i)});
    full.tiles.push_back(tile);
    save(sim::DataUpdateBuilder::build(full));

    // The same pairs again, changed: every old row is deleted pair by pair and written anew.
    sim::DataUpdateDescription quick = full;
    quick.isQuickSyncUpdate = true;
    for (auto& n : quick.tiles[0].notifications) n.label = "changed";
    save(sim::DataUpdateBuilder::build(quick));
    test::RawSqlite raw(path);
    // Each pair leaves exactly one row, relabelled, so no old row remains beside its new copy.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM notification"), kCount);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM notification WHERE region_label='changed'"), kCount);
    // Deleted first, so the new rows take the freed ids again.
    EXPECT_EQ(raw.integer("SELECT MAX(id) FROM notification"), kCount);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM geohash_notification"), kCount);
    // The quick sync keeps the stored tile rather than adding a second one.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM geohash"), 1);
}

// 13,000 notifications in tiles of 100 (ids 1 to 13,000) are walked in two ranges of ids: a
// partial update across the first range's end and over the last tile leaves every other
// notification of those tiles an orphan, and a full update replaces them all.
TEST_F(DataUpdateSaveTest, SavesOverMoreThanOneRangeOfIdsDeleteEveryOrphanAndKeepTheIndexWhole) {
    // Tile t holds notifications t*100 up to t*100 + perTile - 1, each with one custom region
    // field. Locations step by 0.001 degrees over a 500-wide grid. Only an update of all 130 tiles
    // asks for delete-all.
    auto update = [](const std::string& tag, const std::vector<int>& tiles, int perTile) {
        sim::DataUpdateDescription d{.deleteAllOldData = tiles.size() == 130,
                                     .campaigns = {{.campaignId = tag}}};
        for (int t : tiles) {
            d.tiles.push_back({.value = "t" + std::to_string(t)});
            for (int n = t * 100; n < t * 100 + perTile; ++n)
                d.tiles.back().notifications.push_back(
                    {.campaign = tag,
                     .geofenceId = tag + std::to_string(n),
                     .location = sim::DataUpdateLocation{52.0f + (n % 500) * 1e-3f, 4.0f + (n / 500) * 1e-3f},
                     .matchRange = 100,
                     .customRegionFields = {{"shop", tag}}});
        }
        return sim::DataUpdateBuilder::build(d);
    };
    std::vector<int> all(130);
    std::iota(all.begin(), all.end(), 0);
    // Notification ids 1 to 13,000: tile t holds ids t*100+1 to t*100+100.
    save(update("a", all, 100));
    // This full update of seven tiles, without delete-all, replaces them. Tiles 120 to 125 lose
    // ids 12001 to 12600 and tile 129 loses ids 12901 to 13000: 700 rows, leaving 12,300, plus
    // seven new "b" rows for 12,307.
    save(update("b", {120, 121, 122, 123, 124, 125, 129}, 1));
    test::RawSqlite raw(path);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM notification WHERE geofence_id LIKE 'a%'"), 12300);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM notification WHERE geofence_id LIKE 'a%' AND (id BETWEEN "
                          "12001 AND 12600 OR id > 12900)"),
              0);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM notification"), 12307);
    // Every deleted notification's custom region field goes with it, so fields and notifications
    // stay one to one.
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM custom_region_fields"), 12307);
    // std::nullopt means the notification area index and the notification table were found to
    // agree.
    EXPECT_EQ(ZarnPSqLiteNotificationAreaDao::disagreement(*db->database()), std::nullopt);
    // With all 130 tiles this is a delete-all update, so no "a" or "b" row may remain.
    save(update("c", all, 100));
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM notification WHERE geofence_id LIKE 'c%'"), 13000);
    EXPECT_EQ(raw.integer("SELECT COUNT(*) FROM notification"), 13000);
    EXPECT_EQ(ZarnPSqLiteNotificationAreaDao::disagreement(*db->database()), std::nullopt);
}

}  // namespace
}  // namespace zarn
