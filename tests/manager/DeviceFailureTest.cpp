// A printer pulled out while the manager writes to it, for each kind of link on a pseudo-terminal:
// the TL60's auto-status link and the serial Custom models. The driver reports the failure as a
// device failure, the manager drops that driver at once (before the failed request returns) and
// opens the printer again once one answers at the same path.
#include "PrinterManager.h"

#include "Eventually.h"
#include "Log.h"
#include "manager/Detection.h"
#include "printers/DeviceError.h"
#include "vprinter/Kpm54.h"
#include "vprinter/Mplus2.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace zelvo::PrinterManager;
using namespace std::chrono_literals;

namespace {

constexpr auto Patience = 20s;

struct LinkKind {
    const char* model; // the name "-m" takes
    std::unique_ptr<vprinter::VirtualPrinter> (*start)(vprinter::PtyPair& pty);
};

const LinkKind Kinds[] = {
    {"tl60",
     [](vprinter::PtyPair& pty) -> std::unique_ptr<vprinter::VirtualPrinter> {
         return std::make_unique<vprinter::Tl60>(pty);
     }},
    {"mplus2",
     [](vprinter::PtyPair& pty) -> std::unique_ptr<vprinter::VirtualPrinter> {
         return std::make_unique<vprinter::Mplus2>(pty);
     }},
    {"kpm54",
     [](vprinter::PtyPair& pty) -> std::unique_ptr<vprinter::VirtualPrinter> {
         return std::make_unique<vprinter::Kpm54>(pty);
     }},
};

bool printed(const vprinter::VirtualPrinter& printer, const std::string& text) {
    const auto lines = vprinter::textLines(printer.printed());
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class DeviceFailure : public ::testing::TestWithParam<LinkKind> {
protected:
    void SetUp() override {
        Log::open("voltrin-device-failure", getenv("VOLTRIN_TEST_LOG") != nullptr, false);
        mLink = "/tmp/voltrin-device-failure-" + std::to_string(getpid());
        plug();
        const std::string model = GetParam().model;
        mManager = std::make_unique<PrinterManager>(
            mLink, "/nonexistent/voltrin-device-failure.json",
            [model](const std::string& path) { return detectDriver(path, model); });
        mManager->setConfig({{"statusPeriod", 100}});
    }
    void TearDown() override {
        if (mManager)
            mManager->stop();
        mManager.reset();
        mPrinter.reset();
        mPty.reset();
    }

    // A new adapter at the same path, its printer on the other end.
    void plug() {
        mPrinter.reset();
        mPty = std::make_unique<vprinter::PtyPair>();
        mPty->linkAt(mLink);
        mPrinter = GetParam().start(*mPty);
    }

    std::string mLink;
    std::unique_ptr<vprinter::PtyPair> mPty;
    std::unique_ptr<vprinter::VirtualPrinter> mPrinter;
    std::unique_ptr<PrinterManager> mManager;
};

} // namespace

TEST_P(DeviceFailure, APrinterPulledOutInAPrintIsDroppedAtOnceAndOpenedAgain) {
    mManager->start();
    ASSERT_TRUE(eventually([&] { return mManager->active(); }, Patience));

    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";
    // The printer reads at a slow line's pace (20 KB/s, the whole text in about ten seconds),
    // so the driver is still writing when it goes however late the pulling thread runs; the
    // test itself waits only for the first 4000 bytes.
    mPrinter->setBaud(200000);
    std::thread pull([&] {
        mPrinter->waitForBytes(4000, Patience);
        mPrinter->unplug();
        mPty->closeMaster(); // the adapter is gone: the driver's writes fail
    });
    EXPECT_THROW(mManager->printLine(text), Printers::DeviceError);
    pull.join();
    // Dropped by the failed request itself, not by a later status poll.
    EXPECT_FALSE(mManager->active());

    plug();
    ASSERT_TRUE(eventually([&] { return mManager->active(); }, Patience));
    mManager->printLine("again");
    EXPECT_TRUE(mPrinter->waitFor(
        [](const vprinter::VirtualPrinter& p) { return printed(p, "again"); }, Patience));
}

INSTANTIATE_TEST_SUITE_P(Links, DeviceFailure, ::testing::ValuesIn(Kinds),
                         [](const auto& info) { return std::string(info.param.model); });
