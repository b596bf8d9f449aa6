/*
 * Implements the id-range walk and the text builders for placeholder lists and quoted id lists.
 * The walk reads the lowest id once, then asks for each range's last id only just before calling
 * `each` on that range, so rows that `each` deletes are already gone when the next range is read.
 */
#include "store/ZarnPSqliteDaoUtils.h"

#include <optional>

#include "core/Format.h"
#include "store/ZarnPDatabase.h"
#include "store/ZarnPResultSet.h"

namespace zarn {

bool ZarnPSqliteDaoUtils::inIdRanges(ZarnPDatabase& database, std::string_view table,
                                     const std::function<bool(int64_t first, int64_t last)>& each) {
    // ifnull turns an empty table into a first id of 0; the range query then finds no row, and
    // `each` runs once over 0 to INT64_MAX.
    auto lowest = database.executeQuery(format("SELECT ifnull(min(id), 0) FROM %@", table));
    if (!lowest || !lowest->next())
        return false;
    int64_t first = lowest->longForColumnIndex(0);
    lowest->close();
    const std::string lastOfRange =
        format("SELECT id FROM %@ WHERE id >= ?1 ORDER BY id LIMIT 1 OFFSET ?2", table);
    for (;;) {
        // The last id of the range; none for the last range.
        auto rs = database.executeQuery(lastOfRange, first, kRowsPerRange - 1);
        if (!rs)
            return false;
        std::optional<int64_t> last;
        if (rs->next())
            last = rs->longForColumnIndex(0);
        rs->close();
        if (!each(first, last.value_or(INT64_MAX)))
            return false;
        // Stopping at INT64_MAX keeps first = *last + 1 from overflowing.
        if (!last || *last == INT64_MAX)
            return true;
        first = *last + 1;
    }
}

std::string ZarnPSqliteDaoUtils::generateParameterPlaceholders(size_t count) {
    std::string out;
    if (count == 0)
        return out;
    out.reserve(count * 3);
    for (size_t i = 1; i < count; ++i) out += "?, ";
    out += "?";
    return out;
}

std::string ZarnPSqliteDaoUtils::replaceParametersInQuery(std::string_view query, size_t count) {
    static constexpr std::string_view kWord = "PARAMETERS";
    const std::string placeholders = generateParameterPlaceholders(count);
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t found = query.find(kWord, pos);
        if (found == std::string_view::npos)
            break;
        out.append(query.substr(pos, found - pos));
        out += placeholders;
        pos = found + kWord.size();
    }
    out.append(query.substr(pos));
    return out;
}

void ZarnPSqliteDaoUtils::appendQuoted(std::string& out, std::string_view id) {
    out += '\'';
    for (char c : id) {
        // Quotes are doubled, so O'Hara becomes 'O''Hara'.
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
}

}  // namespace zarn
