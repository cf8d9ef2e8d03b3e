// The built daemon against a Seiko CAPD247 on USB in a umockdev testbed: detected by its USB
// attributes, opened through the SII layer (its device-ID request answered by the test's ioctl
// handler), printing UTF-8 in its Greek code page and refusing to print while paper is out.
#include "LineClient.h"
#include "Process.h"
#include "StatusText.h"
#include "Testbed.h"
#include "UsbPrinterIoctl.h"
#include "vprinter/Capd247.h"
#include "vprinter/Printed.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr unsigned long kOutOfPaper = 1ul << 18;

// The status word of a status text "[0x........]".
unsigned long statusBits(const std::string& text) {
    return isStatusText(text) ? std::stoul(text.substr(3, 8), nullptr, 16) : 0;
}

} // namespace

TEST(Capd247Daemon, DetectsPrintsGreekAndRefusesWithoutPaper) {
    if (!Testbed::available())
        GTEST_SKIP() << "not running under umockdev-wrapper";
    Testbed testbed;
    testbed.add(Testbed::usbPrinter(
        0, "A: idVendor=0619\nA: idProduct=0116\nA: product=SII LTPDx47 Series.\n",
        "A: interface=Interface0 Bidirectional\nA: bInterfaceNumber=00\n"
        "A: bInterfaceProtocol=02\n"));
    testbed.addSymlink("/dev/printer", "usb/lp0");
    UsbPrinterIoctl usb;
    usb.attach(testbed, "/dev/usb/lp0");
    vprinter::Capd247 printer(testbed.devFd("/dev/usb/lp0"));

    const std::string config = "/tmp/voltrin-capd247-daemon-" + std::to_string(getpid()) + ".json";
    std::ofstream(config) << R"({"printer": {"printDensity": 140}})";
    Process daemon({VOLTRIN_BINARY, "-e", "-vvv", "-p", "0", "-d", "/dev/printer", "-f", config});
    ASSERT_TRUE(daemon.waitForStderr("Main blocks here!", 30s)) << daemon.err();
    const std::string err = daemon.err();
    EXPECT_NE(err.find(" Model        : CAPD247/347"), std::string::npos) << err;
    EXPECT_GE(usb.deviceIdRequests(), 1);
    // The configuration file's printer section went out as the configuration block.
    EXPECT_EQ(printer.blockWrites(), 1);
    EXPECT_EQ(printer.block()[3], 140);
    EXPECT_EQ(printer.block()[34], 128); // Greek code table

    const std::string listening = "Listening on 127.0.0.1:";
    const size_t at = err.find(listening);
    ASSERT_NE(at, std::string::npos) << err;
    LineClient client(static_cast<uint16_t>(std::stoi(err.substr(at + listening.size()))));
    EXPECT_EQ(client.line(), "CAPD247/347");
    EXPECT_TRUE(isStatusText(client.line()));
    EXPECT_EQ(client.line(), "OK");

    printer.clear();
    client.send("@utf8 'Καλημέρα κόσμε'\n");
    EXPECT_EQ(client.line(), "OK");
    ASSERT_TRUE(printer.waitForItems(1, 5s));
    // Code page 1253: one byte a letter.
    EXPECT_EQ(vprinter::textLines(printer.printed()),
              std::vector<std::string>{"\xCA\xE1\xEB\xE7\xEC\xDD\xF1\xE1 \xEA\xFC\xF3\xEC\xE5"});

    // Paper out shows in the status within a status period (500 ms; a generous bound here).
    printer.setPaperOut(true);
    const auto start = std::chrono::steady_clock::now();
    std::string status;
    while (std::chrono::steady_clock::now() - start < 10s) {
        client.send("@status\n");
        status = client.line();
        EXPECT_EQ(client.line(), "OK");
        if (statusBits(status) & kOutOfPaper)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(statusBits(status) & kOutOfPaper) << status;
    printer.clear();
    client.send("no paper\n");
    const std::string refused = client.line();
    EXPECT_TRUE(isErrorLine(refused)) << refused;
    EXPECT_TRUE(statusBits(refused.substr(10)) & kOutOfPaper) << refused;
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(vprinter::textLines(printer.printed()).empty());

    kill(daemon.pid(), SIGTERM);
    EXPECT_EQ(daemon.wait(30s), 0) << daemon.err();
    std::remove(config.c_str());
}
