// Tests of the Seiko CAPD247 driver against the virtual CAPD247 on a pseudo-terminal: its
// bytes, configuration block, QR codes, screening, cuts and lost contact.
#include "printers/seiko/capd247/Driver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "Expect.h"
#include "Helpers.h"
#include "vprinter/Capd247.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"

namespace {

using namespace std::chrono_literals;
using zelvo::PrinterManager::Printers::Seiko::CAPD247::Driver;
using zelvo::PrinterManager::Types::QrCode;
using zelvo::PrinterManager::Types::Status;
using zelvo::PrinterManager::Types::Style;
using Bytes = vprinter::Bytes;
using Kind = vprinter::Printed::Kind;
namespace CAPD247 = zelvo::PrinterManager::Printers::Seiko::CAPD247;

constexpr auto Patience = 3s; // bound for anything the virtual printer does at once

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes ReverseOn{0x1B, 0x7B, 0x01};
const Bytes StartUp = Bytes{0x1D, 0x61, 0x1F}   // automatic status on
                      + Bytes{0x1D, 0x49, 0x01} // model ID
                      + Bytes{0x1D, 0x49, 0x03} // firmware ID
                      + Bytes{0x1B, 0x40} + ReverseOn;
const Bytes DefaultBlock = {0xFE, 0xFF, 0xC1, 0x96, 0xE4, 0x50, 0x00, 0x00, 0x00, 0xF4,
                            0x01, 0x96, 0x00, 0x05, 0x00, 0x2C, 0x01, 0xE8, 0x03, 0x2C,
                            0x01, 0x88, 0x13, 0x88, 0x13, 0x04, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// A CAPD247 driver on a virtual CAPD247, with the dangerous-command record in a directory of
// its own.
class Capd247DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/voltrin-capd247-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
        mRecord = mDir + "/record";
        CAPD247::setDangerousCommandsRecord(mRecord);
        mPrinter = std::make_unique<vprinter::Capd247>(mPty);
        mDriver = std::make_unique<Driver>(mPty.path());
        ASSERT_TRUE(mPrinter->waitForBytes(StartUp.size(), Patience));
    }
    void TearDown() override {
        mDriver.reset();
        mPrinter.reset();
        std::remove(mRecord.c_str());
        rmdir(mDir.c_str());
    }
    // What the printer received from now on.
    void forget() { mPrinter->clear(); }
    Bytes received() { return mPrinter->received(); }
    // What the printer received, once it has `expected`'s size (or after Patience).
    Bytes received(const Bytes& expected) {
        mPrinter->waitForBytes(expected.size(), Patience);
        return mPrinter->received();
    }
    bool receivedAtLeast(size_t count) { return mPrinter->waitForBytes(count, Patience); }
    std::string record() {
        std::ifstream file(mRecord);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    vprinter::PtyPair mPty;
    std::string mDir, mRecord;
    std::unique_ptr<vprinter::Capd247> mPrinter;
    std::unique_ptr<Driver> mDriver;
};

// The model and firmware IDs (1A, 35) look like the first byte of a status frame; they are
// still taken as the answers.
TEST_F(Capd247DriverTest, StartsUp) {
    EXPECT_EQ(received(StartUp), StartUp);
    EXPECT_EQ(mDriver->getModel(), "CAPD247/347");
    EXPECT_EQ(mDriver->getManufacturer(), "Seiko");
    EXPECT_EQ(mDriver->getFirmwareVersion(), "53");
    EXPECT_EQ(mDriver->getConnectionType(), 1);
    const Status status = mDriver->getStatus();
    EXPECT_TRUE(status.active());
    EXPECT_FALSE(status.hasError());
    EXPECT_EQ(mPrinter->blockWrites(), 0); // the block waits for setConfig
}

TEST_F(Capd247DriverTest, SetConfigWritesTheBlockAndReadsItBack) {
    forget();
    mDriver->setConfig(mDriver->getConfig());
    const Bytes expected = Bytes{0x12, 0x77, 0x80} + DefaultBlock + Bytes{0x28, 0x00} + ReverseOn +
                           Bytes{0x12, 0x6C, 0x00};
    EXPECT_EQ(received(expected), expected);

    mDriver->setConfig({{"autocutterEnabled", false},
                        {"printDensity", 200},
                        {"automaticStatusEnabled", false},
                        {"printReverse", 0}});
    Bytes changed = DefaultBlock;
    changed[0] = 0xFF;
    changed[3] = 0xC8;
    const auto block = mPrinter->block();
    EXPECT_EQ(Bytes(block.begin(), block.end()), changed); // automatic status stays on
    // The read-back (each byte as two, low half first: 0F 0F for FF) is what the settings show.
    const nlohmann::json config = mDriver->getConfig();
    EXPECT_EQ(config["autocutterEnabled"], false);
    EXPECT_EQ(config["printDensity"], 200);
    EXPECT_EQ(config["automaticStatusEnabled"], true);
    // Upside-down printing off: lines go out first to last.
    forget();
    mDriver->printString(std::string(49, 'x'));
    mPrinter->waitForItems(2, Patience);
    EXPECT_EQ(vprinter::textLines(mPrinter->printed()),
              (std::vector<std::string>{std::string(48, 'x'), "x"}));
}

TEST_F(Capd247DriverTest, NativeQrCode) {
    forget();
    const std::string text = "voltrin-0123456789ab";
    mDriver->printQR(QrCode(text, QrCode::Quartile));
    const Bytes expected = Bytes{0x1D, 0x70, 0x01, 0x02, 0x51, 0x00, 0x42, 0x14, 0x00} +
                           Bytes(text.begin(), text.end());
    EXPECT_EQ(received(expected), expected);

    // More than any QR code holds: refused before anything is sent.
    forget();
    expectThrowWithText<std::invalid_argument>(
        [&] { mDriver->printQR(QrCode(std::string(7100, '1'), QrCode::Low)); },
        "QR code data too long");
    expectThrowWithText<std::invalid_argument>(
        [&] { mDriver->printQR(QrCode(std::string(70000, 'a'), QrCode::Low)); },
        "QR code data too long");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(received(), Bytes{});
}

// The capacity check draws the line where a version 40 symbol does, at every level and in
// numeric, alphanumeric and byte mode: the largest text that fits prints, one more is refused.
TEST_F(Capd247DriverTest, NativeQrCodeCapacityIsVersion40s) {
    struct Case {
        QrCode::ErrorCorrection level;
        char fill;
        size_t largest;
    };
    const Case cases[] = {
        {QrCode::Low, '7', 7089},    {QrCode::Low, 'A', 4296},      {QrCode::Low, 'a', 2953},
        {QrCode::Medium, 'a', 2331}, {QrCode::Quartile, 'a', 1663}, {QrCode::High, 'a', 1273},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.fill) + " x " + std::to_string(c.largest));
        EXPECT_NO_THROW(mDriver->printQR(QrCode(std::string(c.largest, c.fill), c.level)));
        expectThrowWithText<std::invalid_argument>(
            [&] { mDriver->printQR(QrCode(std::string(c.largest + 1, c.fill), c.level)); },
            "QR code data too long");
    }
}

TEST_F(Capd247DriverTest, DangerousSequencesAreRecordedAndSent) {
    forget();
    mDriver->printHex("12125352");
    ASSERT_TRUE(receivedAtLeast(5));
    const Bytes expected = Bytes{0x12, 0x12, 0x53, 0x52, 0x0A};
    EXPECT_EQ(received(expected), expected);
    const std::string hex = "121253520a";
    const std::string text = record();
    const std::string lines =
        "    - Command Detected: 'Download Mode' (index=0) [" + hex + "]" +
        "    - Command Detected: 'Font International Character Registration' (index=0) [" + hex +
        "]";
    ASSERT_GE(text.size(), lines.size());
    EXPECT_EQ(text.substr(text.size() - lines.size()), lines);
    EXPECT_EQ(text.find(" : \n"), 21u); // "[YYYY-MM-DD HH:MM:SS] : " then the report

    // A record that cannot be written never fails a print.
    CAPD247::setDangerousCommandsRecord(mDir + "/missing/record");
    forget();
    mDriver->printHex("1B7400");
    EXPECT_TRUE(receivedAtLeast(4));
}

TEST_F(Capd247DriverTest, GreekCodePageRefusesFontB) {
    Style fontB = mDriver->getStyle();
    fontB.setType(Style::FontB);
    forget();
    expectThrowWithText<std::invalid_argument>([&] { mDriver->setStyle(fontB); },
                                               "Font type 1 is not supported with codepage 128");
    EXPECT_EQ(mDriver->getStyle().getType(), Style::FontA);

    mDriver->setConfig({{"charCodePageCcsid", 1252}});
    forget();
    mDriver->setStyle(fontB);
    const Bytes expected = Bytes{0x1B, 0x4D, 0x01};
    EXPECT_EQ(received(expected), expected);
}

TEST_F(Capd247DriverTest, TextInTheGreekCodePage) {
    forget();
    mDriver->printUtf8Line("Καλημέρα");
    mPrinter->waitForItems(1, Patience);
    const auto lines = vprinter::textLines(mPrinter->printed());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], Helpers::utf8ToIbmCcsid("Καλημέρα", 1253));
    EXPECT_EQ(lines[0].size(), 8u);
}

// What table 128 (1253) lacks comes from table 16 (1252) between ESC t commands; never ESC t 0,
// which the printer takes for its extended graphics.
TEST_F(Capd247DriverTest, TextTakesWhatTheGreekTableLacksFromAnotherTable) {
    struct Case {
        const char* what;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"ASCII", "Total", "54 6f 74 61 6c 0a"},
        {"Greek, all in 1253", "\u03a9\u03bc", "d9 ec 0a"},
        {"German", "Gr\u00fc\u00dfe 12,50 \u20ac",
         "47 72 1b 74 10 fc df 1b 74 80 65 20 31 32 2c 35 30 20 80 0a"},
    };
    for (const Case& c : cases) {
        forget();
        mDriver->printUtf8Line(c.text);
        const size_t size = (std::string(c.expected).size() + 1) / 3;
        ASSERT_TRUE(receivedAtLeast(size)) << c.what;
        EXPECT_EQ(vprinter::hex(received()), c.expected) << c.what;
    }
    EXPECT_EQ(record(), "");
}

TEST_F(Capd247DriverTest, CutRetriesOnceAfterAnAutocutterError) {
    // The error clears when the printer is reset (the test plays the blade coming free).
    forget();
    mPrinter->setAutocutterErrorAfterNextCut(true);
    std::thread blade([&] {
        if (mPrinter->waitFor(
                [](const vprinter::Capd247& p) {
                    return vprinter::ofKind(p.printed(), Kind::Cut).size() == 1 &&
                           p.received().size() > 3; // the reset's ESC { after the cut
                },
                Patience))
            mPrinter->setAutocutterError(false);
    });
    mDriver->cut(true);
    blade.join();
    const Bytes expected = Bytes{0x1D, 0x56, 0x30} + ReverseOn + Bytes{0x1D, 0x56, 0x30};
    EXPECT_EQ(received(expected), expected);

    // An error that stays is the caller's.
    forget();
    mPrinter->setAutocutterErrorAfterNextCut(true);
    try {
        mDriver->cut(false);
        ADD_FAILURE() << "the cut succeeded";
    } catch (const std::runtime_error& e) {
        // "ERROR: 0x000810" (autocutter, active), perhaps with the motor still moving (bit 1).
        const std::string text = e.what();
        ASSERT_EQ(text.substr(0, 9), "ERROR: 0x");
        const unsigned long bits = std::stoul(text.substr(9), nullptr, 16);
        EXPECT_EQ(bits & ~0x2ul, 0x810ul) << text;
    }
    const Bytes twice = Bytes{0x1D, 0x56, 0x31} + ReverseOn + Bytes{0x1D, 0x56, 0x31};
    EXPECT_EQ(received(twice), twice);
}

// With paper out the reset after the platen closes is due at once; it runs when the status is
// asked for.
TEST_F(Capd247DriverTest, ResetAfterThePlatenIsClosed) {
    mPrinter->setPaperOut(true);
    mPrinter->setCoverOpen(true);
    ASSERT_TRUE(eventually([&] { return mDriver->getStatus().hasPlatenOpen(); }, Patience));
    forget();
    mPrinter->setCoverOpen(false);
    ASSERT_TRUE(eventually([&] { return !mDriver->getStatus().hasPlatenOpen(); }, Patience));
    EXPECT_EQ(received(ReverseOn), ReverseOn);
    EXPECT_TRUE(mDriver->getStatus().hasOutOfPaper());
}

TEST_F(Capd247DriverTest, UnplugInTheMiddleOfALongPrint) {
    std::thread unplug([&] {
        mPrinter->waitForBytes(2000, Patience);
        mPrinter->unplug();
    });
    EXPECT_THROW(
        {
            for (int i = 0; i < 100000; ++i)
                mDriver->printString("line " + std::to_string(i));
        },
        std::runtime_error);
    unplug.join();
    EXPECT_TRUE(eventually([&] { return !mDriver->getStatus().active(); }, Patience));
}

} // namespace

namespace {

// Every message of the printer in two pieces some time apart, and a stray byte before one:
// frames and the block's read-back still arrive whole.
TEST(Capd247SplitMessages, FramesAndAnswersArriveWhole) {
    CAPD247::setDangerousCommandsRecord("/nonexistent/voltrin-record");
    vprinter::PtyPair pty;
    vprinter::Capd247::Options options;
    options.splitPause = 60ms;
    vprinter::Capd247 printer(pty, options);
    Driver driver(pty.path());
    EXPECT_EQ(driver.getFirmwareVersion(), "53");

    driver.setConfig({{"printDensity", 120}});
    EXPECT_EQ(driver.getConfig()["printDensity"], 120);
    EXPECT_EQ(printer.block()[3], 120);

    printer.sendGarbageByte(0xFF);
    printer.setPaperOut(true);
    EXPECT_TRUE(eventually([&] { return driver.getStatus().hasOutOfPaper(); }, Patience));
    printer.setPaperOut(false);
    EXPECT_TRUE(eventually([&] { return !driver.getStatus().hasOutOfPaper(); }, Patience));
}

} // namespace
