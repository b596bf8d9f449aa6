#include "store/settings/ZarnPDeviceIdDao.h"

#include "core/ZarnException.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPUuidGenerator.h"
#include "store/settings/ZarnPKeyValueDao.h"
#include "store/settings/ZarnPSettingKeys.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "DeviceIdDao";
}  // namespace

ZarnPDeviceIdDao::ZarnPDeviceIdDao(std::shared_ptr<ZarnPUuidGenerator> uuidGenerator,
                                   std::shared_ptr<ZarnPKeyValueDao> keyValueDao)
    : uuidGenerator_(std::move(uuidGenerator)), keyValueDao_(std::move(keyValueDao)) {
    ZARN_REQUIRE(uuidGenerator_);
    ZARN_REQUIRE(keyValueDao_);
}

std::string ZarnPDeviceIdDao::getDeviceId() {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (deviceId_)
        return *deviceId_;
    auto stored = keyValueDao_->readPropertyValueForKey(setting::kDeviceId);
    if (!stored.read) {
        // The id may be stored where it cannot be read now: a new one would replace it for good.
        // One temporary id serves until the stored one can be read, never stored.
        if (!temporaryId_) {
            LogError(kDomain, "The device id cannot be read; using a temporary one");
            temporaryId_ = uuidGenerator_->create();
        }
        return *temporaryId_;
    }
    if (!stored.value || stored.value->empty()) {
        stored.value = uuidGenerator_->create();
        keyValueDao_->setPropertyValue(*stored.value, setting::kDeviceId);
    }
    deviceId_ = stored.value;
    LogDebug(kDomain, "Using DeviceId: %@", *deviceId_);
    return *deviceId_;
}

void ZarnPDeviceIdDao::resetDeviceId() {
    ZARN_CHECK_SEQUENCE(sequence_);
    deviceId_.reset();
    temporaryId_.reset();
    keyValueDao_->unsetPropertyKey(setting::kDeviceId);
    LogDebug(kDomain, "Clearing Device id");
}

}  // namespace zarn
