#pragma once
#include <memory>

#include "core/ZarnPLogger.h"
#include "services/ZarnPContextService.h"
#include "store/ZarnPSqLiteDb.h"

namespace zarn {

// Whether a match run read all it judges by; when not, says so in `domain` and releases the run's
// context: the run decides nothing (no fence taken as left, nothing shown or recorded).
inline bool readAllItJudgesBy(const ZarnPReadWatch& reads, const char* domain, ZarnPContextService& contexts,
                              const std::shared_ptr<ZarnPContext>& context) {
    if (reads.allRead())
        return true;
    LogWarn(domain, "The match run could not read what it judges by; it decides nothing");
    contexts.decrementContext(context);
    return false;
}

}  // namespace zarn
