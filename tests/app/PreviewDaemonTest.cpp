// Previews from the built daemon, for every model: the page drawn by print/page/preview, by
// voltrin-render and by the virtual printer that really printed it (and by ticket/last) is the
// same picture, dot for dot; its codes scan; a preview prints nothing and counts nothing.
#include "HttpGet.h"
#include "MetricsPage.h"
#include "Mosquitto.h"
#include "MqttProbe.h"
#include "Process.h"
#include "Zbar.h"
#include "preview/Bitmap.h"
#include "preview/PaperModel.h"
#include "preview/Preview.h"
#include "vprinter/Models.h"
#include "vprinter/PtyPair.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The payload the QR code must carry; the scan compares Zbar's decoded text against this string
// exactly.
const std::string QrData = "https://example.com/ticket/42";
const std::string BarcodeData = "123456789012";
// The one page sent as a preview, rendered offline and printed for real, so all the pictures can
// be compared with each other; its QR code and CODE128 barcode give the scan something to find.
const json Page = json::array({"Preview of a ticket", "@bold center", "Grüße, 12,50 €",
                               "@qrcode '" + QrData + "' qrlevel m",
                               "@barcode " + BarcodeData + " bartype CODE128 barhri under",
                               "@normal left", "Thank you", "@cut"});

// The tickets a virtual printer printed, drawn as the voltrin-vprinter tool draws them.
class PrintedTickets {
public:
    // The Preview is built for the model's paper, so a printed ticket is drawn at the same size as
    // the daemon's preview.
    explicit PrintedTickets(const preview::PaperModel& paper) : mPreview(paper) {}
    // The printer thread's hook.
    void add(const vprinter::Printed& item) {
        std::lock_guard<std::mutex> lock(mMutex);
        // A ticket is stored only when add reports one finished; the taken bitmap is appended in
        // the order the printer finished them.
        if (mPreview.add(item))
            mTickets.push_back(mPreview.takeTicket());
    }
    // Returns a copy made under the lock, because the printer thread may append while the test
    // reads.
    std::vector<preview::Bitmap> tickets() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTickets;
    }

private:
    // Guards both mPreview and mTickets: add runs on the printer thread and tickets on the test
    // thread.
    std::mutex mMutex;
    preview::Preview mPreview;
    std::vector<preview::Bitmap> mTickets;
};

preview::Bitmap picture(const std::string& png) {
    return preview::Bitmap::fromPng(reinterpret_cast<const unsigned char*>(png.data()), png.size());
}

bool isPng(const std::string& payload) {
    // rfind from position 0 checks only the start, so this is true exactly when the payload begins
    // with the PNG file signature.
    return payload.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

// Same size, same dots.
::testing::AssertionResult samePicture(const preview::Bitmap& a, const preview::Bitmap& b) {
    // Sizes are compared first, so the dot loop can index both grey buffers with one index.
    if (a.width() != b.width() || a.height() != b.height())
        return ::testing::AssertionFailure()
               << a.width() << "x" << a.height() << " against " << b.width() << "x" << b.height();
    const auto ga = a.grey();
    const auto gb = b.grey();
    // The index is read row by row: with a width of 100, a difference at i = 250 is reported as
    // (50, 2).
    for (std::size_t i = 0; i < ga.size(); ++i)
        if (ga[i] != gb[i])
            return ::testing::AssertionFailure()
                   << "first difference at (" << i % a.width() << ", " << i / a.width() << ")";
    return ::testing::AssertionSuccess();
}

// Counts only text, raster, barcode and cut items, so any other kind of item the printer records
// does not count as printing.
std::size_t printedItems(const vprinter::VirtualPrinter& printer) {
    std::size_t n = 0;
    for (const auto& item : printer.printed())
        if (item.kind == vprinter::Printed::Kind::Text ||
            item.kind == vprinter::Printed::Kind::Raster ||
            item.kind == vprinter::Printed::Kind::Barcode ||
            item.kind == vprinter::Printed::Kind::Cut)
            ++n;
    return n;
}

class PreviewDaemon : public ::testing::Test {
protected:
    // The daemon with "-m model" on that model's virtual printer, and a broker.
    void start(const std::string& model) {
        // The pid and model make the link and config paths distinct for each test process and each
        // model.
        const std::string id = std::to_string(getpid()) + "-" + model;
        mBroker = std::make_unique<Mosquitto>();
        mLink = mPty.linkAt("/tmp/voltrin-preview-" + id);
        mTickets = std::make_unique<PrintedTickets>(*preview::paperFor(model));
        vprinter::PrinterHooks hooks;
        // The hook goes through mTickets, so mTickets is created before the printer is started.
        hooks.onPrinted = [this](const vprinter::Printed& item) { mTickets->add(item); };
        mPrinter = vprinter::findModel(model)->start(mPty, hooks);
        mConfig = "/tmp/voltrin-preview-" + id + ".json";
        // Port 0 leaves the metrics port to the daemon; it is read back from the log once the
        // daemon is up.
        std::ofstream(mConfig) << json{{"mqtt", {{"url", mBroker->address()}}},
                                       {"metrics", {{"enabled", true}, {"port", 0}}}}
                                      .dump();
        // The probe subscribes before the daemon starts, so the daemon's first status message is
        // not missed.
        mProbe = std::make_unique<MqttProbe>(mBroker->url(), "zelvo/voltrin/#");
        mDaemon = std::make_unique<Process>(std::vector<std::string>{
            VOLTRIN_BINARY, "-e", "-vvv", "-p", "0", "-m", model, "-d", mLink, "-f", mConfig});
        ASSERT_TRUE(mDaemon->waitForStderr("Main blocks here!", 30s)) << mDaemon->err();
        mMetricsPort = portAfter(mDaemon->err(), "Serving metrics on 127.0.0.1:");
        // The status topic shows that the daemon reached the broker; requests published earlier
        // could go unanswered.
        ASSERT_TRUE(mProbe->waitForTopic("zelvo/voltrin/status", 20s)) << mDaemon->err();
    }
    void SetUp() override {
        if (!Mosquitto::available())
            GTEST_SKIP() << "mosquitto is not installed";
    }
    void TearDown() override {
        if (mDaemon) {
            // SIGTERM must end the daemon with status 0 within 30 seconds, or the test fails.
            kill(mDaemon->pid(), SIGTERM);
            EXPECT_EQ(mDaemon->wait(30s), 0) << mDaemon->err();
        }
        // mConfig is empty when start never ran, for example after the skip in SetUp.
        if (!mConfig.empty())
            std::remove(mConfig.c_str());
    }

    // The answer published on `topic` after `request` was published on `to`. The daemon's log
    // is read meanwhile: a full pipe would stop a daemon that logs every image row. A request
    // that changes nothing (a preview, a picture) is sent again while unanswered, as a client
    // would, so that the test does not rest on every first try arriving.
    std::string ask(const std::string& to, const std::string& request, const std::string& topic,
                    bool again = true) {
        // Clears what the probe already holds, so an earlier answer on the same topic is not taken
        // for this one.
        mProbe->clear();
        std::optional<MqttReceived> answer;
        const auto end = std::chrono::steady_clock::now() + 30s;
        auto next = std::chrono::steady_clock::now();
        while (!answer && std::chrono::steady_clock::now() < end) {
            if (std::chrono::steady_clock::now() >= next) {
                mProbe->publish("zelvo/voltrin/" + to, request, 1);
                // Without again, next becomes the largest time point and the request goes out
                // once: a print request sent twice would print twice.
                next = again ? std::chrono::steady_clock::now() + 10s
                             : std::chrono::steady_clock::time_point::max();
            }
            // Short 100 ms waits leave room to drain the daemon's output on every pass.
            answer = mProbe->waitForTopic("zelvo/voltrin/" + topic, 100ms);
            mDaemon->readOutput();
        }
        if (!answer)
            ADD_FAILURE() << "no answer on " << topic << "\n" << mDaemon->err();
        // On timeout the failure is already recorded, and the empty string then fails isPng or
        // JSON parsing in the caller.
        return answer ? answer->payload : std::string();
    }

    double metric(const std::string& series) {
        // A missing series gives -1, so an expected 0 tells a zero counter apart from an absent
        // one.
        return sampleOf(httpGet(mMetricsPort, "/metrics").body, series).value_or(-1);
    }

    vprinter::PtyPair mPty;
    std::string mLink;
    std::unique_ptr<PrintedTickets> mTickets;
    std::unique_ptr<vprinter::VirtualPrinter> mPrinter;
    std::unique_ptr<Mosquitto> mBroker;
    std::unique_ptr<MqttProbe> mProbe;
    std::string mConfig;
    std::unique_ptr<Process> mDaemon;
    uint16_t mMetricsPort = 0;
};

class EveryModelPreview : public PreviewDaemon,
                          public ::testing::WithParamInterface<std::string> {};

} // namespace

TEST_P(EveryModelPreview, PreviewRenderPrintAndLastTicketAreTheSamePicture) {
    const std::string model = GetParam();
    // ASSERT inside start only returns from start, so the test checks for a fatal failure itself.
    start(model);
    if (HasFatalFailure())
        return;

    // The preview prints nothing on the printer and counts nothing.
    const std::size_t before = printedItems(*mPrinter);
    const std::string previewed =
        ask("print/page/preview/receipt/1", Page.dump(), "print/page/preview/response/receipt/1");
    ASSERT_TRUE(isPng(previewed)) << previewed;
    EXPECT_EQ(printedItems(*mPrinter), before);
    // Both counters are still 0 because this daemon has printed nothing yet.
    EXPECT_EQ(metric("voltrin_tickets_total"), 0);
    EXPECT_EQ(metric("voltrin_lines_total"), 0);
    const preview::Bitmap preview = picture(previewed);

    // Its codes scan.
    const auto codes = Zbar::scan(preview);
    // Zbar reports pairs of symbology name and decoded text; each code must appear with its exact
    // data.
    EXPECT_NE(std::find(codes.begin(), codes.end(), std::make_pair(std::string("QR-Code"), QrData)),
              codes.end());
    EXPECT_NE(
        std::find(codes.begin(), codes.end(), std::make_pair(std::string("CODE-128"), BarcodeData)),
        codes.end());

    // voltrin-render makes the same picture offline.
    const std::string pageFile = mConfig + ".page.json";
    const std::string pngFile = mConfig + ".png";
    std::ofstream(pageFile) << Page.dump();
    Process render({VOLTRIN_RENDER, "-m", model, "-o", pngFile, pageFile});
    // ASSERT stops here, so a missing PNG is never read.
    ASSERT_EQ(render.wait(60s), 0) << render.err();
    EXPECT_TRUE(samePicture(preview::Bitmap::readPng(pngFile), preview));
    std::remove(pageFile.c_str());
    std::remove(pngFile.c_str());

    // Printed for real: the virtual printer's ticket, and the daemon's last ticket.
    const std::string printed =
        ask("print/page/request/receipt/2", Page.dump(), "print/page/response/receipt/2", false);
    EXPECT_EQ(json::parse(printed).value("completed", false), true) << printed;
    // Waits until the printer hook has stored a finished ticket.
    ASSERT_TRUE(
        mPrinter->waitFor([this](const auto&) { return !mTickets->tickets().empty(); }, 10s));
    EXPECT_TRUE(samePicture(mTickets->tickets().front(), preview));
    // The counter moves from 0 to 1 after the single real print; the preview added nothing.
    EXPECT_EQ(metric("voltrin_tickets_total"), 1);

    // ticket/last answers with the PNG of the last printed ticket.
    const std::string last = ask("ticket/last/get", "", "ticket/last");
    ASSERT_TRUE(isPng(last)) << last;
    EXPECT_TRUE(samePicture(picture(last), preview));
}

TEST_F(PreviewDaemon, BadPagesAndUnknownModelsAreToldOnTheAnswerTopic) {
    start("mplus2");
    if (HasFatalFailure())
        return;
    struct Case {
        const char* payload;
        const char* description; // a part of the error's description
    } cases[] = {
        {"not json", "Malformed json"},
        {R"(["@bogus"])", "Not a valid command"},
        {R"({"model": "sk9999", "lines": ["x"]})", "Unknown printer model 'sk9999'"},
        {R"({"lines": ["x"], "colour": "red"})", "Unknown key 'colour'"},
        {R"(42)", "A page is an array of lines"},
        {R"([])", "The page prints nothing"},
    };
    for (const Case& c : cases) {
        const std::string answer =
            ask("print/page/preview/bad", c.payload, "print/page/preview/response/bad");
        ASSERT_FALSE(isPng(answer)) << c.payload;
        // Parsing without exceptions yields a discarded value for text that is not JSON, which
        // then fails the is_object check.
        const json document = json::parse(answer, nullptr, false);
        ASSERT_TRUE(document.is_object()) << answer;
        // The default of true makes an answer without "completed" fail as well.
        EXPECT_EQ(document.value("completed", true), false) << answer;
        // dump() puts quotes around the string, so the expected part is searched for as a
        // substring.
        EXPECT_NE(document["error"]["description"].dump().find(c.description), std::string::npos)
            << c.payload << " -> " << answer;
    }
    // Another model than the printer's, by name; nothing printed yet for ticket/last.
    EXPECT_TRUE(isPng(ask("print/page/preview/other", R"({"model": "sk1211", "lines": ["x"]})",
                          "print/page/preview/response/other")));
    EXPECT_NE(ask("ticket/last/get", "", "ticket/last").find("No ticket was printed yet"),
              std::string::npos);
    // Nothing was printed, since every request in this test was a preview or a query.
    EXPECT_EQ(printedItems(*mPrinter), 0u);
}

// The third argument names each instance after its model.
INSTANTIATE_TEST_SUITE_P(EveryModel, EveryModelPreview,
                         ::testing::Values("tl60", "mplus2", "kpm54", "sk1311", "sk1211", "xpm80",
                                           "capd247"),
                         [](const auto& info) { return info.param; });
