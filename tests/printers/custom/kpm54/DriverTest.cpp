// Tests of the Custom KPM54 driver against the virtual KPM54 on a pseudo-terminal: start-up,
// the 6-byte status answer (joined, checked, never stale), styles, defaults, configuration,
// cut and reset.
#include "printers/custom/kpm54/Driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../SerialRig.h"
#include "Expect.h"
#include "vprinter/Kpm54.h"

namespace {

using namespace serialrig;
using zelvo::PrinterManager::Printers::Custom::KPM54::Driver;
using zelvo::PrinterManager::Types::Style;
using Kind = vprinter::Printed::Kind;
using Clock = std::chrono::steady_clock;

const Bytes Margins{0x1D, 0x4C, 0x50, 0x00, 0x1D, 0x57, 0x9E, 0x01};
const Bytes StartUp = Bytes{0x1D, 0x49, 0x01} + Bytes{0x1D, 0x49, 0x03} // identification
                      + Bytes{0x1B, 0x40} + Bytes{0x1B, 0x7B, 0x01} + Margins +
                      Bytes{0x1B, 0x74, 0x00} + Bytes{0x1D, 0xF7, 0x00, 0xDF}       // defaults
                      + Bytes{0x1B, 0x7B, 0x01, 0x1B, 0x74, 0x00, 0x1D, 0x66, 0x00} // config
                      + Margins + Bytes{0x1B, 0x78, 0x01};                          // style

using Rig = SerialRig<vprinter::Kpm54, Driver>;

} // namespace

TEST(Kpm54Driver, StartUpIdentifiesThePrinterAndAppliesItsDefaults) {
    Rig rig(0);
    ASSERT_TRUE(rig.printer().waitForBytes(StartUp.size(), Patience));
    EXPECT_EQ(vprinter::hex(rig.printer().received()), vprinter::hex(StartUp));
    Driver& driver = rig.driver();
    EXPECT_EQ(driver.getModel(), "KPM54"); // whatever the printer answered (54)
    EXPECT_EQ(driver.getFirmwareVersion(), "01020AFF");
    EXPECT_EQ(driver.getManufacturer(), "Custom");
    EXPECT_EQ(driver.getConnectionType(), Driver::Serial);
    EXPECT_EQ(driver.getStatus().toBitset(), bits({4}));
}

TEST(Kpm54Driver, AMutePrinterAtStartDoesNotHoldConstruction) {
    vprinter::PtyPair pty;
    vprinter::Kpm54 printer(pty.masterFd(), vprinter::Kpm54::Ownership::Borrowed,
                            fastLink<vprinter::Kpm54>());
    printer.setMute(true);
    const auto start = Clock::now();
    Driver driver(pty.path());
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_EQ(driver.getFirmwareVersion(), "");
    EXPECT_FALSE(driver.getStatus().active());
    printer.setMute(false);
    EXPECT_TRUE(driver.getStatus().active());
}

TEST(Kpm54Driver, StatusAnswersAreDecodedOrRejected) {
    struct Case {
        Bytes answer;
        std::bitset<32> expected; // a rejected answer: the bits before it
        bool active;
    };
    const std::bitset<32> before = bits({4, 16}); // paper near end, from the knob below
    const std::vector<Case> cases = {
        {{0x10, 0x0F, 0x00, 0x04, 0x00, 0x00}, bits({1, 4}), true},
        {{0x10, 0x0F, 0x05, 0x00, 0x01, 0x01}, bits({4, 11, 13, 16, 18}), true},
        {{0x10, 0x0F, 0x80, 0x00, 0x00, 0x00}, bits({4, 22}), true},
        {{0x10, 0x0F, 0x00, 0x00, 0x00}, before, false}, // 5 bytes
        {Bytes{0x10, 0x0F, 0x00, 0x00, 0x00, 0x00} + Bytes{0x10, 0x0F, 0, 0, 0, 0}, before,
         false},                                               // 12 bytes
        {{0x11, 0x0F, 0x00, 0x00, 0x00, 0x00}, before, false}, // not a status frame
    };
    Rig rig(StartUp.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(vprinter::hex(c.answer));
        rig.printer().setStatusAnswer(std::nullopt);
        rig.printer().setPaperNearEnd(true);
        ASSERT_EQ(rig.driver().getStatus().toBitset(), bits({4, 16}));
        rig.printer().setPaperNearEnd(false);
        rig.printer().setStatusAnswer(c.answer);
        const auto status = rig.driver().getStatus();
        EXPECT_EQ(status.toBitset(), c.expected);
        EXPECT_EQ(status.active(), c.active);
        if (c.expected.test(18)) {
            EXPECT_TRUE(status.hasError());
        }
    }
}

// An answer that arrives in two pieces is joined; a piece that comes too late to be joined
// makes that request fail, and is not read as the next answer.
TEST(Kpm54Driver, AnAnswerInPiecesIsJoinedAndALateRestIsDropped) {
    Rig rig(StartUp.size());
    rig.printer().setPaperOut(true);
    rig.printer().setSplitMessages(10ms);
    EXPECT_EQ(rig.driver().getStatus().toBitset(), bits({4, 18}));

    rig.printer().setSplitMessages(300ms);
    EXPECT_FALSE(rig.driver().getStatus().active());
    std::this_thread::sleep_for(350ms); // the rest arrives unasked
    rig.printer().setSplitMessages(std::nullopt);
    rig.printer().setPaperOut(false);
    EXPECT_EQ(rig.driver().getStatus().toBitset(), bits({4}));
}

TEST(Kpm54Driver, NoiseBeforeTheAnswerIsSkipped) {
    Rig rig(StartUp.size());
    rig.printer().setPaperOut(true);
    rig.printer().sendGarbageByte(0xFF);
    EXPECT_EQ(rig.driver().getStatus().toBitset(), bits({4, 18}));
}

TEST(Kpm54Driver, StylesAlwaysSendTheMargins) {
    Rig rig(StartUp.size());
    const Style current = rig.driver().getStyle();
    EXPECT_EQ(rig.transmissions([&] { rig.driver().setStyle(current); }),
              (std::vector<Bytes>{Margins, {0x1B, 0x78, 0x01}}));
    Style bold = current;
    bold.setBold(true);
    EXPECT_EQ(rig.transmissions([&] { rig.driver().setStyle(bold); }),
              (std::vector<Bytes>{{0x1B, 0x45, 0x01}, Margins, {0x1B, 0x78, 0x01}}));
}

TEST(Kpm54Driver, DefaultsConfigurationResetAndCut) {
    Rig rig(StartUp.size());
    EXPECT_EQ(rig.transmissions([&] { rig.driver().setDefaults(); }),
              (std::vector<Bytes>{{0x1B, 0x40},
                                  {0x1B, 0x7B, 0x01},
                                  Margins,
                                  {0x1B, 0x74, 0x00},
                                  {0x1D, 0xF7, 0x00, 0xDF}}));
    EXPECT_EQ(rig.transmissions([&] {
        rig.driver().setConfig({{"reverse", false}, {"charCodeTableNumber", 0}, {"fontType", 1}});
    }),
              (std::vector<Bytes>{{0x1B, 0x7B, 0x00, 0x1B, 0x74, 0x00, 0x1D, 0x66, 0x01}}));
    EXPECT_FALSE(rig.driver().getStyle().getReverse());
    EXPECT_EQ(rig.transmissions([&] { rig.driver().reset(); }), (std::vector<Bytes>{{0x1B, 0x40}}));
    for (const bool full : {true, false})
        EXPECT_EQ(rig.transmissions([&] { rig.driver().cut(full); }),
                  (std::vector<Bytes>{{0x1D, 0xF6}, {0x1B, 0x69}}));
}

TEST(Kpm54Driver, TextAndImagesUseTheBase) {
    Rig rig(StartUp.size());
    // Code page 437, the model's only table, has no euro sign: with "replace" a "?", never the
    // page's substitution byte (0x7F, a house on this page).
    rig.transmissions([&] { rig.driver().setConfig({{"textFallback", "replace"}}); });
    EXPECT_EQ(rig.transmissions([&] { rig.driver().printUtf8Line("\xE2\x82\xAC"); }),
              (std::vector<Bytes>{{0x3F, 0x0A}}));
    expectThrowWithText<std::out_of_range>(
        [&] { rig.driver().printImgBuffer(std::vector<unsigned char>(50 * 24, 0), 400, 24); },
        "Width can not be larger than 384");
    rig.driver().printImgBuffer(std::vector<unsigned char>(48 * 24, 0xFF), 384, 24);
    ASSERT_TRUE(rig.printer().waitForItem(Kind::Raster, Patience));
    EXPECT_EQ(vprinter::ofKind(rig.printer().printed(), Kind::Raster)[0].name, "ESC *");
}

// At the line's real speed an image takes seconds to cross while the driver has long handed it
// to the port; the status request that follows waits behind it and is still answered in time,
// and the image arrives whole.
TEST(Kpm54Driver, AStatusRequestAfterALongImageIsAnswered) {
    Rig rig(StartUp.size(), vprinter::Kpm54Options{}); // the model's own line speed
    std::vector<unsigned char> image(384 / 8 * 144);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 7);
    rig.driver().printImgBuffer(image, 384, 144); // 6 bands, 6 993 bytes: 1.8 s at 38 400 baud
    EXPECT_TRUE(rig.driver().getStatus().active());
    const auto rasters = vprinter::ofKind(rig.printer().printed(), Kind::Raster);
    ASSERT_EQ(rasters.size(), 6u);
    for (size_t band = 0; band < rasters.size(); ++band) {
        const size_t from = (rasters.size() - 1 - band) * 384 / 8 * 24; // upside down
        EXPECT_EQ(rasters[band].bits, Bytes(image.begin() + static_cast<long>(from),
                                            image.begin() + static_cast<long>(from + 384 / 8 * 24)))
            << band;
    }
}

TEST(Kpm54Driver, AnUnpluggedPrinterIsLostContact) {
    Rig rig(StartUp.size());
    rig.printer().unplug();
    rig.pty().closeMaster();
    EXPECT_FALSE(rig.driver().getStatus().active());
    expectThrowWithText<std::runtime_error>([&] { rig.driver().cut(true); },
                                            "Incomplete write (0 of 2)");
}
