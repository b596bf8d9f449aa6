#pragma once

namespace zarn {

// Ends on disk the dwellings whose requests the centre still holds, of every region kind: for
// whoever removes all the scheduled requests there, so that none of them is later reported
// sent. SDK thread.
class ZarnPDwellingEnding {
  public:
    virtual ~ZarnPDwellingEnding() = default;
    // Ends, in one commit, every dwelling whose time is not up; one whose time is up was shown and
    // is left to be reported sent. An end that cannot be written waits in memory, where the
    // dwelling expiry sees it, and is written at the next expiry pass of its kind.
    virtual void endWaitingDwellings() = 0;
};

}  // namespace zarn
