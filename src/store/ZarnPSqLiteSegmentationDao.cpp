/*
 * Keeps a SQLite key/value table of segmentation properties, each row flagged by whether it came
 * from the server. createOrUpdate brings the schema up from a stored version through
 * migrateInTransaction. The setter, getters and clearers then run single statements against
 * database() and log failures through setErrorOnError. Each public method first checks
 * ZARN_CHECK_SEQUENCE on sequence_. With no database, reads come back empty and writes count as
 * failed.
 */
#include "store/ZarnPSqLiteSegmentationDao.h"

#include "core/ZarnPLogger.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPDatabaseException.h"
#include "store/ZarnPResultSet.h"
#include "store/ZarnPTransaction.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "SegmentationDao";
}

// The steps add up. Version 17 runs both, 18 runs only the ALTER, and 19 or above runs nothing.
// Any version below 18 drops the table, so stored properties are lost.
void ZarnPSqLiteSegmentationDao::createOrUpdate(int version) {
    if (version < 18)
        migrateInTransaction(
            {"DROP TABLE IF EXISTS set_segmentation_property;",
             "CREATE TABLE set_segmentation_property (\"key\" VARCHAR(255) PRIMARY KEY, value "
             "VARCHAR(255));"});
    if (version < 19)
        migrateInTransaction(
            {"ALTER TABLE set_segmentation_property ADD COLUMN is_server_property INTEGER NOT NULL DEFAULT "
             "0;"});
}

// Runs the statements in order inside one transaction, joining one already open. The first failing
// statement rolls back and skips the rest. With no database nothing runs, and nothing is reported
// to the caller either way.
void ZarnPSqLiteSegmentationDao::migrateInTransaction(std::initializer_list<const char*> statements) {
    auto db = database();
    if (!db)
        return;
    try {
        ZarnPTransaction transaction(db, ZarnPDurability::Normal, ZarnPTransaction::Mode::JoinOrBegin);
        for (const char* sql : statements)
            if (setErrorOnError(nullptr, db->executeUpdate(sql))) {
                transaction.rollback();
                return;
            }
        transaction.commit();
    } catch (const ZarnPDatabaseException&) {
        // A begin or commit that failed is a failed statement, which the opening sees.
    }
}

// A missing or empty value removes the key's row; any other value is upserted. Failures are only
// logged, never returned.
void ZarnPSqLiteSegmentationDao::setSegmentationValue(const std::optional<std::string>& value,
                                                      const std::optional<std::string>& key,
                                                      bool isServerProperty) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (isNilOrEmptyString(key)) {
        // A NULL key would be a row no rule can name, and would stand in for every other one.
        LogInfo(kDomain, "Skipping segmentation value %@ without a key", value);
        return;
    }
    auto db = database();
    // A plain app setting, of the Normal tier as the settings are but the user's choice, the
    // token and the device id (setting::durabilityOf).
    const auto tier = ZarnPDurability::Normal;
    bool success;
    // Deleting a key that has no row still succeeds, so clearing an unset property logs no error.
    if (isNilOrEmptyString(value)) {
        success =
            db && db->executeUpdateWithParameterDictionary(
                      tier, "DELETE FROM set_segmentation_property WHERE \"key\" = :key", {{"key", *key}});
    } else {
        // Read before the write so the change can be logged. A new key gives nullopt here, so only
        // a real change of an existing value is logged.
        auto oldValue = getPropertyValue(*key);
        success =
            db && db->executeUpdateWithParameterDictionary(
                      tier,
                      "INSERT OR REPLACE INTO set_segmentation_property (\"key\", value, is_server_property) "
                      "VALUES (:key, :value, :isServerProperty);",
                      {{"key", *key}, {"value", *value}, {"isServerProperty", isServerProperty ? 1 : 0}});
        if (success && oldValue && *oldValue != *value)
            LogInfo(kDomain, "Segmentation key %@ value changed from %@ to %@", *key, *oldValue, *value);
    }
    Error error;
    // success is false both for a failed statement and for a missing database; either way it
    // becomes an Error and is logged.
    if (setErrorOnError(&error, success))
        LogNsError(kDomain, error, "Failed to update segment property");
}

// Returns the first row's value. It gives nullopt when there is no database, the query fails or
// the key has no row.
std::optional<std::string> ZarnPSqLiteSegmentationDao::getPropertyValue(const std::string& key) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    auto rs = db ? db->executeQueryWithParameterDictionary(
                       "SELECT value FROM set_segmentation_property WHERE \"key\" = :key;", {{"key", key}})
                 : nullptr;
    if (rs && rs->next())
        return rs->stringForColumnIndex(0);
    return std::nullopt;
}

// The key is the primary key, so no two rows collide in the map. Rows whose key or value reads
// back empty-handed are skipped.
std::map<std::string, std::string> ZarnPSqLiteSegmentationDao::getSegmentationProperties() {
    ZARN_CHECK_SEQUENCE(sequence_);
    std::map<std::string, std::string> properties;
    auto db = database();
    auto rs = db ? db->executeQuery("SELECT \"key\", value FROM set_segmentation_property;") : nullptr;
    while (rs && rs->next()) {
        auto key = rs->stringForColumnIndex(0);
        auto value = rs->stringForColumnIndex(1);
        if (key && value)
            properties[*key] = *value;
    }
    return properties;
}

void ZarnPSqLiteSegmentationDao::clearServerSideSegmentationValues() {
    ZARN_CHECK_SEQUENCE(sequence_);
    clearValues(true);
}

void ZarnPSqLiteSegmentationDao::clearSegmentationValues() {
    ZARN_CHECK_SEQUENCE(sequence_);
    clearValues(false);
}

// serverOnly removes just the rows written with isServerProperty true; otherwise the whole table
// is emptied. It does no sequence check of its own and relies on its two callers.
void ZarnPSqLiteSegmentationDao::clearValues(bool serverOnly) {
    auto db = database();
    bool success =
        db &&
        db->executeUpdate(serverOnly ? "DELETE FROM set_segmentation_property WHERE is_server_property = 1;"
                                     : "DELETE FROM set_segmentation_property;");
    Error error;
    if (setErrorOnError(&error, success))
        LogNsError(kDomain, error, "Failed to clear segment properties");
}

}  // namespace zarn
