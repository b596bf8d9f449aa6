#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zarn {

namespace platform {
class FileSystem;
}

// The settings that no damage of the database may decide: the user's choice ("zarn_enabled"), the
// app's public token and the device id. They live in a small file of their own beside the
// database ("zarn.db-kept"), replaced whole at every change and checked by a checksum, so that a
// damaged database, or a damaged copy of this file, is told from a value that was never set.
//
// Each key is known (a value, or known to be unset) or unknown: the file holds the known ones, and
// the settings table answers for the others. The keys are setting::kKeptKeys. A value that cannot be written
// (a full disk) is kept in memory and written at the next change or flush(). SDK thread only.
class ZarnPKeptSettings {
  public:
    // No file for an empty path: the values live in memory only.
    ZarnPKeptSettings(std::shared_ptr<platform::FileSystem> fileSystem, std::string path);

    // Reads the file the first time; every later call answers what was read then.
    void load();
    // Whether the file existed when loaded.
    bool found() const { return found_; }

    // The key's value (nothing inside for a key known to be unset); nothing for an unknown key.
    std::optional<std::optional<std::string>> known(const std::string& key) const;
    bool allKnown() const;
    // Makes the key known with `value` (nothing: unset) and writes the file when that changes
    // anything, or when an earlier write is still owed.
    void set(const std::string& key, const std::optional<std::string>& value);
    // Makes the keys of `values` known that are not yet (the table's answer), in one write.
    void adopt(const std::map<std::string, std::optional<std::string>>& values);
    // Writes what an earlier write could not.
    void flush();

  private:
    // Writes the file, unless nothing is set and there is none: that says the same as a file of
    // unset keys (a new install's first start).
    void writeIfItSaysSomething();
    bool write();

    std::shared_ptr<platform::FileSystem> fileSystem_;
    std::string path_;
    bool loaded_ = false;
    bool found_ = false;
    // Owed to the file: set while the last write failed.
    bool dirty_ = false;
    std::map<std::string, std::optional<std::string>> values_;
};

}  // namespace zarn
