#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "store/settings/ZarnPKeptSettings.h"
#include "zarn/Date.h"
#include "zarn/Error.h"

namespace zarn {

namespace platform {
class FileSystem;
class TimeSource;
}  // namespace platform

class ZarnPDatabase;
class ZarnPSqLiteDao;
class ZarnPSqLiteVersionDao;

// The library's one SQLite file. Opened lazily by the first database() call, which first brings
// the schema to appVersion: every registered store migrates its own tables from the version found
// in the file, the version is stored, and foreign keys are switched on. The whole migration is one
// transaction, which the stores' own transactions join: it commits with the new version, or the
// file stays exactly as it was, so no opening ever repeats a step over what was written since.
//
// A file that is damaged, whose migration cannot complete on it, or whose tables lack what the
// stores read and write is set aside with its log files and a new file started. Damage (a corrupt
// page, not a database) condemns a file only once a whole-file check on a connection of its own
// finds it: wherever a statement meets damage (the opening's read of the header and the schema,
// the migration and the work after it, or any statement while the library runs, which the owner
// hears of through the damage listener and answers with setAsideIfDamaged() once no statement
// runs), the connection is closed and the whole file read on a fresh one. When that finds the file
// whole, the damage was met in passing or lies in what the check does not read against its table
// (an index, the spatial index): the file is opened again and repaired once, every index made
// again (REINDEX, and the stores' own through afterDamageMet()). Damage met again before a later
// check finds the file whole sets it aside: a file is never reopened in a loop. The whole-file
// check also runs daily (checkWholeFileIfDue()), on a fresh connection too.
//
// What must outlive a file (the user's opt-out, the app's token, the device id) is kept by its
// store beside the file as well, written there first: a new file takes it from there at its
// migration. A migration that fails for a passing reason (a full disk, a busy file, an I/O error)
// or on a file without tables leaves the file as it was: the opening fails and is tried again
// after the back-off; a statement that fails so while the library runs leaves it too. A file of a
// newer version is used as it is. Once the migration has committed, each store does what may fail
// on its own (afterMigration()), each in its own transaction.
//
// The file runs in write-ahead-log mode with full synchronisation: one fdatasync per commit of the
// Full tier, none for a commit of the Normal tier, which its owner bounds in time through
// syncUnsyncedCommits() (see ZarnPSyncDeadline). Whatever copies, moves or removes the file
// handles its "-wal" and "-shm" files with it.
//
// Threads: no lock. The object, its connection and every store on it are used on the SDK thread
// only; opening from the main thread is allowed but logged.
class ZarnPSqLiteDb {
  public:
    static constexpr int kOpenTries = 3;

    // The file system expands "~" in the path, makes the file's folder and moves a damaged file
    // aside (required). The time source times the back-off after a failed opening (the steady
    // clock without one).
    ZarnPSqLiteDb(int version, std::string path, std::shared_ptr<platform::FileSystem> fileSystem,
                  std::shared_ptr<platform::TimeSource> timeSource = nullptr);
    ~ZarnPSqLiteDb();
    ZarnPSqLiteDb(const ZarnPSqLiteDb&) = delete;
    ZarnPSqLiteDb& operator=(const ZarnPSqLiteDb&) = delete;

    // Non-owning: every store registers itself when built and leaves when destroyed, so the
    // caller keeps its stores alive until the database has been opened. Of several live stores of
    // one class, the first registered migrates, once.
    void registerDao(ZarnPSqLiteDao* dao);
    void unregisterDao(ZarnPSqLiteDao* dao);
    // The stores that migrate: the first live one of each class, in registration order.
    std::vector<ZarnPSqLiteDao*> registeredDaos() const;

    void disableThreadCheck() { checkThread_ = false; }

    // The open connection, or nullptr when the file cannot be opened (the next call tries the
    // whole opening again).
    std::shared_ptr<ZarnPDatabase> database();

    // How many reads have failed on this file so far, whatever connection they used, each call
    // of database() that found no connection counted as one: a caller compares two readings to
    // tell whether what it read is all there is.
    uint64_t readFailures() const;

    // Reads every page of the open file, at most once a day (the time of the last check that
    // found the file whole is kept beside it); a damaged file is set aside and a new one started
    // as at the opening. SDK thread.
    void checkWholeFileIfDue(Date now);
    // Called once per connection, when a statement meets damage (a corrupt page, not a database)
    // after its opening, inside that statement on its thread: it must not use the connection.
    // Kept for every connection the file gets.
    void setDamageListener(std::function<void()> listener);
    // When a statement has met damage on the open connection since its opening, the connection is
    // closed and the whole file read on a fresh one: a damaged file is set aside and a new one
    // started, as the whole-file check does; a whole one is opened again and what the damage met
    // rebuilt. Nothing otherwise. SDK thread, where no statement and no transaction is open.
    void setAsideIfDamaged();

    // Called when a commit of the Normal tier is left unsynced and none was before, on the
    // committing thread, inside the commit: it must not use the connection. Kept for every
    // connection the file gets.
    void setUnsyncedCommitListener(std::function<void()> listener);
    // Makes every commit so far durable (one fdatasync of the log when one is unsynced); false,
    // logged, when that fails. SDK thread.
    bool syncUnsyncedCommits();

    int appVersion() const { return appVersion_; }
    int currentVersion() const;
    const std::string& path() const { return path_; }
    // The path with "~" expanded, as the file is opened.
    std::string expandedPath() const;
    const std::shared_ptr<platform::FileSystem>& fileSystem() const { return fileSystem_; }
    // What must outlive the file, kept beside it ("-kept"); in memory only for a file without a
    // path. SDK thread.
    ZarnPKeptSettings& keptSettings() { return kept_; }
    // Where a damaged file at `path` is set aside.
    static std::string asidePath(const std::string& path);

    // Pause between two failed tries to open the file (100 ms).
    void setOpenRetryDelay(std::chrono::milliseconds delay) { openRetryDelay_ = delay; }
    // After the tries of one opening have failed, later calls fail at once for this long (60 s),
    // so that a file that cannot be opened costs no sleep per call.
    void setOpenBackOff(std::chrono::milliseconds backOff) { openBackOff_ = backOff; }

  private:
    // kOpenTries tries with a pause between them; null when none opened the file.
    std::shared_ptr<ZarnPDatabase> openWithTries(const std::string& path);
    enum class Check { HeaderAndSchema, Full };
    // What SQLite reports of a damaged file (not a database, corrupt), or nothing. Full reads every
    // page.
    std::optional<std::string> damageOf(ZarnPDatabase& database, Check check);
    // The full check, read through a connection of its own on the file at `path`; nothing also
    // when that cannot open for a passing reason.
    std::optional<std::string> wholeFileDamage(const std::string& path);
    // Moves the file and its -wal and -shm files aside; the new name, or nothing.
    std::optional<std::string> moveAside(const std::string& path);
    void closeConnection() ZARN_REQUIRES(openMutex_);
    // Migrates the file just opened on database_; sets it aside when it is unusable or found
    // damaged. database_ is then migrated, or nothing.
    void migrateOrSetAside(const std::string& path) ZARN_REQUIRES(openMutex_);
    // Damage (`met`) met on the file of database_: the connection is closed and the file set
    // aside when a whole-file check on a fresh connection finds damage, or when it was repaired
    // since the last check that found it whole; else opened again and repaired, once: every index
    // and what the stores make again (afterDamageMet()). database_ is then migrated, or nothing.
    void afterDamage(const std::string& path, std::string met) ZARN_REQUIRES(openMutex_);
    // Sets the file at `path` aside for a new one, which takes over what the stores keep beside
    // it (fileSetAside()); database_ is then the new file, migrated, or nothing.
    void replaceDamagedFile(const std::string& path, const std::string& reason) ZARN_REQUIRES(openMutex_);
    // The file of database_ finished for use, or the back-off begun when there is none.
    std::shared_ptr<ZarnPDatabase> finishOrBackOff(const std::string& path) ZARN_REQUIRES(openMutex_);

    enum class Migration { Done, FileUnusable, Damaged, NotNow };
    struct MigrationResult {
        Migration outcome;
        std::string reason;      // why the file is unusable, or the damage met
        bool committed = false;  // damage met after the migration committed
    };
    // Migrates the file on database_ in one transaction.
    MigrationResult updateVersion() ZARN_REQUIRES(openMutex_);
    // Ends a migration from version `found` that failed, or found `missing` in the schema, or met
    // damage (`damaged`): rolls back and tells whether the file is to blame.
    MigrationResult migrationFailed(int found, const std::optional<Error>& failure,
                                    const std::optional<std::string>& missing, bool damaged)
        ZARN_REQUIRES(openMutex_);
    // Each store's work after the migration committed (afterMigration()), outside any transaction.
    void completeOpening() ZARN_REQUIRES(openMutex_);
    // Runs a hook of every store still registered, each on a connection with nothing left open:
    // a throw is logged as `failure`, a transaction a store left open rolled back.
    void eachStore(const std::function<void(ZarnPSqLiteDao&)>& hook, const char* failure)
        ZARN_REQUIRES(openMutex_);
    // Each store's migration, stopping at the first that fails; its error, or nothing.
    std::optional<Error> migrateStores() ZARN_REQUIRES(openMutex_);
    // A table or column that a store needs and the file lacks, described; nothing when none.
    std::optional<std::string> missingFromSchema() ZARN_REQUIRES(openMutex_);
    // Journal mode WAL (switched without a sync on a file that holds nothing) with synchronous =
    // FULL (logged when SQLite refuses either), temporary storage in memory, the unsynced-commit
    // listener.
    void configureConnection() ZARN_REQUIRES(openMutex_);
    void switchOnForeignKeys() ZARN_REQUIRES(openMutex_);
    // What follows a migrated file: the file's protection, foreign keys, no back-off, the damage
    // listener.
    void finishOpening(const std::string& path) ZARN_REQUIRES(openMutex_);
    bool isRegistered(const ZarnPSqLiteDao* dao) const;
    // Keeps a listener for every connection the file gets and gives it to the open one.
    void keepListener(std::function<void()> ZarnPSqLiteDb::*slot, std::function<void()> listener,
                      void (ZarnPDatabase::*give)(std::function<void()>));

    std::string path_;
    std::shared_ptr<platform::FileSystem> fileSystem_;
    // Guards the lazy opening, which any thread may start; recursive because the migrations
    // that run inside it reach the connection through database() again, each store by its own
    // road.
    mutable RecursiveMutex openMutex_;
    std::shared_ptr<ZarnPDatabase> database_ ZARN_GUARDED_BY(openMutex_);
    int appVersion_;
    int currentVersion_ ZARN_GUARDED_BY(openMutex_) = 0;
    // Stores come and go on whichever thread builds or releases them, while the SDK thread
    // walks the registry to migrate.
    mutable Mutex registryMutex_;
    std::vector<ZarnPSqLiteDao*> daos_ ZARN_GUARDED_BY(registryMutex_);
    bool checkThread_ = true;
    std::function<void()> unsyncedListener_ ZARN_GUARDED_BY(openMutex_);
    std::function<void()> damageListener_ ZARN_GUARDED_BY(openMutex_);
    // The damage the open connection had met when its opening finished.
    uint64_t damageAtOpening_ ZARN_GUARDED_BY(openMutex_) = 0;
    // Damage that no whole-file check sees was repaired on this file since a check last found it
    // whole: met again, it sets the file aside.
    bool repaired_ ZARN_GUARDED_BY(openMutex_) = false;
    ZarnPKeptSettings kept_;
    // Failed reads of the connections closed so far, and calls left without a connection.
    uint64_t lostReads_ ZARN_GUARDED_BY(openMutex_) = 0;
    std::chrono::milliseconds openRetryDelay_{100};
    std::chrono::milliseconds openBackOff_{60000};
    std::optional<std::chrono::steady_clock::time_point> openFailedAt_ ZARN_GUARDED_BY(openMutex_);
    std::shared_ptr<platform::TimeSource> timeSource_;
    // Now, on the time source's clock.
    std::chrono::steady_clock::time_point now() const;
    // Declared last: it leaves the registry while the registry still exists.
    std::shared_ptr<ZarnPSqLiteVersionDao> versionDao_ ZARN_GUARDED_BY(openMutex_);
};

// Whether every read on the file since this was made succeeded: a run that read less than there
// is must decide nothing.
class ZarnPReadWatch {
  public:
    explicit ZarnPReadWatch(std::shared_ptr<ZarnPSqLiteDb> db)
        : db_(std::move(db)), before_(db_ ? db_->readFailures() : 0) {}
    bool allRead() const { return !db_ || db_->readFailures() == before_; }

  private:
    std::shared_ptr<ZarnPSqLiteDb> db_;
    uint64_t before_;
};

}  // namespace zarn
