// vprinter::VirtualPrinter: the transport and knobs shared by every model, seen through a small
// model defined here (its own decoded command, a four-byte status frame).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "DriverEnd.h"
#include "vprinter/PtyPair.h"
#include "vprinter/VirtualPrinter.h"

using namespace std::chrono_literals;
using vprinter::Bytes;
using vprinter::Printed;
using vprinter::PtyPair;

namespace {

// Answers DLE EOT n and its own four-byte "GS a 00 01" with the status frame
// 12 <knob bits> 00 34; the frame bits: 01 paper out, 02 cover, 04 cutter, 08 near end.
class Probe : public vprinter::PrinterModel<Probe> {
public:
    using Options = vprinter::PrinterOptions;
    // Returns NeedMore while the bytes so far are a proper prefix of Request, 0 at the first
    // mismatch (the standard table then decodes them), and otherwise the four bytes consumed.
    // Example: with only 1D 61 buffered, n is 2, so at i == 2 the decoder is told to wait.
    explicit Probe(PtyPair& pty, Options options = {}) : PrinterModel(pty, options) {
        setDecoderExtension([](const unsigned char* p, std::size_t n, std::vector<Printed>& out) {
            static const unsigned char Request[] = {0x1d, 0x61, 0x00, 0x01};
            for (std::size_t i = 0; i < sizeof Request; ++i) {
                if (i == n)
                    return vprinter::EscPosDecoder::NeedMore;
                if (p[i] != Request[i])
                    return std::size_t{0};
            }
            // The item's raw bytes are exactly the four request bytes.
            out.push_back(vprinter::EscPosDecoder::commandItem("PROBE STATUS", p, sizeof Request));
            return sizeof Request;
        });
        // start() comes last, so the extension is in place before the printer thread decodes
        // anything.
        start();
    }
    // Unplugging here stops the printer thread before Probe's members go, so no override runs on a
    // half-destroyed object.
    ~Probe() override { unplug(); }

protected:
    void handleLocked(const Printed& item, Clock::time_point) override {
        if (item.name == "DLE EOT" || item.name == "PROBE STATUS")
            sendLocked("status", statusLocked());
    }
    Bytes statusLocked() const override {
        // Example: paperOut and nearEnd give bits 0x09, so the frame is 12 09 00 34.
        const Knobs& k = knobsLocked();
        unsigned char bits = (k.paperOut ? 0x01 : 0) | (k.coverOpen ? 0x02 : 0) |
                             (k.cutterError ? 0x04 : 0) | (k.nearEnd ? 0x08 : 0);
        return {0x12, bits, 0x00, 0x34};
    }
};

const Bytes DleEot{0x10, 0x04, 0x01};
const Bytes ProbeRequest{0x1d, 0x61, 0x00, 0x01};

Probe::Options fast() {
    Probe::Options o;
    // No pause between two messages, so the tests do not wait on the printer's pacing.
    o.messageGap = 0ms;
    return o;
}

} // namespace

// The request is split across two writes with text on both sides. After 'a' 1D 61 nothing is
// answered; once 00 01 arrives the frame follows. The text "ab" becomes one item after the
// command.
TEST(VirtualPrinter, ModelCommandsDecodeBeforeTheStandardTableEvenWhenSplit) {
    PtyPair pty;
    Probe printer(pty, fast());
    DriverEnd driver(pty.path());
    driver.send({'a', 0x1d, 0x61});
    ASSERT_TRUE(printer.waitForBytes(3, 1s));
    EXPECT_TRUE(driver.read(1, 30ms).empty()) << "half a request is no request";
    driver.send({0x00, 0x01, 'b', '\n'});
    EXPECT_EQ(driver.read(4, 1s), (Bytes{0x12, 0, 0, 0x34}));
    ASSERT_TRUE(printer.waitForItems(2, 1s));
    const auto items = printer.printed();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "PROBE STATUS");
    EXPECT_EQ(items[0].raw, ProbeRequest);
    EXPECT_EQ(items[1].text(), "ab") << "the model's command does not end the text line";
}

// Each row pairs a VirtualPrinter setter, called through a member pointer, with the bit the Probe
// frame puts in byte 1 for it.
TEST(VirtualPrinter, CommonKnobsReachTheModelsFrame) {
    struct Row {
        const char* name;
        void (vprinter::VirtualPrinter::*knob)(bool);
        unsigned char bit;
    };
    const std::vector<Row> rows = {
        {"paper out", &vprinter::VirtualPrinter::setPaperOut, 0x01},
        {"cover open", &vprinter::VirtualPrinter::setCoverOpen, 0x02},
        {"autocutter", &vprinter::VirtualPrinter::setAutocutterError, 0x04},
        {"near end", &vprinter::VirtualPrinter::setPaperNearEnd, 0x08},
    };
    PtyPair pty;
    Probe printer(pty, fast());
    DriverEnd driver(pty.path());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        (printer.*row.knob)(true);
        driver.send(DleEot);
        EXPECT_EQ(driver.read(4, 1s), (Bytes{0x12, row.bit, 0, 0x34}));
        (printer.*row.knob)(false);
        // status() builds the frame directly; it shows that clearing the knob clears the bit,
        // without a request on the wire.
        EXPECT_EQ(printer.status(), (Bytes{0x12, 0, 0, 0x34}));
    }
}

TEST(VirtualPrinter, AutocutterErrorAfterNextCutComesWithThatCut) {
    PtyPair pty;
    Probe printer(pty, fast());
    DriverEnd driver(pty.path());
    // Arming the knob does not set cutterError; only the next Cut item does.
    printer.setAutocutterErrorAfterNextCut(true);
    driver.send(Bytes{'x', '\n'});
    ASSERT_TRUE(printer.waitForItems(1, 1s));
    EXPECT_EQ(printer.status(), (Bytes{0x12, 0, 0, 0x34})) << "printing is not cutting";
    driver.send({0x1d, 0x56, 0x00}); // GS V 0
    ASSERT_TRUE(printer.waitForItem(Printed::Kind::Cut, 1s));
    EXPECT_EQ(printer.status(), (Bytes{0x12, 0x04, 0, 0x34}));
    EXPECT_TRUE(printer.knobs().cutterError);
    // Once the cut has set cutterError, the arming flag is cleared.
    EXPECT_FALSE(printer.knobs().failNextCut) << "armed for one cut only";
}

TEST(VirtualPrinter, SplitMessagesArriveInTwoPiecesApart) {
    PtyPair pty;
    Probe::Options o = fast();
    // The frame goes out as two writes 300 ms apart: 12 00 first, then 00 34.
    o.splitPause = 300ms;
    Probe printer(pty, o);
    DriverEnd driver(pty.path());
    driver.send(DleEot);
    EXPECT_EQ(driver.readOnce(1s), (Bytes{0x12, 0}));
    // sent() records a message only when its second half has gone out.
    EXPECT_TRUE(printer.sent().empty()) << "a message counts as sent once it is complete";
    EXPECT_EQ(driver.readOnce(2s), (Bytes{0, 0x34}));
    ASSERT_TRUE(printer.waitForSent(1, 1s));
    EXPECT_EQ(printer.sent(), std::vector<Bytes>{(Bytes{0x12, 0, 0, 0x34})});

    // nullopt turns splitting off again; the next frame arrives whole.
    printer.setSplitMessages(std::nullopt);
    driver.send(DleEot);
    EXPECT_EQ(driver.read(4, 1s), (Bytes{0x12, 0, 0, 0x34}));
}

TEST(VirtualPrinter, GarbageByteGoesBeforeTheNextMessageOnly) {
    PtyPair pty;
    Probe printer(pty, fast());
    DriverEnd driver(pty.path());
    printer.sendGarbageByte(0xa5);
    driver.send(DleEot);
    // The garbage byte comes first on the wire, once, before the next message only.
    EXPECT_EQ(driver.read(5, 1s), (Bytes{0xa5, 0x12, 0, 0, 0x34}));
    driver.send(DleEot);
    EXPECT_EQ(driver.read(4, 1s), (Bytes{0x12, 0, 0, 0x34}));
    ASSERT_TRUE(printer.waitForSent(2, 1s));
    // The garbage byte is not recorded in sent(); the first recorded message is the plain frame.
    EXPECT_EQ(printer.sent().front(), (Bytes{0x12, 0, 0, 0x34})) << "garbage is no message";
}

TEST(VirtualPrinter, SlowLinkReadsAtTheLinesSpeed) {
    PtyPair pty;
    Probe::Options o = fast();
    // 9600 baud at 10 bits a byte is 960 bytes a second. The 960-byte ticket (959 'x' plus the
    // newline) takes about one second, and the test demands at least 700 ms.
    o.baud = 9600; // 960 bytes a second
    Probe printer(pty, o);
    DriverEnd driver(pty.path());
    const Bytes line(959, 'x');
    Bytes ticket = line;
    ticket.push_back('\n');
    const auto start = std::chrono::steady_clock::now();
    driver.send(ticket);
    ASSERT_TRUE(printer.waitForItems(1, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms) << "a second of line time";
    EXPECT_EQ(printer.received(), ticket);

    // Baud 0 removes the line-speed limit.
    printer.setBaud(0);
    driver.send(ticket);
    ASSERT_TRUE(printer.waitForItems(2, 10s));
    // received() keeps every byte so far: both tickets, 1920 bytes.
    EXPECT_EQ(printer.received().size(), 2 * ticket.size());
}

TEST(VirtualPrinter, KnobsByName) {
    PtyPair pty;
    Probe printer(pty, fast());
    // Knob names as the control channel uses them. "cutter-error-after-cut" sets failNextCut, and
    // a name the model lacks returns false.
    EXPECT_TRUE(printer.setKnob("paper-out", true));
    EXPECT_TRUE(printer.setKnob("cutter-error-after-cut", true));
    EXPECT_TRUE(printer.setKnob("mute", true));
    EXPECT_FALSE(printer.setKnob("roll-2-out", true)) << "not a knob of this model";
    const auto knobs = printer.knobs();
    EXPECT_TRUE(knobs.paperOut);
    EXPECT_TRUE(knobs.failNextCut);
    EXPECT_TRUE(knobs.mute);
    EXPECT_FALSE(knobs.coverOpen);
}
