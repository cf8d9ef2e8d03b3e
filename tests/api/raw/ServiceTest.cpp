// Raw printing on the TL60: status requests answered from the daemon's status, a job held
// while paper is out and printed once it is back, back-pressure, one connection at a time, bad
// input, the connection limits and the configuration section.
#include "RawRig.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace rawtest;

constexpr unsigned char DLE = 0x10, EOT = 0x04;
const Bytes PartialCut{0x1d, 0x56, 0x42, 0x00};

class RawService : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mDaemon.settled()); }

    void setPaperOut(bool out) {
        mDaemon.printer().setPaperOut(out);
        ASSERT_TRUE(eventually([&] { return mDaemon.manager().status().hasOutOfPaper() == out; }));
    }

    // The lines printed, once `count` are there.
    std::vector<std::string> lines(std::size_t count) {
        EXPECT_TRUE(mDaemon.printer().waitFor(
            [&](const vprinter::VirtualPrinter& p) {
                return vprinter::textLines(p.printed()).size() >= count;
            },
            Patience));
        return mDaemon.textLines();
    }

    ModelDaemon mDaemon{"tl60"};
};

TEST_F(RawService, StatusRequestsTellPaperEndAndOffline) {
    RawClient client(mDaemon.rawPort());
    client.send(Bytes{DLE, EOT, 4, DLE, EOT, 1});
    EXPECT_EQ(client.answer(), 0x12); // paper present
    EXPECT_EQ(client.answer(), 0x12); // online
    setPaperOut(true);
    client.send(Bytes{DLE, EOT, 4, DLE, EOT, 1, 0x1d, 0x72, 0x01});
    EXPECT_EQ(client.answer(), 0x72); // paper end
    EXPECT_EQ(client.answer(), 0x1a); // offline
    EXPECT_EQ(client.answer(), 0x0c); // paper end sensor
}

// Back-pressure, not loss: the status is answered while the job is held, and every line of the
// job prints once paper is back.
TEST_F(RawService, JobWrittenWhilePaperIsOutPrintsWhenItIsBack) {
    setPaperOut(true);
    RawClient client(mDaemon.rawPort());
    client.send(text("one\ntwo\nthree\n") + PartialCut + Bytes{DLE, EOT, 4});
    EXPECT_EQ(client.answer(), 0x72);
    client.finish();
    EXPECT_TRUE(vprinter::textLines(mDaemon.printer().printed()).empty());
    setPaperOut(false);
    ASSERT_TRUE(mDaemon.waitForKind(Kind::Cut));
    EXPECT_EQ(mDaemon.textLines(), (std::vector<std::string>{"one", "two", "three"}));
}

// While paper is out the daemon stops reading once its buffer is full, so a writer stalls
// instead of the daemon taking everything; once paper is back every image prints whole.
TEST_F(RawService, WriterStallsWhilePaperIsOutAndLosesNothing) {
    constexpr unsigned Width = 256, Rows = 600, Images = 24;
    const Bytes image = rasterCommand(Bytes(Width / 8 * Rows, 0x81), Width, Rows);
    Bytes job;
    for (unsigned i = 0; i < Images; ++i)
        job = job + image;
    job = job + text("end\n");

    setPaperOut(true);
    RawClient client(mDaemon.rawPort());
    const int small = 64 * 1024;
    setsockopt(client.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(client.fd(), F_SETFL, fcntl(client.fd(), F_GETFL) | O_NONBLOCK);
    std::size_t written = 0;
    bool stalled = false;
    while (written < job.size() && !stalled) {
        const ssize_t n =
            ::send(client.fd(), job.data() + written, job.size() - written, MSG_NOSIGNAL);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);
        pollfd wait{client.fd(), POLLOUT, 0};
        stalled = ::poll(&wait, 1, 1000) == 0;
    }
    ASSERT_TRUE(stalled) << "the daemon took all " << job.size() << " bytes";
    EXPECT_LT(written, job.size());

    setPaperOut(false);
    fcntl(client.fd(), F_SETFL, fcntl(client.fd(), F_GETFL) & ~O_NONBLOCK);
    while (written < job.size()) {
        const ssize_t n =
            ::send(client.fd(), job.data() + written, job.size() - written, MSG_NOSIGNAL);
        ASSERT_GT(n, 0) << strerror(errno);
        written += static_cast<std::size_t>(n);
    }
    client.finish();
    ASSERT_EQ(lines(1), std::vector<std::string>{"end"});
    unsigned long rows = 0;
    for (const auto& band : vprinter::ofKind(mDaemon.printer().printed(), Kind::Raster))
        rows += band.height;
    EXPECT_EQ(rows, static_cast<unsigned long>(Images) * Rows);
}

// A second client waits for the first one's job to end: its status request is answered only
// then, and its lines print after all of the first one's.
TEST_F(RawService, ClientsAreServedOneAtATimeInArrivalOrder) {
    RawClient first(mDaemon.rawPort());
    first.send(text("A1\n"));
    ASSERT_EQ(lines(1), std::vector<std::string>{"A1"});
    RawClient second(mDaemon.rawPort());
    second.send(text("B1\n") + Bytes{DLE, EOT, 1});
    EXPECT_EQ(second.answer(300ms), -1) << "served while the first job is open";
    first.send(text("A2\n"));
    first.finish();
    EXPECT_EQ(second.answer(), 0x12);
    second.send(text("B2\n"));
    second.finish();
    EXPECT_EQ(lines(4), (std::vector<std::string>{"A1", "A2", "B1", "B2"}));
}

// Garbage, an unknown command, a cut-short command and an image declaring far more than any
// paper holds: skipped, and the next job prints.
TEST_F(RawService, BadInputIsSkippedAndTheNextJobPrints) {
    {
        RawClient client(mDaemon.rawPort());
        client.send(Bytes{0x01, 0x02, 0xff, 0x1b, 0x99} + text("dropped\n") + text("kept\n") +
                    Bytes{0x1d, 0x76, 0x30, 0x00, 0xff, 0xff, 0xff, 0xff} + Bytes(5000, 0xaa));
        client.finish();
        EXPECT_TRUE(client.closedByPeer());
    }
    {
        RawClient client(mDaemon.rawPort());
        client.send(text("truncated\n") + Bytes{0x1d, 0x28, 0x6b, 0x20, 0x00, 0x31});
        client.finish();
        EXPECT_TRUE(client.closedByPeer());
    }
    RawClient client(mDaemon.rawPort());
    client.send(text("next\n") + PartialCut);
    client.finish();
    ASSERT_TRUE(mDaemon.waitForKind(Kind::Cut));
    // 01 and 02 are skipped alone; FF is a character; the rest of its line after ESC 99 goes.
    EXPECT_EQ(mDaemon.textLines(), (std::vector<std::string>{"\xff", "kept", "truncated", "next"}));
}

TEST_F(RawService, ConfigurationOpensAndClosesTheListener) {
    mDaemon.manager().setConfig({{"raw", {{"enabled", false}}}});
    EXPECT_EQ(mDaemon.rawPort(), 0);
    EXPECT_EQ(mDaemon.manager().getConfig()["raw"]["enabled"], false);
    mDaemon.manager().setConfig({{"raw", {{"enabled", true}, {"port", 0}}}});
    ASSERT_NE(mDaemon.rawPort(), 0);
    RawClient client(mDaemon.rawPort());
    client.send(text("again\n"));
    client.finish();
    EXPECT_EQ(lines(1), std::vector<std::string>{"again"});
}

// The connection limits close the connection with what it sent so far printed; the idle
// time-out is made short here rather than waited out.
TEST(RawServiceLimits, IdleOrOversizedConnectionIsClosed) {
    struct Row {
        const char* name;
        nlohmann::json section;
        std::string sent;
        std::string printed; // the lines, each ended by a line feed but the last
    };
    const Row rows[] = {
        {"idle", {{"idleTimeout", 0.2}}, "waiting\n", "waiting"},
        {"over the size limit", {{"maxJobBytes", 8}}, "first\nsecond\n", "first\nse"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ModelDaemon daemon("tl60", row.section);
        ASSERT_TRUE(daemon.settled());
        RawClient client(daemon.rawPort());
        client.send(row.sent);
        EXPECT_TRUE(client.closedByPeer());
        ASSERT_TRUE(daemon.printer().waitFor(
            [&](const vprinter::VirtualPrinter& p) {
                return vprinter::textLines(p.printed()).size() ==
                       static_cast<std::size_t>(
                           std::count(row.printed.begin(), row.printed.end(), '\n')) +
                           1;
            },
            Patience));
        std::string printed;
        for (const auto& line : daemon.textLines())
            printed += (printed.empty() ? "" : "\n") + line;
        EXPECT_EQ(printed, row.printed);
    }
}

} // namespace
