#pragma once
#include <memory>
#include <string>

#include "core/ZarnPErrorRecorder.h"
#include "zarn/platform/SystemInfo.h"

namespace zarn {

// The bridge to the optional crash reporter that the host may install: every call goes nowhere
// when there is none. The module hands it the reporter and installs it in the logger, which calls
// recordError() on any thread; the reporter is fixed at construction, so that needs no lock.
class ZarnPCrashlyticsStubs final : public ZarnPErrorRecorder {
  public:
    explicit ZarnPCrashlyticsStubs(std::shared_ptr<platform::CrashReporter> reporter)
        : reporter_(std::move(reporter)) {}

    void setUserIdentifier(const std::string& identifier);
    void recordError(const Error& error) override;

  private:
    const std::shared_ptr<platform::CrashReporter> reporter_;
};

}  // namespace zarn
