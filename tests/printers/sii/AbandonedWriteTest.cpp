// A write the device does not complete within the layer's waits is given up without leaving
// the request referring to the caller's data: a request still queued is cancelled, one already
// running in the device keeps a copy of its own and ends later.
//
// The asynchronous I/O library runs here with a single helper thread (set before its first
// use, hence a binary of its own): a blocking write into a full pipe occupies it, so the next
// request waits in its queue for as long as the test wants.
#include "PtyPrinter.h"
#include "printers/sii/Internal.h"
#include "printers/sii/SiiApi.h"

#include <aio.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace SII = zelvo::PrinterManager::Printers::SII;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

const bool oneHelperThread = [] {
    aioinit init{};
    init.aio_threads = 1;
    init.aio_num = 4;
    ::aio_init(&init);
    return true;
}();

// Occupies the library's helper thread with a write into a pipe nobody reads until release().
class Blocker {
public:
    Blocker() : mData(1 << 20, 'x') {
        EXPECT_EQ(0, ::pipe(mPipe));
        mControl.aio_fildes = mPipe[1];
        mControl.aio_buf = mData.data();
        mControl.aio_nbytes = mData.size();
        EXPECT_EQ(0, ::aio_write(&mControl));
    }
    ~Blocker() {
        release();
        ::close(mPipe[0]);
        ::close(mPipe[1]);
    }
    // Drains the pipe until the blocking write has ended.
    void release() {
        if (mReleased)
            return;
        mReleased = true;
        char sink[65536];
        ::fcntl(mPipe[0], F_SETFL, O_NONBLOCK);
        while (::aio_error(&mControl) == EINPROGRESS)
            if (::read(mPipe[0], sink, sizeof sink) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::aio_return(&mControl);
    }

private:
    int mPipe[2] = {-1, -1};
    std::string mData;
    aiocb mControl{};
    bool mReleased = false;
};

// The system call the thread `tid` is blocked in ("202 ..." is futex on x86-64), empty when
// the kernel does not say.
std::string blockedIn(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string number;
    file >> number;
    return number;
}

struct Handle {
    explicit Handle(const std::string& path) {
        EXPECT_EQ(0, sii_api_open_device(&handle, path.c_str()));
    }
    ~Handle() { sii_api_close_device(handle); }
    sii_handle* handle = nullptr;
};

class SiiAbandonedWrite : public ::testing::Test {
protected:
    void SetUp() override { SII::setWriteCompletionWaits(50ms, 6); }
    void TearDown() override { SII::setWriteCompletionWaits(5000ms, 6); }
    PtyPrinter printer;
};

} // namespace

TEST_F(SiiAbandonedWrite, AQueuedRequestIsCancelled) {
    ASSERT_TRUE(oneHelperThread);
    Handle open(printer.path());
    Blocker blocker;
    auto data = std::make_unique<Bytes>(Bytes{'A', 'B', 'C'});
    uint64_t written = 7;
    EXPECT_EQ(-4, sii_api_write_device(open.handle, data->data(), data->size(), &written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(0u, SII::abandonedWrites());
    data.reset();
    blocker.release();
    EXPECT_TRUE(printer.receive(1, 300ms).empty());
}

// The request is running in the helper thread when the layer gives up: the line's output is
// stopped after the layer found it writable and before the queued request started.
TEST_F(SiiAbandonedWrite, ARunningRequestKeepsItsOwnCopy) {
    ASSERT_TRUE(oneHelperThread);
    SII::setWriteCompletionWaits(500ms, 6);
    Handle open(printer.path());
    auto blocker = std::make_unique<Blocker>();
    auto data = std::make_unique<Bytes>(Bytes{'A', 'B', 'C'});
    std::promise<pid_t> writerId;
    auto writer = std::async(std::launch::async, [&] {
        writerId.set_value(::gettid());
        uint64_t written = 0;
        return sii_api_write_device(open.handle, data->data(), data->size(), &written);
    });
    const pid_t tid = writerId.get_future().get();
    // Waiting for completion means waiting on a futex; anything before that does not block.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (blockedIn(tid) != "202" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    if (blockedIn(tid) != "202") {
        blocker.reset();
        writer.get();
        GTEST_SKIP() << "cannot see the writing thread wait (no /proc/<pid>/task/<tid>/syscall)";
    }
    ASSERT_EQ(0, ::tcflow(open.handle->fd, TCOOFF));
    blocker.reset();

    EXPECT_EQ(-4, writer.get());
    EXPECT_EQ(1u, SII::abandonedWrites());
    std::fill(data->begin(), data->end(), 'Z');
    data.reset();
    ASSERT_EQ(0, ::tcflow(open.handle->fd, TCOON));
    EXPECT_EQ(Bytes({'A', 'B', 'C'}), printer.receive(3));
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (SII::abandonedWrites() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(0u, SII::abandonedWrites());
}
