#pragma once
#include <memory>
#include <optional>
#include <string>

#include "zarn/ValueFwd.h"

namespace zarn {

class ZarnPContext;

// The storing side of the event service, as the log-event writer and other producers of
// events see it. Called on the SDK thread.
class ZarnPEventLogging {
  public:
    virtual ~ZarnPEventLogging() = default;
    // Stores one event of `type` (dated now) with the extra entries (an object) for the context;
    // answers its identifier, or nothing when events are not stored.
    virtual std::optional<std::string> logEventWithType(unsigned type, const Value& extra,
                                                        const std::shared_ptr<ZarnPContext>& context) = 0;
    // Removes a stored event of something that did not happen after all, in the open transaction
    // when there is one; an event already gone is passed over.
    virtual void withdrawEvent(const std::string& identifier) = 0;
};

}  // namespace zarn
