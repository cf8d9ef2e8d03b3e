// The built daemon against a Hengstler XPM80 in a umockdev testbed: detected by its IEEE 1284
// identification string, opened through the SII layer (the USB device-ID request answered by
// the testbed), named with its firmware in the MQTT info document, and a page whose ticket the
// printer rejects once is printed again and answered as completed.
#include "Mosquitto.h"
#include "MqttProbe.h"
#include "Process.h"
#include "Testbed.h"
#include "UsbPrinterIoctl.h"
#include "vprinter/Printed.h"
#include "vprinter/Xpm80.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using nlohmann::json;

TEST(Xpm80Testbed, DetectedNamedAndARejectedPageIsReprinted) {
    if (!Testbed::available())
        GTEST_SKIP() << "not running under umockdev-wrapper";
    if (!Mosquitto::available())
        GTEST_SKIP() << "mosquitto is not installed";
    Testbed testbed;
    testbed.add(Testbed::usbPrinter(0, "A: manufacturer=HENGSTLER\nA: product=XPM80\n",
                                    "A: bInterfaceNumber=00\nA: bInterfaceProtocol=02\n"
                                    "A: ieee1284_id=MFG:HENGSTLER ;CMD:XPM ;MDL:XPM-80 \n"));
    testbed.addSymlink("/dev/printer", "usb/lp0");
    UsbPrinterIoctl usb("MFG:HENGSTLER ;CMD:XPM ;MDL:XPM-80 ");
    usb.attach(testbed, "/dev/usb/lp0");
    vprinter::Xpm80 printer(testbed.devFd("/dev/usb/lp0"));

    Mosquitto broker;
    MqttProbe probe(broker.url());
    const std::string config = "/tmp/voltrin-xpm80-" + std::to_string(getpid()) + ".json";
    std::ofstream(config) << json{{"mqtt", {{"url", broker.address()}}}}.dump();
    Process daemon({VOLTRIN_BINARY, "-e", "-vvv", "-p", "0", "-d", "/dev/printer", "-f", config});
    ASSERT_TRUE(daemon.waitForStderr("Main blocks here!", 60s)) << daemon.err();
    EXPECT_NE(daemon.err().find("udev matched [7]"), std::string::npos) << daemon.err();
    EXPECT_EQ(usb.deviceIdRequests(), 1) << "opened as a USB printer";

    const auto info = probe.waitForTopic("zelvo/voltrin/info", 30s);
    ASSERT_TRUE(info) << daemon.err();
    const json device = json::parse(info->payload)["device"];
    EXPECT_EQ(device["model"], "XPM80");
    EXPECT_EQ(device["manufacturer"], "Hengstler");
    EXPECT_EQ(device["firmware"], "1.02.007");

    // The service subscribes to the page topic last; then a page reaches it.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (broker.log().find("zelvo/voltrin/print/page/request/# (QoS") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    printer.clear();
    printer.setRejectNextTicket(true);
    probe.publish("zelvo/voltrin/print/page/request/r1", R"(["kiosk ticket","@cut"])");
    const auto answer = probe.waitForTopic("zelvo/voltrin/print/page/response/r1", 30s);
    ASSERT_TRUE(answer) << daemon.err();
    EXPECT_EQ(json::parse(answer->payload), (json{{"completed", true}}));
    EXPECT_EQ(vprinter::textLines(printer.printed()),
              (std::vector<std::string>{"kiosk ticket", "kiosk ticket"}));
    EXPECT_EQ(printer.tickets(), 2u);

    kill(daemon.pid(), SIGTERM);
    EXPECT_EQ(daemon.wait(30s), 0) << daemon.err();
    std::remove(config.c_str());
}
