// Saving a full data update of 10,000, 100,000 and 300,000 notifications (campaigns, tiles, a trigger
// property and a custom field each), then replacing it with a second full update of the same
// tiles: through the save orchestrator, and through a bare SQLite loop (the floor) over the same
// file schema with foreign keys on, the same statement texts and bound values, in the same journal
// mode, synchronous level and temporary store, without the nearest reads' index, which it then
// fills with the statements the library's build ran (each band's boxes read by the library's own
// statement, in the library's order of bands, and written one entry at a time as the library
// writes them). Prints both, their ratio, the library's save with no index it could build, the
// file's size, and the peak resident size of a process that does only one save (this program run
// again): the first save into an empty file and its replacement over the file it left, each beside
// the bare loop's save and fill doing the same in a process of its own. And the bytes each writes
// to the main file and its log: the first save, the replacement and a rebuild of the index over
// the stored rows, each beside the bare loop doing the same with the library's page cache (the
// floor), and with the default one.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/ZarnPLocationUtil.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPPublicLogging.h"
#include "sim/service/DataUpdateBuilder.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPSqLiteDb.h"
#include "store/ZarnPSqLiteNotificationAreaDao.h"
#include "store/ZarnPSqliteDaoUtils.h"
#include "store/ZarnPStatement.h"
#include "store/dataupdate/ZarnPDataUpdateReader.h"
#include "store/dataupdate/ZarnPSqLiteDataUpdateSaveOrchestrator.h"
#include "testing/SyncCountingVfs.h"
#include "zarn/platform/Platform.h"

namespace {

using Clock = std::chrono::steady_clock;

class QuietPublicLog final : public zarn::ZarnPPublicLogging {
  public:
    void logMessageIfEnabledAndArguments(const std::shared_ptr<zarn::ZarnPContext>&, std::string_view,
                                         const std::vector<zarn::FormatArg>&) override {}
};

constexpr int kPerTile = 100;
constexpr int kPerCampaign = 10;
// One entry of the nearest reads' index, written as the library's fill writes it.
constexpr const char* kEntryInsert =
    "INSERT INTO notification_area (id, min_lat, max_lat, min_long, max_long, min_kind, max_kind) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6, ?6)";
// Whether `sql` reads or sets the page cache's size, as the library's build does around its fill.
bool isCacheSize(const char* sql) {
    return std::strncmp(sql, "PRAGMA cache_size", 17) == 0;
}

// One full update as plain values: the bare loop binds these, the orchestrator reads them from
// the buffer built from them.
struct PlainUpdate {
    struct Notification {
        int campaign;
        int tile;
        std::string geofenceId;
        float latitude;
        float longitude;
        int32_t matchRange;
        std::string field;
        std::string property;
    };
    std::vector<std::string> campaignIds;
    std::vector<std::string> messages;
    std::vector<std::string> tiles;
    std::vector<int64_t> versions;
    std::vector<Notification> notifications;
    std::vector<uint8_t> buffer;
};

PlainUpdate makeUpdate(int count, int generation, bool withBuffer = true) {
    PlainUpdate u;
    std::string g = std::to_string(generation);
    int campaigns = (count + kPerCampaign - 1) / kPerCampaign;
    int tiles = (count + kPerTile - 1) / kPerTile;
    for (int c = 0; c < campaigns; ++c) {
        u.campaignIds.push_back(g + "c" + std::to_string(c) + "0123456789abcdef0123456789");
        u.messages.push_back("Message " + g + " of campaign " + std::to_string(c));
    }
    for (int t = 0; t < tiles; ++t) {
        u.tiles.push_back("u1h" + std::to_string(t));  // the same tiles in every generation
        u.versions.push_back(generation * 1000 + t);
    }
    for (int n = 0; n < count; ++n)
        u.notifications.push_back({n % campaigns, n / kPerTile, g + "g" + std::to_string(n),
                                   52.0f + static_cast<float>(n % 1000) * 1e-3f,
                                   4.0f + static_cast<float>(n / 1000) * 1e-3f, 100 + n % 50,
                                   "value " + std::to_string(n), "door " + std::to_string(n % 7)});
    if (!withBuffer)
        return u;

    zarn::sim::DataUpdateDescription d;
    for (size_t c = 0; c < u.campaignIds.size(); ++c)
        d.campaigns.push_back({.campaignId = u.campaignIds[c], .message = u.messages[c]});
    for (size_t t = 0; t < u.tiles.size(); ++t)
        d.tiles.push_back({.value = u.tiles[t], .lastVersion = u.versions[t]});
    for (const auto& n : u.notifications)
        d.tiles[n.tile].notifications.push_back(
            {.campaign = u.campaignIds[n.campaign],
             .geofenceId = n.geofenceId,
             .location = zarn::sim::DataUpdateLocation{n.latitude, n.longitude},
             .matchRange = n.matchRange,
             .customRegionFields = {{"shop", n.field}},
             .triggerProperties = {{"entrance", n.property}}});
    u.buffer = zarn::sim::DataUpdateBuilder::build(d);
    return u;
}

const PlainUpdate& update(int count, int generation) {
    static std::map<std::pair<int, int>, PlainUpdate> updates;
    auto key = std::make_pair(count, generation);
    auto found = updates.find(key);
    if (found == updates.end())
        found = updates.emplace(key, makeUpdate(count, generation)).first;
    return found->second;
}

// One folder for the whole run, removed with its files when the run ends (a run at 300,000 leaves
// some 500 MiB of them).
std::string freshPath(const std::string& name) {
    static const struct Folder {
        std::string path = zarn::bench::benchDirectory("zarn-savebench");
        ~Folder() {
            std::error_code ec;
            if (path != "/tmp")
                std::filesystem::remove_all(path, ec);
        }
    } folder;
    return zarn::bench::freshPath(folder.path, name);
}

uintmax_t fileBytes(const std::string& path) {
    uintmax_t total = 0;
    std::error_code ec;
    for (const char* suffix : {"", "-wal"}) {
        auto size = std::filesystem::file_size(path + suffix, ec);
        if (!ec)
            total += size;
    }
    return total;
}

// The library's own file: its schema, write-ahead log, synchronous FULL and foreign keys.
// `withIndex` false: a table stands where the nearest reads' index would keep its nodes, so that
// no build of the index can succeed and the saves run as they would without it.
struct LibraryStore {
    explicit LibraryStore(const std::string& path, bool withIndex = true)
        : db(std::make_shared<zarn::ZarnPSqLiteDb>(22, path, zarn::platform::current().fileSystem)) {
        if (!withIndex) {
            sqlite3* raw = nullptr;
            sqlite3_open(path.c_str(), &raw);
            sqlite3_exec(raw, "CREATE TABLE notification_area_node (x)", nullptr, nullptr, nullptr);
            sqlite3_close(raw);
        }
        db->disableThreadCheck();
        registered = zarn::ZarnPSqLiteDataUpdateSaveOrchestrator::registerDaos(db);
        db->database();
    }
    void save(const PlainUpdate& u) {
        zarn::ZarnPSqLiteDataUpdateSaveOrchestrator orchestrator(db, std::make_shared<QuietPublicLog>());
        orchestrator.save(*zarn::ZarnPDataUpdateReader::read(std::span<const uint8_t>(u.buffer)), nullptr);
    }
    std::shared_ptr<zarn::ZarnPSqLiteDb> db;
    std::vector<std::shared_ptr<zarn::ZarnPSqLiteDao>> registered;
};

// The floor: the statements the save runs for a full update, in the same order, with the same
// texts and values, straight on the C interface, over the library's tables without the nearest
// reads' index; fill() then writes the index's entries with the statements the library's build runs.
class BareLoop {
  public:
    // Over a new file, or over one a bare loop has saved into (which the library would index anew).
    explicit BareLoop(const std::string& path) {
        bool made = std::filesystem::exists(path);
        if (!made) {
            LibraryStore schema(path);  // the same tables and indexes, made by the library
        }
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = FULL");
        exec("PRAGMA foreign_keys = on");
        exec("PRAGMA temp_store = MEMORY");
        if (made)
            return;
        std::vector<std::string> drops;
        sqlite3_stmt* s = prepare(
            "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'notification_area%'");
        while (sqlite3_step(s) == SQLITE_ROW)
            drops.push_back(std::string("DROP TRIGGER ") +
                            reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        drops.push_back("DROP TABLE notification_area");
        for (const auto& drop : drops) exec(drop.c_str());
    }
    // Makes the index and writes every notification's entry, in one transaction. An index there
    // already is emptied first, as the library empties its own: a DROP of its pages alone would
    // hold a copy of each in memory. `withCacheSize` false: the build's page cache settings are
    // left out, so that the fill runs with the default cache.
    bool fill(const std::vector<std::string>& build, bool withCacheSize = true) {
        ok_ = true;
        exec("begin exclusive transaction");
        if (single("SELECT COUNT(*) FROM sqlite_master WHERE name = 'notification_area_node'") == 1) {
            exec("UPDATE notification_area_node SET data = zeroblob(length(data)) WHERE nodeno = 1");
            exec("DELETE FROM notification_area_node WHERE nodeno != 1");
            exec("DELETE FROM notification_area_rowid");
            exec("DELETE FROM notification_area_parent");
        }
        exec("DROP TABLE IF EXISTS notification_area");
        sqlite3_stmt* entry = nullptr;
        for (const auto& statement : build) {
            if (statement.compare(0, 6, "SELECT") != 0) {
                if (withCacheSize || !isCacheSize(statement.c_str()))
                    exec(statement.c_str());
                continue;
            }
            // A band's boxes, each written as the library writes it.
            if (!entry)
                entry = prepare(kEntryInsert);
            sqlite3_stmt* boxes = prepare(statement.c_str());
            while (sqlite3_step(boxes) == SQLITE_ROW) {
                sqlite3_bind_int64(entry, 1, sqlite3_column_int64(boxes, 0));
                for (int bound = 1; bound <= 4; ++bound)
                    sqlite3_bind_double(entry, bound + 1, sqlite3_column_double(boxes, bound));
                sqlite3_bind_int64(entry, 6, sqlite3_column_int64(boxes, 5));
                step(entry);
            }
            if (sqlite3_finalize(boxes) != SQLITE_OK)
                ok_ = false;
        }
        sqlite3_finalize(entry);
        exec("commit transaction");
        return ok_;
    }
    ~BareLoop() { sqlite3_close(db_); }

    bool save(const PlainUpdate& u) {
        ok_ = true;
        exec("begin exclusive transaction");
        sqlite3_stmt* s = prepare("DELETE FROM geohash WHERE value=?");
        for (const auto& tile : u.tiles) {
            text(s, 1, tile);
            step(s);
        }
        sqlite3_finalize(s);
        // The orphans a range of ids at a time, as the library deletes them.
        sqlite3_stmt* orphans = prepare(
            "DELETE FROM notification WHERE id IN (SELECT id FROM notification n LEFT OUTER JOIN "
            "geohash_notification gn ON n.id=gn.notificationid WHERE gn.notificationid IS NULL AND "
            "n.id >= ?1 AND n.id <= ?2)");
        sqlite3_stmt* last =
            prepare("SELECT id FROM notification WHERE id >= ?1 ORDER BY id LIMIT 1 OFFSET ?2");
        for (int64_t first = minId("notification");;) {
            sqlite3_bind_int64(last, 1, first);
            sqlite3_bind_int64(last, 2, zarn::ZarnPSqliteDaoUtils::kRowsPerRange - 1);
            bool more = sqlite3_step(last) == SQLITE_ROW;
            int64_t end = more ? sqlite3_column_int64(last, 0) : INT64_MAX;
            sqlite3_reset(last);
            sqlite3_bind_int64(orphans, 1, first);
            sqlite3_bind_int64(orphans, 2, end);
            step(orphans);
            if (!more || end == INT64_MAX)
                break;
            first = end + 1;
        }
        sqlite3_finalize(last);
        sqlite3_finalize(orphans);
        exec("DELETE FROM campaign WHERE id NOT IN (SELECT campaignid FROM notification)");
        exec("DELETE FROM campaign WHERE id NOT IN (SELECT campaignid FROM notification)");
        exec("DELETE FROM polygon WHERE notification_internal_id NOT IN ( SELECT id FROM notification)");

        int64_t campaignBase = maxId("campaign");
        s = prepare(
            "INSERT INTO campaign(id, server_id, message, handler_type, data, trigger_on_exit, "
            "dwelling_minutes, "
            "experiment_id, experiment_message_id, campaign_start_timestamp, campaign_end_timestamp, "
            "ignore_app_cooldown) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (size_t c = 0; c < u.campaignIds.size(); ++c) {
            sqlite3_bind_int64(s, 1, campaignBase + 1 + static_cast<int64_t>(c));
            text(s, 2, u.campaignIds[c]);
            text(s, 3, u.messages[c]);
            sqlite3_bind_null(s, 4);
            sqlite3_bind_null(s, 5);
            sqlite3_bind_int(s, 6, 0);
            sqlite3_bind_null(s, 7);
            sqlite3_bind_null(s, 8);
            sqlite3_bind_null(s, 9);
            sqlite3_bind_null(s, 10);
            sqlite3_bind_null(s, 11);
            sqlite3_bind_int(s, 12, 0);
            step(s);
        }
        sqlite3_finalize(s);

        int64_t geohashId = maxId("geohash");
        int64_t notificationId = -1;
        sqlite3_stmt* geohash = prepare("INSERT INTO geohash(id, version, value) VALUES (?, ?, ?)");
        sqlite3_stmt* notification = nullptr;
        sqlite3_stmt* link = nullptr;
        sqlite3_stmt* field = nullptr;
        sqlite3_stmt* property = nullptr;
        size_t next = 0;
        for (size_t t = 0; t < u.tiles.size(); ++t) {
            ++geohashId;
            sqlite3_bind_int64(geohash, 1, geohashId);
            sqlite3_bind_int64(geohash, 2, u.versions[t]);
            text(geohash, 3, u.tiles[t]);
            step(geohash);
            for (; next < u.notifications.size() && u.notifications[next].tile == static_cast<int>(t);
                 ++next) {
                const auto& n = u.notifications[next];
                if (!notification) {
                    notificationId = maxId("notification");
                    notification = prepare(
                        "INSERT INTO "
                        "notification(id,campaignid,geofence_id,latitude,longitude,match_range,match_range_"
                        "lat,"
                        "match_range_long,offered,delete_after_match,opening_hours_mon,opening_hours_tue,"
                        "opening_hours_wed,opening_hours_thu,opening_hours_fri,opening_hours_sat,opening_"
                        "hours_"
                        "sun,beacon_uuid,beacon_major_id,beacon_minor_id,region_label, is_polygon, "
                        "is_external_region) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                        "?, ?, "
                        "?, ?, ?)");
                    link =
                        prepare("INSERT INTO geohash_notification(geohashid, notificationid) VALUES (?, ?)");
                    field = prepare(
                        "INSERT INTO custom_region_fields(notificationid, \"key\", value) VALUES (?, ?, ?)");
                    property = prepare(
                        "INSERT INTO trigger_properties(notificationid, \"key\", value) VALUES (?, ?, ?)");
                }
                ++notificationId;
                sqlite3_bind_int64(notification, 1, notificationId);
                sqlite3_bind_int64(notification, 2, campaignBase + 1 + n.campaign);
                text(notification, 3, n.geofenceId);
                sqlite3_bind_double(notification, 4, n.latitude);
                sqlite3_bind_double(notification, 5, n.longitude);
                sqlite3_bind_double(notification, 6, static_cast<double>(n.matchRange));
                sqlite3_bind_double(notification, 7,
                                    zarn::ZarnPLocationUtil::meterToLatitudeDegrees(n.matchRange));
                sqlite3_bind_double(
                    notification, 8,
                    zarn::ZarnPLocationUtil::meterToLongitudeDegrees(n.matchRange, n.latitude));
                for (int i = 9; i <= 21; ++i) sqlite3_bind_null(notification, i);
                sqlite3_bind_int(notification, 22, 0);
                sqlite3_bind_int(notification, 23, 1);
                step(notification);
                sqlite3_bind_int64(link, 1, geohashId);
                sqlite3_bind_int64(link, 2, notificationId);
                step(link);
                sqlite3_bind_int64(field, 1, notificationId);
                text(field, 2, "shop");
                text(field, 3, n.field);
                step(field);
                sqlite3_bind_int64(property, 1, notificationId);
                text(property, 2, "entrance");
                text(property, 3, n.property);
                step(property);
            }
        }
        for (sqlite3_stmt* statement : {geohash, notification, link, field, property})
            sqlite3_finalize(statement);

        s = prepare(
            "SELECT DISTINCT beacon_uuid FROM notification WHERE beacon_uuid IS NOT NULL AND beacon_uuid != "
            "''");
        while (sqlite3_step(s) == SQLITE_ROW) {
        }
        sqlite3_finalize(s);
        exec("commit transaction");
        return ok_;
    }

  private:
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
            ok_ = false;
        return s;
    }
    void exec(const char* sql) {
        sqlite3_stmt* s = prepare(sql);
        while (sqlite3_step(s) == SQLITE_ROW) {
        }
        if (sqlite3_finalize(s) != SQLITE_OK)
            ok_ = false;
    }
    void step(sqlite3_stmt* s) {
        if (sqlite3_step(s) != SQLITE_DONE)
            ok_ = false;
        sqlite3_reset(s);
    }
    static void text(sqlite3_stmt* s, int index, const std::string& value) {
        sqlite3_bind_text64(s, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    int64_t maxId(const std::string& table) { return single("SELECT MAX(id) max_id FROM " + table); }
    int64_t minId(const std::string& table) { return single("SELECT ifnull(min(id), 0) FROM " + table); }
    // The first value of a query; 0 for none (or no such table).
    int64_t single(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        int64_t value = sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
                                sqlite3_step(s) == SQLITE_ROW
                            ? sqlite3_column_int64(s, 0)
                            : 0;
        sqlite3_finalize(s);
        return value;
    }

    sqlite3* db_ = nullptr;
    bool ok_ = true;
};

// Row counts and highest ids of the tables the save writes: both loops must leave the same.
std::string tableFigures(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        for (const char* table : {"geohash", "geohash_notification", "notification", "campaign",
                                  "custom_region_fields", "trigger_properties"}) {
            sqlite3_stmt* s = nullptr;
            std::string sql = std::string("SELECT COUNT(*), SUM(rowid) FROM ") + table;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                out += std::string(table) + " " + std::to_string(sqlite3_column_int64(s, 0)) + " " +
                       std::to_string(sqlite3_column_int64(s, 1)) + "; ";
            sqlite3_finalize(s);
        }
    }
    sqlite3_close(db);
    return out;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
long statusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

// The resident size now and the peak reached from here on, in KiB, of a process that has made
// ready what a save starts from: what it freed on the way is given back first, and the peak so
// far forgotten, so that neither hides the save's own peak.
class PeakSinceNow {
  public:
    PeakSinceNow() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        before_ = statusKib("VmRSS");
    }
    long before() const { return before_; }
    long peak() const { return statusKib("VmHWM"); }

  private:
    long before_ = -1;
};

// Peaks of one save each, in KiB: the process's resident size before it and its peak.
struct Peak {
    long before = -1, peak = -1;
    double ownMiB() const { return before < 0 || peak < 0 ? -1 : (peak - before) / 1024.0; }
};

// This program run again with `arguments`, which prints the resident size before its one save
// and its peak.
Peak peakOfChild(const std::string& arguments) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    self[length] = 0;
    std::string command = std::string("'") + self + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    Peak peak;
    if (pipe) {
        if (std::fscanf(pipe, "%ld %ld", &peak.before, &peak.peak) != 2)
            peak = {};
        pclose(pipe);
    }
    return peak;
}

std::string writeBuffer(const PlainUpdate& u, const std::string& name) {
    std::string path = freshPath(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(u.buffer.data()), static_cast<std::streamsize>(u.buffer.size()));
    return path;
}

// The first save of `count` into an empty file and its replacement over the file it left, by the
// library and by the bare loop (its save and the index's fill, `build`), each in a process of its
// own: library first, library replacement, bare first, bare replacement.
std::vector<Peak> savePeaks(int count, const std::vector<std::string>& build) {
    std::vector<Peak> peaks;
    std::string library = freshPath("peak-library.db");
    for (int generation = 1; generation <= 2; ++generation)
        peaks.push_back(peakOfChild("--save-only '" + writeBuffer(update(count, generation), "update.bin") +
                                    "' '" + library + "'"));
    std::string statements = freshPath("build.sql");
    {
        std::ofstream out(statements, std::ios::binary);
        for (const auto& statement : build) out << statement << '\0';
    }
    std::string bare = freshPath("peak-bare.db");
    for (int generation = 1; generation <= 2; ++generation)
        peaks.push_back(peakOfChild("--bare-save-only " + std::to_string(count) + " " +
                                    std::to_string(generation) + " '" + bare + "' '" + statements + "'"));
    return peaks;
}

// Whether the library's build of the nearest reads' index ran `sql`: the table's making, a write
// of many entries at once, a band's boxes, which it then writes one entry at a time (those
// writes are left out: the bare fill writes the rows it reads), or the page cache's size.
bool isBuildStatement(const char* sql) {
    return std::strncmp(sql, "CREATE VIRTUAL TABLE notification_area", 38) == 0 || isCacheSize(sql) ||
           (std::strncmp(sql, "INSERT INTO notification_area", 29) == 0 && !std::strstr(sql, " VALUES ")) ||
           std::strncmp(sql, "SELECT max(id) box_id", 21) == 0;
}

// The statements that made and filled the nearest reads' index during `save`, as they ran.
std::vector<std::string> indexBuild(LibraryStore& store, const std::function<void()>& save) {
    std::unique_ptr<zarn::ZarnPStatement> statement;
    store.db->database()->prepareStatement("SELECT 1", statement);
    sqlite3* handle = sqlite3_db_handle(statement->statement());
    statement.reset();
    std::vector<std::string> build;
    sqlite3_trace_v2(
        handle, SQLITE_TRACE_STMT,
        [](unsigned, void* out, void* stmt, void*) {
            const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
            if (!sql || !isBuildStatement(sql))
                return 0;
            // With the values it was run with: the fill runs one statement per band or part of
            // the rows. Only these are expanded, so that the trace costs the save nothing it
            // measures.
            char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
            if (expanded)
                static_cast<std::vector<std::string>*>(out)->push_back(expanded);
            sqlite3_free(expanded);
            return 0;
        },
        &build);
    save();
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    return build;
}

// KiB handed to the files' writes (main file and log) while `work` runs.
double kibWritten(const std::function<void()>& work) {
    auto& vfs = zarn::test::SyncCountingVfs::install();
    const uint64_t before = vfs.bytesWritten();
    work();
    return static_cast<double>(vfs.bytesWritten() - before) / 1024;
}

// KiB written by a save (0), its replacement (1) and a rebuild of the index over the replacement (2).
struct Written {
    double kib[3] = {0, 0, 0};
};

void BM_SaveFullUpdateAndReplaceIt(benchmark::State& state) {
    zarn::ZarnPLogger::instance().setLevel(zarn::ZarnPLogLevelError);
    zarn::test::SyncCountingVfs::install();
    int count = static_cast<int>(state.range(0));
    const PlainUpdate& first = update(count, 1);
    const PlainUpdate& second = update(count, 2);
    double library[2] = {0, 0};
    double unindexed[2] = {0, 0};
    double bare[2] = {0, 0};
    double fill[2] = {0, 0};
    uintmax_t bytes = 0;
    int round = 0;
    std::string libraryFigures;
    std::string unindexedFigures;
    std::string bareFigures;
    std::vector<std::string> build, rebuild;
    // The library; the bare loop replaying its statements, and again with the default page cache.
    Written written, bareWritten, defaultCacheWritten;
    for (auto _ : state) {
        double iteration = 0;
        auto runLibrary = [&](bool withIndex, double* spent, std::string& figures) {
            std::string path = freshPath(withIndex ? "library.db" : "unindexed.db");
            {
                LibraryStore store(path, withIndex);
                auto start = Clock::now();
                const double firstKib = kibWritten([&] { store.save(first); });
                double firstSave = secondsSince(start);
                start = Clock::now();
                double replacementKib = 0;
                if (withIndex)
                    build =
                        indexBuild(store, [&] { replacementKib = kibWritten([&] { store.save(second); }); });
                else
                    store.save(second);
                double replacement = secondsSince(start);
                spent[0] += firstSave;
                spent[1] += replacement;
                if (withIndex) {
                    iteration = firstSave + replacement;
                    // The index built again over the stored rows, as after damage met in the tree.
                    zarn::ZarnPSqLiteNotificationAreaDao area(store.db);
                    double rebuildKib = 0;
                    rebuild =
                        indexBuild(store, [&] { rebuildKib = kibWritten([&] { area.afterDamageMet(); }); });
                    written.kib[0] += firstKib;
                    written.kib[1] += replacementKib;
                    written.kib[2] += rebuildKib;
                }
            }
            if (withIndex)
                bytes = fileBytes(path);
            figures = tableFigures(path);
        };
        auto runBare = [&] {
            std::string path = freshPath("bare.db");
            BareLoop loop(path);
            for (int which = 0; which < 2; ++which) {
                auto start = Clock::now();
                bareWritten.kib[which] += kibWritten([&] {
                    if (!loop.save(which == 0 ? first : second))
                        state.SkipWithError("bare loop failed");
                });
                bare[which] += secondsSince(start);
                start = Clock::now();
                bareWritten.kib[which] += kibWritten([&] {
                    if (!loop.fill(build))
                        state.SkipWithError("bare fill failed");
                });
                fill[which] += secondsSince(start);
            }
            bareWritten.kib[2] += kibWritten([&] {
                if (!loop.fill(rebuild))
                    state.SkipWithError("bare fill failed");
            });
            bareFigures = tableFigures(path);
        };
        // The same with the default page cache, for its bytes only.
        auto runBareDefaultCache = [&] {
            BareLoop loop(freshPath("bare-default.db"));
            for (int which = 0; which < 2; ++which)
                defaultCacheWritten.kib[which] += kibWritten([&] {
                    if (!loop.save(which == 0 ? first : second) || !loop.fill(build, false))
                        state.SkipWithError("bare loop failed");
                });
            defaultCacheWritten.kib[2] += kibWritten([&] {
                if (!loop.fill(rebuild, false))
                    state.SkipWithError("bare fill failed");
            });
        };
        // Each goes first in turn: the one that follows pays for the other's pages still being
        // written out. The library with its index runs before the bare fill, which replays its build.
        if (round++ % 2 == 0) {
            runLibrary(true, library, libraryFigures);
            runLibrary(false, unindexed, unindexedFigures);
            runBare();
        } else {
            runLibrary(false, unindexed, unindexedFigures);
            runLibrary(true, library, libraryFigures);
            runBare();
        }
        runBareDefaultCache();
        state.SetIterationTime(iteration);
        if (libraryFigures != bareFigures || unindexedFigures != bareFigures) {
            std::printf("library: %s\nwithout index: %s\nbare:    %s\n", libraryFigures.c_str(),
                        unindexedFigures.c_str(), bareFigures.c_str());
            state.SkipWithError("the loops left different rows");
        }
        if (build.size() < 2 || rebuild.size() < 2)
            state.SkipWithError("the replacement or the rebuild did not fill the index once");
    }
    double n = static_cast<double>(state.iterations());
    std::vector<Peak> peaks = savePeaks(count, build);
    const Peak& firstPeak = peaks[0];
    const Peak& replacementPeak = peaks[1];
    const Peak& bareFirstPeak = peaks[2];
    const Peak& bareReplacementPeak = peaks[3];
    double lib = library[0] + library[1], floor = bare[0] + bare[1] + fill[0] + fill[1];
    state.counters["lib_first_ms"] = library[0] / n * 1e3;
    state.counters["lib_replace_ms"] = library[1] / n * 1e3;
    state.counters["bare_first_ms"] = bare[0] / n * 1e3;
    state.counters["bare_replace_ms"] = bare[1] / n * 1e3;
    state.counters["bare_fill_ms"] = (fill[0] + fill[1]) / n * 1e3;
    state.counters["ratio"] = lib / floor;
    state.counters["over_unindexed"] = lib / (unindexed[0] + unindexed[1]);
    state.counters["db_KiB"] = static_cast<double>(bytes) / 1024;
    state.counters["peak_first_MiB"] = firstPeak.ownMiB();
    state.counters["peak_replace_MiB"] = replacementPeak.ownMiB();
    state.counters["bare_peak_first_MiB"] = bareFirstPeak.ownMiB();
    state.counters["bare_peak_replace_MiB"] = bareReplacementPeak.ownMiB();
    std::printf(
        "save of %d notifications: library %.1f ms + replacement %.1f ms; bare loop %.1f ms + %.1f ms, its "
        "fills of "
        "the index %.1f ms + %.1f ms; ratio %.2fx (first %.2fx, replacement %.2fx); the library's save "
        "without the "
        "index %.1f ms + %.1f ms (%.2fx of it); file %.1f MiB; peak resident %.1f MiB for the first save and "
        "%.1f MiB for the replacement (%.1f MiB and %.1f MiB before them)\n",
        count, library[0] / n * 1e3, library[1] / n * 1e3, bare[0] / n * 1e3, bare[1] / n * 1e3,
        fill[0] / n * 1e3, fill[1] / n * 1e3, lib / floor, library[0] / (bare[0] + fill[0]),
        library[1] / (bare[1] + fill[1]), unindexed[0] / n * 1e3, unindexed[1] / n * 1e3,
        lib / (unindexed[0] + unindexed[1]), static_cast<double>(bytes) / (1 << 20), firstPeak.peak / 1024.0,
        replacementPeak.peak / 1024.0, firstPeak.before / 1024.0, replacementPeak.before / 1024.0);
    std::printf(
        "cost row 3, a full save of %d and its replacement: %.1f ms against a bare save plus a bare fill "
        "%.1f ms (%.2fx); each save's own peak over its process's baseline, each save in a process of its "
        "own: the first save +%.1f MiB against a bare save plus a bare fill +%.1f MiB (%.2fx), the "
        "replacement of %d stored +%.1f MiB against a bare delete, save and fill +%.1f MiB (%.2fx)\n",
        count, lib / n * 1e3, floor / n * 1e3, lib / floor, firstPeak.ownMiB(), bareFirstPeak.ownMiB(),
        firstPeak.ownMiB() / bareFirstPeak.ownMiB(), count, replacementPeak.ownMiB(),
        bareReplacementPeak.ownMiB(), replacementPeak.ownMiB() / bareReplacementPeak.ownMiB());
    const char* names[3] = {"first", "replace", "rebuild"};
    for (int which = 0; which < 3; ++which) {
        state.counters[std::string("KiB_") + names[which]] = written.kib[which] / n;
        state.counters[std::string("bare_KiB_") + names[which]] = bareWritten.kib[which] / n;
    }
    auto row = [&](int which) {
        return std::make_tuple(written.kib[which] / n, bareWritten.kib[which] / n,
                               written.kib[which] / bareWritten.kib[which],
                               defaultCacheWritten.kib[which] / n);
    };
    const auto [firstKib, firstFloor, firstRatio, firstDefault] = row(0);
    const auto [replaceKib, replaceFloor, replaceRatio, replaceDefault] = row(1);
    const auto [rebuildKib, rebuildFloor, rebuildRatio, rebuildDefault] = row(2);
    std::printf(
        "cost row 4, bytes a full save writes at %d stored (main file and log): the first save %.0f KiB "
        "against a bare save plus a bare fill %.0f KiB (%.2fx), the replacement %.0f KiB against %.0f KiB "
        "(%.2fx), the index built again over the rows %.0f KiB against a bare fill %.0f KiB (%.2fx); the "
        "bare loop with the default page cache: %.0f, %.0f and %.0f KiB\n",
        count, firstKib, firstFloor, firstRatio, replaceKib, replaceFloor, replaceRatio, rebuildKib,
        rebuildFloor, rebuildRatio, firstDefault, replaceDefault, rebuildDefault);
}

// --save-only BUFFER DB: the library saves the data update in BUFFER into DB (a new file, or one it
// saved into before). --bare-save-only COUNT GENERATION DB BUILD: the bare loop saves that update
// into DB (the same) and fills the index with the statements in BUILD, each ended by a zero byte.
// Either prints its resident size before the save and its peak, in KiB, and exits before any
// benchmark runs.
struct SaveOnlyMode {
    SaveOnlyMode() {
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::vector<std::string> args = split(all);
        if (args.size() == 4 && args[1] == "--save-only")
            report(saveByLibrary(args[2], args[3]));
        else if (args.size() == 6 && args[1] == "--bare-save-only")
            report(saveByBareLoop(std::stoi(args[2]), std::stoi(args[3]), args[4], args[5]));
    }

  private:
    static std::vector<std::string> split(const std::string& all) {
        std::vector<std::string> parts;
        for (size_t start = 0; start < all.size();) {
            size_t end = all.find('\0', start);
            if (end == std::string::npos)
                end = all.size();
            parts.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }
    [[noreturn]] static void report(const Peak& peak) {
        std::printf("%ld %ld\n", peak.before, peak.peak);
        std::fflush(stdout);
        _exit(0);
    }
    static Peak saveByLibrary(const std::string& bufferPath, const std::string& path) {
        zarn::ZarnPLogger::instance().setLevel(zarn::ZarnPLogLevelError);
        PlainUpdate u;
        // Read at its size: a vector grown as it reads would leave a peak of its own behind.
        std::ifstream in(bufferPath, std::ios::binary | std::ios::ate);
        u.buffer.resize(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(u.buffer.data()), static_cast<std::streamsize>(u.buffer.size()));
        PeakSinceNow meter;
        {
            LibraryStore store(path);
            store.save(u);
        }
        return {meter.before(), meter.peak()};
    }
    static Peak saveByBareLoop(int count, int generation, const std::string& path,
                               const std::string& buildPath) {
        const PlainUpdate u = makeUpdate(count, generation, false);
        std::ifstream in(buildPath, std::ios::binary);
        std::vector<std::string> build =
            split(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        PeakSinceNow meter;
        bool done = false;
        {
            BareLoop loop(path);
            done = loop.save(u) && loop.fill(build);
        }
        return done ? Peak{meter.before(), meter.peak()} : Peak{};
    }
};
const SaveOnlyMode saveOnlyMode;

}  // namespace

BENCHMARK(BM_SaveFullUpdateAndReplaceIt)
    ->Arg(10000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFullUpdateAndReplaceIt)
    ->Arg(100000)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFullUpdateAndReplaceIt)
    ->Arg(300000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
