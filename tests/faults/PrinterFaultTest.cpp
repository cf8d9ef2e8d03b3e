// Printer faults in the middle of a request: the virtual TL60 is unplugged, runs out of paper
// or falls silent while the daemon's parts (manager, real TL60 driver, TCP and MQTT services)
// print on it. Each case checks the answer the client gets, that nothing is printed after the
// fault, and that the daemon recovers by itself: the status monitor drops the lost printer,
// finds the one plugged in again at the same path, and the next request prints whole.
#include "Rig.h"

#include "LineClient.h"
#include "StatusText.h"
#include "TCPClient.h"
#include "types/Status.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace faults {
namespace {

using nlohmann::json;

using TcpClient = LineClient;

// Lines short enough to print as one printer line each, and so many that the driver is still
// writing them when the printer, which reads them as they come, goes away at the fifth.
std::vector<std::string> manyLines(size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        char text[48];
        std::snprintf(text, sizeof text, "line %04zu abcdefghij", i);
        lines.emplace_back(text);
    }
    return lines;
}

// A raster upload of 100 bands of 24 rows, about 120 KB on the wire.
constexpr unsigned long ImageWidth = 400;
constexpr unsigned long ImageHeight = 2400;
constexpr size_t ImageBands = ImageHeight / 24;

TEST_F(PrinterFault, UnpluggedInTheMiddleOfALargeImageOverTcp) {
    std::string raster(ImageWidth * ImageHeight / 8, '\0');
    for (size_t i = 0; i < raster.size(); ++i)
        raster[i] = static_cast<char>(i * 37 % 251);
    const std::string command =
        "@imgb " + std::to_string(ImageWidth) + " " + std::to_string(ImageHeight) + "\n";

    TcpClient client(mDaemon.tcpPort());
    client.greeted();
    // The printer reads at a line's pace (100 KB/s), as a real one does, so the driver is still
    // writing when the third band is decoded, however the threads are scheduled.
    printer().setBaud(1000000);
    // The printer is pulled out while it prints the third band.
    mSocket.setHook(Socket::onNth(
        3, [](const vprinter::Printed& item) { return item.kind == Kind::Raster; },
        [](vprinter::Tl60& p) { p.unplug(); }));
    client.send(command);
    ASSERT_EQ(client.bytes(1), ">");
    client.send(raster);
    const std::string reply = client.line();
    EXPECT_TRUE(isErrorLine(reply)) << reply;
    const size_t bands = countOf(Kind::Raster);
    EXPECT_GE(bands, 3u);
    EXPECT_LT(bands, ImageBands);

    replugAndRecover();
    // The same connection goes on, and the image now prints whole.
    client.send(command);
    ASSERT_EQ(client.bytes(1), ">");
    client.send(raster);
    EXPECT_EQ(client.line(), "OK");
    EXPECT_TRUE(eventually([&] { return countOf(Kind::Raster) == ImageBands; }))
        << countOf(Kind::Raster) << " bands";
}

// A multi-line print/line request (the manager holds the printer across all its lines) and a
// page of as many lines, each losing its printer on the fifth line.
TEST_F(MqttPrinterFault, UnpluggedInTheMiddleOfAMultiLinePrint) {
    // About 42 KB, more than a pseudo-terminal holds (about 18 KB): the writer cannot finish
    // before the printer has read the fifth line, however the threads are scheduled.
    const std::vector<std::string> lines = manyLines(2000);
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";

    struct Case {
        const char* name;
        // Sends the request; checks the failure the client is told about.
        std::function<void()> fail;
        // Sends it again; checks that it succeeded.
        std::function<void()> succeed;
    };
    const std::vector<Case> cases = {
        {"print/line",
         [&] {
             mProbe->publish("zelvo/voltrin/print/line", text);
             const json error = answer("error");
             EXPECT_EQ(error["command"], "zelvo/voltrin/print/line") << error;
             EXPECT_FALSE(error["error"].get<std::string>().empty()) << error;
         },
         [&] {
             mProbe->publish("zelvo/voltrin/print/line", text);
             EXPECT_TRUE(eventually([&] { return textLines().size() >= lines.size(); }, 60s));
             // Nothing went wrong this time.
             EXPECT_TRUE(mProbe->on("zelvo/voltrin/error").empty());
         }},
        {"print/page",
         [&] {
             const json result = page("lost", lines);
             EXPECT_EQ(result["completed"], false) << result;
             const size_t index = result["error"]["index"].get<size_t>();
             EXPECT_GE(index, 4u) << result;
             EXPECT_LT(index, lines.size()) << result;
             EXPECT_EQ(result["error"]["command"], "@utf8='" + lines[index] + "'") << result;
         },
         [&] {
             EXPECT_EQ(page("again", lines), (json{{"completed", true}}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mProbe->clear();
        printer().clear();
        // Read at a line's pace, so the writer is still busy when the fifth line is decoded.
        printer().setBaud(1000000);
        mSocket.setHook(Socket::onNth(
            5, [](const vprinter::Printed& item) { return item.kind == Kind::Text; },
            [](vprinter::Tl60& p) { p.unplug(); }));
        c.fail();
        const size_t printed = textLines().size();
        EXPECT_GE(printed, 5u);
        EXPECT_LT(printed, lines.size());

        replugAndRecover();
        mProbe->clear();
        c.succeed();
        EXPECT_TRUE(eventually([&] { return textLines().size() >= lines.size(); }, 60s));
        EXPECT_EQ(textLines(), lines);
    }
}

// The paper runs out while the page's third line prints. The cut after it waits for the
// printer's report, so the report is in when the manager checks the printer before line 4:
// the page fails exactly there, and nothing after the fault prints.
TEST_F(MqttPrinterFault, PaperOutInTheMiddleOfAPage) {
    const json lines = {"line 0", "line 1", "line 2", "@cut", "line 4", "line 5"};
    mSocket.setHook(Socket::onNth(
        1, [](const vprinter::Printed& item) { return isText(item, "line 2"); },
        [](vprinter::Tl60& p) { p.setPaperOut(true); }));
    const json result = page("paper", lines);
    // The printer reports the paper out while it prints "line 2"; whether that frame reaches
    // the driver before the page checks the status for its cut or only after the cut depends
    // on scheduling, so the page stops at the cut or at the line after it. Either way nothing
    // is printed after the paper ran out and the error names the out-of-paper state.
    ASSERT_EQ(result.value("completed", true), false) << result.dump();
    const json& error = result["error"];
    const int stoppedAt = error.value("index", -1);
    ASSERT_TRUE(stoppedAt == 3 || stoppedAt == 4) << result.dump();
    EXPECT_EQ(error["command"], stoppedAt == 3 ? "@cut" : "@utf8='line 4'");
    const unsigned long bits = std::stoul(error.value("description", "0x0"), nullptr, 16);
    EXPECT_NE(bits & (1ul << zelvo::PrinterManager::Types::Status::BitOutOfPaper), 0u)
        << result.dump();
    // The retained status tells every client why.
    EXPECT_TRUE(mProbe->waitFor(
        [](const std::vector<MqttReceived>& messages) {
            for (const auto& m : messages)
                if (m.topic == "zelvo/voltrin/status" &&
                    json::parse(m.payload)["device"] == "0x00040010")
                    return true;
            return false;
        },
        Patience));
    std::this_thread::sleep_for(300ms); // anything sent after the fault would be decoded by now
    EXPECT_EQ(textLines(), (std::vector<std::string>{"line 0", "line 1", "line 2"}));
    EXPECT_EQ(countOf(Kind::Cut), stoppedAt == 3 ? 0u : 1u);
    EXPECT_TRUE(manager().active()); // out of paper is no lost printer

    // New paper: the same page prints whole.
    mSocket.setHook({});
    printer().setPaperOut(false);
    ASSERT_TRUE(eventually([&] { return !manager().status().hasError(); }));
    printer().clear();
    EXPECT_EQ(page("paper2", lines), (json{{"completed", true}}));
    EXPECT_TRUE(eventually([&] { return textLines().size() == 5; }));
    EXPECT_EQ(textLines(),
              (std::vector<std::string>{"line 0", "line 1", "line 2", "line 4", "line 5"}));
}

// A printer that stops answering (it still takes bytes, but sends no status and no answer):
// every request is answered within its own time-out, the longest being the cut's wait for the
// end of the print run (10 s, then 0.5 s for an error report), and the daemon then treats the
// printer as lost. Once it answers again it is found again.
TEST_F(PrinterFault, MutePrinterAnswersWithinTheTimeOutsAndTurnsInactive) {
    TcpClient client(mDaemon.tcpPort());
    client.greeted();
    printer().setMute(true);

    struct Case {
        const char* line;
        std::vector<std::string> (*expected)();
        std::chrono::seconds bound; // generous: the time-out involved plus a wide margin
    };
    const std::vector<Case> cases = {
        {"quiet\n", [] { return std::vector<std::string>{"OK"}; }, 5s},
        {"@feed 2\n", [] { return std::vector<std::string>{"OK"}; }, 5s},
        {"@cut\n", [] { return std::vector<std::string>{"OK"}; }, 30s},
    };
    for (const auto& c : cases) {
        const auto before = std::chrono::steady_clock::now();
        client.send(c.line);
        for (const auto& expected : c.expected())
            EXPECT_EQ(client.line(c.bound), expected) << c.line;
        EXPECT_LT(std::chrono::steady_clock::now() - before, c.bound) << c.line;
    }
    // The status request answers from what the daemon knows, at once.
    client.send("@status\n");
    EXPECT_TRUE(isStatusText(client.line(5s)));
    EXPECT_EQ(client.line(5s), "OK");

    EXPECT_TRUE(eventually([&] { return !manager().active(); }))
        << "a printer that does not answer still counts as active";
    EXPECT_FALSE(manager().status().active());

    // Answering again: found again (a silent printer fails detection, which may take a few
    // seconds per attempt), and it prints.
    printer().setMute(false);
    ASSERT_TRUE(eventually([&] { return manager().active(); }, 40s));
    settled();
    client.send("heard again\n");
    EXPECT_EQ(client.line(), "OK");
    EXPECT_TRUE(eventually([&] { return !textLines().empty(); }));
    EXPECT_EQ(textLines(), std::vector<std::string>{"heard again"});
}

} // namespace
} // namespace faults
