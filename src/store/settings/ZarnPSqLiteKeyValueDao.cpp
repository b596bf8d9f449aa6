#include "store/settings/ZarnPSqLiteKeyValueDao.h"

#include "core/ZarnPLogger.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPSqLiteDb.h"
#include "store/settings/ZarnPBaseKeyValueDao.h"
#include "store/settings/ZarnPSettingKeys.h"
#include "zarn/platform/FileSystem.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "SqLiteKeyValueDao";
// The value a row already holds is left alone: rewriting it would cost a commit for nothing. The
// comparison is SQLite's, on the stored text as it is, so a value that reads as something else (or
// no row) is written.
constexpr const char* kUpsert =
    "INSERT INTO keyvalue (key, value) VALUES (:key, :value) ON CONFLICT (key) "
    "DO UPDATE SET value = excluded.value WHERE value IS NOT excluded.value";
}  // namespace

ZarnPSqLiteKeyValueDao::ZarnPSqLiteKeyValueDao(std::shared_ptr<ZarnPSqLiteDb> db)
    : ZarnPSqLiteDao(std::move(db)), kept_(this->db()->keptSettings()) {}

void ZarnPSqLiteKeyValueDao::createOrUpdate(int version) {
    if (version >= 1)
        return;
    auto connection = database();
    if (!connection)
        return;
    connection->executeUpdate(
        "CREATE TABLE IF NOT EXISTS keyvalue (key VARCHAR(255) NOT NULL PRIMARY KEY,value "
        "VARCHAR(2048) NOT "
        "NULL);");
    // A new file: what the kept file knows is all there is. Beside a file set aside by a process
    // that stopped before it could keep anything, the choice is not known.
    kept_.load();
    if (!kept_.found() && db()->fileSystem()->fileExists(ZarnPSqLiteDb::asidePath(db()->expandedPath())))
        fileSetAside();
    bool token = false;
    for (const char* key : setting::kKeptKeys)
        if (auto value = kept_.known(key); value && *value) {
            writeRow(key, *value);
            token = token || key == std::string(setting::kPublicToken);
        }
    // The file holds no campaign yet: the first run fetches them at once.
    if (token)
        if (auto typed = keyValueDao())
            typed->setBoolPropertyValue(true, setting::kForceUpdate);
}

void ZarnPSqLiteKeyValueDao::afterMigration() {
    kept_.load();
    learnFromTable();
    kept_.flush();
    for (const char* key : setting::kKeptKeys)
        if (auto value = kept_.known(key))
            writeRow(key, *value);
}

void ZarnPSqLiteKeyValueDao::fileSetAside() {
    kept_.load();
    if (kept_.known(setting::kEnabled))
        return;
    LogError(kDomain,
             "The opt-out of the file set aside cannot be read; the library stays off until enabled");
    kept_.set(setting::kEnabled, "disabled");
}

void ZarnPSqLiteKeyValueDao::learnFromTable() {
    if (kept_.allKnown())
        return;
    auto connection = database();
    auto rs = connection ? connection->executeQuery(
                               "SELECT key, value FROM keyvalue WHERE key IN ('zarn_enabled', "
                               "'zarn_public_token', 'deviceId')")
                         : nullptr;
    if (!rs)
        return;
    std::map<std::string, std::string> found;
    while (rs->next())
        found[rs->stringForColumnIndex(0).value_or("")] = rs->stringForColumnIndex(1).value_or("");
    if (rs->failed())
        return;
    rs.reset();
    std::map<std::string, std::optional<std::string>> values;
    for (const char* key : setting::kKeptKeys) {
        auto it = found.find(key);
        values[key] = it == found.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    kept_.adopt(values);
}

std::optional<std::string> ZarnPSqLiteKeyValueDao::getPropertyValueForKey(const std::string& key) {
    return readPropertyValueForKey(key).value;
}

ZarnPStoredSetting ZarnPSqLiteKeyValueDao::readPropertyValueForKey(const std::string& key) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // The opening comes first, whatever answers: it may set a damaged file aside.
    auto connection = database();
    if (setting::isKept(key)) {
        kept_.load();
        kept_.flush();
        if (!kept_.known(key))
            learnFromTable();
        auto known = kept_.known(key);
        return known ? ZarnPStoredSetting{true, *known} : ZarnPStoredSetting{};
    }
    if (!connection)
        return {};
    auto rs = connection->executeQueryWithParameterDictionary("SELECT value FROM keyvalue WHERE key = :key",
                                                              {{"key", key}});
    if (!rs)
        return {};
    ZarnPStoredSetting stored;
    if (rs->next())
        stored.value = rs->stringForColumn("value");
    stored.read = !rs->failed();
    return stored;
}

bool ZarnPSqLiteKeyValueDao::writeRow(const std::string& key, const std::optional<std::string>& value) {
    auto connection = database();
    if (!connection)
        return false;
    if (!value)
        return connection->executeUpdateWithParameterDictionary(
            setting::durabilityOf(key), "DELETE FROM keyvalue WHERE key = :key", {{"key", key}});
    return connection->executeUpdateWithParameterDictionary(setting::durabilityOf(key), kUpsert,
                                                            {{"key", key}, {"value", *value}});
}

void ZarnPSqLiteKeyValueDao::setPropertyValue(const std::optional<std::string>& value,
                                              const std::string& key) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // A kept value goes to its file first; any write retries one an earlier write owes it.
    if (value && setting::isKept(key))
        kept_.set(key, value);
    else
        kept_.flush();
    auto connection = database();
    ZarnPSqlParameters parameters{{"key", key}};
    // Without a value ":value" stays unbound and the statement is refused: the old value stays.
    if (value)
        parameters.emplace_back("value", *value);
    bool success = connection && connection->executeUpdateWithParameterDictionary(setting::durabilityOf(key),
                                                                                  kUpsert, parameters);
    Error error;
    if (setErrorOnError(&error, success))
        LogNsError(kDomain, error, "Failed to store value");
}

void ZarnPSqLiteKeyValueDao::unsetPropertyKey(const std::string& key) {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (setting::isKept(key))
        kept_.set(key, std::nullopt);
    else
        kept_.flush();
    bool success = writeRow(key, std::nullopt);
    Error error;
    if (setErrorOnError(&error, success))
        LogNsError(kDomain, error, "Failed to delete key");
}

std::shared_ptr<ZarnPStringKeyValueDao> ZarnPSqLiteKeyValueDao::stringKeyValueDao() {
    auto self = weak_from_this().lock();
    return self ? std::shared_ptr<ZarnPStringKeyValueDao>(self,
                                                          static_cast<ZarnPStringKeyValueDao*>(self.get()))
                : nullptr;
}

std::shared_ptr<ZarnPKeyValueDao> ZarnPSqLiteKeyValueDao::keyValueDao() {
    auto strings = stringKeyValueDao();
    return strings ? std::make_shared<ZarnPBaseKeyValueDao>(strings) : nullptr;
}

}  // namespace zarn
