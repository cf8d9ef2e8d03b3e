// The virtual Custom serial printers: identification and status answers, the mPlus2's
// GS * / GS / rasters and two-byte ESC v, the KPM54's own commands, and their previews.
#include "vprinter/Kpm54.h"
#include "vprinter/Mplus2.h"
#include "vprinter/PtyPair.h"
#include "preview/Glyphs.h"
#include "preview/Preview.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;
using vprinter::Bytes;
using Kind = vprinter::Printed::Kind;

namespace {

// Writes `bytes` to the printer as a driver would, on the pseudo-terminal's slave, and waits
// for the printer to have read them.
void send(vprinter::PtyPair& pty, vprinter::VirtualPrinter& printer, const Bytes& bytes) {
    const size_t before = printer.received().size();
    const int slave = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    EXPECT_EQ(::write(slave, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(printer.waitForBytes(before + bytes.size(), 2s));
    ::close(slave);
}

// A 16 x 8 GS * image: column x holds the byte x (top dot first), then GS / 0.
Bytes columnImage() {
    Bytes bytes{0x1D, 0x2A, 0x02, 0x01};
    for (unsigned char x = 0; x < 16; ++x)
        bytes.push_back(x);
    return bytes;
}

} // namespace

TEST(VirtualMplus2, AnswersAndDecodesItsOwnCommands) {
    vprinter::PtyPair pty;
    vprinter::Mplus2Options options;
    options.baud = 0;
    vprinter::Mplus2 printer(pty.masterFd(), vprinter::Mplus2::Ownership::Borrowed, options);
    Bytes image = columnImage();
    image.insert(image.end(), {0x1D, 0x2F, 0x00, 0x1B, 0x76, 0x1D, 0x49, 0x01, 0x1D, 0x49, 0x03});
    printer.setPaperOut(true);
    send(pty, printer, image);
    ASSERT_TRUE(printer.waitForSent(3, 2s));
    EXPECT_EQ(printer.sent(), (std::vector<Bytes>{{0x0C}, {0x9F}, {0x01, 0x02, 0x0A, 0xFF}}));

    const auto rasters = vprinter::ofKind(printer.printed(), Kind::Raster);
    ASSERT_EQ(rasters.size(), 1u);
    EXPECT_EQ(rasters[0].name, "GS /");
    EXPECT_EQ(rasters[0].width, 16u);
    EXPECT_EQ(rasters[0].height, 8u);
    // Column x carries the bits of x: row r has a dot in column x when bit 7 - r of x is set.
    for (unsigned r = 0; r < 8; ++r)
        for (unsigned x = 0; x < 16; ++x)
            EXPECT_EQ((rasters[0].bits[r * 2 + x / 8] >> (7 - x % 8)) & 1, (x >> (7 - r)) & 1u)
                << r << "," << x;
}

TEST(VirtualKpm54, AnswersItsStatusAndKnowsItsCommands) {
    vprinter::PtyPair pty;
    vprinter::Kpm54Options options;
    options.baud = 0;
    vprinter::Kpm54 printer(pty.masterFd(), vprinter::Kpm54::Ownership::Borrowed, options);
    printer.setPaperNearEnd(true);
    printer.setCoverOpen(true);
    send(pty, printer, {0x1D, 0xF7, 0x00, 0xDF, 0x1D, 0xF6, 0x1B, 0x69, 0x10, 0x04, 0x14});
    ASSERT_TRUE(printer.waitForSent(1, 2s));
    EXPECT_EQ(printer.sent()[0], (Bytes{0x10, 0x0F, 0x04, 0x00, 0x01, 0x00}));
    const auto items = printer.printed();
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0].name, "GS F7");
    EXPECT_EQ(items[1].name, "GS F6");
    EXPECT_EQ(items[2].kind, Kind::Cut);

    printer.setStatusAnswer(Bytes{0x10, 0x0F});
    send(pty, printer, {0x10, 0x04, 0x14});
    ASSERT_TRUE(printer.waitForSent(2, 2s));
    EXPECT_EQ(printer.sent()[1], (Bytes{0x10, 0x0F}));
}

// The mPlus2's bands are drawn on 384 dots of paper, dot for dot.
TEST(VirtualMplus2, PreviewDrawsItsBands) {
    try {
        preview::Glyphs probe;
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no preview fonts (fonts-dejavu-core): " << e.what();
    }
    vprinter::PtyPair pty;
    vprinter::Mplus2Options options;
    options.baud = 0;
    vprinter::Mplus2 printer(pty.masterFd(), vprinter::Mplus2::Ownership::Borrowed, options);
    Bytes bytes = columnImage();
    bytes.insert(bytes.end(), {0x1D, 0x2F, 0x00});
    send(pty, printer, bytes);
    ASSERT_TRUE(printer.waitForItem(Kind::Raster, 2s));

    preview::Preview preview(preview::Mplus2Paper);
    preview.add(printer.printed());
    const preview::Bitmap ticket = preview.finish();
    EXPECT_EQ(ticket.width(), 384);
    EXPECT_EQ(ticket.height(), 8);
    EXPECT_TRUE(ticket.at(15, 7)); // column 15 = 0F: the four bottom rows
    EXPECT_FALSE(ticket.at(15, 3));
    EXPECT_FALSE(ticket.at(0, 0)); // column 0 is white
}
