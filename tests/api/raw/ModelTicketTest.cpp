// A ticket as client libraries write it, sent to the raw port, prints on every model exactly as
// the same ticket sent as TCP commands: the previews of both are the same picture.
#include "RawRig.h"
#include "preview/Preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace rawtest;

constexpr unsigned LogoWidth = 256, LogoHeight = 48;
const std::string QrData = "https://voltrin.example/r/42";
const std::string BarcodeData = "{B12345678";

// A logo with a frame and a diagonal, so a shifted or mirrored copy differs.
Bytes logoBits() {
    Bytes bits(LogoWidth / 8 * LogoHeight, 0);
    auto set = [&](unsigned x, unsigned y) {
        bits[y * (LogoWidth / 8) + x / 8] |= 0x80 >> (x % 8);
    };
    for (unsigned x = 0; x < LogoWidth; ++x) {
        set(x, 0);
        set(x, LogoHeight - 1);
        set(x, x * (LogoHeight - 1) / (LogoWidth - 1));
    }
    for (unsigned y = 0; y < LogoHeight; ++y) {
        set(0, y);
        set(LogoWidth - 1, y);
    }
    return bits;
}

// Initialise, a centred bold double-size header, a line in code page 850, the logo, a QR code,
// a CODE128 barcode with its digits below, a feed and a partial cut.
Bytes clientTicket() {
    const Bytes qrStore = Bytes{0x1d, 0x28, 0x6b, static_cast<unsigned char>(QrData.size() + 3),
                                0x00, 0x31, 0x50, 0x30} +
                          text(QrData);
    return Bytes{0x1b, 0x40, 0x1b, 0x61, 0x01, 0x1b, 0x45, 0x01, 0x1d, 0x21, 0x11} +
           text("VOLTRIN\n") + Bytes{0x1b, 0x21, 0x00, 0x1b, 0x61, 0x00, 0x1b, 0x74, 0x02} +
           Bytes{'C', 'a', 'f', 0x82, ' ', 0x9c, '5', '\n'} +
           rasterCommand(logoBits(), LogoWidth, LogoHeight) +
           Bytes{0x1d, 0x28, 0x6b, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00} + // model 2
           Bytes{0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x43, 0x06} +       // module size
           Bytes{0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x45, 0x31} +       // level M
           qrStore + Bytes{0x1d, 0x28, 0x6b, 0x03, 0x00, 0x31, 0x51, 0x30} +
           Bytes{0x1d, 0x48, 0x02, 0x1d, 0x68,
                 0x50, 0x1d, 0x6b, 0x49, static_cast<unsigned char>(BarcodeData.size())} +
           text(BarcodeData) + Bytes{0x1b, 0x64, 0x03, 0x1d, 0x56, 0x42, 0x00};
}

// The same ticket in the line protocol, from an explicit plain style.
void sendCommands(uint16_t port) {
    LineClient client(port);
    client.greeted();
    // The size goes before the emphasis: the XPM80 driver resends its print mode (ESC !) on
    // every style change, which clears the emphasis on its virtual printer.
    const std::vector<std::string> lines = {
        "@left",           "@normal",     "@nounderline", "@font 0",     "@fontSize 1",
        "@charspace 0",    "@reverse 1",  "@center",      "@fontSize 2", "@bold",
        "@utf8='VOLTRIN'", "@fontSize 1", "@normal",      "@left",       "@utf8='Café £5'"};
    for (const auto& line : lines) {
        client.send(line + "\n");
        ASSERT_EQ(client.line(), "OK") << line;
    }
    client.send("@imgb " + std::to_string(LogoWidth) + " " + std::to_string(LogoHeight) + "\n");
    ASSERT_EQ(client.bytes(1), ">");
    const Bytes bits = logoBits();
    client.send(std::string(bits.begin(), bits.end()));
    ASSERT_EQ(client.line(), "OK");
    for (const std::string& line : {"@qrcode '" + QrData + "' qrlevel m",
                                    "@barcode " + BarcodeData + " bartype CODE128 barhri under",
                                    std::string("@feed 3"), std::string("@cut")}) {
        client.send(line + "\n");
        ASSERT_EQ(client.line(), "OK") << line;
    }
}

std::vector<preview::Bitmap> previews(const preview::PaperModel& paper,
                                       const std::vector<vprinter::Printed>& items) {
    preview::Preview preview(paper);
    auto tickets = preview.add(items);
    if (preview.pending())
        tickets.push_back(preview.finish());
    return tickets;
}

bool samePicture(const preview::Bitmap& a, const preview::Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    return a.grey() == b.grey();
}

class RawModelTicket : public ::testing::TestWithParam<std::string> {};

TEST_P(RawModelTicket, PrintsAsTheSameTicketSentAsTcpCommands) {
    ModelDaemon daemon(GetParam());
    // Some drivers ask for the status all the time: the line never falls quiet for long, so
    // this only lets the start-up bytes arrive before the history is cleared.
    ASSERT_TRUE(eventually([&] { return daemon.manager().active(); }));
    settleAndClear(daemon.printer(), 1, 3s);

    sendCommands(daemon.tcpPort());
    ASSERT_TRUE(daemon.waitForKind(Kind::Cut));
    const auto viaTcp = daemon.printer().printed();
    daemon.printer().clear();

    RawClient client(daemon.rawPort());
    client.send(clientTicket());
    client.finish();
    ASSERT_TRUE(daemon.waitForKind(Kind::Cut));
    const auto viaRaw = daemon.printer().printed();

    const auto expected = previews(daemon.paper(), viaTcp);
    const auto got = previews(daemon.paper(), viaRaw);
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_EQ(vprinter::ofKind(viaRaw, Kind::Raster).size(),
              vprinter::ofKind(viaTcp, Kind::Raster).size());
    if (!samePicture(got[0], expected[0])) {
        const std::string base = "/tmp/voltrin-raw-" + GetParam();
        expected[0].writePng(base + "-tcp.png");
        got[0].writePng(base + "-raw.png");
        ADD_FAILURE() << "previews differ: see " << base << "-tcp.png and -raw.png";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryModel, RawModelTicket,
                         ::testing::Values("tl60", "mplus2", "kpm54", "sk1311", "sk1211", "xpm80",
                                           "capd247"),
                         [](const auto& info) { return info.param; });

} // namespace
