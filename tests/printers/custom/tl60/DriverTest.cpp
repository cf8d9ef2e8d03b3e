// Tests of the Custom TL60 driver: its bytes, status decoding, cuts and lost contact, against
// the virtual TL60 on a pseudo-terminal.
#include "printers/custom/tl60/Driver.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <bitset>
#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Expect.h"
#include "printers/custom/tl60/Config.h"
#include "printers/custom/tl60/IOError.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"

namespace zelvo::PrinterManager::Printers::Custom::TL60 {

// Stops the reader thread the way the destructor does, leaving the driver usable otherwise.
struct DriverTestAccess {
    static void stopReader(Driver& driver) { driver.mLink->stop(); }
};

} // namespace zelvo::PrinterManager::Printers::Custom::TL60

namespace {

using namespace std::chrono_literals;
using zelvo::PrinterManager::Printers::Custom::TL60::Config;
using zelvo::PrinterManager::Printers::Custom::TL60::Driver;
using zelvo::PrinterManager::Printers::Custom::TL60::DriverTestAccess;
using zelvo::PrinterManager::Printers::Custom::TL60::IOError;
using zelvo::PrinterManager::Types::Status;
using Bytes = vprinter::Bytes;
using Kind = vprinter::Printed::Kind;

constexpr auto Patience = 3s; // upper bound for anything the virtual printer does at once

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::bitset<32> bits(std::initializer_list<int> set) {
    std::bitset<32> result;
    for (int bit : set)
        result.set(bit);
    return result;
}

const Bytes Margins{0x1D, 0x4C, 0x12, 0x00, 0x1D, 0x57, 0x9C, 0x01};
const Bytes ReverseOn{0x1B, 0x7B, 0x01};
const Bytes CodeTable19{0x1B, 0x74, 0x13};
const Bytes FontA{0x1C, 0x25, 0x00};
const Bytes StartUp = Bytes{0x10, 0x04, 0x14}   // status request
                      + Bytes{0x1D, 0xE0, 0x0F} // automatic status on
                      + Bytes{0x1C, 0xEA, 0x52} // serial number request
                      + Bytes{0x1B, 0x40} + ReverseOn + Margins + CodeTable19 // defaults
                      + ReverseOn + CodeTable19 + FontA + Margins // stored configuration
                      + Margins + Bytes{0x1B, 0x78, 0x02};        // current style

// Polls `condition` every 5 ms until it holds or `timeout` passes; the last result.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A virtual TL60 on the master end of a pseudo-terminal and a driver on its slave end. The
// fixture keeps the master itself (the printer borrows it), so a test can also write raw bytes
// to the driver as the printer would, or hang the line up.
class Tl60Rig {
public:
    explicit Tl60Rig(vprinter::Tl60Options options = {})
        : mPrinter(mPty.masterFd(), vprinter::Tl60::Ownership::Borrowed, std::move(options)),
          mDriver(std::make_unique<Driver>(mPty.path())) {}

    Driver& driver() { return *mDriver; }
    vprinter::Tl60& printer() { return mPrinter; }
    vprinter::PtyPair& pty() { return mPty; }

    // The bytes the printer has received since the last clear, once `count` have arrived.
    Bytes receivedAfter(size_t count) {
        EXPECT_TRUE(mPrinter.waitForBytes(count, Patience));
        return mPrinter.received();
    }

    // Waits for the start-up sequence to arrive and for the printer to fall quiet (its answers
    // and first status frames may still be on their way when the constructor returns), then
    // forgets the history.
    void settle() {
        receivedAfter(StartUp.size());
        const auto end = std::chrono::steady_clock::now() + Patience;
        size_t before = 0;
        size_t after = mPrinter.sent().size();
        do {
            before = after;
            std::this_thread::sleep_for(150ms); // longer than the reader's 50 ms wait
            after = mPrinter.sent().size();
        } while (after != before && std::chrono::steady_clock::now() < end);
        mPrinter.clear();
    }

    // The text lines printed since the last clear, once `count` have arrived.
    std::vector<std::string> textLines(size_t count) {
        EXPECT_TRUE(mPrinter.waitFor(
            [&](const vprinter::Tl60& p) {
                return vprinter::textLines(p.printed()).size() >= count;
            },
            Patience));
        return vprinter::textLines(mPrinter.printed());
    }

    // Writes `frame` to the driver in one write, as one chunk.
    void send(const Bytes& frame) {
        ASSERT_EQ(::write(mPty.masterFd(), frame.data(), frame.size()),
                  static_cast<ssize_t>(frame.size()));
    }

    bool statusBecomes(const std::bitset<32>& expected) {
        return eventually([&] { return mDriver->getStatus().toBitset() == expected; }, Patience);
    }

private:
    vprinter::PtyPair mPty;
    vprinter::Tl60 mPrinter;
    std::unique_ptr<Driver> mDriver;
};

// ---- Construction -------------------------------------------------------------------------------

TEST(Tl60Driver, ConstructionSendsStartUpSequenceInOrder) {
    Tl60Rig rig;
    EXPECT_EQ(vprinter::hex(rig.receivedAfter(StartUp.size())), vprinter::hex(StartUp));
    EXPECT_TRUE(rig.driver().getStatus().active());
}

TEST(Tl60Driver, SerialNumberHasItsZeroBytesReplaced) {
    vprinter::Tl60Options options;
    options.serialNumber = {0x31, 0x32, 0x00, 0x33};
    Tl60Rig rig(options);
    EXPECT_EQ(rig.driver().getSerialNumber(), "1203");
}

TEST(Tl60Driver, IdentityAndUnsupportedReset) {
    Tl60Rig rig;
    Driver& driver = rig.driver();
    EXPECT_EQ(driver.getModel(), "Custom TL60");
    EXPECT_EQ(driver.getManufacturer(), "Custom");
    EXPECT_EQ(driver.getFirmwareVersion(), "");
    EXPECT_EQ(driver.getConnectionType(), Driver::USB);
    EXPECT_EQ(driver.getSerialNumber(), "TL600123");
    expectThrowWithText<std::invalid_argument>([&] { driver.reset(); }, "Operation not supported.");
}

TEST(Tl60Driver, MissingDeviceFailsConstructionAndStopsTheReader) {
    // The first write fails; the exception must leave only after the reader was joined (a
    // joinable std::thread destroyed here would terminate the test binary).
    expectThrowWithText<IOError>([] { Driver driver("/dev/voltrin-no-such-printer"); },
                                 "asynchronous operation failed: [9] Bad file descriptor");
}

// ---- Auto-status --------------------------------------------------------------------------------

TEST(Tl60Driver, AutoStatusFramesAreDecoded) {
    struct Case {
        Bytes frame;
        std::bitset<32> expected;
    };
    const std::vector<Case> cases = {
        {{0x10, 0x00, 0x04, 0x04, 0x00, 0x00}, bits({1, 4, 16})},
        {{0x10, 0x00, 0x01, 0x00, 0x01, 0x00}, bits({4, 13, 14, 18})},
        {{0x10, 0x00, 0x80, 0x00, 0x80, 0x01}, bits({4, 10, 11, 14, 22})},
        {{0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, bits({4})},
        // Two frames in one chunk: the second wins.
        {{0x10, 0x00, 0x04, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x01}, bits({4, 11})},
    };
    Tl60Rig rig;
    rig.settle();
    for (const Case& c : cases) {
        rig.send(c.frame);
        EXPECT_TRUE(rig.statusBecomes(c.expected))
            << vprinter::hex(c.frame) << " gave " << rig.driver().getStatus().toBitset();
    }
    EXPECT_TRUE(rig.driver().getStatus().active());
}

TEST(Tl60Driver, DataOutsideFramesLeavesTheStatusAlone) {
    const std::vector<Bytes> notStatus = {
        // Not a status at all: a data chunk, no waiter takes it.
        {0x11, 0x00, 0x01, 0x00, 0x00, 0x00},
        {0x31, 0x32, 0x00, 0x33},
    };
    Tl60Rig rig;
    rig.settle();
    const Bytes known{0x10, 0x00, 0x04, 0x00, 0x00, 0x00}; // paper near end
    rig.send(known);
    ASSERT_TRUE(rig.statusBecomes(bits({4, 16})));
    for (const Bytes& chunk : notStatus) {
        rig.send(chunk);
        std::this_thread::sleep_for(150ms); // the reader wakes within 50 ms of new bytes
        EXPECT_EQ(rig.driver().getStatus().toBitset(), bits({4, 16})) << vprinter::hex(chunk);
    }
    // The reader is still decoding.
    rig.send({0x10, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_TRUE(rig.statusBecomes(bits({4})));
}

// A frame that a read boundary splits (a busy machine, a USB transfer boundary) still counts,
// and so does a frame after a byte of garbage.
TEST(Tl60Driver, FramesSplitAcrossReadsAreReassembled) {
    struct Case {
        std::vector<Bytes> pieces; // written with a pause between them
        std::bitset<32> expected;
    };
    const Bytes paperOut{0x10, 0x00, 0x01, 0x00, 0x00, 0x00};
    const Bytes idle{0x10, 0x00, 0x00, 0x00, 0x00, 0x00};
    const std::vector<Case> cases = {
        {{{0x10, 0x00}, {0x01, 0x00, 0x00, 0x00}}, bits({4, 18})},
        {{{0x10}, {0x00, 0x00, 0x00, 0x00, 0x00}}, bits({4})},
        {{{0x10, 0x00, 0x04, 0x04, 0x00}, {0x00}}, bits({1, 4, 16})},
        {{{0x10, 0x00}, {0x01}, {0x00, 0x01, 0x00}}, bits({4, 13, 14, 18})},
        {{Bytes{0xFF} + idle}, bits({4})},
        {{Bytes{0x00, 0x42} + paperOut}, bits({4, 18})},
        // Two frames, the second split: both count, the second last.
        {{idle + Bytes{0x10, 0x00, 0x04}, {0x00, 0x00, 0x00}}, bits({4, 16})},
    };
    Tl60Rig rig;
    rig.settle();
    rig.printer().setMute(true); // only the test's frames reach the driver
    for (const Case& c : cases) {
        // A known different state first, so that each case shows its own effect.
        const Bytes before = c.expected == bits({4}) ? paperOut : idle;
        rig.send(before);
        ASSERT_TRUE(rig.statusBecomes(c.expected == bits({4}) ? bits({4, 18}) : bits({4})));
        for (const Bytes& piece : c.pieces) {
            rig.send(piece);
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(rig.statusBecomes(c.expected))
            << vprinter::hex(c.pieces.front()) << " gave " << rig.driver().getStatus().toBitset();
    }
}

// The start of a frame whose rest never comes is given up, so the next frame is read from its
// own start and not glued onto the stale bytes.
TEST(Tl60Driver, AnUnfinishedFrameIsGivenUp) {
    Tl60Rig rig;
    rig.settle();
    rig.printer().setMute(true);
    rig.send({0x10, 0x00, 0x04, 0x00, 0x00, 0x00});
    ASSERT_TRUE(rig.statusBecomes(bits({4, 16})));
    rig.send({0x10, 0x00, 0x01}); // glued to the next frame it would read as paper out
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(rig.driver().getStatus().toBitset(), bits({4, 16}));
    rig.send({0x10, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_TRUE(rig.statusBecomes(bits({4})));
}

// A cut waits for the motor-stopped frame; that frame arriving in two reads ends the wait as
// soon as its second half is in.
TEST(Tl60Driver, CutReturnsOnASplitMotorStoppedFrame) {
    Tl60Rig rig;
    rig.settle();
    rig.printer().setMute(true);
    rig.send({0x10, 0x00, 0x00, 0x04, 0x00, 0x00}); // motor moving
    ASSERT_TRUE(rig.statusBecomes(bits({1, 4})));
    const auto start = std::chrono::steady_clock::now();
    auto cut = std::async(std::launch::async, [&] { rig.driver().cut(true); });
    std::this_thread::sleep_for(300ms);
    rig.send({0x10, 0x00});
    std::this_thread::sleep_for(100ms);
    rig.send({0x00, 0x00, 0x00, 0x00});
    cut.get();
    // Without the frame the cut would wait 10 s for the print run alone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(rig.driver().getStatus().toBitset(), bits({4}));
}

// A cut that finds the motor idle pauses for the motor to settle before it takes its status
// frames as the end of the run. A printer that reports the motor started and stopped within
// that pause, and never again, must still end the wait: the frames that arrive during the
// pause count.
TEST(Tl60Driver, AMotorStopReportedDuringTheSettlePauseEndsTheCut) {
    vprinter::Tl60Options options;
    options.cutStop = 10ms;   // well inside the driver's settle pause
    options.messageGap = 5ms; // the motor-stopped frame follows the motor-moving one closely
    options.cutRepeat = 0ms;  // and is never sent again
    Tl60Rig rig(options);
    rig.settle();
    ASSERT_FALSE(rig.driver().getStatus().getIsMotorRunning());
    const auto start = std::chrono::steady_clock::now();
    rig.driver().cut(true);
    // A missed frame makes the cut wait out its whole 10 s for the print run.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_TRUE(rig.printer().waitForItem(Kind::Cut, Patience));
    EXPECT_FALSE(rig.driver().getStatus().getIsMotorRunning());
}

// A printer whose every message reaches the driver in two reads (the virtual TL60's split
// messages): the serial number is read whole, paper out and back both count, a cut ends as soon
// as the motor-stopped frame is in, and a garbage byte before a frame loses nothing.
TEST(Tl60Driver, MessagesInTwoPiecesAndGarbageLoseNothing) {
    vprinter::Tl60Options options;
    // Well inside the 100 ms within which the driver takes an answer's pieces as one, also on
    // a loaded machine.
    options.splitPause = 20ms;
    Tl60Rig rig(options);
    EXPECT_EQ(rig.driver().getSerialNumber(), "TL600123");
    rig.settle();
    rig.printer().setPaperOut(true);
    EXPECT_TRUE(rig.statusBecomes(bits({4, 18})));
    rig.printer().setPaperOut(false);
    EXPECT_TRUE(rig.statusBecomes(bits({4})));

    const auto start = std::chrono::steady_clock::now();
    rig.driver().cut(true);
    // Without the motor-stopped frame the cut would wait 10 s for the print run alone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    for (unsigned char garbage : {0xFF, 0x00, 0x42}) {
        rig.printer().sendGarbageByte(garbage);
        rig.printer().setPaperNearEnd(true);
        EXPECT_TRUE(rig.statusBecomes(bits({4, 16}))) << int(garbage);
        rig.printer().setPaperNearEnd(false);
        EXPECT_TRUE(rig.statusBecomes(bits({4}))) << int(garbage);
    }
}

// An error whose clearing frame was lost must not stay for ever: while the last status shows an
// error and nothing arrives, the status calls of the manager ask the printer again. A status
// without an error is not asked for.
TEST(Tl60Driver, AStaleErrorIsAskedForAgain) {
    Tl60Rig rig;
    rig.settle();
    const auto idleEnd = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < idleEnd) {
        EXPECT_FALSE(rig.driver().getStatus().hasError());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(rig.printer().received().empty()) << vprinter::hex(rig.printer().received());

    // The printer's paper is fine; the driver is told otherwise by a frame from nowhere.
    rig.send({0x10, 0x00, 0x01, 0x00, 0x00, 0x00});
    ASSERT_TRUE(eventually([&] { return rig.driver().getStatus().hasError(); }, Patience));
    EXPECT_TRUE(rig.statusBecomes(bits({4})));
    const Bytes received = rig.printer().received();
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(vprinter::hex(Bytes(received.begin(), received.begin() + 3)), "10 04 14");
}

TEST(Tl60Driver, PrinterKnobsReachTheStatus) {
    Tl60Rig rig;
    rig.printer().setPaperOut(true);
    EXPECT_TRUE(rig.statusBecomes(bits({4, 18})));
    EXPECT_TRUE(rig.driver().getStatus().hasError());
    rig.printer().setPaperOut(false);
    rig.printer().setCoverOpen(true);
    EXPECT_TRUE(rig.statusBecomes(bits({4, 13, 14})));
}

// ---- Configuration and printing -----------------------------------------------------------------

TEST(Tl60Driver, SetConfigSendsOrientationCodeTableFontAndMargins) {
    struct Case {
        const char* what;
        nlohmann::json config;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"reverse off",
         {{"reverse", false}},
         Bytes{0x1B, 0x7B, 0x00} + CodeTable19 + FontA + Margins},
        {"table 275 selects table 19",
         {{"charCodeTableNumber", 275}},
         Bytes{0x1B, 0x7B, 0x00} + CodeTable19 + FontA + Margins},
        {"font 1, table 2, reverse on",
         {{"fontType", 1}, {"charCodeTableNumber", 2}, {"reverse", true}},
         ReverseOn + Bytes{0x1B, 0x74, 0x02} + Bytes{0x1C, 0x25, 0x01} + Margins},
    };
    Tl60Rig rig;
    rig.settle();
    for (const Case& c : cases) {
        rig.printer().clear();
        rig.driver().setConfig(c.config);
        EXPECT_EQ(vprinter::hex(rig.receivedAfter(c.expected.size())), vprinter::hex(c.expected))
            << c.what;
    }
    const nlohmann::json config = rig.driver().getConfig();
    EXPECT_EQ(config.at("fontType"), 1);
    EXPECT_EQ(config.at("charCodeTableNumber"), 2);
    EXPECT_EQ(config.at("reverse"), true);
}

TEST(Tl60Driver, LineOrderFollowsTheConfiguredOrientation) {
    // 412 dots of 18-dot cells: 22 characters per line.
    const std::string first(22, 'a');
    const std::string second = "bbb";
    Tl60Rig rig;
    rig.settle();
    rig.driver().printString(first + second);
    EXPECT_EQ(rig.textLines(2), (std::vector<std::string>{second, first}))
        << "upside-down printing sends the last line first";

    rig.driver().setConfig({{"reverse", false}});
    EXPECT_FALSE(rig.driver().getStyle().getReverse());
    rig.printer().clear();
    rig.driver().printString(first + second);
    EXPECT_EQ(rig.textLines(2), (std::vector<std::string>{first, second}));
}

TEST(Tl60Driver, Utf8LinesUseCodePage858) {
    Tl60Rig rig;
    rig.settle();
    rig.driver().printUtf8Line("\xC3\xA9\xE2\x82\xAC"); // é €
    EXPECT_EQ(vprinter::hex(rig.receivedAfter(3)), "82 d5 0a");
}

// Characters that page 858 lacks come from the model's other tables, between ESC t commands;
// the line is exactly as before when 858 has them all.
TEST(Tl60Driver, Utf8LinesTakeWhat858LacksFromAnotherTable) {
    struct Case {
        const char* what;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"ASCII", "Total 12.50", "54 6f 74 61 6c 20 31 32 2e 35 30 0a"},
        {"German, all in 858", "Gr\u00fc\u00dfe 12,50 \u20ac",
         "47 72 81 e1 65 20 31 32 2c 35 30 20 d5 0a"},
        {"Greek from table 14 (737), then 19 again",
         "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1",
         "1b 74 0e 89 98 a2 9e a3 e2 a8 98 1b 74 13 0a"},
    };
    Tl60Rig rig;
    rig.settle();
    for (const Case& c : cases) {
        rig.printer().clear();
        rig.driver().printUtf8Line(c.text);
        const size_t size = (std::string(c.expected).size() + 1) / 3;
        EXPECT_EQ(vprinter::hex(rig.receivedAfter(size)), c.expected) << c.what;
    }
}

TEST(Tl60Driver, StyleChangeResendsMarginsAndEscX) {
    Tl60Rig rig;
    rig.settle();
    auto style = rig.driver().getStyle();
    style.setBold(true);
    rig.driver().setStyle(style);
    const Bytes expected = Bytes{0x1B, 0x45, 0x01} + Margins + Bytes{0x1B, 0x78, 0x02};
    EXPECT_EQ(vprinter::hex(rig.receivedAfter(expected.size())), vprinter::hex(expected));
}

// ---- Cut ----------------------------------------------------------------------------------------

TEST(Tl60Driver, CutReturnsOnceThePrinterReportsTheMotorStopped) {
    struct Case {
        bool full;
        Bytes expected;
    };
    Tl60Rig rig;
    rig.settle();
    for (const Case& c : {Case{true, {0x1B, 0x69}}, Case{false, {0x1B, 0x6D}}}) {
        rig.printer().clear();
        const auto start = std::chrono::steady_clock::now();
        rig.driver().cut(c.full);
        const auto took = std::chrono::steady_clock::now() - start;
        // Without the motor-stopped report the cut would wait 10 s for the print run alone.
        EXPECT_LT(took, 5s) << "full " << c.full;
        EXPECT_EQ(vprinter::hex(rig.receivedAfter(2)), vprinter::hex(c.expected));
        const auto cuts = vprinter::ofKind(rig.printer().printed(), Kind::Cut);
        ASSERT_EQ(cuts.size(), 1U);
        EXPECT_EQ(cuts.front().full, c.full);
    }
}

TEST(Tl60Driver, CutReturnsNormallyWhenTheCutterReportsAnError) {
    Tl60Rig rig;
    rig.settle();
    rig.printer().setAutocutterError(true);
    ASSERT_TRUE(rig.statusBecomes(bits({4, 11})));
    EXPECT_NO_THROW(rig.driver().cut(true));
    EXPECT_TRUE(rig.driver().getStatus().hasAutoCutterError());
}

// ---- Lost contact and write failures
// --------------------------------------------------------------

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(Tl60Driver, UnpluggedPrinterTurnsTheStatusInactive) {
    Tl60Rig rig;
    ASSERT_TRUE(rig.driver().getStatus().active());
    rig.printer().unplug();
    rig.pty().closeMaster(); // the line hangs up: the driver's reads return end of file

    EXPECT_TRUE(eventually([&] { return !rig.driver().getStatus().active(); }, Patience));
    // The descriptor stays readable at end of file: the reader must back off, not spin.
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(processCpuSeconds() - before, 0.5);
    EXPECT_FALSE(rig.driver().getStatus().active());

    // The node is gone under the driver: a device failure, which makes the manager reopen it.
    EXPECT_THROW(rig.driver().feed(1), IOError);
}

// Over a link slower than the driver, the line's buffer fills up and a write is accepted only
// in part; the rest must follow, so a large image arrives whole.
TEST(Tl60Driver, SlowLinkGetsTheWholeImage) {
    vprinter::Tl60Options slow;
    slow.readLimit = 512;
    slow.readPause = 1ms;
    Tl60Rig rig(slow);
    rig.settle();
    constexpr unsigned long Width = 400, Height = 24 * 40;
    std::vector<unsigned char> image(Width / 8 * Height);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 37 + i / 50);
    rig.driver().printImgBuffer(image, Width, Height);
    ASSERT_TRUE(rig.printer().waitFor(
        [](const vprinter::Tl60& p) {
            return vprinter::ofKind(p.printed(), Kind::Raster).size() >= 40;
        },
        Patience));
    const auto bands = vprinter::ofKind(rig.printer().printed(), Kind::Raster);
    ASSERT_EQ(bands.size(), 40u);
    // The bands in order (upside down: the last band first) make up the image again.
    std::vector<unsigned char> joined;
    for (auto band = bands.rbegin(); band != bands.rend(); ++band) {
        ASSERT_EQ(band->width, Width);
        joined.insert(joined.end(), band->bits.begin(), band->bits.end());
    }
    EXPECT_EQ(joined, image);
}

TEST(Tl60Driver, WritesWithTheReaderStoppedReportNothingWritten) {
    Tl60Rig rig;
    DriverTestAccess::stopReader(rig.driver());
    // Device failures have their own type, which tells callers to open the printer again.
    expectThrowWithText<IOError>([&] { rig.driver().feed(1); }, "Incomplete write (0 of 3)");
    expectThrowWithText<IOError>([&] { rig.driver().printString("ab"); },
                                 "Incomplete write (0 of 3)");
}

// ---- Config -------------------------------------------------------------------------------------

TEST(Tl60Config, DefaultsAndCodePageLookup) {
    Config config;
    EXPECT_EQ(config.charCodeTableNumber(), 19U);
    EXPECT_EQ(config.fontType(), 0U);
    EXPECT_TRUE(config.reverse());
    EXPECT_EQ(config.ibmCcsid(), 858U);
    EXPECT_EQ(config.toJson(), nlohmann::json::parse(R"({"charCodePageCcsid":0,
        "charCodeTableNumber":19,"fontType":0,"reverse":true})"));

    config.updateFromJson({{"charCodeTableNumber", 17 + 256}});
    EXPECT_EQ(config.ibmCcsid(), 866U);
    config.updateFromJson({{"charCodeTableNumber", 99}});
    EXPECT_EQ(config.ibmCcsid(), 437U); // fallback
    config.updateFromJson({{"charCodePageCcsid", 1252}});
    EXPECT_EQ(config.ibmCcsid(), 1252U);
}

} // namespace
