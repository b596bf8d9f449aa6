#include "store/ZarnPDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/ZarnException.h"
#include "core/ZarnPLogger.h"
#include "store/ZarnPDatabaseException.h"

namespace zarn {

namespace {

constexpr const char* kDomain = "DB";

// Sets a flag (executing, closing) for a call and clears it on every way out of it.
class FlagScope {
  public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
};

// SQLITE_DONE counts because a finished write step returns it rather than SQLITE_OK; SQLITE_ROW
// does not, so an update that yields a row is reported as failed.
bool succeeded(int rc) {
    return rc == SQLITE_OK || rc == SQLITE_DONE;
}

}  // namespace

// An empty path opens an in-memory database (see openWithFlags). Instances are made inside a
// shared_ptr, which shared_from_this in queryBound and weak_from_this in closeOpenResultSets rely
// on.
std::shared_ptr<ZarnPDatabase> ZarnPDatabase::databaseWithPath(std::optional<std::string> path) {
    return std::make_shared<ZarnPDatabase>(Key{}, std::move(path));
}

ZarnPDatabase::ZarnPDatabase(Key, std::optional<std::string> path) : databasePath_(std::move(path)) {
    // sqlite3_threadsafe returns 0 only for a SQLite built without any mutexes.
    ZARN_REQUIRE(sqlite3_threadsafe() != 0);
}

ZarnPDatabase::~ZarnPDatabase() {
    if (!close() && db_) {
        // Still busy after every retry: let SQLite release the handle once it can.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    // Statements still registered outlive the connection, so each is detached from it. The loop
    // walks a copy, so a detach that changes statements_ cannot invalidate it.
    for (ZarnPStatement* s : std::vector<ZarnPStatement*>(statements_.begin(), statements_.end()))
        s->detachFromDatabase();
    statements_.clear();
}

std::string ZarnPDatabase::description() const {
    return format("<ZarnPDatabase: 0x%llx>",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
}

// Reopening closes the current handle first. open_ is set only on success, so after a failed open
// checkUsable refuses every statement.
bool ZarnPDatabase::openWithFlags(int flags) {
    if (db_)
        close();
    const char* file = databasePath_ ? databasePath_->c_str() : ":memory:";
    int rc = sqlite3_open_v2(file, &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        LogInfo(kDomain, "error opening!: %d", rc);
        return false;
    }
    open_ = true;
    // Set by the first statement: the level SQLite starts at is a build option.
    synchronous_ = -1;
    // Level 2 is FULL in SQLite's numbering (0 OFF, 1 NORMAL, 2 FULL).
    defaultSynchronous_ = 2;
    unsynced_ = false;
    mainFileUnsynced_ = false;
    durableCommitRequired_ = false;
    // In place of SQLite's own hook, which only checkpoints.
    sqlite3_wal_hook(db_, &ZarnPDatabase::onLogCommit, this);
    // A reopen keeps the counts of watched tables, so the update hook is installed again on the
    // new handle whenever any table is watched.
    if (!watchedWrites_.empty())
        sqlite3_update_hook(db_, &ZarnPDatabase::onRowWrite, this);
    return true;
}

// Returns true once there is no handle. It returns false only when sqlite3_close stays busy past
// the retries, which leaves db_ set for the destructor. Before the handle goes, queued
// after-commit steps are told false, result sets are closed, and every statement this object holds
// is finalized, because SQLite will not close while statements remain.
bool ZarnPDatabase::close() {
    // What closes now is finalized, not kept.
    FlagScope closing(closing_);
    finishAfterCommit(false, "the connection closed");
    closeOpenResultSets();
    clearStatementCache();
    sqlite3_finalize(schemaVersionStatement_);
    schemaVersionStatement_ = nullptr;
    for (sqlite3_stmt*& statement : synchronousStatements_) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    if (!db_)
        return true;
    int retries = 0;
    bool finalizedLeaked = false;
    for (;;) {
        int rc = sqlite3_close(db_);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            // On the first busy answer, the statements still prepared on the connection are
            // finalized, once; later busy answers only wait and retry.
            if (!finalizedLeaked) {
                finalizedLeaked = true;
                finalizeLeakedStatements();
            }
            if (!retryWhileBusy(retries, "Database busy, unable to close"))
                return false;
            continue;
        }
        // Any other error code is logged, and the handle is treated as closed.
        if (rc != SQLITE_OK)
            LogInfo(kDomain, "error closing!: %d", rc);
        break;
    }
    db_ = nullptr;
    open_ = false;
    return true;
}

// Walks SQLite's list of statements still prepared on the connection. A statement owned by a
// ZarnPStatement is closed through its owner, so that object stops using it; any other is
// finalized directly. Each pass asks for the head of the list again, so every pass must take that
// statement off it.
void ZarnPDatabase::finalizeLeakedStatements() {
    std::unordered_map<sqlite3_stmt*, ZarnPStatement*> owned;
    for (ZarnPStatement* s : statements_)
        if (s->statement())
            owned[s->statement()] = s;
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr)) {
        LogInfo(kDomain, "Closing leaked statement");
        auto it = owned.find(stmt);
        if (it != owned.end()) {
            // Its owner keeps the object; the handle goes, so later uses are refused.
            it->second->close();
            owned.erase(it);
        } else {
            sqlite3_finalize(stmt);
        }
    }
}

// Counts a retry and sleeps 20 microseconds. Once the count has passed busyRetryTimeout_, it logs
// the message and returns false. With busyRetryTimeout_ at 0, the first call waits and returns
// true (retries 0 becomes 1), and the second gives up (1 > 0).
bool ZarnPDatabase::retryWhileBusy(int& retries, const char* giveUpMessage) const {
    if (retries > busyRetryTimeout_) {
        LogInfo(kDomain, "%@", giveUpMessage);
        return false;
    }
    ++retries;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    return true;
}

// Refuses on a closed connection, and while another statement of this connection is running, as
// marked by isExecutingStatement_, so a call made from inside a running statement does not
// re-enter it.
bool ZarnPDatabase::checkUsable() {
    if (!open_) {
        LogInfo(kDomain, "The ZarnPDatabase %@ is not open.", *this);
        return false;
    }
    if (isExecutingStatement_) {
        LogInfo(kDomain, "The ZarnPDatabase %@ is currently in use.", *this);
        return false;
    }
    return true;
}

// A cached statement is taken out of the cache rather than shared, so a cached text is never
// handed to two users at once; putBack returns it. The schema check comes first, so a statement
// prepared against an older schema is never reused.
sqlite3_stmt* ZarnPDatabase::prepareOrReuse(std::string_view sql, Error* error) {
    dropCacheIfSchemaChanged();
    if (auto it = cache_.find(sql); it != cache_.end()) {
        sqlite3_stmt* stmt = it->second.statement;
        cache_.erase(it);
        return stmt;
    }
    return prepare(sql, error);
}

std::optional<int64_t> ZarnPDatabase::schemaVersion() {
    if (!db_)
        return std::nullopt;
    if (!schemaVersionStatement_ && sqlite3_prepare_v2(db_, "PRAGMA schema_version", -1,
                                                       &schemaVersionStatement_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(schemaVersionStatement_);
        schemaVersionStatement_ = nullptr;
    }
    std::optional<int64_t> version;
    if (schemaVersionStatement_) {
        int rc = sqlite3_step(schemaVersionStatement_);
        if (rc == SQLITE_ROW)
            version = sqlite3_column_int64(schemaVersionStatement_, 0);
        else
            noteResult(rc);
        sqlite3_reset(schemaVersionStatement_);
    }
    return version;
}

void ZarnPDatabase::noteResult(int rc) {
    // Masking with 0xff turns an extended code into its primary one: SQLITE_CORRUPT_VTAB (267)
    // gives 11, which is SQLITE_CORRUPT, so it counts as damage.
    if ((rc & 0xff) != SQLITE_CORRUPT && (rc & 0xff) != SQLITE_NOTADB)
        return;
    ++damageCount_;
    lastDamageCode_ = db_ ? sqlite3_extended_errcode(db_) : rc;
    const char* message = db_ ? sqlite3_errmsg(db_) : nullptr;
    // The connection's message is preferred; without a handle, or when the message is empty,
    // SQLite's generic text for the code is used.
    lastDamage_ = message && *message ? message : sqlite3_errstr(rc);
    // The listener fires only once: it is swapped for null before it runs, so later damage is only
    // counted until a new listener is set.
    if (damageListener_)
        std::exchange(damageListener_, nullptr)();
}

void ZarnPDatabase::dropCacheIfSchemaChanged() {
    if (!db_)
        return;
    std::optional<int64_t> version = schemaVersion();
    // A version that cannot be read may be any: nothing kept is trusted then.
    if (!version || version != cacheSchemaVersion_)
        clearStatementCache();
    // An empty version recorded here makes putBack finalize statements instead of caching them,
    // until a later check reads the version.
    cacheSchemaVersion_ = version;
}

// After reset and unbinding, a statement is cached only while the connection is open and not
// closing, the schema version is known, and no statement with the same text is already cached;
// otherwise it is finalized.
void ZarnPDatabase::putBack(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    const char* sql = sqlite3_sql(statement);
    if (closing_ || !open_ || !sql || !cacheSchemaVersion_ || cache_.count(std::string_view(sql))) {
        sqlite3_finalize(statement);
        return;
    }
    // A full cache evicts the entry put back longest ago: useTick_ grows with every put-back, so
    // the smallest lastUse is the oldest.
    if (cache_.size() >= kCachedStatements) {
        auto oldest = cache_.begin();
        for (auto it = cache_.begin(); it != cache_.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        sqlite3_finalize(oldest->second.statement);
        cache_.erase(oldest);
    }
    cache_.emplace(sql, Cached{statement, ++useTick_});
}

// Resetting the recorded version keeps putBack from caching until dropCacheIfSchemaChanged has
// read the version again.
void ZarnPDatabase::clearStatementCache() {
    for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.statement);
    cache_.clear();
    cacheSchemaVersion_.reset();
}

sqlite3_stmt* ZarnPDatabase::prepare(std::string_view sql, Error* error) {
    // sqlite3_prepare_v2 takes its length as an int, so a text of INT_MAX bytes or more is refused
    // before the call.
    if (sql.size() >= static_cast<size_t>(INT_MAX)) {
        LogInfo(kDomain, "DB Query: %@", "(statement too long)");
        return nullptr;
    }
    sqlite3_stmt* stmt = nullptr;
    int retries = 0;
    for (;;) {
        stmt = nullptr;
        // Every attempt counts in preparedCount_, busy retries included.
        ++preparedCount_;
        int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        if (rc == SQLITE_OK && stmt)
            return stmt;
        noteResult(rc);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            sqlite3_finalize(stmt);
            if (retryWhileBusy(retries, "Database busy"))
                continue;
            if (error)
                *error = errorWithMessage(lastErrorMessage());
            return nullptr;
        }
        // Also an empty text, which prepares without error and without a statement.
        if (logsErrors_) {
            LogInfo(kDomain, "DB Error: %d \"%@\"", lastErrorCode(), lastErrorMessage());
            LogInfo(kDomain, "DB Query: %@", sql);
            LogInfo(kDomain, "DB Path: %@", databasePath_);
        }
        sqlite3_finalize(stmt);
        if (error)
            *error = errorWithMessage(lastErrorMessage());
        return nullptr;
    }
}

// Text and blobs are bound with SQLITE_TRANSIENT: SQLite copies them, so the value may go away
// once the bind returns.
void ZarnPDatabase::bindObject(const ZarnPSqlValue& value, int idx, sqlite3_stmt* statement) {
    switch (value.type()) {
        case ZarnPSqlValue::Type::Null:
            sqlite3_bind_null(statement, idx);
            break;
        case ZarnPSqlValue::Type::Integer:
            sqlite3_bind_int64(statement, idx, value.integer());
            break;
        case ZarnPSqlValue::Type::Double:
            sqlite3_bind_double(statement, idx, value.real());
            break;
        case ZarnPSqlValue::Type::Text: {
            const std::string& t = value.text();
            sqlite3_bind_text64(statement, idx, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case ZarnPSqlValue::Type::Blob: {
            // A null pointer would bind NULL: an empty blob is bound from a valid one.
            const std::string& b = value.blob();
            sqlite3_bind_blob64(statement, idx, b.empty() ? "" : b.data(), b.size(), SQLITE_TRANSIENT);
            break;
        }
    }
}

// Returns how many values were bound, which callers compare with the statement's parameter count.
// Named values take precedence and bind to ':' plus the key; a key with no such parameter is
// logged and not counted, so the count falls short. Positional values bind from index 1 and stop
// when either side runs out: with 3 parameters and 2 values the result is 2, a mismatch; with 2
// parameters and 3 values it is also 2, which matches, and the third value is not bound.
int ZarnPDatabase::bindArguments(sqlite3_stmt* statement, const std::vector<ZarnPSqlValue>* arrayArgs,
                                 const ZarnPSqlParameters* dictionaryArgs) {
    int queryCount = sqlite3_bind_parameter_count(statement);
    int idx = 0;
    if (dictionaryArgs) {
        for (const auto& [key, value] : *dictionaryArgs) {
            std::string name = ":" + key;
            int namedIdx = sqlite3_bind_parameter_index(statement, name.c_str());
            if (namedIdx > 0) {
                bindObject(value, namedIdx, statement);
                ++idx;
            } else {
                LogInfo(kDomain, "Could not find index for %@", key);
            }
        }
    } else if (arrayArgs) {
        while (idx < queryCount && static_cast<size_t>(idx) < arrayArgs->size()) {
            bindObject((*arrayArgs)[static_cast<size_t>(idx)], idx + 1, statement);
            ++idx;
        }
    }
    return idx;
}

std::unique_ptr<ZarnPResultSet> ZarnPDatabase::executeQueryWithArgumentsInArray(
    std::string_view sql, const std::vector<ZarnPSqlValue>& arguments) {
    return executeQueryBound(sql, &arguments, nullptr);
}

std::unique_ptr<ZarnPResultSet> ZarnPDatabase::executeQueryWithParameterDictionary(
    std::string_view sql, const ZarnPSqlParameters& arguments) {
    return executeQueryBound(sql, nullptr, &arguments);
}

std::unique_ptr<ZarnPResultSet> ZarnPDatabase::executeQueryBound(std::string_view sql,
                                                                 const std::vector<ZarnPSqlValue>* arrayArgs,
                                                                 const ZarnPSqlParameters* dictionaryArgs) {
    auto rs = queryBound(sql, arrayArgs, dictionaryArgs);
    // Any null result is passed on through noteFailedRead, whatever the reason: unusable
    // connection, failed prepare or wrong bind count.
    if (!rs)
        noteFailedRead();
    return rs;
}

std::unique_ptr<ZarnPResultSet> ZarnPDatabase::queryBound(std::string_view sql,
                                                          const std::vector<ZarnPSqlValue>* arrayArgs,
                                                          const ZarnPSqlParameters* dictionaryArgs) {
    if (!checkUsable())
        return nullptr;
    settleSynchronous();
    // The executing flag covers only preparing and binding; the result set steps the statement
    // later, outside this flag.
    FlagScope executing(isExecutingStatement_);
    sqlite3_stmt* stmt = prepareOrReuse(sql, nullptr);
    if (!stmt)
        return nullptr;
    int bound = bindArguments(stmt, arrayArgs, dictionaryArgs);
    if (bound != sqlite3_bind_parameter_count(stmt)) {
        LogInfo(kDomain, "Error: the bind count is not correct for the # of variables (executeQuery)");
        putBack(stmt);
        return nullptr;
    }
    auto statement = std::make_unique<ZarnPStatement>(this, stmt, std::string(sql));
    statement->keepForReuse();
    statement->setUseCount(statement->useCount() + 1);
    auto rs = ZarnPResultSet::resultSetWithStatement(std::move(statement), shared_from_this());
    // Registered so that close() can close the set before the handle goes; resultSetDidClose
    // removes it.
    openResultSets_.insert(rs.get());
    return rs;
}

bool ZarnPDatabase::executeUpdateWithParameters(std::string_view sql,
                                                const std::vector<ZarnPSqlValue>& parameters) {
    return executeUpdateWithError(nullptr, sql, &parameters, nullptr);
}

bool ZarnPDatabase::executeUpdateWithParameterDictionary(std::string_view sql,
                                                         const ZarnPSqlParameters& arguments) {
    return executeUpdateWithError(nullptr, sql, nullptr, &arguments);
}

// There are three paths. Inside a transaction, or on a closed connection, the write runs at the
// level already in force. Outside one, a Full write, or any write when the default is already
// below FULL, runs at the default level. Otherwise a Normal write runs alone at level 1 (NORMAL)
// with ownLevel_ set: with default 2 and Normal, setSynchronous(1) runs, then the update.
bool ZarnPDatabase::executeUpdateWithParameterDictionary(ZarnPDurability durability, std::string_view sql,
                                                         const ZarnPSqlParameters& arguments) {
    if (!open_ || hasOpenTransaction()) {
        bool updated = executeUpdateWithParameterDictionary(sql, arguments);
        // A Full write that changed no rows leaves the tier of the transaction's commit as it was.
        if (updated && durability == ZarnPDurability::Full && changes() > 0)
            requireDurableCommit();
        return updated;
    }
    settleSynchronous();
    if (durability == ZarnPDurability::Full || defaultSynchronous_ < 2)
        return executeUpdateWithParameterDictionary(sql, arguments);
    bool updated;
    {
        FlagScope ownLevel(ownLevel_);
        setSynchronous(1);
        updated = executeUpdateWithParameterDictionary(sql, arguments);
    }
    // The default level comes back before the next statement, so that this one's error stays
    // readable.
    return updated;
}

// Counts each failed update and keeps its error: SQLite's own when the connection reports one,
// otherwise a Zarn error carrying ZarnPDatabaseException::kReason.
bool ZarnPDatabase::executeUpdateWithError(Error* error, std::string_view sql,
                                           const std::vector<ZarnPSqlValue>* arrayArgs,
                                           const ZarnPSqlParameters* dictionaryArgs) {
    bool ok = runUpdate(error, sql, arrayArgs, dictionaryArgs);
    if (!ok) {
        ++failedUpdateCount_;
        lastUpdateFailure_ = hadError() ? lastError() : Error{"Zarn", -3, ZarnPDatabaseException::kReason};
    }
    return ok;
}

// While held, a commit hook that returns nonzero makes SQLite turn every COMMIT into a rollback;
// releasing removes the hook. On a closed connection nothing is installed, so a hold asked for
// then has no effect.
void ZarnPDatabase::holdCommits(bool held) {
    int (*refuse)(void*) = [](void*) { return 1; };
    if (open_)
        sqlite3_commit_hook(db_, held ? refuse : nullptr, nullptr);
}

// Steps the statement once to its end. Busy and locked answers are retried through retryWhileBusy.
// Returns true only for SQLITE_DONE or SQLITE_OK; a row, an error, or running out of retries gives
// false. Once the statement is prepared, every path resets it and puts it back.
bool ZarnPDatabase::runUpdate(Error* error, std::string_view sql, const std::vector<ZarnPSqlValue>* arrayArgs,
                              const ZarnPSqlParameters* dictionaryArgs) {
    if (!checkUsable())
        return false;
    settleSynchronous();
    FlagScope executing(isExecutingStatement_);
    sqlite3_stmt* stmt = prepareOrReuse(sql, error);
    if (!stmt)
        return false;
    int bound = bindArguments(stmt, arrayArgs, dictionaryArgs);
    int queryCount = sqlite3_bind_parameter_count(stmt);
    if (bound != queryCount) {
        LogInfo(kDomain,
                "Error: the bind count (%d) is not correct for the # of variables in the query (%d) (%@) "
                "(executeUpdate)",
                bound, queryCount, sql);
        putBack(stmt);
        return false;
    }

    int rc;
    int retries = 0;
    for (;;) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            // After SQLITE_LOCKED the statement is reset before it is stepped again; the reset is
            // expected to report the same code.
            if (rc == SQLITE_LOCKED) {
                int resetRc = sqlite3_reset(stmt);
                if (resetRc != SQLITE_LOCKED)
                    LogInfo(kDomain, "Unexpected result from sqlite3_reset (%d) eu", resetRc);
            }
            if (retryWhileBusy(retries, "Database busy"))
                continue;
            break;
        }
        if (rc == SQLITE_DONE) {
        } else if (rc == SQLITE_ROW) {
            // A query run as an update: refused, never stepped further.
            LogInfo(kDomain, "A executeUpdate is being called with a query string '%@'", sql);
        } else if (rc == SQLITE_ERROR) {
            LogInfo(kDomain, "Error calling sqlite3_step (%d: %s) SQLITE_ERROR", rc, sqlite3_errmsg(db_));
            LogInfo(kDomain, "DB Query: %@", sql);
        } else if (rc == SQLITE_MISUSE) {
            LogInfo(kDomain, "Error calling sqlite3_step (%d: %s) SQLITE_MISUSE", rc, sqlite3_errmsg(db_));
            LogInfo(kDomain, "DB Query: %@", sql);
        } else {
            LogInfo(kDomain, "Unknown error calling sqlite3_step (%d: %s) eu", rc, sqlite3_errmsg(db_));
            LogInfo(kDomain, "DB Query: %@", sql);
        }
        break;
    }
    // Damage is noted from the step's code before the reset, while the connection's extended error
    // still belongs to this step.
    noteResult(rc);
    int closeRc = sqlite3_reset(stmt);
    putBack(stmt);
    if (closeRc != SQLITE_OK) {
        LogInfo(kDomain, "Unknown error finalizing or resetting statement (%d: %s)", closeRc,
                sqlite3_errmsg(db_));
        LogInfo(kDomain, "DB Query: %@", sql);
    }
    return succeeded(rc);
}

// A Normal transaction drops to level 1 before BEGIN only when the default is FULL and no
// transaction is open. BEGIN EXCLUSIVE takes the write lock at once, so a busy database fails
// here, after the retries, rather than at the first write.
bool ZarnPDatabase::beginTransaction(ZarnPDurability durability) {
    if (!checkUsable())
        return false;
    settleSynchronous();
    // A level SQLite refuses leaves the transaction at the default one, the safer side.
    if (durability == ZarnPDurability::Normal && defaultSynchronous_ > 1 && !hasOpenTransaction())
        setSynchronous(1);
    durableCommitRequired_ = false;
    // Left over from a transaction SQLite ended by itself: its commit never came.
    if (!hasOpenTransaction())
        finishAfterCommit(false, "their transaction ended without a commit");
    bool begun;
    {
        FlagScope ownLevel(ownLevel_);
        begun = executeUpdate("begin exclusive transaction");
    }
    return begun;
}

// After-commit steps run with true only once no transaction is left open. A commit that fails and
// leaves the transaction open keeps them queued for a later commit, rollback or close.
bool ZarnPDatabase::commit() {
    bool committed = executeUpdate("commit transaction");
    if (committed && !hasOpenTransaction()) {
        // A joined write of the Full tier: the log synced now costs what a FULL commit would.
        // Committed all the same when the sync fails: only a power cut could still take it back.
        if (durableCommitRequired_ && unsynced_ && !syncUnsyncedCommits())
            LogInfo(kDomain, "Failed to sync the log after a commit");
        durableCommitRequired_ = false;
        settleSynchronous();
        finishAfterCommit(true, "");
    } else if (!hasOpenTransaction()) {
        finishAfterCommit(false, "the commit failed");
    }
    return committed;
}

// Queued steps are told false only when the rollback really ended the transaction.
bool ZarnPDatabase::rollback() {
    bool rolledBack = executeUpdate("rollback transaction");
    if (!hasOpenTransaction()) {
        durableCommitRequired_ = false;
        finishAfterCommit(false, "it was rolled back");
    }
    return rolledBack;
}

// With no transaction open, the action runs at once with true, after any steps left queued have
// first been told false. Inside a transaction it waits for commit(), rollback() or close(), and a
// Full action makes that commit sync the log.
void ZarnPDatabase::runAfterCommit(std::function<void(bool committed)> action, ZarnPDurability durability) {
    if (!action)
        return;
    if (!hasOpenTransaction()) {
        // Steps still waiting belong to a transaction SQLite ended by itself, never committed.
        finishAfterCommit(false, "their transaction ended without a commit");
        afterCommit_.push_back(std::move(action));
        finishAfterCommit(true, "");
        return;
    }
    if (durability == ZarnPDurability::Full)
        durableCommitRequired_ = true;
    afterCommit_.push_back(std::move(action));
}

// The queue is moved out before any step runs, so steps queued while these run are not part of
// this pass. A step that throws a std::exception is logged, and the remaining steps still run.
void ZarnPDatabase::finishAfterCommit(bool committed, const char* why) {
    if (afterCommit_.empty())
        return;
    auto actions = std::move(afterCommit_);
    afterCommit_.clear();
    if (!committed)
        LogInfo(kDomain, "%d step(s) waiting for a commit told it did not come: %@",
                static_cast<int>(actions.size()), why);
    for (auto& action : actions) {
        try {
            action(committed);
        } catch (const std::exception& e) {
            LogError(kDomain, "A step after a commit failed: %@", e.what());
        }
    }
}

int64_t ZarnPDatabase::totalChanges() const {
    return open_ ? sqlite3_total_changes64(db_) : 0;
}

// Returns the running count of rows written to `table` since that table was first asked for. The
// first ask registers it and returns 0; after 3 rows are saved, the next call returns 3. Callers
// compare two readings to see whether the table was written. Names must match exactly.
uint64_t ZarnPDatabase::writesTo(std::string_view table) {
    for (const auto& [name, count] : watchedWrites_)
        if (name == table)
            return count;
    // Installed with the first table asked for: a connection nobody asks costs nothing.
    if (watchedWrites_.empty() && open_)
        sqlite3_update_hook(db_, &ZarnPDatabase::onRowWrite, this);
    watchedWrites_.emplace_back(table, 0);
    return 0;
}

// Inserts, updates and deletes are counted alike; the operation code and the row id are ignored.
void ZarnPDatabase::onRowWrite(void* self, int, const char*, const char* table, long long) {
    // Called for every row a save writes: a comparison that stops at the first character apart.
    for (auto& [name, count] : static_cast<ZarnPDatabase*>(self)->watchedWrites_)
        if (std::strcmp(name.c_str(), table) == 0)
            ++count;
}

// Outside a transaction there is no later commit to mark, so nothing is recorded.
void ZarnPDatabase::requireDurableCommit() {
    if (hasOpenTransaction())
        durableCommitRequired_ = true;
}

bool ZarnPDatabase::setSynchronous(int level) {
    if (!db_ || level < 0 || level > 2)
        return false;
    sqlite3_stmt*& statement = synchronousStatements_[level];
    static constexpr const char* kLevels[] = {"PRAGMA synchronous = 0", "PRAGMA synchronous = 1",
                                              "PRAGMA synchronous = 2"};
    if (!statement && sqlite3_prepare_v2(db_, kLevels[level], -1, &statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement);
        statement = nullptr;
        return false;
    }
    int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (!succeeded(rc))
        return false;
    synchronous_ = level;
    return true;
}

// Only allowed between transactions. Choosing 0 marks the main file unsynced, so the next point
// that makes commits durable syncs the file first (syncMainFileIfUnsynced).
bool ZarnPDatabase::setDefaultSynchronous(int level) {
    if (!open_ || hasOpenTransaction() || !setSynchronous(level))
        return false;
    defaultSynchronous_ = level;
    if (level == 0)
        mainFileUnsynced_ = true;
    return true;
}

// SQLite calls this after each commit to the WAL, with the log's frame count. Any level but 2,
// including -1 before the level is known, counts the commit as unsynced. Once the log holds
// kCheckpointFrames frames or more, a passive checkpoint runs. Returning SQLITE_OK reports no
// error to the committing statement.
int ZarnPDatabase::onLogCommit(void* self, sqlite3* db, const char* name, int frames) {
    auto* me = static_cast<ZarnPDatabase*>(self);
    // At FULL the commit synced the log, and with it every frame before it.
    if (me->synchronous_ == 2) {
        me->unsynced_ = false;
        me->syncMainFileIfUnsynced();
    } else {
        me->noteUnsynced();
    }
    if (frames >= kCheckpointFrames) {
        int logFrames = 0, copied = 0;
        // A checkpoint syncs the log before it copies it into the file, and the file after.
        if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied) ==
                SQLITE_OK &&
            copied >= logFrames && me->synchronous_ > 0) {
            me->unsynced_ = false;
            me->mainFileUnsynced_ = false;
        }
    }
    return SQLITE_OK;
}

void ZarnPDatabase::syncMainFileIfUnsynced() {
    if (!mainFileUnsynced_)
        return;
    // What was written at OFF (a new file's header, with the switch to the log) is synced before
    // the log is trusted with a durable commit: SQLite drops the log of a file without pages.
    sqlite3_file* file = nullptr;
    // Every link is checked; when any is missing, or the sync fails, the flag stays set and the
    // next durable point tries again.
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
        file->pMethods && file->pMethods->xSync(file, SQLITE_SYNC_NORMAL) == SQLITE_OK)
        mainFileUnsynced_ = false;
}

// The listener fires only on the change from synced to unsynced, not for every unsynced commit.
void ZarnPDatabase::noteUnsynced() {
    if (unsynced_)
        return;
    unsynced_ = true;
    if (unsyncedListener_)
        unsyncedListener_();
}

// Returns true at once when closed or when no unsynced commit exists. When the log's file cannot
// be reached, a passive checkpoint is used instead. A failure keeps unsynced_ set and records the
// reason in lastSyncFailure_.
bool ZarnPDatabase::syncUnsyncedCommits() {
    if (!open_ || !unsynced_)
        return true;
    // The log's own file, as SQLite's pager holds it: syncing it makes durable every frame
    // written so far, as the sync of a FULL commit does.
    sqlite3_file* log = nullptr;
    int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (rc == SQLITE_OK && log && log->pMethods)
        rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    else
        rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // The file's own answer: no statement failed, so the connection's error says nothing.
        lastSyncFailure_ = sqlite3_errstr(rc);
        return false;
    }
    unsynced_ = false;
    syncMainFileIfUnsynced();
    return true;
}

// sqlite3_get_autocommit returns 0 while a transaction is open, including one SQLite has not ended
// by itself; on a closed connection this is false.
bool ZarnPDatabase::hasOpenTransaction() const {
    return open_ && sqlite3_get_autocommit(db_) == 0;
}

int ZarnPDatabase::lastErrorCode() const {
    return db_ ? sqlite3_errcode(db_) : SQLITE_OK;
}

std::string ZarnPDatabase::lastErrorMessage() const {
    if (!db_)
        return "not an error";
    const char* msg = sqlite3_errmsg(db_);
    return msg ? msg : "";
}

// True for SQLite's primary error codes, 1 through 99; OK, ROW (100) and DONE (101) are not
// errors.
bool ZarnPDatabase::hadError() const {
    int code = lastErrorCode();
    return code > SQLITE_OK && code < SQLITE_ROW;
}

Error ZarnPDatabase::errorWithMessage(const std::string& message) const {
    return Error{"ZarnPDatabase", lastErrorCode(), message};
}

Error ZarnPDatabase::lastError() const {
    return errorWithMessage(lastErrorMessage());
}

// Rows changed by the last finished insert, update or delete; 0 while a statement runs or when
// closed.
int ZarnPDatabase::changes() {
    if (isExecutingStatement_) {
        LogInfo(kDomain, "The ZarnPDatabase %@ is currently in use.", *this);
        return 0;
    }
    return open_ ? sqlite3_changes(db_) : 0;
}

void ZarnPDatabase::closeOpenResultSets() {
    auto self = weak_from_this().lock();  // the sets may hold the last other references
    // Iterates over a copy and skips sets already gone, since closing one can change
    // openResultSets_.
    std::vector<ZarnPResultSet*> sets(openResultSets_.begin(), openResultSets_.end());
    for (ZarnPResultSet* rs : sets) {
        if (!openResultSets_.count(rs))
            continue;
        openResultSets_.erase(rs);
        rs->setParentDB(nullptr);
        rs->close();
    }
}

void ZarnPDatabase::resultSetDidClose(ZarnPResultSet* resultSet) {
    openResultSets_.erase(resultSet);
}

// Unlike the cached path, the statement is neither cached nor retried on busy, and the caller owns
// it. An empty text prepares to no statement and returns false. Only a closed connection is
// refused, not one that is running a statement.
bool ZarnPDatabase::prepareStatement(std::string_view sql,
                                     std::unique_ptr<ZarnPStatement>& preparedStatement) {
    preparedStatement.reset();
    if (!open_) {
        LogInfo(kDomain, "The ZarnPDatabase %@ is not open.", *this);
        return false;
    }
    if (sql.size() >= static_cast<size_t>(INT_MAX))
        return false;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (!succeeded(rc) || !stmt) {
        sqlite3_finalize(stmt);
        return false;
    }
    preparedStatement = std::make_unique<ZarnPStatement>(this, stmt, std::string(sql));
    return true;
}

// Each bind does nothing once the statement's handle is gone, as after finalizeLeakedStatements
// closed it through its owner.
void ZarnPDatabase::bindDouble(ZarnPStatement& statement, int paramIndex, double value) {
    if (statement.statement())
        sqlite3_bind_double(statement.statement(), paramIndex, value);
}

void ZarnPDatabase::bindInt(ZarnPStatement& statement, int paramIndex, int32_t value) {
    if (statement.statement())
        sqlite3_bind_int(statement.statement(), paramIndex, value);
}

void ZarnPDatabase::bindLong(ZarnPStatement& statement, int paramIndex, int64_t value) {
    if (statement.statement())
        sqlite3_bind_int64(statement.statement(), paramIndex, value);
}

void ZarnPDatabase::bindString(ZarnPStatement& statement, int paramIndex, std::string_view value) {
    if (!statement.statement())
        return;
    // string_view::data() of an empty view may be null, which would bind NULL.
    sqlite3_bind_text64(statement.statement(), paramIndex, value.empty() ? "" : value.data(), value.size(),
                        SQLITE_TRANSIENT, SQLITE_UTF8);
}

void ZarnPDatabase::bindString(ZarnPStatement& statement, int paramIndex, const std::string& value) {
    bindString(statement, paramIndex, std::string_view(value));
}

// A null C string binds NULL, not an empty text.
void ZarnPDatabase::bindString(ZarnPStatement& statement, int paramIndex, const char* value) {
    if (value) {
        bindString(statement, paramIndex, std::string_view(value));
    } else {
        bindNull(statement, paramIndex);
    }
}

void ZarnPDatabase::bindString(ZarnPStatement& statement, int paramIndex,
                               const std::optional<std::string>& value) {
    if (value) {
        bindString(statement, paramIndex, std::string_view(*value));
    } else {
        bindNull(statement, paramIndex);
    }
}

void ZarnPDatabase::bindBlob(ZarnPStatement& statement, int paramIndex, const ZarnPSqlBlob& value) {
    if (!statement.statement())
        return;
    const std::string& b = value.bytes;
    sqlite3_bind_blob64(statement.statement(), paramIndex, b.empty() ? "" : b.data(), b.size(),
                        SQLITE_TRANSIENT);
}

void ZarnPDatabase::bindNull(ZarnPStatement& statement, int paramIndex) {
    if (statement.statement())
        sqlite3_bind_null(statement.statement(), paramIndex);
}

// Steps once and resets. A statement that yields a row returns false, because ROW is not counted
// as success. Unlike runUpdate, it neither checks checkUsable nor retries on busy, and the reset's
// code also decides the result.
bool ZarnPDatabase::executeStatementAndReset(ZarnPStatement& statement) {
    sqlite3_stmt* stmt = statement.statement();
    if (!stmt)
        return false;
    settleSynchronous();
    int stepRc = sqlite3_step(stmt);
    noteResult(stepRc);
    int resetRc = sqlite3_reset(stmt);
    return succeeded(stepRc) && succeeded(resetRc);
}

}  // namespace zarn
