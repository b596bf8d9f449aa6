/*
 * Stores events made on the SDK thread, each tagged with its context, and uploads the stored batch
 * to the remote store. The uploaded events are deleted only once the upload reports success.
 * create wires the collaborators and subscribes to the disabled broadcast, which triggers a send.
 * Every logEventWithType overload ends in the dated one, which applies the store-events setting
 * and a per-type cap. Sends are throttled by the suspend interval since the last attempt. A
 * failure to reach the service becomes a stored error event. Every method checks that it runs on
 * the service's sequence.
 */
#include "services/ZarnPEventService.h"

#include <cmath>

#include "core/ZarnException.h"
#include "core/ZarnPClockDao.h"
#include "core/ZarnPContext.h"
#include "core/ZarnPEvent.h"
#include "core/ZarnPLogEventType.h"
#include "core/ZarnPLogger.h"
#include "core/ZarnPUuidGenerator.h"
#include "core/ZarnTriggerContext.h"
#include "device/exchange/ZarnPRemoteEventAndNotificationDao.h"
#include "services/ZarnPBroadcastNames.h"
#include "services/ZarnPSegmentationReading.h"
#include "store/ZarnPEventDao.h"
#include "store/settings/ZarnPKeyValueDao.h"
#include "store/settings/ZarnPSettingKeys.h"
#include "zarn/platform/NotificationCenter.h"

namespace zarn {

namespace {
constexpr const char* kDomain = "EventService";

// Codes of the URL loading system that mean the device could not reach the service.
const char* connectivityFailureName(long code) {
    // Only these connectivity codes get a name; any other code answers nullptr, so logDataError
    // writes it to the log instead of storing an event.
    switch (code) {
        case -1020:
            return "kCFURLErrorDataNotAllowed";
        case -1019:
            return "kCFURLErrorCallIsActive";
        case -1018:
            return "kCFURLErrorInternationalRoamingOff";
        case -1009:
            return "kCFURLErrorNotConnectedToInternet";
        case -1006:
            return "kCFURLErrorDNSLookupFailed";
        case -1005:
            return "kCFURLErrorNetworkConnectionLost";
        case -1004:
            return "kCFURLErrorCannotConnectToHost";
        case -1003:
            return "kCFURLErrorCannotFindHost";
        case -1001:
            return "kCFURLErrorTimedOut";
        default:
            return nullptr;
    }
}
}  // namespace

std::shared_ptr<ZarnPEventService> ZarnPEventService::create(
    std::shared_ptr<ZarnPEventDao> eventDao, std::shared_ptr<ZarnPKeyValueDao> keyValueDao,
    std::shared_ptr<ZarnPUuidGenerator> uuidGenerator,
    std::shared_ptr<ZarnPSegmentationReading> segmentationService,
    std::shared_ptr<ZarnPRemoteEventAndNotificationDao> remoteDao, std::shared_ptr<ZarnPClockDao> clockDao,
    std::shared_ptr<platform::NotificationCenter> center) {
    // The key-value store is not required. Without it every event is stored, and sendEvents finds
    // no public token and never uploads.
    ZARN_REQUIRE(eventDao);
    ZARN_REQUIRE(uuidGenerator);
    ZARN_REQUIRE(segmentationService);
    ZARN_REQUIRE(remoteDao);
    ZARN_REQUIRE(clockDao);
    ZARN_REQUIRE(center);
    std::shared_ptr<ZarnPEventService> service(new ZarnPEventService());
    service->eventDao_ = std::move(eventDao);
    service->keyValueDao_ = std::move(keyValueDao);
    service->uuidGenerator_ = std::move(uuidGenerator);
    service->segmentationService_ = std::move(segmentationService);
    service->remoteDao_ = std::move(remoteDao);
    service->clockDao_ = std::move(clockDao);
    service->center_ = std::move(center);
    // The observer holds a weak reference, so the broadcast does nothing once the service is gone.
    // The destructor unregisters it by the raw pointer.
    std::weak_ptr<ZarnPEventService> weak = service;
    service->center_->addObserver(service.get(), broadcast::kDisabled, [weak](const platform::Broadcast&) {
        if (auto self = weak.lock())
            self->onDisable();
    });
    return service;
}

ZarnPEventService::~ZarnPEventService() {
    if (center_)
        center_->removeObserver(this);
}

void ZarnPEventService::logEventWithType(unsigned type, const std::shared_ptr<ZarnPContext>& context) {
    ZARN_CHECK_SEQUENCE(sequence_);
    logEventWithType(type, Value::object(), context);
}

std::optional<std::string> ZarnPEventService::logEventWithType(unsigned type, const Value& extra,
                                                               const std::shared_ptr<ZarnPContext>& context) {
    ZARN_CHECK_SEQUENCE(sequence_);
    return logEventWithType(type, extra, clockDao_->now(), context);
}

std::optional<std::string> ZarnPEventService::logEventWithType(unsigned type, const Value& extra, Date date,
                                                               const std::shared_ptr<ZarnPContext>& context) {
    ZARN_CHECK_SEQUENCE(sequence_);
    std::string name = ZarnPLogEventType::logEventTypeToString(type);
    // Events are stored when there is no key-value store or the setting is unset, since the
    // default is true.
    bool store = keyValueDao_ ? keyValueDao_->getBoolPropertyValueForKey(setting::kStoreEvents, true) : true;
    if (!store) {
        LogDebug(kDomain, "Ignoring event: %@ Data: %@", name, extra);
        return std::nullopt;
    }
    // An extra value that is not an object is replaced by an empty one, so its content is dropped.
    // The context entries overwrite any keys of the same name.
    Value finalExtra = extra.is_object() ? extra : Value::object();
    if (context) {
        finalExtra["context_id"] = context->uuidString();
        finalExtra["trigger"] = ZarnTriggerContext::toString(context->triggerContext());
        if (context->triggerDetails())
            finalExtra["trigger_details"] = *context->triggerDetails();
    }
    LogDebug(kDomain, "Logging event: %@ Data: %@", name, finalExtra);
    // The generated identifier is the one answered, and withdrawEvent takes it back to delete this
    // event.
    ZarnPEvent event(uuidGenerator_->create(), type, date, finalExtra);
    // The newest remain; the event and its cap are one commit.
    if (type == ZarnPLogEventTypeError)
        eventDao_->saveEvent(event, 15);
    else if (type == ZarnPLogEventTypeLocationAcquired)
        eventDao_->saveEvent(event, 2000);
    else
        eventDao_->saveEvent(event);
    return event.identifier();
}

void ZarnPEventService::withdrawEvent(const std::string& identifier) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Builds an event that carries only the identifier, with type 0, an empty date and an empty
    // object, and passes it to deleteEvents.
    eventDao_->deleteEvents({std::make_shared<ZarnPEvent>(identifier, 0, Date{}, Value::object())});
}

void ZarnPEventService::sendEventsIfNeeded() {
    ZARN_CHECK_SEQUENCE(sequence_);
    // Only a count above five sends: six stored events send, five do not.
    if (eventDao_->getEventCount() > 5)
        sendEvents();
}

void ZarnPEventService::sendEvents() {
    ZARN_CHECK_SEQUENCE(sequence_);
    auto events = eventDao_->getEvents();
    if (events.empty())
        return;
    auto token = keyValueDao_ ? keyValueDao_->getPropertyValueForKey(setting::kPublicToken) : std::nullopt;
    if (!token) {
        LogError(kDomain, "Public token not yet initialized");
        return;
    }
    Date now = clockDao_->now();
    int suspend = keyValueDao_ ? keyValueDao_->getIntPropertyValueForKey(setting::kSuspendInterval) : 0;
    // The first send always proceeds. After that, with a suspend of 60 s and a last attempt 30 s
    // ago, it returns. fabs makes a clock set backwards count by the size of the gap. Zero or a
    // missing setting lets every call through.
    if (lastTimeSentEvents_ && !(std::fabs(timeIntervalBetween(now, *lastTimeSentEvents_)) > suspend))
        return;
    // Stamped before the upload starts, so a failed upload still delays the next attempt.
    lastTimeSentEvents_ = now;
    remoteDao_->storeEvents(events, *token, segmentationService_->getAdvertisingIdentifier(),
                            segmentationService_->isAdvertisingEnabled(),
                            segmentationService_->getSegmentationProperties(), shared_from_this());
}

void ZarnPEventService::sendAndClearEventsIfNonEmpty() {
    ZARN_CHECK_SEQUENCE(sequence_);
    if (eventDao_->getEventCount() <= 0)
        return;
    sendEvents();
    // Clears the store right after sendEvents returns, without waiting for the upload's
    // completion. It clears also when that send returned early for the throttle or a missing
    // token.
    eventDao_->deleteAllEvents();
}

void ZarnPEventService::onDisable() {
    ZARN_CHECK_SEQUENCE(sequence_);
    sendEvents();
}

void ZarnPEventService::storeEventsCompleted(const std::vector<std::shared_ptr<ZarnPEvent>>& events,
                                             const std::optional<Error>& error,
                                             std::shared_ptr<ZarnPContext> zarnContext) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // On failure the events stay stored and go out with a later send.
    if (error) {
        logDataError(*error, "sendevents", zarnContext);
        return;
    }
    eventDao_->deleteEvents(events);
    // Sends again when more than five events remain, for example those stored during the upload.
    // The throttle still applies to this send.
    sendEventsIfNeeded();
}

void ZarnPEventService::logDataError(const Error& error, const std::string& operation,
                                     const std::shared_ptr<ZarnPContext>& context) {
    ZARN_CHECK_SEQUENCE(sequence_);
    // A connectivity failure is stored as an error event with level "2" and the operation as its
    // domain, and falls under the error cap of 15. Any other error goes to the log only.
    if (const char* name = connectivityFailureName(error.code)) {
        logEventWithType(ZarnPLogEventTypeError,
                         Value{{"message", name}, {"level", "2"}, {"domain", operation}}, context);
        return;
    }
    LogNsError(kDomain, error, "Error during %@", operation);
}

}  // namespace zarn
