#pragma once
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zarn::platform {

// The platform's per-app defaults. Safe from any thread; a failed write is silent (the value
// then only lasts for this process).
//
// The library keeps only the log level here, the integer under "LoggerLevel". The app sets it by
// writing that key into the defaults it installs (install(), Platform.h); the library has no call
// for it. It is read once per process, when the library first logs or is first initialised (so
// write it before either), and written back then, so a level set before one launch holds for
// every later one until it is changed. Without the key the level is 4.
//
// It filters the library's levelled log lines: 0 NONE, 1 ERROR, 2 WARN, 3 INFO, 4 DEBUG; a line
// passes when its level is at most this one, so 0 (or below) lets none pass and 4 (or above) all.
// A line that passes goes to the console as "LEVEL|domain| ...", to "zarn.log" (FileSystem.h)
// and, for ERROR and WARN, to the service as an "error" event (Console.h); one that does not goes
// nowhere. It governs nothing else, so level 0 is not silence. While the public debug log is on
// (ZarnDebug, or an app whose display name holds "zarn") its "Zarn| ..." console lines, its day
// files "zarndebug-yyyy-MM-dd.log" and its "debuglog_entry" events go on at every level. The
// console notes without a level (Console.h), the "error" events of requests that failed for want
// of a connection, and the error objects handed to an installed CrashReporter are not filtered.
class UserDefaults {
  public:
    virtual ~UserDefaults() = default;
    UserDefaults() = default;
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    virtual std::optional<long long> integerForKey(const std::string& key) = 0;
    virtual void setInteger(long long value, const std::string& key) = 0;
    virtual void synchronize() = 0;
};

// Defaults that live as long as the object.
class MemoryUserDefaults final : public UserDefaults {
  public:
    std::optional<long long> integerForKey(const std::string& key) override;
    void setInteger(long long value, const std::string& key) override;
    void synchronize() override {}

  private:
    std::mutex mutex_;
    std::map<std::string, long long> values_;
};

// Defaults kept in a small JSON file, read at creation and written by synchronize().
class FileUserDefaults final : public UserDefaults {
  public:
    explicit FileUserDefaults(std::string path);
    std::optional<long long> integerForKey(const std::string& key) override;
    void setInteger(long long value, const std::string& key) override;
    void synchronize() override;

  private:
    std::string path_;
    std::mutex mutex_;
    std::map<std::string, long long> values_;
};

}  // namespace zarn::platform
