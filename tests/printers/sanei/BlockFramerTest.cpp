// The Sanei framing: 4-byte status blocks told from answer data by block, across reads.
#include "printers/sanei/BlockFramer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using zelvo::PrinterManager::Printers::AutoStatus::Bytes;
using zelvo::PrinterManager::Printers::AutoStatus::Received;
using zelvo::PrinterManager::Printers::Sanei::BlockFramer;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Each case feeds its blocks in order (as successive reads), then gives up what is still kept
// (as the link does once the line is quiet); frames and data are what came out.
TEST(SaneiBlockFramer, BlocksGiveStatusOrData) {
    struct Case {
        const char* name;
        std::vector<Bytes> blocks;
        std::vector<Bytes> frames;
        Bytes data;
    };
    const Bytes status{0x20, 0x08, 0x0A, 0x04};
    const Bytes answer{0x5F, 0x01, 0x53, 0x4B, 0x31, 0x00};
    const std::vector<Case> table = {
        {"a status block", {status}, {status}, {}},
        {"an empty status", {{0, 0, 0, 0}}, {{0, 0, 0, 0}}, {}},
        {"five bytes are data", {{0, 0, 0, 0, 0}}, {}, {0, 0, 0, 0, 0}},
        {"four bytes starting with 5F are data", {{0x5F, 1, 2, 3}}, {}, {0x5F, 1, 2, 3}},
        {"four bytes starting with FF are data", {{0xFF, 0, 0, 0}}, {}, {0xFF, 0, 0, 0}},
        {"an answer is data", {answer}, {}, answer},
        {"an answer and a status in one read", {answer + status}, {status}, answer},
        {"a status and an answer in one read", {status + answer}, {status}, answer},
        {"a status cut in two", {{0x20, 0x08}, {0x0A, 0x04}}, {status}, {}},
        {"an answer cut in two", {{0x5F, 0x01, 0x53}, {0x4B, 0x31, 0x00}}, {}, answer},
        {"nine bytes that are no units",
         {{1, 2, 3, 4, 5, 6, 7, 8, 9}},
         {},
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : table) {
        BlockFramer framer;
        Received out;
        for (const Bytes& block : c.blocks)
            framer.feed(block.data(), block.size(), out);
        const Bytes kept = framer.release();
        out.data.insert(out.data.end(), kept.begin(), kept.end());
        EXPECT_EQ(c.frames, out.frames) << c.name;
        EXPECT_EQ(c.data, out.data) << c.name;
    }
}

// Bytes kept as the start of a block that nothing completes in time are data: a later block
// is judged on its own.
TEST(SaneiBlockFramer, KeptBytesGoStale) {
    BlockFramer framer;
    Received out;
    const Bytes stray{0x41, 0x42};
    framer.feed(stray.data(), stray.size(), out);
    EXPECT_TRUE(framer.pending());
    std::this_thread::sleep_for(BlockFramer::kJoinWindow + std::chrono::milliseconds(20));
    const Bytes status{0, 0, 0x02, 0};
    framer.feed(status.data(), status.size(), out);
    EXPECT_EQ(std::vector<Bytes>{status}, out.frames);
    EXPECT_EQ(stray, out.data);
    EXPECT_FALSE(framer.pending());
}
