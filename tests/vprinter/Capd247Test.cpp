// Tests of the virtual Seiko CAPD247: its answers and frames on the wire, and a ticket printed
// by the real CAPD247 driver whose native QR code scans in the preview.
#include "vprinter/Capd247.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "DriverEnd.h"
#include "Zbar.h"
#include "printers/seiko/capd247/Driver.h"
#include "types/QrCode.h"
#include "vprinter/PtyPair.h"
#include "preview/Glyphs.h"
#include "preview/PaperModel.h"
#include "preview/Preview.h"

namespace {

using namespace std::chrono_literals;
using Bytes = vprinter::Bytes;
using Kind = vprinter::Printed::Kind;

// Patience is both the timeout of each read and the deadline of frameComes.
constexpr auto Patience = 3s;

class Capd247Test : public ::testing::Test {
protected:
    // Reads frames until `frame` comes (knob changes in a row may make fewer frames).
    bool frameComes(const Bytes& frame) {
        const auto end = std::chrono::steady_clock::now() + Patience;
        // A read that starts just before the deadline can still wait a full Patience, so the loop
        // may run up to twice Patience.
        while (std::chrono::steady_clock::now() < end)
            if (mDriver.read(4, Patience) == frame)
                return true;
        return false;
    }

    // Members are built in declaration order. The printer and the driver end both need mPty to
    // exist first.
    vprinter::PtyPair mPty;
    vprinter::Capd247 mPrinter{mPty};
    DriverEnd mDriver{mPty.path()};
};

TEST_F(Capd247Test, AnswersItsRequests) {
    mDriver.send({0x1D, 0x49, 0x01});
    EXPECT_EQ(mDriver.read(1, Patience), Bytes{0x1A});
    mDriver.send({0x1D, 0x49, 0x03});
    EXPECT_EQ(mDriver.read(1, Patience), Bytes{0x35});

    Bytes block(40);
    // The block runs from 0xF0 down to 0xC9 (0xF0 − 39), so every byte differs and the stored copy
    // can be checked byte for byte.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(0xF0 - i);
    Bytes write{0x12, 0x77, 0x80};
    write.insert(write.end(), block.begin(), block.end());
    write.insert(write.end(), {0x28, 0x00, 0x12, 0x6C, 0x00});
    mDriver.send(write);
    const Bytes answer = mDriver.read(80, Patience);
    ASSERT_EQ(answer.size(), 80u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4), (Bytes{0x00, 0x0F, 0x0F, 0x0E}));
    const auto stored = mPrinter.block();
    EXPECT_EQ(Bytes(stored.begin(), stored.end()), block);
}

TEST_F(Capd247Test, SendsFramesWhenItsStateChanges) {
    mPrinter.setPaperNearEnd(true);
    // No frame arrives until the driver sends GS a below, even though a knob changed.
    EXPECT_EQ(mDriver.readOnce(100ms), Bytes{}); // automatic status is off
    mDriver.send({0x1D, 0x61, 0x1F});
    EXPECT_EQ(mDriver.read(4, Patience), (Bytes{0x10, 0x00, 0x01, 0x00}));
    mPrinter.setCoverOpen(true);
    EXPECT_EQ(mDriver.read(4, Patience), (Bytes{0x30, 0x00, 0x01, 0x00}));
    mPrinter.setCoverOpen(false);
    mPrinter.setPaperOut(true);
    mPrinter.setAutocutterError(true);
    // The three knob changes in a row may merge into fewer frames, so frameComes skips any frame
    // in between until the combined one arrives.
    EXPECT_TRUE(frameComes({0x10, 0x08, 0x05, 0x00}));

    // Printing moves the motor: one frame with bit 1, then one without.
    mPrinter.setPaperOut(false);
    mPrinter.setAutocutterError(false);
    mPrinter.setPaperNearEnd(false);
    EXPECT_TRUE(frameComes({0x10, 0x00, 0x00, 0x00}));
    mDriver.send({'h', 'i', 0x0A});
    // Printing "hi" sends the motor-on frame and then the idle frame.
    EXPECT_EQ(mDriver.read(4, Patience), (Bytes{0x12, 0x00, 0x00, 0x00}));
    EXPECT_EQ(mDriver.read(4, Patience), (Bytes{0x10, 0x00, 0x00, 0x00}));
}

TEST(Capd247PreviewTest, NativeQrCodeScans) {
    try {
        // Building Glyphs throws runtime_error when the fonts are missing; the test is then
        // skipped rather than failed.
        preview::Glyphs probe;
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no preview fonts (fonts-dejavu-core): " << e.what();
    }
    vprinter::PtyPair pty;
    vprinter::Capd247 printer(pty);
    namespace CAPD247 = zelvo::PrinterManager::Printers::Seiko::CAPD247;
    CAPD247::setDangerousCommandsRecord("/nonexistent/voltrin-record");
    CAPD247::Driver driver(pty.path());
    const std::string data = "https://voltrin.example/t/247";
    driver.printUtf8Line("Seiko");
    driver.printQR(
        zelvo::PrinterManager::Types::QrCode(data, zelvo::PrinterManager::Types::QrCode::Medium));
    driver.cut(true);
    // Waiting for the cut ensures printed() holds the whole ticket before it is inspected.
    ASSERT_TRUE(printer.waitForItem(Kind::Cut, Patience));

    const auto rasters = vprinter::ofKind(printer.printed(), Kind::Raster);
    ASSERT_EQ(rasters.size(), 1u);
    EXPECT_EQ(rasters[0].name, "GS p");
    // The raster item carries the QR data itself, so the driver used the printer's own QR command
    // and not an image.
    EXPECT_EQ(std::string(rasters[0].bytes.begin(), rasters[0].bytes.end()), data);

    preview::Preview preview(preview::Capd247Paper);
    const auto tickets = preview.add(printer.printed());
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].width(), 576);
    // scan adds its own white border, so the ticket needs no quiet zone.
    const auto found = Zbar::scan(tickets[0]);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (std::pair<std::string, std::string>{"QR-Code", data}));
}

} // namespace
