// escpos::Dialect: every row reads the common command set as plain ESC/POS does, so a stream a
// client library writes decodes alike on every model's virtual printer; unknown names fail.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "escpos/Dialect.h"

using escpos::Bytes;
using escpos::Printed;

namespace {

std::vector<std::string> describe(escpos::Decoder decoder, const Bytes& input) {
    std::vector<std::string> out;
    for (const auto& item : decoder.feed(input))
        out.push_back(item.describe());
    return out;
}

} // namespace

TEST(Dialect, EveryRowDecodesTheCommonTicketAsPlainEscPos) {
    const Bytes ticket{0x1b, 0x40, 0x1b, 0x61, 0x01, 0x1b, 0x45, 0x01, 0x1d, 0x21, 0x11,
                       'T',  'i',  0x0a, 0x1b, 0x21, 0x00, 0x1b, 0x74, 0x02, 0x82, 0x0a,
                       0x1d, 0x76, 0x30, 0x00, 0x01, 0x00, 0x02, 0x00, 0xf0, 0x0f, 0x1d,
                       0x28, 0x6b, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00, 0x1d, 0x6b, 0x49,
                       0x03, 0x7b, 0x42, 0x31, 0x1b, 0x64, 0x03, 0x1d, 0x56, 0x42, 0x00};
    const auto plain = describe(escpos::dialect("escpos").decoder(), ticket);
    ASSERT_GT(plain.size(), 10u);
    for (const auto& row : escpos::dialects()) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(describe(row.decoder(), ticket), plain);
    }
}

TEST(Dialect, UnknownNameIsOutOfRange) {
    EXPECT_THROW(escpos::dialect("epson"), std::out_of_range);
}
