/*
 * Passes the user identifier and each recorded error on to the installed crash reporter, or drops
 * them when there is none.
 */
#include "device/system/ZarnPCrashlyticsStubs.h"

namespace zarn {

void ZarnPCrashlyticsStubs::setUserIdentifier(const std::string& identifier) {
    if (reporter_)
        reporter_->setUserIdentifier(identifier);
}

void ZarnPCrashlyticsStubs::recordError(const Error& error) {
    if (reporter_)
        reporter_->recordError(error);
}

}  // namespace zarn
