/*
 * Wraps one statement that the connection has prepared and steps it row by row. next() retries a
 * busy or locked step through the parent's retry rule, and reports damage and failed reads to the
 * parent. On its last row or a failure, the set closes itself: the statement is reset and
 * released, and the parent is told to forget the set. Column readers answer 0, nothing or null
 * unless a row is current and the index is in range. Name lookups go through a lowercase map that
 * is built on first use.
 */
#include "store/ZarnPResultSet.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "core/ZarnPLogger.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPStatement.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "DB";

// Each byte goes through unsigned char, so a byte above 127 never reaches tolower as a negative
// value.
std::string lowercase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}
}  // namespace

std::unique_ptr<ZarnPResultSet> ZarnPResultSet::resultSetWithStatement(
    std::unique_ptr<ZarnPStatement> statement, std::shared_ptr<ZarnPDatabase> parentDatabase) {
    return std::make_unique<ZarnPResultSet>(std::move(statement), std::move(parentDatabase));
}

// The column count is read once here. It stays 0 without a statement, so readable() then refuses
// every index.
ZarnPResultSet::ZarnPResultSet(std::unique_ptr<ZarnPStatement> statement,
                               std::shared_ptr<ZarnPDatabase> parentDatabase)
    : parentDB_(std::move(parentDatabase)), statement_(std::move(statement)) {
    if (statement_) {
        query_ = statement_->query();
        if (statement_->statement())
            columnCount_ = sqlite3_column_count(statement_->statement());
    }
}

ZarnPResultSet::~ZarnPResultSet() {
    close();
}

// A second call finds both members empty and does nothing; the destructor relies on this after an
// explicit close.
void ZarnPResultSet::close() {
    hasRow_ = false;
    if (statement_) {
        statement_->reset();
        statement_.reset();
    }
    if (parentDB_) {
        // Keep the connection alive until it has forgotten this set.
        auto parent = std::move(parentDB_);
        parent->resultSetDidClose(this);
    }
}

bool ZarnPResultSet::next() {
    hasRow_ = false;
    if (!statement_ || !statement_->statement())
        return false;
    sqlite3_stmt* stmt = statement_->statement();
    sqlite3* db = sqlite3_db_handle(stmt);
    int retries = 0;
    int rc;
    for (;;) {
        rc = sqlite3_step(stmt);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        // A locked statement is reset before the next try. A reset answer other than SQLITE_LOCKED
        // is only logged, and retrying goes on.
        if (rc == SQLITE_LOCKED) {
            int resetRc = sqlite3_reset(stmt);
            if (resetRc != SQLITE_LOCKED)
                LogInfo(kDomain, "Unexpected result from sqlite3_reset (%d) rs", resetRc);
        }
        // Without a parent there is no retry rule, so a busy step gives up on the first try.
        bool again = parentDB_ ? parentDB_->retryWhileBusy(retries, "Database busy")
                               : (LogInfo(kDomain, "Database busy"), false);
        if (!again)
            break;
    }
    // Only a row keeps the set open; nothing is counted for it.
    if (rc == SQLITE_ROW) {
        hasRow_ = true;
        return true;
    }
    // For example, SQLITE_DONE leaves failed_ false and logs nothing. A step still busy after its
    // retries sets failed_ and counts a failed read, but is not logged here, because the give-up
    // was logged already.
    if (parentDB_)
        parentDB_->noteResult(rc);
    failed_ = rc != SQLITE_DONE;
    if (failed_ && parentDB_)
        parentDB_->noteFailedRead();
    if (rc == SQLITE_ERROR || rc == SQLITE_MISUSE) {
        LogInfo(kDomain, "Error calling sqlite3_step (%d: %s) rs", rc, sqlite3_errmsg(db));
    } else if (rc != SQLITE_DONE && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
        LogInfo(kDomain, "Unknown error calling sqlite3_step (%d: %s) rs", rc, sqlite3_errmsg(db));
    }
    // After this, next() answers false and every column read answers its default.
    close();
    return false;
}

// The flag is set first, so a set without a statement keeps an empty map and never builds it
// again.
void ZarnPResultSet::setupColumnNames() {
    columnNamesSetup_ = true;
    if (!statement_ || !statement_->statement())
        return;
    for (int i = 0; i < columnCount_; ++i) {
        const char* name = sqlite3_column_name(statement_->statement(), i);
        if (name)
            columnNameToIndexMap_[lowercase(name)] = i;  // the later column of a name wins
    }
}

int ZarnPResultSet::columnIndexForName(std::string_view columnName) {
    if (!columnNamesSetup_)
        setupColumnNames();
    std::string name = lowercase(columnName);
    auto it = columnNameToIndexMap_.find(name);
    if (it != columnNameToIndexMap_.end())
        return it->second;
    // The -1 is refused by readable(), so a by-name getter for an unknown column answers 0,
    // nothing, or null for columnIsNull.
    LogInfo(kDomain, "Warning: I could not find the column named '%@'.", name);
    return -1;
}

bool ZarnPResultSet::readable(int columnIdx) const {
    return hasRow_ && statement_ && statement_->statement() && columnIdx >= 0 && columnIdx < columnCount_;
}

int ZarnPResultSet::intForColumnIndex(int columnIdx) {
    return readable(columnIdx) ? sqlite3_column_int(statement_->statement(), columnIdx) : 0;
}

int64_t ZarnPResultSet::longForColumnIndex(int columnIdx) {
    return readable(columnIdx) ? sqlite3_column_int64(statement_->statement(), columnIdx) : 0;
}

// Read at 64 bits: a large integer whose low 32 bits are 0 is still true.
bool ZarnPResultSet::boolForColumnIndex(int columnIdx) {
    return longForColumnIndex(columnIdx) != 0;
}

double ZarnPResultSet::doubleForColumnIndex(int columnIdx) {
    return readable(columnIdx) ? sqlite3_column_double(statement_->statement(), columnIdx) : 0.0;
}

// A column that cannot be read counts as null, so index -1 or a column read after the last row
// answers true.
bool ZarnPResultSet::columnIndexIsNull(int columnIdx) {
    return !readable(columnIdx) || sqlite3_column_type(statement_->statement(), columnIdx) == SQLITE_NULL;
}

std::optional<std::string> ZarnPResultSet::stringForColumnIndex(int columnIdx) {
    if (columnIndexIsNull(columnIdx))
        return std::nullopt;
    sqlite3_stmt* stmt = statement_->statement();
    const unsigned char* text = sqlite3_column_text(stmt, columnIdx);
    if (!text)
        return std::nullopt;  // out of memory
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt, columnIdx)));
}

std::optional<Date> ZarnPResultSet::dateForColumnIndex(int columnIdx) {
    if (columnIndexIsNull(columnIdx))
        return std::nullopt;
    // The column holds seconds since 1970 as a double; for example, 86400.5 is one day and half a
    // second past it.
    return dateWithTimeIntervalSince1970(doubleForColumnIndex(columnIdx));
}

std::optional<std::string> ZarnPResultSet::dataForColumnIndex(int columnIdx) {
    if (columnIndexIsNull(columnIdx))
        return std::nullopt;
    sqlite3_stmt* stmt = statement_->statement();
    const void* bytes = sqlite3_column_blob(stmt, columnIdx);
    int length = sqlite3_column_bytes(stmt, columnIdx);
    // A non-null blob of zero length answers an empty string, not nothing, so it stays apart from
    // NULL.
    if (!bytes || length <= 0)
        return std::string();
    return std::string(static_cast<const char*>(bytes), static_cast<size_t>(length));
}

// Names match without regard to case, and each lookup of an unknown name logs a warning again.
int ZarnPResultSet::intForColumn(std::string_view columnName) {
    return intForColumnIndex(columnIndexForName(columnName));
}
int64_t ZarnPResultSet::longForColumn(std::string_view columnName) {
    return longForColumnIndex(columnIndexForName(columnName));
}
bool ZarnPResultSet::boolForColumn(std::string_view columnName) {
    return boolForColumnIndex(columnIndexForName(columnName));
}
double ZarnPResultSet::doubleForColumn(std::string_view columnName) {
    return doubleForColumnIndex(columnIndexForName(columnName));
}
std::optional<std::string> ZarnPResultSet::stringForColumn(std::string_view columnName) {
    return stringForColumnIndex(columnIndexForName(columnName));
}
std::optional<Date> ZarnPResultSet::dateForColumn(std::string_view columnName) {
    return dateForColumnIndex(columnIndexForName(columnName));
}
std::optional<std::string> ZarnPResultSet::dataForColumn(std::string_view columnName) {
    return dataForColumnIndex(columnIndexForName(columnName));
}
bool ZarnPResultSet::columnIsNull(std::string_view columnName) {
    return columnIndexIsNull(columnIndexForName(columnName));
}

}  // namespace zarn
