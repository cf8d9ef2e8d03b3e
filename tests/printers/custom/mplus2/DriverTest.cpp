// Tests of the Custom mPlus2 driver against the virtual mPlus2 on a pseudo-terminal: start-up
// and identification, the polled status byte, configuration, reset, cut and raster bands.
#include "printers/custom/mplus2/Driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../SerialRig.h"
#include "Expect.h"
#include "vprinter/Mplus2.h"

namespace {

using namespace serialrig;
using zelvo::PrinterManager::Printers::Custom::mPlus2::Driver;
using zelvo::PrinterManager::Types::QrCode;
using Kind = vprinter::Printed::Kind;
using Clock = std::chrono::steady_clock;

const Bytes StartUp = Bytes{0x1D, 0x49, 0x01} + Bytes{0x1D, 0x49, 0x03} // identification
                      + Bytes{0x1B, 0x40} + Bytes{0x1B, 0x7B, 0x01}     // the base's defaults
                      + Bytes{0x1B, 0x7B, 0x01, 0x1B, 0x74, 0x2F, 0x1C, 0x25, 0x00}; // config

using Rig = SerialRig<vprinter::Mplus2, Driver>;

vprinter::Mplus2Options withModel(unsigned char id) {
    auto options = fastLink<vprinter::Mplus2>();
    options.modelId = id;
    return options;
}

// An image whose every row differs from the others: row r holds r in its first byte.
std::vector<unsigned char> numberedRows(unsigned long width, unsigned long height) {
    std::vector<unsigned char> bits(width / 8 * height, 0);
    for (unsigned long r = 0; r < height; ++r)
        bits[r * (width / 8)] = static_cast<unsigned char>(r);
    return bits;
}

std::vector<unsigned char> rows(const std::vector<unsigned char>& bits, unsigned long width,
                                unsigned long first, unsigned long count) {
    const auto begin = bits.begin() + static_cast<long>(first * width / 8);
    return {begin, begin + static_cast<long>(count * width / 8)};
}

} // namespace

TEST(Mplus2Driver, StartUpIdentifiesThePrinterAndAppliesTheConfiguration) {
    Rig rig(0);
    ASSERT_TRUE(rig.printer().waitForBytes(StartUp.size(), Patience));
    EXPECT_EQ(vprinter::hex(rig.printer().received()), vprinter::hex(StartUp));
    Driver& driver = rig.driver();
    EXPECT_EQ(driver.getModel(), "PLUSII-USB, mPLUS2/PLUS2");
    EXPECT_EQ(driver.getFirmwareVersion(), "01020AFF");
    EXPECT_EQ(driver.getManufacturer(), "Custom");
    EXPECT_EQ(driver.getConnectionType(), Driver::Serial);
    EXPECT_EQ(driver.getSerialNumber(), "");
    EXPECT_TRUE(driver.getStyle().getReverse());
}

TEST(Mplus2Driver, ModelNamesFollowTheModelByte) {
    EXPECT_EQ(Rig(StartUp.size(), withModel(0xFF)).driver().getModel(), "PLUS4");
    Rig unknown(StartUp.size(), withModel(0x00));
    expectThrowWithText<std::runtime_error>([&] { unknown.driver().getModel(); },
                                            "Invalid model Id");
    EXPECT_TRUE(unknown.driver().getStatus().active()); // the driver works on
}

// A printer that does not answer (switched off behind its adapter) holds construction for one
// identification time-out only; the driver assumes an mPLUS2 of unknown firmware and the first
// status request finds the printer silent.
TEST(Mplus2Driver, AMutePrinterAtStartDoesNotHoldConstruction) {
    vprinter::PtyPair pty;
    vprinter::Mplus2 printer(pty.masterFd(), vprinter::Mplus2::Ownership::Borrowed,
                             fastLink<vprinter::Mplus2>());
    printer.setMute(true);
    const auto start = Clock::now();
    Driver driver(pty.path());
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(driver.getModel(), "PLUSII-USB, mPLUS2/PLUS2");
    EXPECT_EQ(driver.getFirmwareVersion(), "");
    EXPECT_FALSE(driver.getStatus().active());

    printer.setMute(false);
    EXPECT_TRUE(driver.getStatus().active());
}

TEST(Mplus2Driver, StatusBytesAreDecoded) {
    struct Case {
        unsigned char answer;
        std::bitset<32> expected;
    };
    const std::vector<Case> cases = {
        {0x00, bits({4})},     {0x04, bits({4, 18})}, {0x08, bits({4, 18})},
        {0x0C, bits({4, 18})}, {0x03, bits({4})},
    };
    Rig rig(StartUp.size());
    for (const Case& c : cases) {
        rig.printer().setStatusAnswer(Bytes{c.answer});
        const auto status = rig.driver().getStatus();
        EXPECT_EQ(status.toBitset(), c.expected) << int(c.answer);
        EXPECT_EQ(status.hasError(), c.expected.test(18)) << int(c.answer);
    }
    rig.printer().setStatusAnswer(std::nullopt);
    rig.printer().setPaperOut(true);
    EXPECT_TRUE(rig.driver().getStatus().hasOutOfPaper());
    rig.printer().setPaperOut(false);
    EXPECT_EQ(rig.driver().getStatus().toBitset(), bits({4}));
}

// A byte the printer sent unasked (a late answer) is not taken for the answer to the next
// request; a printer that falls silent is inactive with its last bits kept, and active again
// when it answers.
TEST(Mplus2Driver, OnlyTheAnswerToTheRequestCounts) {
    Rig rig(StartUp.size());
    rig.send(Bytes{0x0C});
    std::this_thread::sleep_for(20ms); // the byte waits at the driver's end
    EXPECT_EQ(rig.driver().getStatus().toBitset(), bits({4}));

    rig.printer().setPaperOut(true);
    EXPECT_EQ(rig.driver().getStatus().toBitset(), bits({4, 18}));
    rig.printer().setMute(true);
    const auto status = rig.driver().getStatus();
    EXPECT_FALSE(status.active());
    EXPECT_TRUE(status.hasOutOfPaper());
    rig.printer().setMute(false);
    rig.printer().setPaperOut(false);
    EXPECT_EQ(rig.driver().getStatus().toBitset(), bits({4}));
}

TEST(Mplus2Driver, SetConfigSendsOneTransmissionAndTurnsLineOrder) {
    Rig rig(StartUp.size());
    const auto sent = rig.transmissions([&] {
        rig.driver().setConfig({{"reverse", false}, {"charCodeTableNumber", 45}, {"fontType", 1}});
    });
    EXPECT_EQ(sent, (std::vector<Bytes>{{0x1B, 0x7B, 0x00, 0x1B, 0x74, 0x2D, 0x1C, 0x25, 0x01}}));
    EXPECT_FALSE(rig.driver().getStyle().getReverse());
    EXPECT_EQ(rig.driver().getConfig()["charCodeTableNumber"], 45);

    // 384 dots hold 24 font A characters: 30 characters are two lines, top line first.
    const std::string text(30, 'x');
    const auto lines = rig.transmissions([&] { rig.driver().printString(text); });
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 25u);
    EXPECT_EQ(lines[1].size(), 7u);
}

TEST(Mplus2Driver, TextIsConvertedToTheConfiguredCodePage) {
    Rig rig(StartUp.size());
    // Code table 47 is code page 1253: Greek capital omega is D9.
    const auto sent = rig.transmissions([&] { rig.driver().printUtf8Line("\xCE\xA9"); });
    EXPECT_EQ(sent, (std::vector<Bytes>{{0xD9, 0x0A}}));
}

TEST(Mplus2Driver, ResetAndCut) {
    Rig rig(StartUp.size());
    EXPECT_EQ(rig.transmissions([&] { rig.driver().reset(); }),
              (std::vector<Bytes>{{0x1D, 0x55}, {0x1B, 0x40}}));
    EXPECT_EQ(rig.transmissions([&] { rig.driver().cut(true); }),
              (std::vector<Bytes>{{0x1D, 0x56, 0x30}}));
    EXPECT_EQ(rig.transmissions([&] { rig.driver().cut(false); }),
              (std::vector<Bytes>{{0x1D, 0x56, 0x31}}));
    EXPECT_TRUE(rig.driver().getStyle().getReverse()); // reset leaves the style
}

// 256 rows are a band of 248 rows and one of 8, each printed by GS / 0 and followed by its
// pause; upside down the bottom band goes first, its rows in their order.
TEST(Mplus2Driver, ImagesPrintInBandsOfUpTo248Rows) {
    Rig rig(StartUp.size());
    const auto image = numberedRows(384, 256);
    for (const bool reverse : {true, false}) {
        SCOPED_TRACE(reverse);
        rig.transmissions([&] { rig.driver().setConfig({{"reverse", reverse}}); });
        rig.printer().clear();
        const auto start = Clock::now();
        rig.driver().printImgBuffer(image, 384, 256);
        EXPECT_GE(Clock::now() - start, 250ms); // each band's print time: 248 ms and 8 ms
        ASSERT_TRUE(rig.printer().waitFor(
            [](const vprinter::VirtualPrinter& p) {
                return vprinter::ofKind(p.printed(), Kind::Raster).size() >= 2;
            },
            Patience));
        const auto rasters = vprinter::ofKind(rig.printer().printed(), Kind::Raster);
        ASSERT_EQ(rasters.size(), 2u);
        const unsigned long firstRows[2] = {reverse ? 8ul : 0ul, reverse ? 0ul : 248ul};
        const unsigned long heights[2] = {248, 8};
        for (int band = 0; band < 2; ++band) {
            EXPECT_EQ(rasters[band].width, 384u);
            EXPECT_EQ(rasters[band].height, band == 0 ? 248u : 8u);
            EXPECT_EQ(rasters[band].bits, rows(image, 384, firstRows[band], heights[band]));
        }
        const auto commands = rig.printer().printed();
        const auto defines = std::count_if(commands.begin(), commands.end(),
                                           [](const auto& item) { return item.name == "GS *"; });
        EXPECT_EQ(defines, 2);
        const Bytes received = rig.printer().received();
        EXPECT_EQ(Bytes(received.begin(), received.begin() + 4), (Bytes{0x1D, 0x2A, 0x30, 0x1F}));
        EXPECT_EQ(Bytes(received.end() - 3, received.end()), (Bytes{0x1D, 0x2F, 0x00}));
        EXPECT_EQ(received.size(), 4 + 11904 + 3 + 4 + 384 + 3u);
    }
}

// An image that cannot print whole is refused before anything reaches the printer.
TEST(Mplus2Driver, ImagesThatCannotPrintWholeAreRefusedBeforeSending) {
    struct Case {
        unsigned long width, height;
        size_t bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {384, 250, 384 / 8 * 250, "Image width and height must be multiple of 8"},
        {380, 8, 48 * 8, "Image width and height must be multiple of 8"},
        {392, 8, 49 * 8, "Width must be smaller than 384"},
        {384, 16, 48 * 15, "Image buffer too short: 720 bytes for 384 x 16"},
        {0, 8, 0, "Image size must not be zero"},
    };
    Rig rig(StartUp.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        rig.printer().clear();
        expectThrowWithText<std::out_of_range>(
            [&] {
                rig.driver().printImgBuffer(std::vector<unsigned char>(c.bytes, 0xFF), c.width,
                                            c.height);
            },
            c.error);
        rig.driver().feed(1); // the next bytes the printer sees are the feed's
        ASSERT_TRUE(rig.printer().waitForBytes(3, Patience));
        EXPECT_EQ(rig.printer().received(), (Bytes{0x1B, 0x64, 0x01}));
    }
    // No rows: nothing to print, nothing sent.
    rig.printer().clear();
    rig.driver().printImgBuffer({}, 384, 0);
    rig.driver().feed(1);
    ASSERT_TRUE(rig.printer().waitForBytes(3, Patience));
    EXPECT_EQ(rig.printer().received(), (Bytes{0x1B, 0x64, 0x01}));
}

// Version 1 (21 modules) is 84 dots, padded to 88 x 88 only: one band.
TEST(Mplus2Driver, AVersion1QrCodeIsOneBandOf88By88) {
    Rig rig(StartUp.size());
    rig.driver().printQR(QrCode("voltrin", QrCode::Low));
    ASSERT_TRUE(rig.printer().waitForItem(Kind::Raster, Patience));
    const auto rasters = vprinter::ofKind(rig.printer().printed(), Kind::Raster);
    ASSERT_EQ(rasters.size(), 1u);
    EXPECT_EQ(rasters[0].width, 88u);
    EXPECT_EQ(rasters[0].height, 88u);
    for (unsigned long y = 0; y < 88; ++y)
        EXPECT_EQ(rasters[0].bits[y * 11 + 10] & 0x0F, 0) << y; // columns 84 to 87 white
    EXPECT_EQ(rasters[0].bits[0] & 0x80, 0x80); // the finder pattern's corner is black
}

// At the line's real speed a band of 248 rows takes about a second to cross; the image arrives
// whole and unchanged. (A pseudo-terminal buffers what the driver writes, so the driver itself
// may return earlier.)
TEST(Mplus2Driver, ASlowLinkDeliversTheWholeImage) {
    Rig rig(StartUp.size(), vprinter::Mplus2Options{});
    const auto image = numberedRows(384, 256);
    rig.driver().setConfig({{"reverse", false}});
    const auto start = Clock::now();
    rig.driver().printImgBuffer(image, 384, 256);
    ASSERT_TRUE(rig.printer().waitFor(
        [](const vprinter::VirtualPrinter& p) {
            return vprinter::ofKind(p.printed(), Kind::Raster).size() >= 2;
        },
        10s));
    EXPECT_GE(Clock::now() - start, 800ms); // 12 302 bytes at 11 520 bytes a second
    const auto rasters = vprinter::ofKind(rig.printer().printed(), Kind::Raster);
    ASSERT_EQ(rasters.size(), 2u);
    EXPECT_EQ(rasters[0].bits, rows(image, 384, 0, 248));
    EXPECT_EQ(rasters[1].bits, rows(image, 384, 248, 8));
}

// A band's GS / 0 does not reach the printer before the band before it has had its print time
// (a row a millisecond), counted from when that band has crossed the line at the port's speed:
// the 8-row band, which crosses in 34 ms, waits for the 248-row band to print.
TEST(Mplus2Driver, TheNextBandsPrintCommandWaitsForTheBandBefore) {
    std::mutex mutex;
    std::vector<Clock::time_point> printedAt; // when each GS / 0 arrived
    auto options = fastLink<vprinter::Mplus2>();
    options.onPrinted = [&](const vprinter::Printed& item) {
        if (item.kind == Kind::Raster) {
            std::lock_guard<std::mutex> lock(mutex);
            printedAt.push_back(Clock::now());
        }
    };
    Rig rig(StartUp.size(), options);
    rig.driver().printImgBuffer(numberedRows(384, 256), 384, 256);
    ASSERT_TRUE(rig.printer().waitFor(
        [](const vprinter::VirtualPrinter& p) {
            return vprinter::ofKind(p.printed(), Kind::Raster).size() >= 2;
        },
        Patience));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(printedAt.size(), 2u);
    EXPECT_GE(printedAt[1] - printedAt[0], 248ms);
}

// An unplugged adapter: the status turns inactive at once, without an exception; printing
// fails with the short write.
TEST(Mplus2Driver, AnUnpluggedPrinterIsLostContact) {
    Rig rig(StartUp.size());
    rig.printer().unplug();
    rig.pty().closeMaster();
    const auto start = Clock::now();
    EXPECT_FALSE(rig.driver().getStatus().active());
    // A request that goes unanswered would wait for its answer and then pause for a second.
    EXPECT_LT(Clock::now() - start, 1s);
    expectThrowWithText<std::runtime_error>([&] { rig.driver().feed(1); },
                                            "Incomplete write (0 of 3)");
}

TEST(Mplus2Driver, APortThatCannotBeOpenedFailsConstruction) {
    expectThrowWithText<std::invalid_argument>(
        [] { Driver driver("/dev/voltrin-no-such-port"); },
        "mSerialPort.open(/dev/voltrin-no-such-port) failed: No such file or directory.");
}
