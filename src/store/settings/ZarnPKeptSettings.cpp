/*
 * Keeps three settings in a small file of their own: a first line holding a mark and an
 * eight-digit CRC-32 of the JSON text that follows it, then that text. load() reads the file once
 * and parse() rejects anything that does not match that layout. set() and adopt() change the
 * in-memory map and write the whole file again through replaceFile(). A write that fails sets
 * dirty_, so the next set(), adopt() or flush() writes again.
 */
#include "store/settings/ZarnPKeptSettings.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/ZarnPJson.h"
#include "core/ZarnPLogger.h"
#include "store/settings/ZarnPSettingKeys.h"
#include "zarn/Value.h"
#include "zarn/platform/FileSystem.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "KeptSettings";
// The first line: a mark and the checksum of the JSON text on the second.
constexpr const char* kMark = "zarn-kept 1 ";
// Far larger than three values can make it; a bigger file is not ours.
constexpr size_t kMaxBytes = 64 * 1024;

// Computes zlib's CRC-32 of the text as eight lowercase, zero-padded hex digits; the nine-byte
// buffer leaves room for the terminator. For example, a CRC of 0x1a2b gives "00001a2b".
std::string checksumOf(const std::string& text) {
    auto crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc));
    return hex;
}

// The values the file holds; nothing when it is not what write() makes.
std::optional<std::map<std::string, std::optional<std::string>>> parse(const std::string& contents) {
    const std::string mark = kMark;
    auto newline = contents.find('\n');
    // The first newline must come right after the mark and the eight checksum digits, which puts
    // it at index 20 for this 12-character mark. A file with no newline gets npos here and is
    // rejected as well.
    if (contents.compare(0, mark.size(), mark) != 0 || newline != mark.size() + 8)
        return std::nullopt;
    std::string text = contents.substr(newline + 1);
    // The checksum covers everything after the first newline, which is exactly the text that
    // write() hashes.
    if (contents.substr(mark.size(), 8) != checksumOf(text))
        return std::nullopt;
    auto json = ZarnPJson::parse(text);
    if (!json || !json->is_object())
        return std::nullopt;
    std::map<std::string, std::optional<std::string>> values;
    for (auto it = json->begin(); it != json->end(); ++it) {
        // Keys that are not kept are skipped, not refused, so values_ never holds any key outside
        // setting::kKeptKeys.
        if (!setting::isKept(it.key()))
            continue;
        if (it->is_string())
            values[it.key()] = it->get<std::string>();
        else if (it->is_null())
            values[it.key()] = std::nullopt;
        else
            return std::nullopt;
    }
    return values;
}
}  // namespace

ZarnPKeptSettings::ZarnPKeptSettings(std::shared_ptr<platform::FileSystem> fileSystem, std::string path)
    : fileSystem_(std::move(fileSystem)), path_(std::move(path)) {}

void ZarnPKeptSettings::load() {
    if (loaded_)
        return;
    loaded_ = true;
    // loaded_ is already set, so a missing file system, path or file is not tried again, and every
    // key stays unknown.
    if (!fileSystem_ || path_.empty() || !fileSystem_->fileExists(path_))
        return;
    // found_ is set as soon as the file exists, even if its contents turn out unreadable, so that
    // a later change rewrites it.
    found_ = true;
    auto contents = fileSystem_->readFile(path_, kMaxBytes);
    auto values = contents ? parse(*contents) : std::nullopt;
    if (!values) {
        LogError(kDomain, "The kept settings at %@ cannot be read; the settings table answers for them",
                 path_);
        return;
    }
    // What this process set before the load is newer.
    for (auto& [key, value] : *values) values_.emplace(key, std::move(value));
}

std::optional<std::optional<std::string>> ZarnPKeptSettings::known(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

bool ZarnPKeptSettings::allKnown() const {
    // This works because parse(), set() and adopt() only ever store kept keys: a count equal to
    // the kept-key count means every kept key is known.
    return values_.size() == std::size(setting::kKeptKeys);
}

void ZarnPKeptSettings::set(const std::string& key, const std::optional<std::string>& value) {
    if (!setting::isKept(key))
        return;
    load();
    // A new key is always written, even when it is unset. An existing key is skipped only when its
    // value is unchanged and no earlier write is owed.
    auto [it, added] = values_.try_emplace(key, value);
    if (!added && it->second == value && !dirty_)
        return;
    it->second = value;
    writeIfItSaysSomething();
}

void ZarnPKeptSettings::adopt(const std::map<std::string, std::optional<std::string>>& values) {
    load();
    bool added = false;
    for (const auto& [key, value] : values)
        if (setting::isKept(key))
            added = values_.emplace(key, value).second || added;
    if (added)
        writeIfItSaysSomething();
}

void ZarnPKeptSettings::writeIfItSaysSomething() {
    if (found_ || dirty_ ||
        std::any_of(values_.begin(), values_.end(), [](const auto& kv) { return kv.second.has_value(); }))
        write();
}

void ZarnPKeptSettings::flush() {
    if (dirty_)
        write();
}

bool ZarnPKeptSettings::write() {
    // Without a file system or path, the write counts as done and the values live in memory only.
    if (!fileSystem_ || path_.empty())
        return true;
    Value json = Value::object();
    for (const auto& [key, value] : values_) json[key] = value ? Value(*value) : Value();
    std::string text = ZarnPJson::serialise(json);
    if (fileSystem_->replaceFile(path_, kMark + checksumOf(text) + "\n" + text)) {
        dirty_ = false;
        found_ = true;
        return true;
    }
    // Only the first failure in a row of failed writes is logged.
    if (!dirty_)
        LogError(kDomain,
                 "Failed to write the kept settings to %@; they are kept in memory until it can be written",
                 path_);
    dirty_ = true;
    return false;
}

}  // namespace zarn
