// Tests of the drivers built on the SII layer and the auto-status link (CAPD247, SK1311,
// XPM80) while their constructors wait for a printer that does not answer: a construction
// that is given up throws at once, and the device is free again afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "printers/Construction.h"
#include "printers/hengstler/xpm80/Driver.h"
#include "printers/sanei/sk1311/Driver.h"
#include "printers/seiko/capd247/Driver.h"
#include "vprinter/Capd247.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Sanei.h"
#include "vprinter/Xpm80.h"

namespace {

using namespace std::chrono_literals;
using zelvo::PrinterManager::Printers::ConstructionScope;
using zelvo::PrinterManager::Printers::Driver;

struct Model {
    const char* name;
    std::function<std::unique_ptr<vprinter::VirtualPrinter>(vprinter::PtyPair&)> printer;
    std::function<std::unique_ptr<Driver>(const std::string&)> driver;
    // When the construction is given up: the CAPD247 waits only a second in all for a silent
    // printer, so it is given up before it begins; the others while they wait (50 s, 5 s).
    std::chrono::milliseconds giveUpAfter;
};

TEST(GivenUpConstruction, EndsTheWaitsAndFreesTheDevice) {
    namespace P = zelvo::PrinterManager::Printers;
    const Model models[] = {
        {"CAPD247", [](vprinter::PtyPair& pty) { return std::make_unique<vprinter::Capd247>(pty); },
         [](const std::string& path) { return std::make_unique<P::Seiko::CAPD247::Driver>(path); },
         0ms},
        {"SK1311",
         [](vprinter::PtyPair& pty) {
             return std::make_unique<vprinter::Sanei>(pty, vprinter::Sanei::sk1311());
         },
         [](const std::string& path) { return std::make_unique<P::Sanei::SK1311::Driver>(path); },
         200ms},
        {"XPM80", [](vprinter::PtyPair& pty) { return std::make_unique<vprinter::Xpm80>(pty); },
         [](const std::string& path) {
             return std::make_unique<P::Hengstler::XPM80::Driver>(path);
         },
         200ms},
    };
    for (const Model& model : models) {
        SCOPED_TRACE(model.name);
        vprinter::PtyPair pty;
        std::unique_ptr<vprinter::VirtualPrinter> printer = model.printer(pty);
        printer->setMute(true);

        std::atomic<bool> cancelled{model.giveUpAfter == 0ms};
        auto construction = std::async(std::launch::async, [&]() -> std::string {
            ConstructionScope scope(cancelled);
            try {
                model.driver(pty.path());
            } catch (const std::exception& e) {
                return e.what();
            }
            return "";
        });
        std::this_thread::sleep_for(model.giveUpAfter);
        cancelled = true;
        EXPECT_EQ(construction.get(), "Opening the printer was given up");

        // The device was closed: a driver can open it again and talks to the printer.
        printer->setMute(false);
        EXPECT_NO_THROW(model.driver(pty.path()));
    }
}

} // namespace
