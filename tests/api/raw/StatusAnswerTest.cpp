// The answers to the real-time status requests, bit by bit, for the states a printer is in.
#include "api/raw/StatusAnswer.h"

#include <gtest/gtest.h>

#include <bitset>
#include <initializer_list>
#include <string>

namespace {

using zelvo::PrinterManager::API::Raw::statusAnswer;
using zelvo::PrinterManager::Types::Status;

// Builds the parsed command that statusAnswer is given: a Command item carrying the request's
// name, with n stored as its argument and marked present.
escpos::Printed request(const char* name, unsigned long n) {
    escpos::Printed item;
    item.kind = escpos::Printed::Kind::Command;
    item.name = name;
    item.value = n;
    item.hasValue = true;
    return item;
}

// Sets each listed bit position and, unless active is false, BitActive as well, so the "absent"
// row is the only one with no bits set at all.
Status status(std::initializer_list<unsigned char> bits, bool active = true) {
    std::bitset<32> set;
    for (unsigned char bit : bits)
        set.set(bit);
    if (active)
        set.set(Status::BitActive);
    return Status(set);
}

TEST(StatusAnswer, StandardBitsForEachState) {
    struct Row {
        const char* state;
        Status status;
        // DLE EOT 1, 2, 3, 4, GS r 1, GS r 2
        unsigned char expected[6];
    };
    // The columns follow the request order in the comment above; for example, paper out answers
    // DLE EOT 4 with 0x72 and GS r 1 with 0x0c, the same bytes the raw service test reads from the
    // TL60.
    const Row rows[] = {
        {"ready", status({}), {0x12, 0x12, 0x12, 0x12, 0x00, 0x00}},
        {"paper out", status({Status::BitOutOfPaper}), {0x1a, 0x32, 0x12, 0x72, 0x0c, 0x00}},
        {"paper near end", status({Status::BitPaperNearEnd}), {0x12, 0x12, 0x12, 0x1e, 0x03, 0x00}},
        {"cover open", status({Status::BitPlatenOpen}), {0x1a, 0x16, 0x12, 0x12, 0x00, 0x00}},
        {"cutter error", status({Status::BitAutocutter}), {0x1a, 0x52, 0x1a, 0x12, 0x00, 0x00}},
        {"head error", status({Status::BitHead}), {0x1a, 0x52, 0x32, 0x12, 0x00, 0x00}},
        {"drawer high", status({Status::BitDrawerHigh}), {0x16, 0x12, 0x12, 0x12, 0x00, 0x01}},
        {"absent", status({}, false), {0x1a, 0x52, 0x32, 0x12, 0x00, 0x00}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        EXPECT_EQ(statusAnswer(request("DLE EOT", 1), row.status), row.expected[0]);
        EXPECT_EQ(statusAnswer(request("DLE EOT", 2), row.status), row.expected[1]);
        EXPECT_EQ(statusAnswer(request("DLE EOT", 3), row.status), row.expected[2]);
        EXPECT_EQ(statusAnswer(request("DLE EOT", 4), row.status), row.expected[3]);
        EXPECT_EQ(statusAnswer(request("GS r", 1), row.status), row.expected[4]);
        // The last column asks GS r with argument 50, and only the drawer-high row expects a bit
        // there (0x01).
        EXPECT_EQ(statusAnswer(request("GS r", 50), row.status), row.expected[5]);
    }
}

// For these requests the result converts to false: DLE EOT 7, GS r 4 and an unrelated command.
TEST(StatusAnswer, OtherRequestsHaveNoAnswer) {
    EXPECT_FALSE(statusAnswer(request("DLE EOT", 7), status({})));
    EXPECT_FALSE(statusAnswer(request("GS r", 4), status({})));
    EXPECT_FALSE(statusAnswer(request("ESC v", 0), status({})));
}

} // namespace
