// Tests of the Sanei SK1311 and SK1211 drivers against the virtual Sanei on a pseudo-terminal:
// one set of cases run for both models, which differ only by their row of data.
#include "printers/sanei/Driver.h"
#include "printers/sanei/sk1211/Driver.h"
#include "printers/sanei/sk1311/Driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "Expect.h"
#include "Log.h"
#include "StderrCapture.h"
#include "types/Barcode.h"
#include "types/Style.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Sanei.h"

namespace {

using namespace std::chrono_literals;
namespace Sanei = zelvo::PrinterManager::Printers::Sanei;
using zelvo::PrinterManager::Types::Status;
using zelvo::PrinterManager::Types::Style;
using Bytes = vprinter::Bytes;
using Kind = vprinter::Printed::Kind;

constexpr auto Patience = 5s; // upper bound for anything the virtual printer does at once

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the two models differ by, as the tests see it.
struct ModelCase {
    const char* name;
    std::function<std::unique_ptr<Sanei::Driver>(std::string)> make;
    vprinter::Sanei::Options (*options)();
    unsigned long width;
    unsigned long boldWidthFontA;
    unsigned long boldWidthOther;
    const char* tag;
};

const ModelCase Models[] = {
    {"SK1311", [](std::string path) { return std::make_unique<Sanei::SK1311::Driver>(path); },
     &vprinter::Sanei::sk1311, 576, 528, 504, "[SANEI::SK1311::Driver] "},
    {"SK1211", [](std::string path) { return std::make_unique<Sanei::SK1211::Driver>(path); },
     &vprinter::Sanei::sk1211, 448, 400, 376, "[SANEI::SK1211::Driver] "},
};

// The bytes construction sends: the three identification requests, then the reset sequence
// (ESC @, ESC { 1, the stored configuration, automatic status on).
const Bytes StartUp{0x1B, 0x73, 0x02, 0x1B, 0x73, 0x03, 0x1D, 0x49, 0x42, 0x1B, 0x40,
                    0x1B, 0x7B, 0x01, 0x1B, 0x7B, 0x01, 0x12, 0x4B, 0x00, 0x00, 0x24,
                    0xB8, 0x07, 0x00, 0x00, 0x1B, 0x4D, 0x00, 0x1D, 0x61, 0x0F};
const Bytes ResetSequence(StartUp.begin() + 9, StartUp.end());

class SaneiDriver : public ::testing::TestWithParam<ModelCase> {
protected:
    void SetUp() override { start(GetParam().options()); }

    void start(vprinter::Sanei::Options options) {
        printer = std::make_unique<vprinter::Sanei>(pty, std::move(options));
        driver = GetParam().make(pty.path());
        ASSERT_TRUE(printer->waitFor(
            [](const vprinter::Sanei& p) { return p.autoStatus() && !p.sent().empty(); },
            Patience));
        ASSERT_TRUE(eventually([&] { return driver->getStatus().active(); }, Patience));
    }

    // Waits until the printer has received `count` bytes since its last clear().
    Bytes receivedAfter(size_t count) {
        printer->waitForBytes(count, Patience);
        return printer->received();
    }

    vprinter::PtyPair pty;
    std::unique_ptr<vprinter::Sanei> printer;
    std::unique_ptr<Sanei::Driver> driver;
};

std::bitset<32> bits(std::initializer_list<int> set) {
    std::bitset<32> result;
    for (int bit : set)
        result.set(bit);
    return result;
}

void PrintTo(const ModelCase& model, std::ostream* out) {
    *out << model.name;
}

} // namespace

TEST_P(SaneiDriver, StartsWithIdentificationAndReset) {
    EXPECT_EQ(StartUp, printer->received());
    const auto expected = GetParam().options();
    EXPECT_EQ(expected.model, driver->getModel());
    EXPECT_EQ(expected.firmware, driver->getFirmwareVersion());
    EXPECT_EQ(expected.manufacturer, driver->getManufacturer());
    EXPECT_EQ(zelvo::PrinterManager::Printers::Driver::USB, driver->getConnectionType());
}

// The model answer 5F 01 "SK1" 00 loses its two leading bytes and its trailing byte.
TEST_P(SaneiDriver, IdentificationAnswersLoseTheirFraming) {
    driver.reset();
    printer.reset();
    vprinter::PtyPair other;
    auto options = GetParam().options();
    options.model = "SK1";
    vprinter::Sanei answering(other, options);
    auto identified = GetParam().make(other.path());
    EXPECT_EQ("SK1", identified->getModel());
    EXPECT_EQ((Bytes{0x5F, 0x01, 0x53, 0x4B, 0x31, 0x00}), answering.sent().at(0));
}

TEST_P(SaneiDriver, StatusBlocksBecomeStatus) {
    printer->setCoverOpen(true);
    printer->setAutocutterError(true);
    printer->setPaperOut(true);
    printer->setPaperNearEnd(true);
    printer->setMarkJam(true);
    ASSERT_EQ((vprinter::Sanei::Block{0x20, 0x08, 0x0A, 0x04}), printer->statusBlock());
    const auto all =
        bits({Status::BitActive, Status::BitPlatenOpen, Status::BitAutocutter,
              Status::BitOutOfPaper, Status::BitPaperNearEnd, Status::BitMarkDetectionPaperJam});
    EXPECT_TRUE(eventually([&] { return driver->getStatus().toBitset() == all; }, Patience));

    printer->setCoverOpen(false);
    printer->setAutocutterError(false);
    printer->setPaperOut(false);
    printer->setPaperNearEnd(false);
    printer->setMarkJam(false);
    EXPECT_TRUE(eventually(
        [&] { return driver->getStatus().toBitset() == bits({Status::BitActive}); }, Patience));
}

// Bold makes the characters wider: the printable width narrows (font A: 44 characters on the
// SK1311 instead of 48).
TEST_P(SaneiDriver, BoldNarrowsTheLine) {
    const std::string text(80, 'x');
    Style bold;
    bold.setBold(true);
    driver->setStyle(bold);
    driver->printUtf8Line(text);
    Style plain;
    driver->setStyle(plain);
    driver->printUtf8Line(text);
    const size_t boldChars = GetParam().boldWidthFontA / 12;
    const size_t plainChars = GetParam().width / 12;
    const size_t boldLines = (text.size() + boldChars - 1) / boldChars;
    const size_t plainLines = (text.size() + plainChars - 1) / plainChars;
    ASSERT_TRUE(printer->waitFor(
        [&](const vprinter::Sanei& p) {
            return vprinter::textLines(p.printed()).size() >= boldLines + plainLines;
        },
        Patience));
    const auto lines = vprinter::textLines(printer->printed());
    const auto longest = [&](size_t from, size_t count) {
        size_t most = 0;
        for (size_t i = from; i < from + count; ++i)
            most = std::max(most, lines.at(i).size());
        return most;
    };
    EXPECT_EQ(boldChars, longest(0, boldLines));
    EXPECT_EQ(plainChars, longest(boldLines, plainLines));

    Style boldB;
    boldB.setBold(true);
    boldB.setType(Style::FontB);
    printer->clear();
    driver->setStyle(boldB);
    driver->printUtf8Line(std::string(200, 'y'));
    ASSERT_TRUE(printer->waitForItem(Kind::Text, Patience));
    EXPECT_TRUE(printer->waitFor(
        [&](const vprinter::Sanei& p) {
            const auto found = vprinter::textLines(p.printed());
            return !found.empty() && found.back().size() == GetParam().boldWidthOther / 8;
        },
        Patience));
}

TEST_P(SaneiDriver, ImageBandsEndWithTheirOwnCommand) {
    printer->clear();
    driver->printImgBuffer(std::vector<unsigned char>(2 * 24, 0xFF), 16, 24);
    const Bytes expected = Bytes{0x1B, 0x33, 0x18, 0x1B, 0x2A, 0x21, 0x10, 0x00} + Bytes(48, 0xFF) +
                           Bytes{0x1D, 0x2F, 0x01, 0x1B, 0x32, 0x1B, 0x64, 0x00, 0x0A};
    EXPECT_EQ(expected, receivedAfter(expected.size()));
}

// The band limit is the model's full width, bold or not; beyond it nothing follows ESC 3 24.
TEST_P(SaneiDriver, ImageWiderThanThePaperIsRefused) {
    Style bold;
    bold.setBold(true);
    driver->setStyle(bold);
    const unsigned long width = GetParam().width;
    driver->printImgBuffer(std::vector<unsigned char>(width / 8 * 24, 0x00), width, 24);
    // The empty line after the image is the last thing it sends.
    EXPECT_TRUE(printer->waitForItem(Kind::Raster, Patience));
    EXPECT_TRUE(printer->waitForItem(Kind::Text, Patience));

    printer->clear();
    expectThrowWithText<std::out_of_range>(
        [&] { driver->printImgBuffer(std::vector<unsigned char>(75 * 24, 0x00), 600, 24); },
        "Width can not be larger than " + std::to_string(width));
    // The line spacing command went out and nothing after it: a marker sent next follows it.
    driver->feed(1);
    EXPECT_EQ((Bytes{0x1B, 0x33, 0x18, 0x1B, 0x64, 0x01}), receivedAfter(6));
}

TEST_P(SaneiDriver, AutocutterErrorGetsOneResetAndRetry) {
    printer->setAutocutterErrorAfterNextCut(true);
    printer->clear();
    driver->cut(true);
    const Bytes received = printer->received();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ((Bytes{0x1B, 0x69}), Bytes(received.begin(), received.begin() + 2));
    const auto reset =
        std::search(received.begin(), received.end(), ResetSequence.begin(), ResetSequence.end());
    ASSERT_NE(received.end(), reset) << vprinter::hex(received);
    const Bytes retry{0x1D, 0x56, 0x30};
    EXPECT_NE(received.end(), std::search(reset, received.end(), retry.begin(), retry.end()));
    EXPECT_FALSE(driver->getStatus().hasAutoCutterError());
}

TEST_P(SaneiDriver, CutWithPaperOutFails) {
    printer->setPaperOut(true);
    ASSERT_TRUE(eventually([&] { return driver->getStatus().hasOutOfPaper(); }, Patience));
    expectThrowWithText<std::runtime_error>([&] { driver->cut(false); }, "ERROR: 0x040010");
    expectThrowWithText<std::runtime_error>([&] { driver->verify(); }, "ERROR: 0x040010");
}

// Closing the platen again resets the printer (on the caller's side, after the platen settled).
TEST_P(SaneiDriver, ClosingThePlatenResetsThePrinter) {
    printer->setCoverOpen(true);
    ASSERT_TRUE(eventually([&] { return driver->getStatus().hasPlatenOpen(); }, Patience));
    printer->clear();
    printer->setCoverOpen(false);
    EXPECT_TRUE(eventually(
        [&] {
            driver->getStatus();
            return printer->received().size() >= ResetSequence.size();
        },
        Patience));
    EXPECT_EQ(ResetSequence, printer->received());
}

TEST_P(SaneiDriver, BarcodeLongerThanItsLengthFieldIsRefused) {
    printer->clear();
    using zelvo::PrinterManager::Types::Barcode;
    EXPECT_THROW(
        driver->printBarcode(Barcode(std::string(256, '1'), Barcode::CODE128, Barcode::None)),
        std::invalid_argument);
    driver->printBarcode(Barcode(std::string(255, '1'), Barcode::CODE128, Barcode::None));
    ASSERT_TRUE(printer->waitForItem(Kind::Barcode, Patience));
    EXPECT_EQ(1u, vprinter::ofKind(printer->printed(), Kind::Barcode).size());
}

TEST_P(SaneiDriver, LostPrinterFailsTheNextPrint) {
    printer->unplug();
    EXPECT_THROW(
        {
            for (int i = 0; i < 100; ++i)
                driver->printUtf8Line("lost");
        },
        std::runtime_error);
    EXPECT_TRUE(eventually([&] { return !driver->getStatus().active(); }, Patience));
}

TEST_P(SaneiDriver, MessagesCarryTheModelsTag) {
    driver.reset();
    printer.reset();
    Log::open("voltrin-sanei-test", true, false);
    Log::setLevel(Log::Debug);
    std::string text;
    {
        StderrCapture capture;
        vprinter::PtyPair other;
        vprinter::Sanei answering(other, GetParam().options());
        GetParam().make(other.path());
        text = capture.text();
    }
    Log::close();
    EXPECT_NE(std::string::npos, text.find(std::string(GetParam().tag) + "Reset done")) << text;
}

// A printer that never answers fails construction once the identification wait ends; one that
// is unplugged meanwhile fails it at once, whatever the wait.
TEST_P(SaneiDriver, SilentOrLostPrinterFailsConstruction) {
    driver.reset();
    printer.reset();
    vprinter::PtyPair other;
    vprinter::Sanei silent(other, GetParam().options());
    silent.setMute(true);
    Sanei::Driver::setIdentificationTimeout(200ms);
    expectThrowWithText<std::runtime_error>([&] { GetParam().make(other.path()); },
                                            "Could not get model of printer");

    Sanei::Driver::setIdentificationTimeout(120s);
    const auto start = std::chrono::steady_clock::now();
    std::thread unplug([&] {
        std::this_thread::sleep_for(300ms);
        silent.unplug();
    });
    expectThrowWithText<std::runtime_error>([&] { GetParam().make(other.path()); },
                                            "Could not get model of printer");
    unplug.join();
    Sanei::Driver::setIdentificationTimeout(50s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

INSTANTIATE_TEST_SUITE_P(BothModels, SaneiDriver, ::testing::ValuesIn(Models),
                         [](const auto& info) { return std::string(info.param.name); });
