/*
 * Typed settings over a string key-value store: each setter turns a bool, number, date or string
 * list into text and passes it to the base store, and each getter reads that text back and
 * converts it. Booleans are stored as "enabled" or "disabled", integers as decimal text, doubles
 * and dates as the shortest round-trip decimal, and string lists as a JSON array. A missing key
 * reads as 0, false or the caller's default, or as no date. readBoolPropertyValueForKey alone
 * tells a store that cannot be read apart from a key that is absent. The plain string calls pass
 * straight through.
 */
#include "store/settings/ZarnPBaseKeyValueDao.h"

#include <charconv>
#include <cmath>

#include "core/ZarnException.h"
#include "core/ZarnPJson.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPStringReading.h"
#include "store/settings/ZarnPStringKeyValueDao.h"
#include "zarn/Value.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "ZarnPBaseKeyValueDao";
constexpr const char* kEnabled = "enabled";
constexpr const char* kDisabled = "disabled";
}  // namespace

ZarnPBaseKeyValueDao::ZarnPBaseKeyValueDao(std::shared_ptr<ZarnPStringKeyValueDao> baseDao)
    : baseDao_(std::move(baseDao)) {
    ZARN_REQUIRE(baseDao_);
}

std::string ZarnPBaseKeyValueDao::doubleText(double value) {
    char buf[64];
    // to_chars never looks at the locale.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    // A conversion error, such as text longer than the 64-byte buffer, stores "0" rather than
    // partial text.
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

std::optional<std::string> ZarnPBaseKeyValueDao::getPropertyValueForKey(const std::string& key) {
    return baseDao_->getPropertyValueForKey(key);
}

ZarnPStoredSetting ZarnPBaseKeyValueDao::readPropertyValueForKey(const std::string& key) {
    return baseDao_->readPropertyValueForKey(key);
}

void ZarnPBaseKeyValueDao::setPropertyValue(const std::string& value, const std::string& key) {
    baseDao_->setPropertyValue(value, key);
}

bool ZarnPBaseKeyValueDao::getBoolPropertyValueForKey(const std::string& key) {
    return getBoolPropertyValueForKey(key, false);
}

bool ZarnPBaseKeyValueDao::getBoolPropertyValueForKey(const std::string& key, bool defaultValue) {
    // An unreadable store and an absent key both give defaultValue here.
    return readBoolPropertyValueForKey(key, defaultValue).value_or(defaultValue);
}

std::optional<bool> ZarnPBaseKeyValueDao::readBoolPropertyValueForKey(const std::string& key,
                                                                      bool defaultValue) {
    auto stored = baseDao_->readPropertyValueForKey(key);
    // nullopt means the store could not be read, which is not the same as an absent key.
    if (!stored.read)
        return std::nullopt;
    // Only the exact text "enabled" is true; "disabled" or any other stored text, such as "yes",
    // reads as false. Only a missing value falls back to defaultValue.
    return stored.value ? *stored.value == kEnabled : defaultValue;
}

void ZarnPBaseKeyValueDao::setBoolPropertyValue(bool value, const std::string& key) {
    baseDao_->setPropertyValue(std::string(value ? kEnabled : kDisabled), key);
}

void ZarnPBaseKeyValueDao::setIntPropertyValue(int value, const std::string& key) {
    baseDao_->setPropertyValue(std::to_string(value), key);
}

int ZarnPBaseKeyValueDao::getIntPropertyValueForKey(const std::string& key) {
    auto text = baseDao_->getPropertyValueForKey(key);
    return text ? ZarnPStringReading::intValue(*text) : 0;
}

void ZarnPBaseKeyValueDao::setLongPropertyValue(int64_t value, const std::string& key) {
    baseDao_->setPropertyValue(std::to_string(value), key);
}

int64_t ZarnPBaseKeyValueDao::getLongPropertyValueForKey(const std::string& key) {
    auto text = baseDao_->getPropertyValueForKey(key);
    return text ? static_cast<int64_t>(ZarnPStringReading::longLongValue(*text)) : 0;
}

void ZarnPBaseKeyValueDao::setDatePropertyValue(Date value, const std::string& key) {
    // Goes through setFiniteDouble, so a date whose interval is infinite or NaN is not stored and
    // the old value stays.
    setFiniteDouble(timeIntervalSince1970(value), key);
}

std::optional<Date> ZarnPBaseKeyValueDao::getDatePropertyValueForKey(const std::string& key) {
    auto text = baseDao_->getPropertyValueForKey(key);
    if (!text)
        return std::nullopt;
    // The stored text is seconds since 1970 and may have a fraction; "1.5" gives a date 1.5 s
    // after the epoch.
    return dateWithTimeIntervalSince1970(ZarnPStringReading::doubleValue(*text));
}

std::optional<std::vector<std::string>> ZarnPBaseKeyValueDao::getStringArrayPropertyValueForKey(
    const std::string& key) {
    auto text = baseDao_->getPropertyValueForKey(key);
    if (!text)
        return std::vector<std::string>{};
    Error error;
    auto parsed = ZarnPJson::parse(*text, &error);
    if (parsed && !parsed->is_array()) {
        // Clearing parsed sends a non-array, such as "{}", down the same log-and-nullopt path as a
        // parse failure.
        parsed.reset();
        error = Error{"Zarn", -3, format("Key not an array: %@", key)};
    }
    std::vector<std::string> out;
    if (parsed) {
        for (const auto& element : *parsed) {
            if (!element.is_string()) {
                // One bad element rejects the whole list: ["a",1] returns nullopt, and the "a"
                // already collected is dropped.
                parsed.reset();
                error = Error{"Zarn", -3, format("Key not an array of strings: %@", key)};
                break;
            }
            out.push_back(element.get<std::string>());
        }
    }
    if (!parsed) {
        LogNsError(kDomain, error, "Failed to read property");
        return std::nullopt;
    }
    return out;
}

void ZarnPBaseKeyValueDao::setStringArrayPropertyValue(const std::vector<std::string>& value,
                                                       const std::string& key) {
    std::string text;
    try {
        text = ZarnPJson::serialise(Value(value));
    } catch (const std::exception& e) {
        LogNsError(kDomain, Error{ZarnPJson::kErrorDomain, ZarnPJson::kErrorCode, e.what()},
                   "Failed to save array");
        // If serialisation fails, the error is logged and the stored value is left as it was.
        return;
    }
    baseDao_->setPropertyValue(text, key);
}

void ZarnPBaseKeyValueDao::setDoublePropertyValue(double value, const std::string& key) {
    setFiniteDouble(value, key);
}

void ZarnPBaseKeyValueDao::setFiniteDouble(double value, const std::string& key) {
    // Infinity and NaN have no text that reads back; keeping the old value beats storing a 0.
    if (!std::isfinite(value)) {
        LogError(kDomain, "Refusing to store a non-finite number for key %@", key);
        return;
    }
    baseDao_->setPropertyValue(doubleText(value), key);
}

double ZarnPBaseKeyValueDao::getDoublePropertyValueForKey(const std::string& key) {
    auto text = baseDao_->getPropertyValueForKey(key);
    return text ? ZarnPStringReading::doubleValue(*text) : 0.0;
}

void ZarnPBaseKeyValueDao::unsetPropertyKey(const std::string& key) {
    baseDao_->unsetPropertyKey(key);
}

bool ZarnPBaseKeyValueDao::hasProperty(const std::string& key) {
    // True only when getPropertyValueForKey returns a value; an empty string counts as present.
    return baseDao_->getPropertyValueForKey(key).has_value();
}

}  // namespace zarn
