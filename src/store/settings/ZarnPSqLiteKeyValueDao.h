#pragma once
#include <map>
#include <memory>

#include "core/ZarnPSequenceChecker.h"
#include "store/ZarnPSqLiteDao.h"
#include "store/settings/ZarnPStringKeyValueDao.h"

namespace zarn {

class ZarnPKeyValueDao;

// The settings table "keyvalue": one row per key, the value always text. Failed writes are
// logged in the domain "SqLiteKeyValueDao" and never raised; a failed read answers nothing.
//
// The typed settings store (booleans, numbers, dates and string lists over these strings) wraps
// this one; keyValueDao() hands out such a wrapper.
class ZarnPSqLiteKeyValueDao : public ZarnPSqLiteDao,
                               public ZarnPStringKeyValueDao,
                               public std::enable_shared_from_this<ZarnPSqLiteKeyValueDao> {
  public:
    using ZarnPSqLiteDao::ZarnPSqLiteDao;

    void createOrUpdate(int version) override;
    std::vector<TableShape> tableShapes() const override { return {{"keyvalue", "key value"}}; }
    // The user's choice "zarn_enabled", the app's public token and the device id, as the running
    // library last read or wrote them; what it has not, read by a full scan of the old file's table
    // (an index of it may be what is damaged). With the token, a data update is forced. A choice
    // that cannot be read may be an opt-out: the new file then keeps the library off until the app
    // enables it. Written with the values known when the new file is migrated, which may be later.
    std::function<void()> keepAcrossNewFile() override;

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
    // Notes what the running library now holds under a kept key; other keys are not noted.
    void note(const std::string& key, const std::optional<std::string>& value);
    // The kept keys' values as the table holds them, by a full scan; nothing when it cannot be
    // read. Keys it does not hold are missing from the answer.
    std::optional<std::map<std::string, std::string>> scanKeptKeys();

    ZarnPSequenceChecker sequence_;
    // The kept keys as the library last read or wrote them (nothing for a key known to be unset);
    // a key missing here was never read nor written by this process.
    std::map<std::string, std::optional<std::string>> known_;
};

}  // namespace zarn
