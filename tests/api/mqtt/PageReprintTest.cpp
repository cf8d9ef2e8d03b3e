// Page printing with a printer that rejects tickets: a real mosquitto, the MQTT service, the
// printer manager with the real XPM80 driver and the virtual XPM80. A page whose ticket is
// rejected once is printed again and completes; rejected again, it fails with the rejection.
// Synchronous and asynchronous pages alike.
#include "api/mqtt/Service.h"

#include "Mosquitto.h"
#include "MqttProbe.h"
#include "api/tcp/Service.h"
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
namespace TCP = zelvo::PrinterManager::API::TCP;

constexpr auto Patience = 20s; // two print runs of the virtual printer and more

// Parameter: asynchronous page answers.
class PageReprint : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!Mosquitto::available())
            GTEST_SKIP() << "mosquitto is not installed";
        mBroker = std::make_unique<Mosquitto>();
        mManager = std::make_shared<PrinterManager>(
            mPty.path(), "/nonexistent/voltrin-reprint-test.json", [](const std::string& path) {
                return std::make_unique<zelvo::PrinterManager::Printers::Hengstler::XPM80::Driver>(
                    path);
            });
        mTcp = std::make_shared<TCP::Service>(mManager, 0, false);
        mService = std::make_unique<MQTT::Service>(mManager, mTcp);
        mService->setConfigCallback(
            {{"url", mBroker->address()}, {"asyncPageResponse", GetParam()}});
        mManager->start();
        ASSERT_TRUE(mManager->active());
        mProbe = std::make_unique<MqttProbe>(mBroker->url());
        mService->start();
        ASSERT_TRUE(mProbe->waitForTopic("zelvo/voltrin/status", Patience)) << mBroker->log();
        // The page topic is the service's last subscription: once the broker has it, every
        // request reaches the service.
        const auto end = std::chrono::steady_clock::now() + Patience;
        while (mBroker->log().find("zelvo/voltrin/print/page/request/# (QoS") ==
                   std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        mPrinter.clear();
        mProbe->clear();
    }

    void TearDown() override {
        mProbe.reset();
        mService.reset();
        mTcp.reset();
        if (mManager)
            mManager->stop();
    }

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
    std::unique_ptr<Mosquitto> mBroker;
    std::shared_ptr<PrinterManager> mManager;
    std::shared_ptr<TCP::Service> mTcp;
    std::unique_ptr<MQTT::Service> mService;
    std::unique_ptr<MqttProbe> mProbe;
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
