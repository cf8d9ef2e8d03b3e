// Tests of RuleFramer: frames across batches, answer data around them, resynchronisation.
#include "printers/autostatus/Framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zelvo::PrinterManager::Printers::AutoStatus::Bytes;
using zelvo::PrinterManager::Printers::AutoStatus::FrameRule;
using zelvo::PrinterManager::Printers::AutoStatus::Received;
using zelvo::PrinterManager::Printers::AutoStatus::RuleFramer;

// Four-byte frames: the first byte has bit 4 set and bit 7 clear, the others both clear.
const FrameRule Rule{4, [](unsigned char b) { return (b & 0x90) == 0x10; },
                     [](unsigned char b, size_t) { return (b & 0x90) == 0x00; }};

// Each case feeds its batches to one fresh framer, then checks the frames it found, the bytes it
// passed on as answer data, and what it still holds back.
struct Case {
    const char* name;
    // They all go to the same framer, so a frame may be split across batches.
    std::vector<Bytes> batches; // fed one after the other
    std::vector<Bytes> frames;
    // Bytes that belong to no frame, in the order they arrived.
    Bytes data;
    Bytes kept; // still pending at the end
};

TEST(RuleFramerTest, SortsFramesAndData) {
    // In "broken frame, then a whole one", 0x14 0x00 start a frame, but the next 0x14 fails the
    // following-byte test because 0x14 & 0x90 is 0x10, so the first two bytes become data and a
    // new frame starts at that 0x14.
    const std::vector<Case> cases = {
        {"frame between answer bytes",
         {{0x41, 0x12, 0x00, 0x00, 0x00, 0x42}},
         {{0x12, 0x00, 0x00, 0x00}},
         {0x41, 0x42},
         {}},
        {"frame in two batches", {{0x14, 0x00}, {0x04, 0x00}}, {{0x14, 0x00, 0x04, 0x00}}, {}, {}},
        {"frame byte by byte",
         {{0x14}, {0x00}, {0x04}, {0x00}},
         {{0x14, 0x00, 0x04, 0x00}},
         {},
         {}},
        {"garbage before a frame",
         {{0xFF, 0x80, 0x14, 0x00}, {0x04, 0x00}},
         {{0x14, 0x00, 0x04, 0x00}},
         {0xFF, 0x80},
         {}},
        {"broken frame, then a whole one",
         {{0x14, 0x00, 0x14, 0x00, 0x00, 0x00}},
         {{0x14, 0x00, 0x00, 0x00}},
         {0x14, 0x00},
         {}},
        {"start byte inside a broken frame",
         {{0x14, 0x80}, {0x1A, 0x00, 0x00, 0x00}},
         {{0x1A, 0x00, 0x00, 0x00}},
         {0x14, 0x80},
         {}},
        {"two frames, the second cut short",
         {{0x10, 0x00, 0x00, 0x00, 0x14, 0x00}},
         {{0x10, 0x00, 0x00, 0x00}},
         {},
         {0x14, 0x00}},
        {"lone byte that may start a frame", {{0x1A}}, {}, {}, {0x1A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new framer for each case, so no held-back bytes carry over from the previous case.
        RuleFramer framer(Rule);
        Received received;
        for (const Bytes& batch : c.batches)
            framer.feed(batch.data(), batch.size(), received);
        EXPECT_EQ(received.frames, c.frames);
        EXPECT_EQ(received.data, c.data);
        // pending() should be true exactly when bytes are held back, such as a lone 0x1A that
        // could start a frame.
        EXPECT_EQ(framer.pending(), !c.kept.empty());
        // release() hands back the held-back bytes and empties the framer, which the next check
        // confirms.
        EXPECT_EQ(framer.release(), c.kept);
        EXPECT_FALSE(framer.pending());
    }
}

} // namespace
