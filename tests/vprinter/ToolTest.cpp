// Tests of the voltrin-vprinter tool as a process: the TL60 driver prints on it through its link,
// tickets appear as PNG files, the control FIFO changes the printer, SIGTERM ends it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ImageFiles.h"
#include "Process.h"
#include "Zbar.h"
#include "printers/custom/tl60/Driver.h"
#include "types/QrCode.h"
#include "preview/Bitmap.h"
#include "preview/Glyphs.h"

namespace {

using namespace std::chrono_literals;
using zelvo::PrinterManager::Printers::Custom::TL60::Driver;
namespace fs = std::filesystem;

// How long each wait on the tool may take before the check fails; also the limit on the tool's
// exit after SIGTERM.
constexpr auto Patience = 5s;

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout = Patience) {
    // Polls `condition` every 10 ms until it holds or `timeout` passes.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return condition();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The PNG at `path` once it is there and complete.
bool readTicket(const std::string& path, preview::Bitmap& out) {
    // readPng throws while the file is missing or only partly written, so the read is retried
    // until a parse succeeds or Patience runs out.
    return eventually([&] {
        try {
            out = preview::Bitmap::readPng(path);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    });
}

void command(const std::string& fifo, const std::string& line) {
    // The temporary stream opens the FIFO, writes one newline-terminated command and closes at the
    // end of the statement. Under POSIX, opening a FIFO for writing waits until a reader has it
    // open.
    std::ofstream(fifo) << line << "\n";
}

// One tool process for the whole run: print and cut a ticket, toggle paper-out, unplug and plug
// again, print without cutting, then stop it with SIGTERM and check what it left behind.
TEST(VprinterTool, PrintsTicketsObeysControlAndCleansUp) {
    try {
        // If a Glyphs cannot be built, tickets cannot be drawn, so the test is skipped with the
        // reason rather than failed.
        preview::Glyphs probe;
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no preview fonts (fonts-dejavu-core): " << e.what();
    }
    ImageFiles::TempDir dir;
    const std::string link = dir.file("printer");
    const std::string fifo = dir.file("printer.ctl");
    const std::string out = dir.file("tickets");
    Process tool(
        {VPRINTER_TOOL, "--model", "tl60", "--link", link, "--control", fifo, "--out", out});
    // The tool is ready once both the link and the FIFO exist; until then the driver has nothing
    // to open. Its stderr is shown on failure.
    ASSERT_TRUE(eventually([&] { return fs::is_symlink(link) && fs::exists(fifo); })) << tool.err();

    {
        // This driver lives in its own block, so its descriptor is closed before "plug" makes a
        // new device node.
        Driver driver(link);
        EXPECT_EQ(driver.getSerialNumber(), "TL600123") << "the virtual TL60 answers\n"
                                                        << tool.err();
        driver.printUtf8Line("Tool test");
        driver.printQR(zelvo::PrinterManager::Types::QrCode(
            "vprinter", zelvo::PrinterManager::Types::QrCode::Medium));
        // The cut ends the first ticket, which the tool writes as ticket-0001.png.
        driver.cut(true);
        preview::Bitmap ticket;
        ASSERT_TRUE(readTicket(out + "/ticket-0001.png", ticket));
        EXPECT_EQ(ticket.width(), 448);
        // The ticket is scanned after a 180-degree turn and must hold exactly one symbol, carrying
        // the QR code's data.
        const auto symbols = Zbar::scan(ticket.rotated180());
        ASSERT_EQ(symbols.size(), 1u);
        EXPECT_EQ(symbols[0].second, "vprinter");

        // Paper out through the control channel: the next status frame says so.
        EXPECT_FALSE(driver.getStatus().hasOutOfPaper());
        command(fifo, "paper-out on");
        // Control commands take effect asynchronously, so the status is polled rather than read
        // once.
        EXPECT_TRUE(eventually([&] { return driver.getStatus().hasOutOfPaper(); }));
        command(fifo, "paper-out off");
        EXPECT_TRUE(eventually([&] { return !driver.getStatus().hasOutOfPaper(); }));

        // Unplugged, the device node goes away; plugged in again, a new one answers.
        command(fifo, "unplug");
        // "unplug" removes the symlink. The driver opened before it is closed at the end of this
        // block.
        EXPECT_TRUE(eventually([&] { return !fs::is_symlink(link); }));
    }
    command(fifo, "plug");
    ASSERT_TRUE(eventually([&] { return fs::is_symlink(link); }));
    {
        Driver driver(link);
        EXPECT_EQ(driver.getSerialNumber(), "TL600123");
        // No cut follows, so this line stays in a pending ticket until the tool exits.
        driver.printUtf8Line("Not cut");
    }

    ASSERT_EQ(kill(tool.pid(), SIGTERM), 0);
    // A clean exit after SIGTERM returns 0; stderr is shown otherwise.
    EXPECT_EQ(tool.wait(Patience), 0) << tool.err();
    EXPECT_FALSE(fs::is_symlink(link)) << "the link is removed at exit";
    EXPECT_FALSE(fs::exists(fifo)) << "the FIFO it made is removed at exit";
    preview::Bitmap pending;
    // At exit the uncut pending ticket is still written, as the second file.
    EXPECT_TRUE(readTicket(out + "/ticket-0002.png", pending)) << "the uncut ticket is written";
    // stdout names the device link and each ticket file on its own line.
    EXPECT_NE(tool.out().find("Printer device: " + link + "\n"), std::string::npos) << tool.out();
    EXPECT_NE(tool.out().find("Ticket: " + out + "/ticket-0001.png\n"), std::string::npos);
    EXPECT_NE(tool.out().find("Ticket: " + out + "/ticket-0002.png\n"), std::string::npos);
}

} // namespace
