/*
 * Keeps the last-match time of each cooldown group, shared by all kinds, in
 * matched_cooldown_groups. createOrUpdate builds the table and folds in the per-kind tables of
 * older files. setLastMatch writes or deletes one group's row, lastCooldownGroupMatch reads it
 * back as a date, and clearAllMatches empties the table. Dates are stored as seconds since 1970,
 * and the read and write methods check sequence_.
 */
#include "store/ZarnPSqLiteCooldownDao.h"

#include "core/ZarnPLogger.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPResultSet.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "SqLiteCooldownDao";

// Older files kept the last matches per region kind; a group can be in both (the app-wide one
// always is), so a merged group keeps its latest date.
constexpr const char* kMergeGeofenceMatches =
    "INSERT INTO matched_cooldown_groups(cooldown_group, last_match_date) SELECT cooldown_group, "
    "MAX(last_match_date) FROM notifications_matched_cooldown_groups WHERE cooldown_group IS NOT NULL AND "
    "last_match_date IS NOT NULL GROUP BY cooldown_group ON CONFLICT(cooldown_group) DO UPDATE SET "
    "last_match_date = MAX(last_match_date, excluded.last_match_date);";
constexpr const char* kMergeBeaconMatches =
    "INSERT INTO matched_cooldown_groups(cooldown_group, last_match_date) SELECT cooldown_group, "
    "MAX(last_match_date) FROM beacon_notifications_matched_cooldown_groups WHERE cooldown_group IS NOT NULL "
    "AND "
    "last_match_date IS NOT NULL GROUP BY cooldown_group ON CONFLICT(cooldown_group) DO UPDATE SET "
    "last_match_date = MAX(last_match_date, excluded.last_match_date);";
}  // namespace

void ZarnPSqLiteCooldownDao::createOrUpdate(int version) {
    // From version 15 on the table already has its current form, so nothing runs; any lower
    // version rebuilds it.
    if (version >= 15)
        return;
    auto db = database();
    if (!db)
        return;
    Error error;
    bool failed = false;
    // Each statement runs only while none before it failed; what ran is kept.
    auto run = [&](const char* sql) {
        if (!failed)
            failed = setErrorOnError(&error, db->executeUpdate(sql));
    };
    // Dropping first means the new table always starts empty, so only the merges below fill it.
    run("DROP TABLE IF EXISTS matched_cooldown_groups;");
    run("CREATE TABLE matched_cooldown_groups (cooldown_group VARCHAR(255) NOT NULL PRIMARY KEY, "
        "last_match_date "
        "DOUBLE NOT NULL);");
    // Files from version 8 on hold a geofence table, and from 10 on also a beacon table. Example:
    // group g at 100 in the first and 200 in the second ends at 200, because the beacon merge's
    // conflict keeps MAX(100, 200).
    if (version >= 8) {
        run(kMergeGeofenceMatches);
        // Each old table is dropped only after its merge ran; if the merge failed, run skips the
        // drop and the old rows stay.
        run("DROP TABLE IF EXISTS notifications_matched_cooldown_groups;");
    }
    if (version >= 10) {
        run(kMergeBeaconMatches);
        run("DROP TABLE IF EXISTS beacon_notifications_matched_cooldown_groups;");
    }
    // Failures are only logged, matching migrationFailsOnAFailedStatement answering false for this
    // store.
    if (failed)
        LogNsError(kDomain, error, "Failed to initialize cooldowns");
}

std::optional<Error> ZarnPSqLiteCooldownDao::setLastMatch(const std::string& cooldownGroup,
                                                          std::optional<Date> date) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    // With a date, the group's single row is written or replaced, since cooldown_group is the
    // primary key; with no date, the row is deleted.
    bool success =
        db &&
        (date ? db->executeUpdateWithParameterDictionary(
                    "INSERT OR REPLACE INTO matched_cooldown_groups(cooldown_group, last_match_date) "
                    "VALUES (:cooldown_group, :last_match_date)",
                    {{"cooldown_group", cooldownGroup}, {"last_match_date", timeIntervalSince1970(*date)}})
              : db->executeUpdateWithParameterDictionary(
                    "DELETE FROM matched_cooldown_groups WHERE cooldown_group = :cooldown_group",
                    {{"cooldown_group", cooldownGroup}}));
    return errorAfterStatement(success);
}

std::optional<Date> ZarnPSqLiteCooldownDao::lastCooldownGroupMatch(const std::string& cooldownGroup) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    auto rs =
        db ? db->executeQueryWithParameterDictionary(
                 "SELECT last_match_date FROM matched_cooldown_groups WHERE cooldown_group = :cooldown_group",
                 {{"cooldown_group", cooldownGroup}})
           : nullptr;
    // Only the first row is read, and the primary key allows at most one; no row and no connection
    // both answer nothing.
    if (rs && rs->next())
        return rs->dateForColumnIndex(0);
    return std::nullopt;
}

void ZarnPSqLiteCooldownDao::clearAllMatches() {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    // A failure is logged here and not returned, so callers never see it.
    bool success = db && db->executeUpdate("DELETE FROM matched_cooldown_groups;");
    Error error;
    if (setErrorOnError(&error, success))
        LogNsError(kDomain, error, "Failed to delete cooldown groups");
}

}  // namespace zarn
