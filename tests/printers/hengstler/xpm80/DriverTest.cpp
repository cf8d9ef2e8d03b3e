// Tests of the Hengstler XPM80 driver against the virtual XPM80 on a pseudo-terminal: its bytes,
// the print index, rejected tickets, the status exchanges and their decoding, the poller.
#include "printers/hengstler/xpm80/Driver.h"
#include "printers/escpos/Symbology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Xpm80.h"

namespace zelvo::PrinterManager::Printers::Hengstler::XPM80 {

struct DriverTestAccess {
    static void setPrintIndex(Driver& d, uint8_t index) {
        std::lock_guard<std::mutex> lock(d.mMutex);
        d.mPrintIndex = index;
    }
    static void setTimeouts(Driver& d, std::chrono::milliseconds request,
                            std::chrono::milliseconds printRun) {
        std::lock_guard<std::mutex> lock(d.mMutex);
        d.mRequestTimeout = request;
        d.mPrintRunTimeout = printRun;
    }
    static void setPollPeriod(Driver& d, std::chrono::milliseconds period) {
        std::lock_guard<std::mutex> lock(d.mMutex);
        d.mPollPeriod = period;
    }
    static bool requestPrinterStatus(Driver& d) {
        std::lock_guard<std::mutex> lock(d.mMutex);
        PrinterStatusPacket packet;
        return d.requestPrinterStatus(packet);
    }
};

} // namespace zelvo::PrinterManager::Printers::Hengstler::XPM80

namespace {

using namespace std::chrono_literals;
using zelvo::PrinterManager::Printers::Hengstler::XPM80::Driver;
using zelvo::PrinterManager::Printers::Hengstler::XPM80::DriverTestAccess;
using zelvo::PrinterManager::Types::Barcode;
using zelvo::PrinterManager::Types::Status;
using zelvo::PrinterManager::Types::Style;
using Bytes = vprinter::Bytes;
using Kind = vprinter::Printed::Kind;

constexpr auto Patience = 5s; // a poll cycle (1 s) and more

bool contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

size_t count(const Bytes& haystack, const Bytes& needle) {
    size_t n = 0;
    for (auto it = haystack.begin();
         (it = std::search(it, haystack.end(), needle.begin(), needle.end())) != haystack.end();
         ++it)
        ++n;
    return n;
}

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A virtual XPM80 on a pseudo-terminal and the driver opened on it.
class Xpm80Test : public ::testing::Test {
protected:
    void start(vprinter::Xpm80Options options = {}) {
        mPrinter = std::make_unique<vprinter::Xpm80>(mPty, std::move(options));
        mDriver = std::make_unique<Driver>(mPty.path());
    }
    void SetUp() override { start(); }
    void TearDown() override {
        mDriver.reset();
        mPrinter.reset();
    }

    // The bytes received from now on, after `action`, once the printer has read them.
    Bytes sentBy(const std::function<void()>& action) {
        const size_t before = mPrinter->received().size();
        action();
        std::this_thread::sleep_for(50ms);
        const Bytes all = mPrinter->received();
        return Bytes(all.begin() + static_cast<long>(before), all.end());
    }
    std::vector<vprinter::Printed> itemsBy(const std::function<void()>& action) {
        mPrinter->clear();
        action();
        std::this_thread::sleep_for(50ms);
        return mPrinter->printed();
    }

    vprinter::PtyPair mPty;
    std::unique_ptr<vprinter::Xpm80> mPrinter;
    std::unique_ptr<Driver> mDriver;
};

TEST_F(Xpm80Test, StartsUpAndPollsWithAutomaticPathControl) {
    EXPECT_EQ(mDriver->getModel(), "XPM80");
    EXPECT_EQ(mDriver->getManufacturer(), "Hengstler");
    EXPECT_EQ(mDriver->getFirmwareVersion(), "1.02.007");
    const Bytes startUp = mPrinter->received();
    EXPECT_TRUE(contains(startUp, {0x1D, 0x61, 0x00, 0x02})) << "version request";
    EXPECT_TRUE(contains(startUp, {0x1B, 0x40, 0x1B, 0x61, 0x00, 0x1D, 0x4C, 0x14, 0x00, 0x1D,
                                   0x42, 0x00, 0x1B, 0x25, 0x01, 0x1B, 0x21, 0x01, 0x1B, 0x56,
                                   0x03, 0x02, 0x1B, 0x56, 0x01, 0x02, 0x1B, 0x56, 0x02, 0x02}))
        << "reset, then the defaults";
    EXPECT_TRUE(eventually(
        [&] {
            return contains(mPrinter->received(), {0x1B, 0xF0, 0x0D, 0x02, 0x00, 0x04});
        },
        Patience))
        << "the poller's automatic path control";
    EXPECT_TRUE(mDriver->getStatus().active());
    EXPECT_FALSE(mDriver->getStatus().hasError());
}

TEST_F(Xpm80Test, CutsCarryTheNextPrintIndexWrappingAfter255) {
    EXPECT_TRUE(
        contains(sentBy([&] { mDriver->cut(true); }), {0x1B, 0xF0, 0x06, 0x02, 0x02, 0x09}));
    EXPECT_TRUE(
        contains(sentBy([&] { mDriver->cut(false); }), {0x1B, 0xF0, 0x06, 0x02, 0x01, 0x0A}));
    EXPECT_EQ(mPrinter->completedIndex(), 0x0A);
    DriverTestAccess::setPrintIndex(*mDriver, 254);
    EXPECT_TRUE(
        contains(sentBy([&] { mDriver->cut(true); }), {0x1B, 0xF0, 0x06, 0x02, 0x02, 0xFF}));
    EXPECT_TRUE(
        contains(sentBy([&] { mDriver->cut(true); }), {0x1B, 0xF0, 0x06, 0x02, 0x02, 0x00}));
    EXPECT_EQ(mPrinter->completedIndex(), 0x00);
}

TEST_F(Xpm80Test, RejectedAndFailedTickets) {
    struct Row {
        const char* name;
        std::function<void(vprinter::Xpm80&)> knob;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"rejected", [](vprinter::Xpm80& p) { p.setRejectNextTicket(true); },
         "automatic ticket rejection"},
        // Rejected because the paper ran out: bits 14 and 18 (and the rolls' own 27 and 30).
        {"out of paper", [](vprinter::Xpm80& p) { p.setPaperOut(true); }, "ERROR: 0x48044010"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.knob(*mPrinter);
        EXPECT_EQ(errorOf([&] { mDriver->cut(true); }), row.error);
        mPrinter->setPaperOut(false);
        EXPECT_EQ(errorOf([&] { mDriver->cut(true); }), "") << "the next ticket prints";
    }
}

TEST(Xpm80, ABusyTicketKeepsTheCutWaiting) {
    vprinter::PtyPair pty;
    vprinter::Xpm80Options options;
    options.ticketTime = 400ms;
    vprinter::Xpm80 printer(pty, options);
    Driver driver(pty.path());
    const auto start = std::chrono::steady_clock::now();
    driver.cut(true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(printer.completedIndex(), 9);
}

TEST_F(Xpm80Test, SensorAndFeederStatusDecoding) {
    struct Row {
        const char* name;
        std::function<void(vprinter::Xpm80&, bool)> knob;
        std::vector<const char*> flags; // the flags set, of the six paper flags
    };
    const std::vector<Row> rows = {
        {"roll 1 near end",
         [](vprinter::Xpm80& p, bool on) { p.setRollNearEnd(1, on); },
         {"paperNearEnd1"}},
        {"both near end",
         [](vprinter::Xpm80& p, bool on) { p.setPaperNearEnd(on); },
         {"paperNearEnd", "paperNearEnd1", "paperNearEnd2"}},
        {"roll 2 out", [](vprinter::Xpm80& p, bool on) { p.setRollOut(2, on); }, {"outOfPaper2"}},
        {"feeder A out",
         [](vprinter::Xpm80& p, bool on) { p.setFeederOut('A', on); },
         {"outOfPaper1"}},
        {"both out",
         [](vprinter::Xpm80& p, bool on) { p.setPaperOut(on); },
         {"outOfPaper", "outOfPaper1", "outOfPaper2"}},
    };
    DriverTestAccess::setPollPeriod(*mDriver, 100ms);
    const std::vector<std::string> paperFlags = {"outOfPaper",   "outOfPaper1",   "outOfPaper2",
                                                 "paperNearEnd", "paperNearEnd1", "paperNearEnd2"};
    auto flagsSet = [&] {
        std::vector<std::string> set;
        const auto json = mDriver->getStatus().toJson();
        for (const auto& flag : paperFlags)
            if (json.value(flag, false))
                set.push_back(flag);
        return set;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> expected(row.flags.begin(), row.flags.end());
        row.knob(*mPrinter, true);
        EXPECT_TRUE(eventually([&] { return flagsSet() == expected; }, Patience))
            << mDriver->getStatus().toJson();
        row.knob(*mPrinter, false);
        EXPECT_TRUE(eventually([&] { return flagsSet().empty(); }, Patience))
            << mDriver->getStatus().toJson();
    }
}

TEST_F(Xpm80Test, TextLinesAreLaidOutOn560Dots) {
    Style fontB;
    fontB.setType(Style::FontB);
    fontB.setReverse(false);
    mDriver->setStyle(fontB);
    const auto lines = [&](size_t characters) {
        return vprinter::textLines(
            itemsBy([&] { mDriver->printString(std::string(characters, 'x')); }));
    };
    EXPECT_EQ(lines(20), std::vector<std::string>{std::string(20, 'x')}) << "400 dots";
    EXPECT_EQ(lines(29), (std::vector<std::string>{std::string(28, 'x'), "x"}));
}

// What table 1 (1253) lacks comes from table 9 (437), each run between ESC % commands. The
// line is shown as its bytes with the table each is printed from, "[n]" where it changes (the
// printer's poll requests may come between the line's bytes, so these are decoded items).
TEST_F(Xpm80Test, TextTakesWhatTheGreekTableLacksFromAnotherTable) {
    struct Case {
        const char* what;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"ASCII", "Total", "[1] 54 6f 74 61 6c"},
        {"Greek, all in 1253", "\u03a9\u03bc", "[1] d9 ec"},
        {"German", "Gr\u00fc\u00dfe 12,50 \u20ac",
         "[1] 47 72 [9] 81 e1 [1] 65 20 31 32 2c 35 30 20 80"},
    };
    for (const Case& c : cases) {
        const auto lines =
            vprinter::ofKind(itemsBy([&] { mDriver->printUtf8Line(c.text); }), Kind::Text);
        ASSERT_EQ(lines.size(), 1u) << c.what;
        std::string shown;
        int table = -1;
        for (size_t i = 0; i < lines[0].bytes.size(); ++i) {
            if (lines[0].tables.at(i) != table) {
                table = lines[0].tables.at(i);
                shown += (shown.empty() ? "[" : " [") + std::to_string(table) + "]";
            }
            shown += " " + vprinter::hex({lines[0].bytes[i]});
        }
        EXPECT_EQ(shown, c.expected) << c.what;
    }
}

TEST_F(Xpm80Test, ImagesAreRasterLinesWithTheirMargins) {
    Style center;
    center.setAlign(Style::Center);
    center.setReverse(false);
    mDriver->setStyle(center);
    const std::vector<unsigned char> image(50 * 2, 0xFF); // 400 x 2 dots
    const auto rasters =
        vprinter::ofKind(itemsBy([&] { mDriver->printImgBuffer(image, 400, 2); }), Kind::Raster);
    ASSERT_EQ(rasters.size(), 2u);
    Bytes expected(10, 0x00);
    expected.insert(expected.end(), 50, 0xFF);
    expected.insert(expected.end(), 10, 0x00);
    EXPECT_EQ(rasters[0].bits, expected);
    EXPECT_EQ(rasters[0].width, 560u);

    Style left;
    left.setReverse(false);
    mDriver->setStyle(left);
    struct Row {
        unsigned long width;
        const char* error;
    };
    for (const Row& row : {Row{568, "Width can not be larger than 560"},
                           Row{404, "Image width must be multiple of 8"}}) {
        SCOPED_TRACE(row.width);
        const std::vector<unsigned char> bits(row.width / 8 * 4, 0xFF);
        Bytes sent;
        sent = sentBy([&] {
            EXPECT_EQ(errorOf([&] { mDriver->printImgBuffer(bits, row.width, 4); }), row.error);
        });
        EXPECT_FALSE(contains(sent, {0x1B, 0xF0, 0x02})) << "no raster line was sent";
    }
}

TEST_F(Xpm80Test, BarcodeBytesAndATooLongCode) {
    const Bytes sent =
        sentBy([&] { mDriver->printBarcode(Barcode("12345", Barcode::CODE128, Barcode::Under)); });
    EXPECT_TRUE(contains(sent, {0x1B, 0xF0, 0x08, 0x01, 0x01, 0x1D, 0x68, 0xA2, 0x1D, 0x4D, 0x02,
                                0x1D, 0x6B, 0x49, 0x05, 0x31, 0x32, 0x33, 0x34, 0x35, 0x00, 0x0A}));
    const Bytes refused = sentBy([&] {
        EXPECT_EQ(errorOf([&] {
                      mDriver->printBarcode(
                          Barcode(std::string(256, '1'), Barcode::CODE128, Barcode::None));
                  }),
                  "Barcode data too long");
    });
    EXPECT_FALSE(contains(refused, {0x1D, 0x6B})) << "nothing of it was sent";
}

// GS k m by symbology: the ESC/POS byte, but the XPM80 has no CODE93 and no CODE32, which print
// as UPC-A (65), as does a type outside the enumeration.
TEST_F(Xpm80Test, EverySymbologyHasItsByte) {
    const std::set<int> asUpcA = {Barcode::CODE93, Barcode::CODE32, 99};
    unsigned char code = 'a'; // a code of its own per type, so each finds its own bytes
    for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 99}) {
        const auto t = static_cast<Barcode::Type>(type);
        const unsigned char m =
            asUpcA.count(type) ? 65
                               : zelvo::PrinterManager::Printers::Protocol::EscPos::symbology(t);
        mDriver->printBarcode(Barcode(std::string(1, static_cast<char>(code)), t, Barcode::None));
        const Bytes expected{0x1D, 0x6B, m, 0x01, code, 0x00, 0x0A};
        EXPECT_TRUE(mPrinter->waitFor(
            [&](const vprinter::VirtualPrinter& p) { return contains(p.received(), expected); },
            5s))
            << "type " << type;
        ++code;
    }
}

TEST_F(Xpm80Test, AnAnswerOfTheWrongSizeTimesOut) {
    DriverTestAccess::setTimeouts(*mDriver, 300ms, 10000ms);
    mPrinter->setShortAnswers(true); // 17 bytes for the printer status
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DriverTestAccess::requestPrinterStatus(*mDriver));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    mPrinter->setShortAnswers(false);
    EXPECT_TRUE(DriverTestAccess::requestPrinterStatus(*mDriver));
}

TEST(Xpm80, AnswersSplitAcrossReadsAreJoined) {
    vprinter::PtyPair pty;
    vprinter::Xpm80Options options;
    options.splitPause = 30ms; // every answer in two pieces
    vprinter::Xpm80 printer(pty, options);
    Driver driver(pty.path());
    EXPECT_EQ(driver.getFirmwareVersion(), "1.02.007");
    driver.cut(true); // ticket monitoring and printer status answers, split too
    EXPECT_EQ(printer.completedIndex(), 9);
}

TEST_F(Xpm80Test, ClosingThePlatenResetsThePrinter) {
    const Bytes reset{0x1B, 0x40};
    DriverTestAccess::setPollPeriod(*mDriver, 100ms);
    mPrinter->setCoverOpen(true);
    ASSERT_TRUE(eventually([&] { return mDriver->getStatus().hasPlatenOpen(); }, Patience));
    const size_t resets = count(mPrinter->received(), reset);
    mPrinter->setCoverOpen(false);
    EXPECT_TRUE(eventually([&] { return !mDriver->getStatus().hasPlatenOpen(); }, Patience));
    EXPECT_TRUE(
        eventually([&] { return count(mPrinter->received(), reset) == resets + 1; }, Patience));
}

// Between its own slow cycles the poller runs a cycle when getStatus() asks for a fresh status
// (as the status monitor's ticks do), tells the change it finds, and sleeping does not hold up
// the destructor.
TEST_F(Xpm80Test, GetStatusPacesThePollerAndChangesAreTold) {
    std::atomic<int> told{0};
    mDriver->mStatusChanged.connect([&] { ++told; });
    DriverTestAccess::setPollPeriod(*mDriver, 60s);
    // The poller's current sleep (the default period) ends and its next one takes 60 s.
    std::this_thread::sleep_for(1500ms);
    mPrinter->setPaperOut(true);
    EXPECT_TRUE(eventually([&] { return mDriver->getStatus().hasOutOfPaper(); }, Patience));
    // The change is told once the poller has stored it, which may be just after getStatus()
    // has read it.
    EXPECT_TRUE(eventually([&] { return told.load() > 0; }, Patience));

    const auto start = std::chrono::steady_clock::now();
    mDriver.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, Patience);
}

// A print run not confirmed in time throws "timeout"; the next ticket gets a fresh index and is
// confirmed only by its own completion, not by the late one of the ticket before.
TEST(Xpm80, AfterAMismatchTheNextTicketIsConfirmedByItsOwnIndex) {
    vprinter::PtyPair pty;
    vprinter::Xpm80Options options;
    options.ticketTime = 600ms;
    vprinter::Xpm80 printer(pty, options);
    Driver driver(pty.path());
    DriverTestAccess::setTimeouts(driver, 5000ms, 150ms);
    EXPECT_EQ(errorOf([&] { driver.cut(true); }), "timeout");
    ASSERT_TRUE(eventually([&] { return printer.completedIndex() == 9; }, Patience));
    DriverTestAccess::setTimeouts(driver, 5000ms, 10000ms);
    driver.cut(true);
    EXPECT_EQ(printer.completedIndex(), 10) << "confirmed once ticket 10 completed";
}

// A printer that already reports index 9 (left there by an earlier driver) must not confirm a
// new driver's first ticket at once.
TEST(Xpm80, ANewDriverSkipsTheIndexThePrinterAlreadyReports) {
    vprinter::PtyPair pty;
    vprinter::Xpm80Options options;
    options.ticketTime = 300ms;
    vprinter::Xpm80 printer(pty, options);
    {
        Driver first(pty.path());
        first.cut(true);
    }
    ASSERT_EQ(printer.completedIndex(), 9);
    Driver second(pty.path());
    printer.clear();
    const auto start = std::chrono::steady_clock::now();
    second.cut(true);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_TRUE(contains(printer.received(), {0x1B, 0xF0, 0x06, 0x02, 0x02, 0x0A}));
    EXPECT_EQ(printer.completedIndex(), 10);
}

TEST(Xpm80, NoAnswerToTheVersionRequestFailsTheConstruction) {
    vprinter::PtyPair pty;
    vprinter::Xpm80 printer(pty);
    printer.setMute(true);
    EXPECT_EQ(errorOf([&] { Driver driver(pty.path()); }),
              "Could not get firmware version of printer");
}

} // namespace
