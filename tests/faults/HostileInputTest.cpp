// Requests a careless or hostile client may send: image paths that are not files, data longer
// than its command can describe. Each is refused at once with an error, nothing it did not mean
// reaches the printer, and the next request on the same interface prints.
#include "Rig.h"

#include "StatusText.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace faults {
namespace {

using nlohmann::json;

// Image paths that name no regular file, in the socket's scratch directory: a FIFO (opening or
// reading it would block for good), a directory, a device that streams without end and a
// listening socket, each with a name that looks like an image.
class NotFiles {
public:
    explicit NotFiles(const std::string& dir) {
        const std::string fifo = dir + "/fifo_8x8.bin";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string directory = dir + "/directory.png";
        EXPECT_EQ(::mkdir(directory.c_str(), 0700), 0);
        const std::string zero = dir + "/zero_8x8.bin";
        EXPECT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
        const std::string socketPath = dir + "/socket.bmp";
        mSocket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(mSocket, 1), 0);
        mPaths = {fifo, directory, zero, socketPath};
    }
    ~NotFiles() {
        if (mSocket >= 0)
            ::close(mSocket);
    }
    const std::vector<std::string>& paths() const { return mPaths; }

private:
    int mSocket = -1;
    std::vector<std::string> mPaths;
};

// An answer that comes "at once" arrives well within this, even on a loaded machine.
constexpr auto AtOnce = 5s;

TEST_F(PrinterFault, ImagePathsThatAreNotFilesAreRefusedOverTcp) {
    NotFiles notFiles(mSocket.dir());
    LineClient client(mDaemon.tcpPort());
    client.greeted();
    for (const std::string& path : notFiles.paths()) {
        client.send("@img " + path + "\n");
        const std::string reply = client.line(AtOnce);
        EXPECT_TRUE(isErrorLine(reply)) << path << ": " << reply;
    }
    client.send("after the images\n");
    EXPECT_EQ(client.line(), "OK");
    EXPECT_TRUE(eventually([&] { return textLines().size() == 1; }));
    EXPECT_EQ(textLines(), std::vector<std::string>{"after the images"});
    EXPECT_EQ(countOf(Kind::Raster), 0u);
}

TEST_F(MqttPrinterFault, ImagePathsThatAreNotFilesAreRefusedOverMqttAndInPages) {
    NotFiles notFiles(mSocket.dir());
    for (const std::string& path : notFiles.paths()) {
        SCOPED_TRACE(path);
        mProbe->clear();
        mProbe->publish("zelvo/voltrin/print/image", json{{"filename", path}}.dump());
        const auto error = mProbe->waitForTopic("zelvo/voltrin/error", AtOnce);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(json::parse(error->payload),
                  (json{{"command", "zelvo/voltrin/print/image"},
                        {"error", "Could not open image file: " + path}}));

        const auto reply = page("img", json{"@img " + path});
        EXPECT_EQ(reply["completed"], false) << reply;
        EXPECT_EQ(reply["error"]["index"], 0) << reply;
    }
    // Both paths still serve.
    mProbe->clear();
    mProbe->publish("zelvo/voltrin/print/line", "after the images");
    EXPECT_EQ(page("after", json{"page after the images"}), (json{{"completed", true}}));
    EXPECT_TRUE(eventually([&] { return textLines().size() == 2; }));
    EXPECT_EQ(textLines(), (std::vector<std::string>{"after the images", "page after the images"}));
    EXPECT_TRUE(mProbe->on("zelvo/voltrin/error").empty());
    EXPECT_EQ(countOf(Kind::Raster), 0u);
}

// The barcode's length goes out in one byte: 255 bytes is the longest code it can describe;
// a longer one would print as a cut-off code followed by its rest as text and commands.
TEST_F(PrinterFault, BarcodeLongerThanItsLengthByteIsRefusedBeforeAnyByte) {
    LineClient client(mDaemon.tcpPort());
    client.greeted();
    client.send("@barcode " + std::string(256, '1') + " bartype CODE128\n");
    EXPECT_TRUE(isErrorLine(client.line(AtOnce)));
    std::this_thread::sleep_for(300ms); // anything sent would have arrived by now
    EXPECT_TRUE(printer().received().empty()) << vprinter::hex(printer().received());

    client.send("@barcode " + std::string(255, '1') + " bartype CODE128\n");
    EXPECT_EQ(client.line(), "OK");
    const vprinter::Bytes header{0x1D, 0x6B, 0x49, 0xFF}; // GS k CODE128, length 255
    ASSERT_TRUE(printer().waitFor(
        [](const vprinter::Tl60& p) { return p.received().size() >= 16 + 255 + 1; }, Patience));
    const vprinter::Bytes received = printer().received();
    EXPECT_NE(std::search(received.begin(), received.end(), header.begin(), header.end()),
              received.end())
        << vprinter::hex(received);
}

// Hex data is the raw path to the printer: text that is not all hex digits would send bytes
// nobody asked for, so it is refused whole, over TCP, MQTT and in pages alike.
TEST_F(MqttPrinterFault, MalformedHexIsRefusedOnEveryPath) {
    LineClient client(mDaemon.tcpPort());
    client.greeted();
    client.send("@hex 1b4g\n");
    EXPECT_TRUE(isErrorLine(client.line(AtOnce)));
    mProbe->publish("zelvo/voltrin/print/hex", "1b 40");
    const auto error = mProbe->waitForTopic("zelvo/voltrin/error", AtOnce);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(json::parse(error->payload),
              (json{{"command", "zelvo/voltrin/print/hex"}, {"error", "Not valid hex data"}}));
    const auto reply = page("hex", json{"@hex zz"});
    EXPECT_EQ(reply["completed"], false) << reply;
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(printer().received().empty()) << vprinter::hex(printer().received());
}

// A raster upload that trickles in (a byte now and then, never 10 s apart) must not keep the
// service from every other client: a client that connects meanwhile ends the upload and is
// served at once.
TEST_F(PrinterFault, ATricklingUploadGivesWayToANewClient) {
    auto slow = std::make_unique<LineClient>(mDaemon.tcpPort());
    slow->greeted();
    slow->send("@imgb 8 800\n"); // 800 bytes, at one byte per 200 ms
    ASSERT_EQ(slow->bytes(1), ">");
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
        while (trickling) {
            slow->trySend(std::string(1, '\0'));
            std::this_thread::sleep_for(200ms);
        }
    });
    std::this_thread::sleep_for(500ms);

    const auto begin = std::chrono::steady_clock::now();
    LineClient next(mDaemon.tcpPort());
    const std::vector<std::string> greeting = next.lines(3);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, AtOnce);
    EXPECT_EQ(greeting.back(), "OK");
    next.send("after the upload\n");
    EXPECT_EQ(next.line(), "OK");
    trickling = false;
    trickle.join();
    // The slow client learns that its upload was cut short.
    const std::string reply = slow->line(AtOnce);
    EXPECT_EQ(reply.rfind("ERROR byte number was not met: ", 0), 0u) << reply;
    EXPECT_TRUE(eventually([&] { return textLines().size() == 1; }));
    EXPECT_EQ(textLines(), std::vector<std::string>{"after the upload"});
    EXPECT_EQ(countOf(Kind::Raster), 0u);
}

// Style values that their command bytes cannot hold come through MQTT as JSON numbers; cut to
// 8 bits they would select another size or spacing. They are refused and nothing is sent.
TEST_F(MqttPrinterFault, StyleValuesBeyondTheirCommandBytesAreRefused) {
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"style/set", json{{"size", 16}}.dump()},
        {"style/set", json{{"space", 256}}.dump()},
    };
    for (const auto& [topic, payload] : requests) {
        SCOPED_TRACE(payload);
        mProbe->clear();
        mProbe->publish("zelvo/voltrin/" + topic, payload);
        const auto error = mProbe->waitForTopic("zelvo/voltrin/error", AtOnce);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(json::parse(error->payload)["command"], "zelvo/voltrin/" + topic);
    }
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(printer().received().empty()) << vprinter::hex(printer().received());
}

} // namespace
} // namespace faults
