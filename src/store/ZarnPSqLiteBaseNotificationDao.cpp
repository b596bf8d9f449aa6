/*
 * Implements the per-kind match state on SQLite. Each method builds its SQL with table(), which
 * puts the kind's prefix before the table name, and runs it on the connection from database(). A
 * missing connection is answered as a failed statement or an empty read. Single writes report
 * through errorAfterStatement, while the two multi-row writes run inside a JoinOrBegin transaction
 * and commit only after every statement succeeded. Cooldown dates go to the shared cooldown store,
 * and segmentation history goes to an unprefixed shared table, with dates taken from the clock.
 * Each public method except tableShapes first checks sequence_.
 */
#include "store/ZarnPSqLiteBaseNotificationDao.h"

#include "core/ZarnException.h"
#include "core/ZarnPClockDao.h"
#include "core/ZarnPLogger.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPDatabaseException.h"
#include "store/ZarnPResultSet.h"
#include "store/ZarnPSqLiteCooldownDao.h"
#include "store/ZarnPTransaction.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "BaseNotificationDao";

// The error the transactional writes answer when database() gives no connection, before any
// transaction starts.
Error noConnection() {
    return Error{"Zarn", -3, ZarnPDatabaseException::kReason};
}
}  // namespace

ZarnPSqLiteBaseNotificationDao::ZarnPSqLiteBaseNotificationDao(
    std::shared_ptr<ZarnPSqLiteDb> db, std::string tablePrefix,
    std::shared_ptr<ZarnPSqLiteCooldownDao> cooldownDao, std::shared_ptr<ZarnPClockDao> clockDao,
    Registration registration)
    : ZarnPSqLiteDao(std::move(db), registration),
      tablePrefix_(std::move(tablePrefix)),
      cooldownDao_(std::move(cooldownDao)),
      clockDao_(std::move(clockDao)) {
    // Both are dereferenced later without a check (clockDao_->now(), cooldownDao_->setLastMatch),
    // so they are demanded once here rather than on every call.
    ZARN_REQUIRE(cooldownDao_);
    ZARN_REQUIRE(clockDao_);
}

ZarnPSqLiteBaseNotificationDao::~ZarnPSqLiteBaseNotificationDao() = default;

// Concatenates the prefix and the name: with prefix "beacon_", "notifications_user_dwelling"
// becomes "beacon_notifications_user_dwelling", and with prefix "" the name is unchanged.
std::string ZarnPSqLiteBaseNotificationDao::table(std::string_view name) const {
    std::string out = tablePrefix_;
    out += name;
    return out;
}

std::set<std::string> ZarnPSqLiteBaseNotificationDao::identifierSet(std::string_view sql,
                                                                    const ZarnPSqlParameters& parameters) {
    std::set<std::string> out;
    auto db = database();
    // A missing connection and a failed query both end in an empty set, so callers cannot tell a
    // failure from no rows.
    auto rs = db ? db->executeQueryWithParameterDictionary(sql, parameters) : nullptr;
    if (!rs)
        return out;
    // NULL values are skipped, and duplicate identifiers collapse into one entry of the set.
    while (rs->next())
        if (auto identifier = rs->stringForColumnIndex(0))
            out.insert(std::move(*identifier));
    return out;
}

std::vector<ZarnPSqLiteDao::TableShape> ZarnPSqLiteBaseNotificationDao::tableShapes() const {
    return {{table("notifications_user_has_to_exit_first"), "identifier"},
            {table("notifications_user_dwelling"), "identifier match_identifier enddate"},
            {table("notifications_segmentation_ids"), "notification_id segmentation_id"}};
}

std::optional<Error> ZarnPSqLiteBaseNotificationDao::markUserHasToLeaveFirst(const std::string& identifier) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    // A mark already there stays as it is: rewriting the same row would cost a commit for nothing.
    bool success = db && db->executeUpdateWithParameterDictionary(
                             ZarnPDurability::Normal,
                             "INSERT OR IGNORE INTO " + table("notifications_user_has_to_exit_first") +
                                 "(identifier) VALUES (:identifier)",
                             {{"identifier", identifier}});
    return errorAfterStatement(success);
}

std::optional<Error> ZarnPSqLiteBaseNotificationDao::replaceUserHasToLeaveFirstSet(
    const std::set<std::string>& identifiers) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    if (!db)
        return noConnection();
    try {
        // Reading the current set inside the transaction keeps the comparison and the writes on
        // one view of the table.
        ZarnPTransaction transaction(db, ZarnPDurability::Normal, ZarnPTransaction::Mode::JoinOrBegin);
        auto current = getUserHasToLeaveNotifications();
        const std::string deleteSql = "DELETE FROM " + table("notifications_user_has_to_exit_first") +
                                      " WHERE identifier = :identifier";
        const std::string insertSql = "INSERT INTO " + table("notifications_user_has_to_exit_first") +
                                      "(identifier) VALUES (:identifier)";
        // Only the difference is written: with {a, b} stored and {b, c} given, a is deleted, c is
        // inserted and b costs no statement.
        for (const auto& identifier : current) {
            if (identifiers.count(identifier))
                continue;
            if (auto error = errorAfterStatement(
                    db->executeUpdateWithParameterDictionary(deleteSql, {{"identifier", identifier}})))
                return error;  // the guard rolls back
        }
        for (const auto& identifier : identifiers) {
            if (current.count(identifier))
                continue;
            if (auto error = errorAfterStatement(
                    db->executeUpdateWithParameterDictionary(insertSql, {{"identifier", identifier}})))
                return error;
        }
        // Reached only when every delete and insert succeeded; any earlier return leaves the
        // transaction uncommitted.
        transaction.commit();
    } catch (const ZarnPDatabaseException& e) {
        // A database exception thrown by the transaction or by a statement becomes the answered
        // error instead of escaping.
        return e.error();
    }
    return std::nullopt;
}

std::set<std::string> ZarnPSqLiteBaseNotificationDao::getUserHasToLeaveNotifications() {
    ZARN_CHECK_SEQUENCE(sequence_);
    return identifierSet("SELECT identifier FROM " + table("notifications_user_has_to_exit_first") + ";");
}

std::optional<Error> ZarnPSqLiteBaseNotificationDao::markUserStartedDwelling(
    const std::string& identifier, const std::string& matchIdentifier, Date endDate) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    // The end date is stored as seconds since 1970 so that expiredDwellingNotifications can
    // compare it as a number.
    bool success =
        db &&
        db->executeUpdateWithParameterDictionary(
            ZarnPDurability::Normal,
            "INSERT OR REPLACE INTO " + table("notifications_user_dwelling") +
                " (identifier, match_identifier, enddate) VALUES (:identifier, :matchIdentifier, :enddate)",
            {{"identifier", identifier},
             {"matchIdentifier", matchIdentifier},
             {"enddate", timeIntervalSince1970(endDate)}});
    return errorAfterStatement(success);
}

std::optional<Error> ZarnPSqLiteBaseNotificationDao::removeUserDwelling(const std::string& identifier) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    bool success =
        db && db->executeUpdateWithParameterDictionary(
                  ZarnPDurability::Normal,
                  "DELETE FROM " + table("notifications_user_dwelling") + " WHERE identifier = :identifier;",
                  {{"identifier", identifier}});
    return errorAfterStatement(success);
}

std::vector<ZarnPLocalNotificationDaoExpiredNotification>
ZarnPSqLiteBaseNotificationDao::expiredDwellingNotifications(Date date) {
    ZARN_CHECK_SEQUENCE(sequence_);
    std::vector<ZarnPLocalNotificationDaoExpiredNotification> out;
    auto db = database();
    // The comparison is strict: an enddate of 1000 is left out for date 1000 and returned for date
    // 1000.5.
    auto rs = db ? db->executeQueryWithParameterDictionary(
                       "SELECT identifier, match_identifier, enddate FROM " +
                           table("notifications_user_dwelling") + " WHERE enddate < :enddate;",
                       {{"enddate", timeIntervalSince1970(date)}})
                 : nullptr;
    if (!rs)
        return out;
    // A NULL identifier reads as an empty string and a NULL end date as 0, that is 1970, so such a
    // row is still returned rather than dropped.
    while (rs->next())
        out.emplace_back(rs->stringForColumnIndex(0).value_or(""), rs->stringForColumnIndex(1).value_or(""),
                         dateWithTimeIntervalSince1970(rs->doubleForColumnIndex(2)));
    return out;
}

std::set<std::string> ZarnPSqLiteBaseNotificationDao::dwellingNotifications() {
    ZARN_CHECK_SEQUENCE(sequence_);
    return identifierSet("SELECT identifier FROM " + table("notifications_user_dwelling") + ";");
}

bool ZarnPSqLiteBaseNotificationDao::isUserDwellingIn(const std::string& identifier) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Any row means the user is dwelling; a failed query reads as not dwelling.
    return !identifierSet("SELECT identifier FROM " + table("notifications_user_dwelling") +
                              " WHERE identifier = :identifier",
                          {{"identifier", identifier}})
                .empty();
}

std::optional<Error> ZarnPSqLiteBaseNotificationDao::updateCooldownLastMatch(
    const std::string& notificationIdentifier, const std::vector<ZarnPCooldownGroup>& cooldownGroups) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // All groups get the one date, or none does.
    Date now = clockDao_->now();
    // Example: three groups give three pairs, all carrying the same now, and
    // setCooldownLastMatches writes them together.
    CooldownLastMatches lastMatches;
    for (const auto& group : cooldownGroups) lastMatches.emplace_back(group.identifier(), now);
    auto error = setCooldownLastMatches(lastMatches);
    // The debug line counts the groups asked for; with no groups an empty batch is still committed
    // and the log says 0.
    if (!error)
        LogDebug(kDomain, "Inserted %d cooldown group entries for %@",
                 static_cast<int>(cooldownGroups.size()), notificationIdentifier);
    return error;
}

std::optional<Error> ZarnPSqLiteBaseNotificationDao::setCooldownLastMatches(
    const CooldownLastMatches& lastMatches) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    if (!db)
        return noConnection();
    try {
        // One cooldown store write per group inside this transaction makes the batch all or
        // nothing.
        ZarnPTransaction transaction(db, ZarnPDurability::Normal, ZarnPTransaction::Mode::JoinOrBegin);
        for (const auto& [group, date] : lastMatches)
            if (auto error = cooldownDao_->setLastMatch(group, date))
                return error;  // the guard rolls back
        transaction.commit();
    } catch (const ZarnPDatabaseException& e) {
        return e.error();
    }
    return std::nullopt;
}

std::optional<Date> ZarnPSqLiteBaseNotificationDao::lastCooldownGroupMatch(const std::string& cooldownGroup) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Pure delegation: the cooldown table is shared by every kind, so no prefix applies.
    return cooldownDao_->lastCooldownGroupMatch(cooldownGroup);
}

std::optional<Error> ZarnPSqLiteBaseNotificationDao::saveNotificationTrigger(const std::string& identifier) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // The ids are read before any write; an empty list writes nothing, logs 0 and answers no
    // error.
    auto segmentationIds = getSegmentationIds(identifier);
    // One timestamp for every id of this trigger.
    double timestamp = timeIntervalSince1970(clockDao_->now());
    std::optional<Error> recorded;
    int inserted = 0;
    auto db = database();
    // No transaction here: each id is written on its own, so one failure neither stops nor undoes
    // the others.
    for (const auto& segmentationId : segmentationIds) {
        // The history table has no prefix and is shared by every kind.
        bool success =
            db && db->executeUpdateWithParameterDictionary(
                      ZarnPDurability::Normal,
                      "INSERT OR REPLACE INTO shared_notifications_segmentation_history(segmentation_id, "
                      "timestamp) VALUES (:segmentation_id, :timestamp)",
                      {{"segmentation_id", segmentationId}, {"timestamp", timestamp}});
        // Only the last failure is kept and answered, and each success adds the connection's
        // change count. Example: with ids a, b, c and b failing, a and c are written and b's error
        // is answered.
        if (auto error = errorAfterStatement(success))
            recorded = std::move(error);
        else
            inserted += db->changes();
    }
    LogDebug(kDomain, "Inserted %d segmentation ids for %@", inserted, identifier);
    return recorded;
}

std::vector<std::string> ZarnPSqLiteBaseNotificationDao::getSegmentationIds(const std::string& identifier) {
    ZARN_CHECK_SEQUENCE(sequence_);
    std::vector<std::string> out;
    auto db = database();
    // Reads this kind's mapping from notification to segmentation ids; NULL ids are skipped and a
    // failed query gives an empty list.
    auto rs = db ? db->executeQueryWithParameterDictionary("SELECT segmentation_id FROM " +
                                                               table("notifications_segmentation_ids") +
                                                               " WHERE notification_id = :notification_id",
                                                           {{"notification_id", identifier}})
                 : nullptr;
    if (!rs)
        return out;
    while (rs->next())
        if (auto segmentationId = rs->stringForColumnIndex(0))
            out.push_back(std::move(*segmentationId));
    return out;
}

}  // namespace zarn
