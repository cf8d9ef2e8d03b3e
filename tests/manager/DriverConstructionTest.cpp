// Tests of driver construction in the printer manager: a constructor that waits for a silent
// printer holds up no request and no stop, and a construction that keeps failing is retried
// and logged once per reason. The slow constructor is the real TL60 driver on a muted virtual
// TL60 (it waits a second, then five for a serial number that never comes).
#include "PrinterManager.h"

#include "Log.h"
#include "StderrCapture.h"
#include "printers/custom/tl60/Driver.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace zelvo::PrinterManager;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Far below the seconds the muted printer's construction takes, far above a request that is
// answered at once on a loaded machine.
constexpr auto AtOnce = 2s;

std::string whatOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Every request a remote client may send while there is no driver, each answered at once.
void expectAnsweredAtOnce(PrinterManager& manager) {
    const auto begin = Clock::now();
    EXPECT_EQ(whatOf([&] { manager.printLine("hello"); }), "Driver not active");
    EXPECT_EQ(whatOf([&] { manager.cut(true); }), "Driver not active");
    EXPECT_EQ(whatOf([&] { manager.getModel(); }), "Driver not active");
    EXPECT_EQ(whatOf([&] { manager.getStyle(); }), "Driver not active");
    EXPECT_FALSE(manager.status().active());
    EXPECT_FALSE(manager.active());
    EXPECT_FALSE(manager.getConfig().contains("printer"));
    EXPECT_LT(Clock::now() - begin, AtOnce);
}

// A virtual TL60 that answers nothing, and a manager whose detection builds the real TL60
// driver on it once `present` is set (none before).
struct SilentPrinterRig {
    vprinter::PtyPair pty;
    vprinter::Tl60 printer{pty.masterFd(), vprinter::Tl60::Ownership::Borrowed};
    std::atomic<bool> present{true};
    std::atomic<int> constructions{0};
    PrinterManager manager{pty.path(), "/nonexistent/voltrin-construction.json",
                           [this](const std::string& path) -> std::unique_ptr<Printers::Driver> {
                               if (!present)
                                   return nullptr;
                               ++constructions;
                               return std::make_unique<Printers::Custom::TL60::Driver>(path);
                           }};

    SilentPrinterRig() { printer.setMute(true); }
};

} // namespace

TEST(DriverConstruction, RequestsAreAnsweredWhileStartWaitsAndStopCutsItShort) {
    SilentPrinterRig rig;
    auto starting = std::async(std::launch::async, [&] { rig.manager.start(); });
    ASSERT_TRUE(rig.printer.waitForBytes(3, 10s)); // the constructor talks to the printer
    expectAnsweredAtOnce(rig.manager);
    // Still constructing: the answers above did not wait for it.
    EXPECT_EQ(starting.wait_for(0ms), std::future_status::timeout);

    const auto stopping = Clock::now();
    rig.manager.stop();
    EXPECT_LT(Clock::now() - stopping, AtOnce);
    EXPECT_EQ(starting.wait_for(AtOnce), std::future_status::ready);
    EXPECT_FALSE(rig.manager.active());
}

TEST(DriverConstruction, TheMonitorConstructsWithoutHoldingUpRequestsOrTheStop) {
    SilentPrinterRig rig;
    rig.present = false;
    rig.manager.setConfig({{"statusPeriod", 20}});
    rig.manager.start();
    EXPECT_FALSE(rig.manager.active());
    rig.present = true; // plugged in: the next tick starts building its driver
    ASSERT_TRUE(rig.printer.waitForBytes(3, 10s));
    EXPECT_EQ(rig.constructions, 1);
    expectAnsweredAtOnce(rig.manager);
    std::this_thread::sleep_for(200ms); // many ticks: still the one construction
    EXPECT_EQ(rig.constructions, 1);

    const auto stopping = Clock::now();
    rig.manager.stop();
    EXPECT_LT(Clock::now() - stopping, AtOnce);
    EXPECT_FALSE(rig.manager.active());
}

// The muted printer answers again: the construction under way completes and its driver is
// installed by the monitor.
TEST(DriverConstruction, ASlowConstructionIsInstalledWhenItEnds) {
    SilentPrinterRig rig;
    rig.present = false;
    rig.manager.setConfig({{"statusPeriod", 20}});
    rig.manager.start();
    rig.present = true;
    // Status request, automatic status on, serial number request: the constructor now waits
    // 5 s for the answer it will not get, while the monitor goes on ticking.
    ASSERT_TRUE(rig.printer.waitForBytes(9, 10s));
    rig.printer.setMute(false);
    rig.printer.setPaperNearEnd(true); // a status frame: the printer has been heard
    const auto begin = Clock::now();
    while (!rig.manager.active() && Clock::now() - begin < 20s)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(rig.manager.active());
    EXPECT_EQ(rig.manager.getModel(), "Custom TL60");
    EXPECT_EQ(rig.manager.getSerialNumber(), ""); // its request went unanswered
    EXPECT_EQ(rig.constructions, 1);
    rig.manager.stop();
}

TEST(DriverConstruction, AFailingConstructionIsRetriedAndLoggedOncePerReason) {
    std::mutex reasonMutex;
    std::string reason = "device busy";
    std::atomic<int> attempts{0};
    PrinterManager manager("/dev/voltrin-failing", "/nonexistent/voltrin-construction.json",
                           [&](const std::string&) -> std::unique_ptr<Printers::Driver> {
                               ++attempts;
                               std::lock_guard<std::mutex> lock(reasonMutex);
                               throw std::runtime_error(reason);
                           });
    manager.setConfig({{"statusPeriod", 10}});
    const auto waitForAttempts = [&](int count) {
        const auto begin = Clock::now();
        while (attempts < count && Clock::now() - begin < 10s)
            std::this_thread::sleep_for(10ms);
        EXPECT_GE(attempts, count);
    };

    StderrCapture capture;
    Log::open("voltrin-construction", true, false);
    manager.start();
    waitForAttempts(6);
    {
        std::lock_guard<std::mutex> lock(reasonMutex);
        reason = "permission denied";
    }
    waitForAttempts(attempts + 6);
    manager.stop();
    Log::open("voltrin-construction", false, false);
    const std::string text = capture.text();

    const auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("Could not start the printer: device busy"), 1u) << text;
    EXPECT_EQ(count("Could not start the printer: permission denied"), 1u) << text;
}
