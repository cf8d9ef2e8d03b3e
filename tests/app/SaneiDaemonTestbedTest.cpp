// The built daemon against a Sanei SK1211 in a umockdev testbed: the unmodified binary, under
// the testbed's preload library, detects the printer by its IEEE 1284 identification, prints
// what a TCP client sends and refuses to print while the paper is out.
#include "LineClient.h"
#include "Process.h"
#include "StatusText.h"
#include "Testbed.h"
#include "UsbPrinterIoctl.h"
#include "vprinter/Printed.h"
#include "vprinter/Sanei.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr const char* Sk1211Id =
    "MFG:SANEI;MDL: SK1-21 Series;CMD:ESCPOS;CLS:Printers;DES:2inch Printe";

} // namespace

TEST(SaneiDaemonTestbed, DetectsPrintsAndRefusesWithoutPaper) {
    if (!Testbed::available())
        GTEST_SKIP() << "not running under umockdev-wrapper";
    Testbed testbed; // sets UMOCKDEV_DIR, which the daemon inherits with the preload library
    testbed.add(Testbed::usbPrinter(0, "A: product=SK1-21\n",
                                    std::string("A: ieee1284_id=") + Sk1211Id +
                                        "\nA: bInterfaceNumber=00\nA: bInterfaceProtocol=02\n"));
    testbed.addSymlink("/dev/printer", "usb/lp0");
    UsbPrinterIoctl usb(Sk1211Id);
    usb.attach(testbed, "/dev/usb/lp0");
    vprinter::Sanei printer(testbed.devFd("/dev/usb/lp0"),
                            vprinter::VirtualPrinter::Ownership::Borrowed,
                            vprinter::Sanei::sk1211());

    const std::string config = "/tmp/voltrin-sanei-daemon-" + std::to_string(getpid()) + ".json";
    Process daemon({VOLTRIN_BINARY, "-e", "-vvv", "-p", "0", "-d", "/dev/printer", "-f", config});
    ASSERT_TRUE(daemon.waitForStderr("Main blocks here!", 30s)) << daemon.err();
    const std::string err = daemon.err();
    EXPECT_NE(err.find("[SANEI::SK1211::Driver] Reset done"), std::string::npos) << err;
    const std::string listening = "Listening on 127.0.0.1:";
    const size_t at = err.find(listening);
    ASSERT_NE(at, std::string::npos) << err;
    const auto port = static_cast<uint16_t>(std::stoi(err.substr(at + listening.size())));

    {
        LineClient client(port);
        client.line(); // the model
        EXPECT_TRUE(isStatusText(client.line()));
        EXPECT_EQ(client.line(), "OK");
        printer.clear();
        client.send("Voltrin ticket\n");
        EXPECT_EQ(client.line(), "OK");
        ASSERT_TRUE(printer.waitFor(
            [](const vprinter::Sanei& p) { return !vprinter::textLines(p.printed()).empty(); },
            10s));
        EXPECT_EQ(vprinter::textLines(printer.printed()),
                  std::vector<std::string>{"Voltrin ticket"});
    }

    printer.setPaperOut(true);
    // The status monitor notices within its period; until then a line may still print.
    std::string answer;
    for (int i = 0; i < 100 && answer.rfind("ERROR", 0) != 0; ++i) {
        std::this_thread::sleep_for(100ms);
        LineClient client(port);
        client.line();
        client.line();
        client.line();
        client.send("blocked?\n");
        answer = client.line();
    }
    EXPECT_TRUE(isErrorLine(answer)) << answer;
    EXPECT_NE(answer.find("0x00040010"), std::string::npos) << answer;

    kill(daemon.pid(), SIGTERM);
    EXPECT_EQ(daemon.wait(30s), 0) << daemon.err();
    std::remove(config.c_str());
}
