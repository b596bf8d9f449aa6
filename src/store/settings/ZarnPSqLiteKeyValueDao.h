#pragma once
#include <map>
#include <memory>

#include "core/ZarnPSequenceChecker.h"
#include "store/ZarnPSqLiteDao.h"
#include "store/settings/ZarnPStringKeyValueDao.h"

namespace zarn {

class ZarnPKeptSettings;
class ZarnPKeyValueDao;

// The settings table "keyvalue": one row per key, the value always text. Failed writes are
// logged in the domain "SqLiteKeyValueDao" and never raised; a failed read answers nothing.
//
// The user's choice, the app's token and the device id are kept twice: in a file of their own
// beside the database (ZarnPKeptSettings), written first, which answers for them; and in the table,
// which answers only where that file cannot (an install that predates it, or the file damaged),
// and is made to follow the file at each opening. A new file started for a damaged one takes them
// from there.
//
// The typed settings store (booleans, numbers, dates and string lists over these strings) wraps
// this one; keyValueDao() hands out such a wrapper.
class ZarnPSqLiteKeyValueDao : public ZarnPSqLiteDao,
                               public ZarnPStringKeyValueDao,
                               public std::enable_shared_from_this<ZarnPSqLiteKeyValueDao> {
  public:
    explicit ZarnPSqLiteKeyValueDao(std::shared_ptr<ZarnPSqLiteDb> db);

    // A new file takes the kept values over; with the token, a data update is forced.
    void createOrUpdate(int version) override;
    std::vector<TableShape> tableShapes() const override { return {{"keyvalue", "key value"}}; }
    // The table follows the kept file where the two differ (a kill between their writes), and the
    // file is written where it could not be.
    void afterMigration() override;
    // A choice that neither the kept file nor the table can give may be an opt-out: the new file
    // keeps the library off until the app enables it.
    void fileSetAside() override;

    std::optional<std::string> getPropertyValueForKey(const std::string& key) override;
    ZarnPStoredSetting readPropertyValueForKey(const std::string& key) override;
    void setPropertyValue(const std::optional<std::string>& value, const std::string& key) override;
    void unsetPropertyKey(const std::string& key) override;

    // This store as the string interface the typed wrapper takes (empty when this object is not
    // owned by a shared_ptr).
    std::shared_ptr<ZarnPStringKeyValueDao> stringKeyValueDao();
    // A new typed store over this one.
    std::shared_ptr<ZarnPKeyValueDao> keyValueDao();

  private:
    // The kept keys that the kept file does not answer for, read from the table (an install that
    // predates the file writes it so); those it cannot read stay unknown.
    void learnFromTable();
    // The table's row of `key` as the kept file says (one statement; no change costs no commit).
    bool writeRow(const std::string& key, const std::optional<std::string>& value);

    ZarnPSequenceChecker sequence_;
    // The database's, shared by every store over it.
    ZarnPKeptSettings& kept_;
};

}  // namespace zarn
