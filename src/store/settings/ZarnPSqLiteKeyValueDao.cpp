#include "store/settings/ZarnPSqLiteKeyValueDao.h"

#include <algorithm>
#include <iterator>

#include "core/ZarnPLogger.h"
#include "store/ZarnPDatabase.h"
#include "store/settings/ZarnPBaseKeyValueDao.h"
#include "store/settings/ZarnPSettingKeys.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "SqLiteKeyValueDao";

// What a file that replaces a damaged one takes over: the user's choice, the app's token, the
// device's id.
constexpr const char* kKeptKeys[] = {setting::kEnabled, setting::kPublicToken, setting::kDeviceId};

bool isKept(const std::string& key) {
    return std::find(std::begin(kKeptKeys), std::end(kKeptKeys), key) != std::end(kKeptKeys);
}
}  // namespace

void ZarnPSqLiteKeyValueDao::createOrUpdate(int version) {
    if (version < 1) {
        if (auto connection = database()) {
            connection->executeUpdate(
                "CREATE TABLE IF NOT EXISTS keyvalue (key VARCHAR(255) NOT NULL PRIMARY KEY,value "
                "VARCHAR(2048) NOT "
                "NULL);");
        }
    }
}

std::optional<std::string> ZarnPSqLiteKeyValueDao::getPropertyValueForKey(const std::string& key) {
    return readPropertyValueForKey(key).value;
}

ZarnPStoredSetting ZarnPSqLiteKeyValueDao::readPropertyValueForKey(const std::string& key) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto connection = database();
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
    if (stored.read)
        note(key, stored.value);
    return stored;
}

void ZarnPSqLiteKeyValueDao::note(const std::string& key, const std::optional<std::string>& value) {
    if (isKept(key))
        known_[key] = value;
}

void ZarnPSqLiteKeyValueDao::setPropertyValue(const std::optional<std::string>& value,
                                              const std::string& key) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // What the library means from now on, whether or not the file takes it.
    if (value)
        note(key, value);
    auto connection = database();
    ZarnPSqlParameters parameters{{"key", key}};
    // Without a value ":value" stays unbound and the statement is refused.
    if (value)
        parameters.emplace_back("value", *value);
    // The value it already holds is left alone: rewriting it would cost a commit for nothing. The
    // comparison is SQLite's, on the stored text as it is, so a value that reads as something
    // else (or no row) is written.
    bool success =
        connection && connection->executeUpdateWithParameterDictionary(
                          setting::durabilityOf(key),
                          "INSERT INTO keyvalue (key, value) VALUES (:key, :value) ON CONFLICT (key) "
                          "DO UPDATE SET value = excluded.value WHERE value IS NOT excluded.value",
                          parameters);
    Error error;
    if (setErrorOnError(&error, success))
        LogNsError(kDomain, error, "Failed to store value");
}

void ZarnPSqLiteKeyValueDao::unsetPropertyKey(const std::string& key) {
    ZARN_CHECK_SEQUENCE(sequence_);
    note(key, std::nullopt);
    auto connection = database();
    bool success = connection &&
                   connection->executeUpdateWithParameterDictionary(
                       setting::durabilityOf(key), "DELETE FROM keyvalue WHERE key = :key", {{"key", key}});
    Error error;
    if (setErrorOnError(&error, success))
        LogNsError(kDomain, error, "Failed to delete key");
}

std::optional<std::map<std::string, std::string>> ZarnPSqLiteKeyValueDao::scanKeptKeys() {
    auto connection = database();
    // Past any index: the table's own pages may be whole where its key index is not.
    auto rs = connection ? connection->executeQuery("SELECT key, value FROM keyvalue NOT INDEXED") : nullptr;
    if (!rs)
        return std::nullopt;
    std::map<std::string, std::string> found;
    while (rs->next()) {
        auto key = rs->stringForColumnIndex(0).value_or("");
        if (isKept(key))
            found[key] = rs->stringForColumnIndex(1).value_or("");
    }
    if (rs->failed())
        return std::nullopt;
    return found;
}

std::function<void()> ZarnPSqLiteKeyValueDao::keepAcrossNewFile() {
    std::map<std::string, std::optional<std::string>> kept;
    bool choiceUnreadable = false;
    if (known_.size() < std::size(kKeptKeys)) {
        auto scanned = scanKeptKeys();
        if (scanned) {
            for (const char* key : kKeptKeys)
                if (auto it = scanned->find(key); it != scanned->end())
                    kept[key] = it->second;
        } else if (!known_.count(setting::kEnabled)) {
            // A file without the table held no choice; one whose table cannot be read may hold an
            // opt-out.
            auto connection = database();
            auto rs = connection ? connection->executeQuery(
                                       "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = "
                                       "'keyvalue'")
                                 : nullptr;
            choiceUnreadable = rs && rs->next() && rs->longForColumnIndex(0) > 0;
        }
    }
    for (const auto& [key, value] : known_) kept[key] = value;
    if (choiceUnreadable)
        LogError(kDomain,
                 "The opt-out of the file set aside cannot be read; the library stays off until enabled");
    bool anything = choiceUnreadable;
    for (const auto& [key, value] : kept) anything = anything || value.has_value();
    if (!anything)
        return {};
    return [this, kept, choiceUnreadable] {
        // What the library came to know while the new file waited wins over what it knew then.
        auto valueOf = [&](const char* key) -> std::optional<std::string> {
            if (auto it = known_.find(key); it != known_.end())
                return it->second;
            auto it = kept.find(key);
            return it == kept.end() ? std::nullopt : it->second;
        };
        auto enabled = valueOf(setting::kEnabled);
        if (!enabled && choiceUnreadable && !known_.count(setting::kEnabled))
            enabled = "disabled";
        if (enabled)
            setPropertyValue(enabled, setting::kEnabled);
        if (auto deviceId = valueOf(setting::kDeviceId))
            setPropertyValue(deviceId, setting::kDeviceId);
        auto token = valueOf(setting::kPublicToken);
        if (!token)
            return;
        setPropertyValue(token, setting::kPublicToken);
        // The new file holds no campaign: the next run fetches them at once.
        if (auto typed = keyValueDao())
            typed->setBoolPropertyValue(true, setting::kForceUpdate);
    };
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
