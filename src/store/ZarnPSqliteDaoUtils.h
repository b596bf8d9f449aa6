#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ZarnPSqlValue.h"
#include "zarn/Error.h"

namespace zarn {

class ZarnPDatabase;

// SQL text helpers for statements over a list of ids. Prefer placeholders with bound values
// (replaceParametersInQuery) to quoted ids: ids come from the service.
class ZarnPSqliteDaoUtils {
  public:
    // Bound parameters per statement, within every SQLite's limit.
    static constexpr size_t kMaxBoundIds = 999;

    // Whether an error out-parameter holds an error: a domain or a non-zero code.
    static bool holdsError(const Error* error) {
        return error && (!error->domain.empty() || error->code != 0);
    }

    // Runs `each` over consecutive slices of at most kMaxBoundIds values, each slice as the
    // values to bind; not at all for no values.
    template <typename T, typename F>
    static void inSlices(const std::vector<T>& values, F each) {
        for (size_t begin = 0; begin < values.size(); begin += kMaxBoundIds) {
            size_t end = std::min(values.size(), begin + kMaxBoundIds);
            each(std::vector<ZarnPSqlValue>(values.begin() + static_cast<std::ptrdiff_t>(begin),
                                            values.begin() + static_cast<std::ptrdiff_t>(end)));
        }
    }

    // Rows of a table that one statement over a range of its ids reaches at most: what SQLite
    // gathers for such a statement (row ids to delete, entries to sort) stays a few hundred KiB.
    static constexpr int64_t kRowsPerRange = 12288;

    // Runs `each(first, last)` over the ids of `table` (its "id" column, the row id) in consecutive
    // ranges of at most kRowsPerRange rows, in order of id, the last one reaching INT64_MAX; each
    // range is read along the rows' own index when `each` is about to run, so `each` may delete
    // rows of its own range. False when a range could not be read or `each` returned false.
    static bool inIdRanges(ZarnPDatabase& database, std::string_view table,
                           const std::function<bool(int64_t first, int64_t last)>& each);

    // "?, ?, ?" for 3; the empty text for 0.
    static std::string generateParameterPlaceholders(size_t count);
    // Every occurrence of the word PARAMETERS replaced by `count` placeholders.
    static std::string replaceParametersInQuery(std::string_view query, size_t count);

    // Each id between single quotes, an embedded quote doubled as in SQL literals, joined by
    // `joinCharacter`; the empty text for no ids.
    template <typename Ids>
    static std::string quoteAndJoinIds(const Ids& ids, std::string_view joinCharacter = ",") {
        std::string out;
        bool first = true;
        for (const auto& id : ids) {
            if (!first)
                out += joinCharacter;
            first = false;
            appendQuoted(out, id);
        }
        return out;
    }

  private:
    static void appendQuoted(std::string& out, std::string_view id);
};

}  // namespace zarn
