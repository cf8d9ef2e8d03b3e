// Page printing with a printer that rejects tickets: a real mosquitto, the MQTT service, the
// printer manager with the real XPM80 driver and the virtual XPM80. A page whose ticket is
// rejected once is printed again and completes; rejected again, it fails with the rejection.
// Synchronous and asynchronous pages alike.
#include "ServiceRig.h"

#include "manager/PrinterManager.h"
#include "printers/hengstler/xpm80/Driver.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Xpm80.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zelvo::PrinterManager::PrinterManager;
namespace MQTT = zelvo::PrinterManager::API::MQTT;

constexpr auto Patience = 20s; // two print runs of the virtual printer and more

// Parameter: asynchronous page answers.
class PageReprint : public ::testing::TestWithParam<bool>, protected ServiceRig {
protected:
    void SetUp() override {
        startService(
            mPty.path(), "/nonexistent/voltrin-reprint-test.json",
            [](const std::string& path) {
                return std::make_unique<zelvo::PrinterManager::Printers::Hengstler::XPM80::Driver>(
                    path);
            },
            {{"asyncPageResponse", GetParam()}}, Patience);
        if (IsSkipped() || HasFatalFailure())
            return;
        mPrinter.clear();
    }

    void TearDown() override { stopService(); }

    // The page's outcome: the answer, or with asynchronous answers the completion after the
    // acknowledgement.
    json page(const std::string& id, const json& lines) {
        mProbe->publish("zelvo/voltrin/print/page/request/" + id, lines.dump());
        const auto answer =
            mProbe->waitForTopic("zelvo/voltrin/print/page/response/" + id, Patience);
        if (!answer)
            return "<no answer>";
        if (!GetParam())
            return json::parse(answer->payload);
        EXPECT_EQ(json::parse(answer->payload), (json{{"completed", true}}));
        const auto finished =
            mProbe->waitForTopic("zelvo/voltrin/print/page/finished/" + id, Patience);
        return finished ? json::parse(finished->payload) : json("<not finished>");
    }

    std::vector<std::string> printedText() { return vprinter::textLines(mPrinter.printed()); }

    vprinter::PtyPair mPty;
    vprinter::Xpm80 mPrinter{mPty.masterFd(), vprinter::Xpm80::Ownership::Borrowed};
};

TEST_P(PageReprint, ARejectedTicketIsPrintedOnceMoreAndCompletes) {
    mPrinter.setRejectNextTicket(true);
    EXPECT_EQ(page("once", {"ticket", "@cut"}), (json{{"completed", true}}));
    EXPECT_EQ(printedText(), (std::vector<std::string>{"ticket", "ticket"}));
    EXPECT_EQ(mPrinter.tickets(), 2u);
}

TEST_P(PageReprint, ASecondRejectionFailsThePage) {
    mPrinter.setRejectEveryTicket(true);
    EXPECT_EQ(
        page("twice", {"ticket", "@cut"}),
        (json{
            {"completed", false},
            {"error",
             {{"command", "@cut"}, {"description", "automatic ticket rejection"}, {"index", 1}}}}));
    EXPECT_EQ(printedText(), (std::vector<std::string>{"ticket", "ticket"}));
    EXPECT_EQ(mPrinter.tickets(), 2u) << "printed twice, not more";
}

INSTANTIATE_TEST_SUITE_P(Answers, PageReprint, ::testing::Values(false, true),
                         [](const auto& info) {
                             return info.param ? "Asynchronous" : "Synchronous";
                         });

} // namespace
