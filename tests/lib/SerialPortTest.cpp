// SerialPort on pseudo-terminals: the settings configure builds (speeds, frame, read time-out),
// what the time-outs do to reads, block and line reads, writes, open and close, and the errors.
#include "SerialPort.h"
#include "SerialSettings.h"
#include "vprinter/PtyPair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A port opened on the slave of a fresh pseudo-terminal; the test plays the device on the
// master.
class SerialPortTest : public ::testing::Test {
protected:
    void openPort(int baudrate = 115200, int timeoutMs = -1, int dataBits = 8, int stopBits = 1,
                  int parity = 0) {
        ASSERT_TRUE(mPort.open(mPty.path(), baudrate, timeoutMs, dataBits, stopBits, parity))
            << mPort.errorStr();
    }
    termios live() {
        termios settings{};
        EXPECT_EQ(tcgetattr(mPort.getUnderlying(), &settings), 0);
        return settings;
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::write(mPty.masterFd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the port has `count` bytes waiting (a pty hands bytes over asynchronously).
    void waitAvailable(int count) {
        const auto end = Clock::now() + 2s;
        while (mPort.available() < count && Clock::now() < end)
            std::this_thread::sleep_for(1ms);
        ASSERT_GE(mPort.available(), count);
    }
    // The bytes the port wrote, once `count` have arrived or 2 s have passed: the master is
    // blocking, so each read waits for bytes first and never blocks past the bound.
    std::string receive(size_t count) {
        std::string bytes(count, '\0');
        size_t got = 0;
        const auto end = Clock::now() + 2s;
        while (got < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd ready{mPty.masterFd(), POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                break;
            const ssize_t n = ::read(mPty.masterFd(), bytes.data() + got, count - got);
            if (n > 0)
                got += static_cast<size_t>(n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        bytes.resize(got);
        return bytes;
    }

    vprinter::PtyPair mPty;
    SerialPort mPort;
};

} // namespace

TEST_F(SerialPortTest, SpeedsOutsideTheTableSelect9600) {
    const std::vector<std::pair<int, unsigned int>> cases = {
        {4800, 9600},   {9600, 9600},     {1234, 9600},      {19200, 19200},
        {38400, 38400}, {115200, 115200}, {4000000, 4000000}};
    for (const auto& [requested, expected] : cases) {
        SCOPED_TRACE(requested);
        ASSERT_TRUE(mPort.open(mPty.path(), requested, -1, 8, 1, 0));
        unsigned int baudrate = 0;
        ASSERT_TRUE(mPort.getBaudrate(baudrate));
        EXPECT_EQ(baudrate, expected);
        const speed_t code = cfgetospeed(&static_cast<const termios&>(live()));
        EXPECT_EQ(cfgetispeed(&static_cast<const termios&>(live())), code);
        ASSERT_TRUE(mPort.close());
    }
    openPort(9600);
    ASSERT_TRUE(mPort.setBaudrate(57600));
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(live())), static_cast<speed_t>(B57600));
    ASSERT_TRUE(mPort.setBaudrate(300));
    unsigned int baudrate = 0;
    ASSERT_TRUE(mPort.getBaudrate(baudrate));
    EXPECT_EQ(baudrate, 9600u);
}

// Settings are built from zero: raw input and output, receiver on, modem lines ignored, no flow
// control, and the frame as asked. (A pseudo-terminal keeps only the stop bits of a frame: it
// forces 8 data bits without parity, so the frame is checked on the settings themselves.)
TEST(SerialSettings, FrameSettingsAreBuiltFromZero) {
    struct Case {
        int dataBits, stopBits, parity;
        tcflag_t flags; // CSIZE, CSTOPB, PARENB and PARODD bits expected
    };
    const std::vector<Case> cases = {
        {8, 1, 0, CS8},
        {7, 2, 1, CS7 | CSTOPB | PARENB},
        {6, 1, 2, CS6 | PARENB | PARODD},
        {5, 3, 3, CS5},
        {9, 0, -1, CS8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataBits << c.stopBits << c.parity);
        const termios settings = serialSettings(38400, -1, c.dataBits, c.stopBits, c.parity);
        EXPECT_EQ(settings.c_cflag & ~static_cast<tcflag_t>(CBAUD | CBAUDEX),
                  c.flags | CREAD | CLOCAL);
        EXPECT_EQ(settings.c_iflag, static_cast<tcflag_t>(IGNPAR));
        EXPECT_EQ(settings.c_oflag, 0u);
        EXPECT_EQ(settings.c_lflag, 0u);
        EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B38400));
    }
}

TEST_F(SerialPortTest, TheDeviceGetsTheFrameSettings) {
    openPort(38400, -1, 8, 2, 0);
    const termios settings = live();
    EXPECT_EQ(settings.c_cflag & (CSIZE | CSTOPB | PARENB), static_cast<tcflag_t>(CS8 | CSTOPB));
    EXPECT_EQ(settings.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(settings.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(settings.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(settings.c_oflag, 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

// The rule for VMIN and VTIME, through open and through setReadTimeout, and what
// getReadTimeout reads back.
TEST_F(SerialPortTest, ReadTimeoutsBecomeVminAndVtime) {
    struct Case {
        int timeoutMs;
        cc_t vmin, vtime;
        int reported;
    };
    const std::vector<Case> cases = {
        {-1, 1, 0, -1},         {0, 0, 0, 0},           {1, 0, 1, 100},
        {50, 0, 1, 100},        {199, 0, 1, 100},       {250, 0, 2, 200},
        {25500, 0, 255, 25500}, {30000, 0, 255, 25500}, {-20, 0, 1, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        ASSERT_TRUE(mPort.open(mPty.path(), 115200, c.timeoutMs, 8, 1, 0));
        termios settings = live();
        EXPECT_EQ(settings.c_cc[VMIN], c.vmin);
        EXPECT_EQ(settings.c_cc[VTIME], c.vtime);
        int reported = 12345;
        ASSERT_TRUE(mPort.getReadTimeout(&reported));
        EXPECT_EQ(reported, c.reported);

        // The same rule on the live settings; the speed stays.
        ASSERT_TRUE(mPort.setReadTimeout(c.timeoutMs == 0 ? -1 : 0));
        ASSERT_TRUE(mPort.setReadTimeout(c.timeoutMs));
        settings = live();
        EXPECT_EQ(settings.c_cc[VMIN], c.vmin);
        EXPECT_EQ(settings.c_cc[VTIME], c.vtime);
        EXPECT_EQ(cfgetospeed(&settings), static_cast<speed_t>(B115200));
        ASSERT_TRUE(mPort.close());
    }
}

// What the time-outs do to a read: 50 ms waits a tenth of a second, 0 does not wait, -1 waits
// for the first byte however long it takes.
TEST_F(SerialPortTest, ReadsWaitAsTheTimeoutSays) {
    openPort(115200, 50);
    auto start = Clock::now();
    EXPECT_EQ(mPort.read(), -1);
    EXPECT_GE(msSince(start), 80);
    EXPECT_LT(msSince(start), 5000);

    // Without a time-out the read comes back empty before a byte the device sends later; a read
    // that waited would return that byte instead.
    ASSERT_TRUE(mPort.setReadTimeout(0));
    std::promise<void> readDone;
    std::thread lateDevice([this, done = readDone.get_future()] {
        done.wait_for(10s);
        send("\x5A");
    });
    EXPECT_EQ(mPort.read(), -1);
    readDone.set_value();
    lateDevice.join();
    waitAvailable(1);
    EXPECT_EQ(mPort.read(), 0x5A);

    ASSERT_TRUE(mPort.setReadTimeout(-1));
    std::thread device([this] {
        std::this_thread::sleep_for(300ms);
        send("\xA5");
    });
    start = Clock::now();
    EXPECT_EQ(mPort.read(), 0xA5);
    EXPECT_GE(msSince(start), 250);
    device.join();
}

TEST_F(SerialPortTest, ReadBytesWithACountStopsAtTheFirstEmptyRead) {
    openPort(115200, 200);
    std::thread device([this] {
        send("ab");
        std::this_thread::sleep_for(30ms);
        send("cd");
    });
    EXPECT_EQ(mPort.readBytes(10), (std::vector<unsigned char>{'a', 'b', 'c', 'd'}));
    device.join();

    send("xyz");
    waitAvailable(3);
    EXPECT_EQ(mPort.readBytes(2), (std::vector<unsigned char>{'x', 'y'}));
    EXPECT_EQ(mPort.readBytes(0), std::vector<unsigned char>{});
    EXPECT_EQ(mPort.available(), 1);
    EXPECT_EQ(mPort.read(), 'z');
}

TEST_F(SerialPortTest, BlockReadsTakeAtMost250Bytes) {
    openPort(115200, 0);
    std::string sent;
    for (int i = 0; i < 600; ++i)
        sent.push_back(static_cast<char>(i % 251));
    send(sent);
    waitAvailable(600);
    EXPECT_EQ(mPort.available(), 600);

    std::vector<unsigned char> block;
    EXPECT_EQ(mPort.readBytes(block), 250);
    EXPECT_EQ(block.size(), 250u);
    std::string received(block.begin(), block.end());
    std::string text;
    EXPECT_EQ(mPort.readBytes(text), 250);
    received += text;
    EXPECT_EQ(mPort.readBytes(block), 100);
    EXPECT_EQ(block.size(), 100u);
    received.append(block.begin(), block.end());
    EXPECT_EQ(received, sent);

    // Nothing left: no bytes, and the output holds none either.
    EXPECT_EQ(mPort.readBytes(block), 0);
    EXPECT_TRUE(block.empty());
}

TEST_F(SerialPortTest, LinesEndAtCrOrLfAndAPairCountsOnce) {
    openPort(115200, 100);
    send(std::string("XY\r\nZ\nA\rB\n\rC\n"));
    waitAvailable(13);
    EXPECT_EQ(mPort.getline(), "XY");
    EXPECT_EQ(mPort.getline(), "Z");
    EXPECT_EQ(mPort.getline(), "A"); // CR then B: the B stays for the next line
    EXPECT_EQ(mPort.getline(), "B"); // LF CR is one end too
    EXPECT_EQ(mPort.getline(), "C");
    EXPECT_EQ(mPort.getline(), ""); // nothing more: the time-out ends the line

    // With a delimiter, CR and LF are dropped and the line is not cleared first.
    send(std::string("ab\r\ncd;ef"));
    waitAvailable(9);
    std::string line = ">";
    EXPECT_TRUE(mPort.getline(line, ';'));
    EXPECT_EQ(line, ">abcd");
    line.clear();
    EXPECT_FALSE(mPort.getline(line, ';'));
    EXPECT_EQ(line, "ef");
}

TEST_F(SerialPortTest, WritesReachTheDevice) {
    openPort();
    EXPECT_TRUE(mPort.write(0x1B));
    EXPECT_EQ(mPort.writeBytes(std::vector<unsigned char>{0x40, 0x00, 0x0A}), 3);
    EXPECT_EQ(mPort.writeBytes(std::string("ok")), 2);
    EXPECT_TRUE(mPort.drain());
    EXPECT_EQ(receive(6), std::string("\x1B\x40\x00\x0A"
                                      "ok",
                                      6));
    EXPECT_EQ(mPort.writeBytes(std::string()), 0);
}

// Unread input from before configure is dropped; flush drops both directions.
TEST_F(SerialPortTest, ConfigureAndFlushDiscardInput) {
    openPort(115200, 0);
    send("stale");
    waitAvailable(5);
    ASSERT_TRUE(mPort.configure(38400, 0, 8, 1, 0));
    EXPECT_EQ(mPort.available(), 0);
    send("more");
    waitAvailable(4);
    ASSERT_TRUE(mPort.flush());
    EXPECT_EQ(mPort.available(), 0);
    EXPECT_EQ(mPort.read(), -1);
}

TEST_F(SerialPortTest, CloseRestoresTheSettingsFoundAtOpen) {
    const int own = ::open(mPty.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(own, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(own, &before), 0);
    cfsetospeed(&before, B2400);
    cfsetispeed(&before, B2400);
    before.c_cc[VTIME] = 7;
    ASSERT_EQ(tcsetattr(own, TCSANOW, &before), 0);

    openPort(115200, -1);
    EXPECT_TRUE(mPort.isOpen());
    EXPECT_TRUE(mPort.close());
    EXPECT_FALSE(mPort.isOpen());
    EXPECT_EQ(mPort.getUnderlying(), -1);

    termios after{};
    ASSERT_EQ(tcgetattr(own, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B2400));
    EXPECT_EQ(after.c_cc[VTIME], 7);
    ::close(own);

    EXPECT_TRUE(mPort.close()); // twice: nothing to do
}

TEST_F(SerialPortTest, FailuresAreReportedWithTheirErrno) {
    EXPECT_EQ(mPort.error(), 0);
    EXPECT_FALSE(mPort.open("/dev/voltrin-no-such-port", 115200, -1, 8, 1, 0));
    EXPECT_EQ(mPort.error(), ENOENT);
    EXPECT_FALSE(mPort.errorStr().empty());
    EXPECT_FALSE(mPort.isOpen());

    // Not a terminal: nothing stays open.
    EXPECT_FALSE(mPort.open("/dev/null", 115200, -1, 8, 1, 0));
    EXPECT_EQ(mPort.error(), ENOTTY);
    EXPECT_FALSE(mPort.isOpen());

    // A closed port: every system call gets -1.
    std::vector<unsigned char> block{1, 2, 3};
    EXPECT_EQ(mPort.readBytes(block), 0);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(mPort.error(), EBADF);
    EXPECT_EQ(mPort.writeBytes(std::string("x")), 0);
    EXPECT_FALSE(mPort.drain());
    EXPECT_EQ(mPort.available(), 0);
    EXPECT_EQ(mPort.read(), -1);
    EXPECT_EQ(mPort.error(), EBADF);

    // Opening an open port is refused and leaves it as it was.
    openPort();
    EXPECT_FALSE(mPort.open(mPty.path(), 9600, 0, 8, 1, 0));
    EXPECT_EQ(mPort.error(), EBUSY);
    unsigned int baudrate = 0;
    ASSERT_TRUE(mPort.getBaudrate(baudrate));
    EXPECT_EQ(baudrate, 115200u);

    // A pseudo-terminal has neither modem lines nor a serial driver's flags.
    bool lowLatency = false;
    EXPECT_FALSE(mPort.getLowLatency(lowLatency));
    EXPECT_NE(mPort.error(), 0);
    EXPECT_FALSE(mPort.setLowLatency(true));
    EXPECT_FALSE(mPort.SetRTS(true));
    EXPECT_FALSE(mPort.SetRTS(false));
}

// The device hung up (an unplugged adapter): reads end, writes fail.
TEST_F(SerialPortTest, AHungUpDeviceEndsReadsAndFailsWrites) {
    openPort(115200, -1);
    mPty.closeMaster();
    EXPECT_EQ(mPort.read(), -1);
    EXPECT_EQ(mPort.writeBytes(std::string("x")), 0);
    EXPECT_EQ(mPort.error(), EIO);
}
