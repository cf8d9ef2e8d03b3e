// Tests of driver construction in the printer manager: a constructor that waits for a silent
// printer holds up no request and no stop, a construction that keeps failing is retried and
// logged once per reason, and constructions that hang do not pile up. The slow constructor is
// the real TL60 driver on a muted virtual TL60 (it waits a second, then five for a serial number
// that never comes); the hung one is the real KPM54 driver on a line that takes no byte.
#include "PrinterManager.h"

#include "Eventually.h"
#include "Log.h"
#include "StderrCapture.h"
#include "printers/custom/kpm54/Driver.h"
#include "printers/custom/tl60/Driver.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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

// A serial line that takes no byte: its output queue is full and nobody reads the other end,
// so a driver's first write blocks, and its constructor never gives up, until release().
class HungLine {
public:
    HungLine() {
        const int fd = ::open(pty.path().c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        // The terminal moves written bytes on to the other end in the background, so a full
        // queue takes room again for a while: it is full once it stays unwritable.
        const std::string block(4096, 'x');
        for (int quiet = 0; quiet < 2;) {
            if (::write(fd, block.data(), block.size()) > 0) {
                quiet = 0;
                continue;
            }
            pollfd writable{fd, POLLOUT, 0};
            if (::poll(&writable, 1, 200) == 0)
                ++quiet;
        }
        ::close(fd);
        ::fcntl(pty.masterFd(), F_SETFL, ::fcntl(pty.masterFd(), F_GETFL) | O_NONBLOCK);
    }
    // Reads what is queued: the blocked write goes through.
    void release() {
        char sink[4096];
        while (::read(pty.masterFd(), sink, sizeof sink) > 0) {
        }
    }

    vprinter::PtyPair pty;
};

size_t entriesOf(const char* directory) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory))
        ++count;
    return count;
}

size_t threads() {
    return entriesOf("/proc/self/task");
}

size_t descriptors() {
    return entriesOf("/proc/self/fd");
}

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

// Every stop gives up a construction that hangs on the device; the first is left to finish on
// its own thread, holding the device. The starts after it wait for that one to end instead of
// calling their own constructors, so the rounds leave one thread and one descriptor behind, not
// one each. Once the device takes bytes again, the construction left behind ends and frees both.
TEST(DriverConstruction, RepeatedStopsAndStartsAgainstAHungDeviceLeaveOneConstructionBehind) {
    HungLine line;
    std::atomic<int> constructions{0};
    PrinterManager manager(line.pty.path(), "/nonexistent/voltrin-construction.json",
                           [&](const std::string& path) -> std::unique_ptr<Printers::Driver> {
                               ++constructions;
                               return std::make_unique<Printers::Custom::KPM54::Driver>(path);
                           });
    // A sanitizer's runtime starts a thread of its own with the first thread: not counted.
    std::thread([] {}).join();
    const size_t threadsBefore = threads();
    const size_t descriptorsBefore = descriptors();

    for (int round = 0; round < 8; ++round) {
        auto starting = std::async(std::launch::async, [&] { manager.start(); });
        if (round == 0) {
            // The constructor's first write hangs (and start with it).
            EXPECT_TRUE(eventually([&] { return constructions == 1; }, 10s));
        }
        // A stop that comes before the start took effect does nothing: stop until start returns.
        while (starting.wait_for(10ms) != std::future_status::ready)
            manager.stop();
        starting.get();
        EXPECT_FALSE(manager.active());
    }
    EXPECT_EQ(constructions, 1);
    EXPECT_LE(threads(), threadsBefore + 1);
    EXPECT_LE(descriptors(), descriptorsBefore + 1);

    line.release();
    EXPECT_TRUE(eventually(
        [&] { return threads() <= threadsBefore && descriptors() <= descriptorsBefore; }, 30s))
        << threads() << " threads (" << threadsBefore << " before), " << descriptors()
        << " descriptors (" << descriptorsBefore << " before)";
}
