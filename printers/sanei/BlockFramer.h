// Sanei::BlockFramer: sorts what a Sanei printer sends into 4-byte automatic status blocks and
// answer data.
#pragma once

#include <chrono>

#include "printers/autostatus/Framer.h"

namespace zelvo::PrinterManager::Printers::Sanei {

// A Sanei status block has no marker of its own: it is four bytes sent together, the first
// neither FF nor 5F. Answers to the identification requests begin with 5F and end with 00.
// So the framer judges whole blocks (what one read brought), not single bytes:
//   - a block that splits exactly into such units (4-byte status blocks, answers 5F .. 00 of
//     at least three bytes) gives its status blocks as frames and its answers as data; so a
//     lone 4-byte block is a status, and a status that arrives in one read with an answer is
//     still seen;
//   - a block that can only be the beginning of one unit (1 to 3 bytes not starting with FF or
//     5F, or an answer without its 00 yet) is kept and judged again together with the next
//     block, so a unit cut in two by the reads still counts;
//   - anything else is answer data as a whole (a 5-byte block, a block starting with FF).
// Kept bytes that nothing follows within kJoinWindow are data after all; the link also asks
// for them (release()) when a request waits and the line has gone quiet.
//
// Threads: one owner (the link's reader).
class BlockFramer : public AutoStatus::Framer {
public:
    using Clock = std::chrono::steady_clock;
    // Bytes of one unit arrive closer together than this.
    static constexpr std::chrono::milliseconds kJoinWindow{100};

    void feed(const unsigned char* bytes, size_t size, AutoStatus::Received& out) override;
    bool pending() const override;
    size_t pendingSize() const override;
    AutoStatus::Bytes release() override;

    // Whether the 4 bytes starting at `bytes` may be a status block.
    static bool statusBlock(const unsigned char* bytes);

private:
    AutoStatus::Bytes mKept;   // the beginning of a unit, waiting for the rest
    Clock::time_point mKeptAt; // when mKept got its first bytes
};

} // namespace zelvo::PrinterManager::Printers::Sanei
