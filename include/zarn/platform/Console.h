#pragma once
#include <mutex>
#include <string>

namespace zarn::platform {

// Where console lines go (the platform's log console). write() is safe from any thread and
// never fails visibly.
//
// A log line comes as "LEVEL|domain| message", without a time stamp or a line end: LEVEL is
// ERROR, WARN, INFO or DEBUG (which of them pass is "LoggerLevel", UserDefaults.h), and domain
// is one word naming the part of the library that logged: "Zarn" for the entry's lines about
// how the host uses it ("ERROR|Zarn| Zarn hasn't been initialized. ...", missing services, a
// main loop nobody runs), "ZarnInterface" for a configuration it cannot apply ("No public token
// set"). A few lines have no level, and "LoggerLevel" does not filter them: the public debug log's
// "Zarn| ..." lines while it is on (ZarnDebug, or an app whose display name holds "zarn"), the
// debug entry's warning text, and notes (a wake-up handler that threw, an error met while storing
// one).
//
// ERROR and WARN lines are how the library reports a failure (ZarnBase.h), and they also leave
// the device: once the library is built, each such line that passes "LoggerLevel" is stored as
// an "error" event and sent to the service with the library's other events (with the device id,
// in a later request). The event's extra is {"message": the text after "domain| ", "level": "1"
// for ERROR or "2" for WARN, "domain": the domain}. A message quotes what explains the failure,
// which may be something the app handed in (the text of an exception a delegate callback threw,
// a key of a refused region report, a userInfo) or an address; each quoted value is cut at 4096
// bytes. The newest 15 "error" events wait to be sent; older ones are dropped. Not stored: lines
// of the domains "SqLiteDb" and "SqLiteEventDao", and lines logged while an "error" event is being
// stored. A request that fails for want of a connection is stored the same way without a line:
// "level" "2", "domain" "dataupdate" or "sendevents", "message" the failure
// ("kCFURLErrorTimedOut"). A failed data update ("dataupdate") also carries its run's
// "context_id" and "trigger"; a failed upload of events ("sendevents") belongs to no run and
// carries neither. "LoggerLevel" 1 keeps WARN lines from being stored and 0 every line, as it
// keeps them off the console and the log file; the connection failures are stored whatever the
// level. The service can switch every event off. While the public debug log is on, its lines
// also leave the device, whatever the level: each run's lines are sent as one "debuglog_entry"
// event, {"contents": the lines in the day file's form, "context_id" and "trigger": the run's}.
class Console {
  public:
    virtual ~Console() = default;
    Console() = default;
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    virtual void write(const std::string& line) = 0;
};

// Standard error, one whole line per write, after the local time ("2026-05-04 09:30:00.125 ").
class StdErrConsole final : public Console {
  public:
    void write(const std::string& line) override;

  private:
    std::mutex mutex_;
};

}  // namespace zarn::platform
