#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform {

// Files of the app's sandbox, rooted at a home directory ("~" expands to it, so
// "~/Documents/zarn.log" lands under the home). Safe from any thread; each call is
// independent. Failures answer false or nothing; nothing throws.
//
// The files the library writes, all in "~/Documents" (made when missing):
//  - "zarn.db": the SQLite database of the campaigns, the settings, the match state and the
//    events waiting for the service. About 400 KiB with a few campaigns, plus about 300 bytes
//    per notification stored for the device's area (the service decides how many). What the
//    library adds of its own is capped or grows slowly: at most 2,000 "location_acquired" events
//    (about 0.5 MiB) and 15 "error" events; other events only until the service accepts them
//    (most of a few hundred bytes); 100 sent notifications and 100 sent geotriggers; and about
//    100 bytes per campaign offered in each match run (the history that segmentation rules
//    count), kept until ZarnBase::clearAllDataAndResetDeviceId().
//  - "zarn.db-wal" and "zarn.db-shm", SQLite's log and its index: the log grows to about 4 MiB
//    (1,000 pages) plus the largest single commit (a data update's save, about as large as what
//    it stores) and keeps that size; the index is 32 KiB, more beside a very large log. A
//    "zarn.db-journal" appears instead only where SQLite cannot keep a write-ahead log.
//  - "zarn.db-checked": the time of the last whole-file check, as text.
//  - "zarn.db-kept": the user's choice, the app's public token and the device id, a few hundred
//    bytes, replaced whole (written under "zarn.db-kept.new", synced, renamed) at each change, so
//    that no damage of the database decides them. Removing it while the library is not running
//    makes the next start read them from the database again.
//  - "zarn.db.damaged" with its "-wal" and "-shm": the last database file found damaged, set
//    aside as it was for inspection; the next one set aside replaces it. The app may remove it.
//  - "zarn.log" and "zarn.log.1": every log line that passes "LoggerLevel" (UserDefaults.h; all
//    of them by default), newest last; past 4 MiB "zarn.log" becomes "zarn.log.1", so the two
//    hold at most 8 MiB.
//  - "zarndebug-yyyy-MM-dd.log": the public debug log, only while it is on (ZarnDebug, or an app
//    whose display name holds "zarn"): one file per local day, at most 2 MiB each, the last
//    seven days kept.
// They belong to one process at a time: the library takes no lock across processes, so two
// processes (an app and its extension) must not both initialise it over the same home.
class FileSystem {
  public:
    virtual ~FileSystem() = default;
    FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    virtual std::string homeDirectory() = 0;
    // "~" or "~/..." becomes the home directory; other paths are returned unchanged.
    virtual std::string expandTilde(const std::string& path) = 0;
    virtual std::string documentsDirectory() = 0;

    virtual bool fileExists(const std::string& path) = 0;
    // Creates (or truncates to) a file with `contents`, creating missing parent folders,
    // with file protection switched off.
    virtual bool createFile(const std::string& path, const std::string& contents) = 0;
    // Replaces the file with `contents` in one step: a crash leaves the old contents or the new,
    // never a mix. Written under `path` + ".new" and renamed over the file; this default does not
    // sync, a real file system should make both steps durable before it answers true.
    virtual bool replaceFile(const std::string& path, const std::string& contents);
    // Appends `data` to an existing file as one write; false when the file cannot be opened.
    virtual bool appendToFile(const std::string& path, const std::string& data) = 0;
    virtual std::optional<std::string> readFile(const std::string& path, size_t maxBytes = SIZE_MAX) = 0;
    virtual std::optional<uint64_t> fileSize(const std::string& path) = 0;
    // True for a regular file; false for a folder, a link, anything else or nothing there.
    virtual bool isRegularFile(const std::string& path) = 0;
    // Error text on failure, nothing on success.
    virtual std::optional<std::string> removeItem(const std::string& path) = 0;
    // Renames `from` to `to` in one step, replacing a file at `to`. Error text on failure.
    virtual std::optional<std::string> moveItem(const std::string& from, const std::string& to) = 0;
    // Creates the folder. Without intermediate directories its parent must already exist, so a
    // missing parent is a failure; with them every missing folder above it is made too. True when
    // the folder exists afterwards.
    virtual bool createDirectory(const std::string& path, bool withIntermediateDirectories) = 0;
    virtual std::vector<std::string> contentsOfDirectory(const std::string& path) = 0;
    // Switches the platform's data protection off for the file (a no-op where there is none).
    virtual bool setProtectionNone(const std::string& path) = 0;
};

// POSIX files under a given home directory.
class PosixFileSystem final : public FileSystem {
  public:
    explicit PosixFileSystem(std::string home);
    std::string homeDirectory() override { return home_; }
    std::string expandTilde(const std::string& path) override;
    std::string documentsDirectory() override { return home_ + "/Documents"; }
    bool fileExists(const std::string& path) override;
    bool createFile(const std::string& path, const std::string& contents) override;
    // Synced: the new file before the rename, its folder after it.
    bool replaceFile(const std::string& path, const std::string& contents) override;
    bool appendToFile(const std::string& path, const std::string& data) override;
    std::optional<std::string> readFile(const std::string& path, size_t maxBytes) override;
    std::optional<uint64_t> fileSize(const std::string& path) override;
    bool isRegularFile(const std::string& path) override;
    std::optional<std::string> removeItem(const std::string& path) override;
    std::optional<std::string> moveItem(const std::string& from, const std::string& to) override;
    bool createDirectory(const std::string& path, bool withIntermediateDirectories) override;
    std::vector<std::string> contentsOfDirectory(const std::string& path) override;
    bool setProtectionNone(const std::string& path) override;

  private:
    std::string home_;
};

}  // namespace zarn::platform
