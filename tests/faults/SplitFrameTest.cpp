// A link that splits every message the printer sends into two reads (a busy machine, a USB
// transfer boundary) and puts a garbage byte before a frame now and then: the daemon still
// publishes every status change, and a cut returns as soon as the printer reports the motor
// stopped.
#include "Rig.h"

namespace faults {
namespace {

using nlohmann::json;

// Waits for a retained status document whose bits are `device`.
bool statusPublished(MqttProbe& probe, const std::string& device) {
    return probe.waitFor(
        [&](const std::vector<MqttReceived>& messages) {
            for (const auto& m : messages)
                if (m.topic == "zelvo/voltrin/status" && json::parse(m.payload)["device"] == device)
                    return true;
            return false;
        },
        Patience);
}

TEST_F(MqttPrinterFault, StatusFramesInTwoPiecesArePublishedAndEndACut) {
    printer().setSplitMessages(60ms);
    printer().setPaperOut(true);
    EXPECT_TRUE(statusPublished(*mProbe, "0x00040010"));
    printer().setPaperOut(false);
    EXPECT_TRUE(statusPublished(*mProbe, "0x00000010"));

    LineClient client(mDaemon.tcpPort());
    client.greeted();
    const auto start = std::chrono::steady_clock::now();
    client.send("@fullcut\n");
    EXPECT_EQ(client.line(), "OK");
    // Without the motor-stopped frame the cut would wait 10 s for the print run alone.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    mProbe->clear();
    printer().sendGarbageByte(0x00);
    printer().setPaperNearEnd(true);
    EXPECT_TRUE(statusPublished(*mProbe, "0x00010010"));
}

} // namespace
} // namespace faults
