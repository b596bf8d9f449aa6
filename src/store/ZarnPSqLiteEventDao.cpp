/*
 * Stores events in the "events" table of the shared SQLite file, reads them back in batches for
 * upload, caps each type's stored count, and deletes the events the service accepted. Each public
 * method checks the call sequence and fetches the connection first; without a connection it
 * returns quietly or logs. A per-type count cache (counts_ with countsComplete_), tied to one
 * connection by followConnection, lets a capped save skip the delete query, and any write whose
 * outcome it cannot follow forgets the count. accepted_ holds identifiers whose deletion has not
 * committed; getEvents and getEventCount leave those rows out.
 */
#include "store/ZarnPSqLiteEventDao.h"

#include <algorithm>

#include "core/ZarnPEvent.h"
#include "core/ZarnPJson.h"
#include "core/ZarnPLogEventType.h"
#include "core/ZarnPLogger.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPDatabaseException.h"
#include "store/ZarnPResultSet.h"
#include "store/ZarnPTransaction.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "SqLiteEventDao";
// getEvents returns at most this many rows per call; rows it skips for a bad type or extra still
// use up a slot.
constexpr int kBatchSize = 100;
// Accepted identifiers kept while their rows cannot be deleted; past that, uploads wait for the
// deletion rather than memory growing.
constexpr size_t kMaxAccepted = 1000;
// Sentinel for a count the table could not give; no arithmetic is done on it.
constexpr int64_t kUnknownCount = -1;
// Keeps the `limit` newest rows of the type by date and deletes the rest; it needs no count but
// walks every row of the type.
constexpr const char* kLimitSql =
    "DELETE FROM events WHERE identifier NOT IN( SELECT identifier FROM events WHERE eventType = "
    ":eventType ORDER BY date DESC LIMIT :limit) AND eventType = :eventType";
// What kLimitSql deletes when the type's count is known, without walking the rows it keeps: the
// oldest past the limit through the (eventType, date) index, whose walk settles ties in date as
// kLimitSql's does (of two rows of one date, the higher rowid stays).
constexpr const char* kDeleteOldestSql =
    "DELETE FROM events WHERE rowid IN (SELECT rowid FROM events WHERE eventType = :eventType ORDER BY "
    "date, rowid LIMIT :excess)";
}  // namespace

void ZarnPSqLiteEventDao::createOrUpdate(int version) {
    auto db = database();
    if (!db)
        return;
    // Version 0 is a file without the table; the index is added at every migration (IF NOT
    // EXISTS), so files made before it existed gain it too.
    if (version < 1)
        db->executeUpdate(
            "CREATE TABLE IF NOT EXISTS events (identifier VARCHAR(255) NOT NULL PRIMARY KEY,eventType "
            "VARCHAR(255) NOT "
            "NULL,date DOUBLE NOT NULL,extra BLOB NOT NULL);");
    // Serves the cap and the counts; earlier code reads and writes the table as before.
    db->executeUpdate("CREATE INDEX IF NOT EXISTS events_eventType_date ON events(eventType, date)");
    // No count is read here: the opening reads no page it does not need, and the first capped
    // save of a type counts that type through the index.
    followConnection(db);
}

void ZarnPSqLiteEventDao::followConnection(const std::shared_ptr<ZarnPDatabase>& db) {
    // An expired or different connection (a file set aside and started anew) clears counts that
    // describe the old file.
    if (countedOn_.lock() == db)
        return;
    forgetCounts();
    countedOn_ = db;
}

void ZarnPSqLiteEventDao::forgetCount(const std::string& typeName) {
    counts_.erase(typeName);
    countsComplete_ = false;
}

void ZarnPSqLiteEventDao::forgetCounts() {
    counts_.clear();
    countsComplete_ = false;
}

int64_t ZarnPSqLiteEventDao::countOfType(const std::shared_ptr<ZarnPDatabase>& db,
                                         const std::string& typeName) {
    // A cached count is returned first; with countsComplete_ (after a committed deleteAllEvents) a
    // type missing from the cache has no rows.
    if (auto it = counts_.find(typeName); it != counts_.end())
        return it->second;
    if (countsComplete_)
        return 0;
    // One COUNT through the (eventType, date) index; a failed query returns kUnknownCount and
    // caches nothing, so the next call asks again.
    auto rs = db->executeQueryWithParameterDictionary(
        "SELECT COUNT(*) FROM events WHERE eventType = :eventType", {{"eventType", typeName}});
    if (!rs || !rs->next())
        return kUnknownCount;
    int64_t count = rs->longForColumnIndex(0);
    counts_[typeName] = count;
    return count;
}

void ZarnPSqLiteEventDao::deleteEvents(const std::vector<std::shared_ptr<ZarnPEvent>>& events) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Identifiers are kept before the connection is fetched, so even without a connection they
    // stay hidden from reads and are retried on the next call.
    for (auto& e : events)
        if (e)
            accepted_.insert(e->identifier());
    auto db = database();
    if (!db || accepted_.empty())
        return;
    followConnection(db);
    int64_t removed = 0;
    bool failed = false;
    std::vector<std::string> deleted;
    try {
        ZarnPTransaction transaction(db, ZarnPDurability::Full, ZarnPTransaction::Mode::JoinOrBegin);
        for (auto& identifier : accepted_)
            if (db->executeUpdateWithParameterDictionary("DELETE FROM events WHERE identifier = :identifier",
                                                         {{"identifier", identifier}})) {
                // An identifier whose row is already gone adds 0 here but still counts as deleted,
                // so it leaves accepted_.
                removed += db->changes();
                deleted.push_back(identifier);
            }
        transaction.commit();
        // When this call owned the transaction, its commit made the deletions durable. Joined to a
        // caller's transaction, they are forgotten only once that one commits; the weak pointer
        // makes the callback do nothing if this store is gone by then.
        if (transaction.ownsTransaction() || removed == 0) {
            for (auto& identifier : deleted) accepted_.erase(identifier);
        } else if (db->hasOpenTransaction()) {
            // Gone only once the transaction joined commits; kept when SQLite ended it by itself.
            std::weak_ptr<ZarnPSqLiteEventDao> weak = weak_from_this();
            db->runAfterCommit([weak, deleted = std::move(deleted)](bool committed) {
                if (auto self = weak.lock(); self && committed)
                    for (auto& identifier : deleted) self->accepted_.erase(identifier);
            });
        }
    } catch (const ZarnPDatabaseException& e) {
        // A throw (a failing commit included) leaves accepted_ unchanged, and the counts are
        // forgotten below.
        LogNsError(kDomain, e.error(), "Failed to delete events");
        failed = true;
    }
    // The rows' own types are not read back: the next capped save counts again.
    if (removed > 0 || failed)
        forgetCounts();
}

void ZarnPSqLiteEventDao::deleteAllEvents() {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    if (!db)
        return;
    followConnection(db);
    bool deleted = db->executeUpdate("DELETE FROM events");
    // The counts become complete (every type zero) only when the delete ran outside a transaction;
    // only then is accepted_ cleared, since no row remains.
    forgetCounts();
    // Inside a caller's transaction the table may yet come back.
    countsComplete_ = deleted && !db->hasOpenTransaction();
    if (countsComplete_)
        accepted_.clear();
}

bool ZarnPSqLiteEventDao::insert(ZarnPDatabase& db, const ZarnPEvent& event, const std::string& typeName,
                                 const std::string& extra) {
    // Nobody hears of an event until the service has it; a notification's joins the show's commit.
    bool success = db.executeUpdateWithParameterDictionary(
        ZarnPDurability::Normal,
        "INSERT INTO events(identifier, eventType, date, extra) VALUES(:identifier, :eventType, :date, "
        ":extra)",
        {{"identifier", event.identifier()},
         {"eventType", typeName},
         {"date", timeIntervalSince1970(event.date())},
         {"extra", ZarnPSqlBlob{extra}}});
    Error error;
    if (setErrorOnError(&error, success)) {
        LogNsError(kDomain, error, "Failed to store event");
        return false;
    }
    return true;
}

bool ZarnPSqLiteEventDao::applyLimit(ZarnPDatabase& db, const std::string& typeName, int limit,
                                     int64_t count) {
    // Without a count, kLimitSql does the work.
    if (count == kUnknownCount)
        return db.executeUpdateWithParameterDictionary(kLimitSql,
                                                       {{"eventType", typeName}, {"limit", limit}});
    // A negative limit keeps every event, as a negative LIMIT does.
    int64_t excess = limit < 0 ? 0 : std::max<int64_t>(count - limit, 0);
    // Example: count 105, limit 100 gives excess 5 and the 5 oldest rows go; limit -1 gives excess
    // 0 and deletes nothing.
    return db.executeUpdateWithParameterDictionary(kDeleteOldestSql,
                                                   {{"eventType", typeName}, {"excess", excess}});
}

namespace {
// The wire name and the JSON text of a storable event; nothing (logged) otherwise.
std::optional<std::pair<std::string, std::string>> storable(const ZarnPEvent& event) {
    // An event type without a wire name cannot be stored, and getEvents would reject any extra
    // that is not a JSON object.
    auto name = ZarnPLogEventType::nameForType(event.eventType());
    if (!name) {
        LogError(kDomain, "Failed to store event: unexpected event type %u", event.eventType());
        return std::nullopt;
    }
    if (!event.extra().is_object()) {
        LogNsError(kDomain, Error{"Zarn", -3, "Extra is not a dictionary"}, "Error in serializing extra");
        return std::nullopt;
    }
    return std::make_pair(*name, ZarnPJson::serialise(event.extra()));
}
}  // namespace

void ZarnPSqLiteEventDao::saveEvent(const ZarnPEvent& event) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto parts = storable(event);
    if (!parts)
        return;
    const auto& [name, extra] = *parts;
    auto db = database();
    if (!db) {
        LogNsError(kDomain, Error{"Zarn", -3, ZarnPDatabaseException::kReason}, "Failed to store event");
        return;
    }
    followConnection(db);
    bool stored = insert(*db, event, name, extra);
    auto it = counts_.find(name);
    // Inside an open transaction the insert may still roll back, so the count is forgotten. A
    // known count grows by one; with complete counts an absent type now has one row; otherwise it
    // stays unknown.
    if (!stored || db->hasOpenTransaction())
        forgetCount(name);
    else if (it != counts_.end())
        ++it->second;
    else if (countsComplete_)
        counts_[name] = 1;
}

void ZarnPSqLiteEventDao::saveEvent(const ZarnPEvent& event, int limit) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto parts = storable(event);
    if (!parts)
        return;
    const auto& [name, extra] = *parts;
    auto db = database();
    if (!db) {
        LogNsError(kDomain, Error{"Zarn", -3, ZarnPDatabaseException::kReason}, "Failed to store event");
        return;
    }
    followConnection(db);
    try {
        // The event and its cap are one commit: one fdatasync.
        ZarnPTransaction transaction(db, ZarnPDurability::Normal, ZarnPTransaction::Mode::JoinOrBegin);
        // The count is read inside the same transaction as the insert and the cap, so nothing can
        // change between them.
        int64_t count = countOfType(db, name);
        if (!insert(*db, event, name, extra)) {
            forgetCount(name);
            return;  // nothing written: the guard rolls back
        }
        // Example: count 100 with limit 100 becomes 101, the cap deletes 1, and 100 is cached.
        // Count 50 becomes 51 and the cap is skipped. A cap that fails leaves the count unknown,
        // yet the inserted row still commits.
        if (count != kUnknownCount)
            ++count;
        // Within the limit the cap would delete nothing; skipped while the count is sure.
        if (count == kUnknownCount || count > limit) {
            if (applyLimit(*db, name, limit, count) && count != kUnknownCount)
                count -= db->changes();
            else
                count = kUnknownCount;
        }
        transaction.commit();
        // Only a transaction this call owns has surely committed; a joined one may still roll
        // back, so the count is forgotten.
        if (count != kUnknownCount && transaction.ownsTransaction())
            counts_[name] = count;
        else
            forgetCount(name);
    } catch (const ZarnPDatabaseException& e) {
        LogNsError(kDomain, e.error(), "Failed to store event");
        forgetCount(name);
    }
}

std::vector<std::shared_ptr<ZarnPEvent>> ZarnPSqLiteEventDao::getEvents() {
    ZARN_CHECK_SEQUENCE(sequence_);
    std::vector<std::shared_ptr<ZarnPEvent>> events;
    auto db = database();
    if (!db)
        return events;
    // Once kMaxAccepted undeleted identifiers pile up, uploads stop until a deletion commits.
    if (accepted_.size() >= kMaxAccepted)
        return events;
    // Read past the accepted rows still stored, which are left out.
    auto rs =
        db->executeQuery(format("SELECT identifier, eventType, date, extra FROM events ORDER BY CASE WHEN "
                                "eventType = 'notification_sent' THEN 0 ELSE 1 END LIMIT %d;",
                                kBatchSize + static_cast<int>(accepted_.size())));
    if (!rs)
        return events;
    for (int read = 0; read < kBatchSize && rs->next();) {
        auto identifier = rs->stringForColumn("identifier").value_or("");
        if (accepted_.count(identifier))
            continue;
        // Counted before the type and extra checks, so bad rows left in the table take batch slots
        // rather than being read without end.
        ++read;
        auto typeName = rs->stringForColumn("eventType").value_or("");
        auto type = ZarnPLogEventType::typeForName(typeName);
        if (!type) {
            LogError(kDomain, "Skipping event %@ of unknown type %@", identifier, typeName);
            continue;
        }
        Error error;
        auto extra = ZarnPJson::parse(rs->dataForColumn("extra").value_or(""), &error);
        if (!extra || !extra->is_object()) {
            if (extra)
                error = Error{"Zarn", -3, "Extra is not a dictionary"};
            LogNsError(kDomain, error, "Error in deserialization of extra");
            continue;
        }
        events.push_back(std::make_shared<ZarnPEvent>(
            identifier, *type, dateWithTimeIntervalSince1970(rs->doubleForColumn("date")),
            std::move(*extra)));
    }
    return events;
}

int ZarnPSqLiteEventDao::getEventCount() {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto db = database();
    auto rs = db ? db->executeQuery("SELECT COUNT(*) FROM events;") : nullptr;
    if (rs && rs->next()) {
        int count = rs->intForColumnIndex(0);
        // The first result set is released before the per-identifier queries run on the same
        // connection.
        rs.reset();
        // The table's count minus the accepted rows still stored; if that cannot be told, 0 is
        // returned and logged.
        if (int64_t accepted = acceptedStored(*db); accepted >= 0)
            return count - static_cast<int>(accepted);
    }
    LogDebug(kDomain, "Failed to count events");
    return 0;
}

int64_t ZarnPSqLiteEventDao::acceptedStored(ZarnPDatabase& db) {
    int64_t stored = 0;
    for (auto& identifier : accepted_) {
        // identifier is the primary key, so each query adds 0 or 1; any failed query makes the
        // whole answer -1.
        auto rs = db.executeQuery("SELECT COUNT(*) FROM events WHERE identifier = ?", identifier);
        if (!rs || !rs->next())
            return -1;
        stored += rs->longForColumnIndex(0);
    }
    return stored;
}

void ZarnPSqLiteEventDao::limitEventsOfType(unsigned eventType, int limit) {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto name = ZarnPLogEventType::nameForType(eventType);
    auto db = database();
    // An event type without a name, or no connection, does nothing.
    if (!name || !db)
        return;
    followConnection(db);
    int64_t count = kUnknownCount;
    try {
        ZarnPTransaction transaction(db, ZarnPDurability::Normal, ZarnPTransaction::Mode::JoinOrBegin);
        count = countOfType(db, *name);
        if (applyLimit(*db, *name, limit, count) && count != kUnknownCount)
            count -= db->changes();
        else
            count = kUnknownCount;
        transaction.commit();
        // A joined transaction may still roll back, so its result is not cached.
        if (!transaction.ownsTransaction())
            count = kUnknownCount;
    } catch (const ZarnPDatabaseException& e) {
        LogNsError(kDomain, e.error(), "Failed to limit events");
        count = kUnknownCount;
    }
    if (count != kUnknownCount)
        counts_[*name] = count;
    else
        forgetCount(*name);
}

}  // namespace zarn
