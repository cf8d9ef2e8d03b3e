// The SII device layer on pseudo-terminals and other real descriptors: result codes and their
// texts, the path kinds, open errors, the serial line set-up, writes, framed reads and status.
#include "Capabilities.h"
#include "OutputCapture.h"
#include "PtyPrinter.h"
#include "printers/sii/ErrorText.h"
#include "printers/sii/Internal.h"
#include "printers/sii/SiiApi.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace SII = zelvo::PrinterManager::Printers::SII;
using Bytes = std::vector<uint8_t>;

namespace {

// Status words the callback received, in order (the callback is a plain function).
std::vector<uint32_t> reported;
// Appends each word as it comes, so a test can compare the whole order of reports; the vector is
// global, so SetUp and each framing case clear it first.
void recordStatus(uint32_t word) {
    reported.push_back(word);
}

// A directory of its own under the temporary directory, removed with the object.
struct ScratchDir {
    // mkdtemp replaces the trailing six X's inside the buffer it is given, which is why the
    // pattern is a mutable string passed by data(); the returned pointer becomes the path.
    ScratchDir() {
        std::string pattern = std::filesystem::temp_directory_path() / "voltrin-sii-XXXXXX";
        path = mkdtemp(pattern.data());
    }
    // remove_all also deletes whatever the tests put inside, such as the bound socket and the
    // mode-0 file.
    ~ScratchDir() { std::filesystem::remove_all(path); }
    std::string path;
};

// An open handle on the pty's slave, closed at the end.
struct OpenHandle {
    // The open's code is kept in result rather than asserted here, so each test can check it with
    // ASSERT_EQ and stop before using a handle that never opened.
    explicit OpenHandle(const std::string& path) {
        result = sii_api_open_device(&handle, path.c_str());
    }
    // Only a successful open is closed, since a failed open leaves no handle to close.
    ~OpenHandle() {
        if (result == 0)
            sii_api_close_device(handle);
    }
    sii_handle* handle = nullptr;
    int32_t result;
};

class SiiTest : public ::testing::Test {
protected:
    // Debug output is switched on so that StdoutCapture sees the "[SII]" lines several tests
    // compare, and the global list of reported words starts empty for every test.
    void SetUp() override {
        sii_set_debug_enalbe(1);
        reported.clear();
    }
    PtyPrinter printer;
};

} // namespace

// Known codes map to their own texts, while -17 and 1 fall outside the set and give "Undefined
// error", the same text that -8 has.
TEST(SiiErrorText, EveryCodeHasItsText) {
    const std::vector<std::pair<int, std::string>> table = {{0, "Function succeeded"},
                                                            {-1, "Null argument"},
                                                            {-2, "Argument is out of range"},
                                                            {-3, "Device access error"},
                                                            {-4, "Timeout error"},
                                                            {-5, "Read no data"},
                                                            {-6, "Memory allocation error"},
                                                            {-7, "Device select error"},
                                                            {-8, "Undefined error"},
                                                            {-11, "Device open error"},
                                                            {-12, "Device busy"},
                                                            {-13, "Unauthorized access mode"},
                                                            {-14, "Invalid device"},
                                                            {-15, "Device close error"},
                                                            {-16, "Device reset error"},
                                                            {-17, "Undefined error"},
                                                            {1, "Undefined error"}};
    for (const auto& [code, text] : table)
        EXPECT_EQ(text, SII::errorToString(code)) << code;
}

// Zero and positive codes pass silently. A negative code throws with the errno text first, then
// the code's text and the errno text again, then both numbers: for errno ENOENT (2) and -11 that
// gives the message below.
TEST(SiiErrorText, AttemptThrowsWithTheErrnoTextTwice) {
    EXPECT_NO_THROW(SII::attempt(0));
    EXPECT_NO_THROW(SII::attempt(5));
    // The expected message carries errno 2, so errno is set just before the call that reads it.
    errno = ENOENT;
    try {
        SII::attempt(-11);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("No such file or directory: 'Device open error' | 'No such file or "
                     "directory' (ec=-11, errno=2)",
                     error.what());
    }
}

// The handle's fd is -1, and every call is expected to return an argument code, so each check must
// come before any use of the descriptor. A zero length counts as out of range (-2), not as a null
// argument (-1).
TEST(SiiArguments, NullAndEmptyArgumentsAreRefused) {
    sii_handle handle{};
    handle.fd = -1;
    sii_handle* out = nullptr;
    uint8_t byte = 0;
    uint64_t count = 0;
    int64_t status = 0;
    EXPECT_EQ(-1, sii_api_open_device(nullptr, "/dev/null"));
    EXPECT_EQ(-1, sii_api_open_device(&out, nullptr));
    EXPECT_EQ(-1, sii_api_close_device(nullptr));
    EXPECT_EQ(-1, sii_api_write_device(nullptr, &byte, 1, &count));
    EXPECT_EQ(-1, sii_api_write_device(&handle, nullptr, 1, &count));
    EXPECT_EQ(-1, sii_api_write_device(&handle, &byte, 1, nullptr));
    EXPECT_EQ(-2, sii_api_write_device(&handle, &byte, 0, &count));
    EXPECT_EQ(-1, sii_api_read_device(nullptr, &byte, 1, &count));
    EXPECT_EQ(-1, sii_api_read_device(&handle, nullptr, 1, &count));
    EXPECT_EQ(-1, sii_api_read_device(&handle, &byte, 1, nullptr));
    EXPECT_EQ(-2, sii_api_read_device(&handle, &byte, 0, &count));
    EXPECT_EQ(-1, sii_api_get_status(nullptr, &status));
    EXPECT_EQ(-1, sii_api_get_status(&handle, nullptr));
    EXPECT_EQ(-1, sii_api_reset_device(nullptr));
    EXPECT_EQ(-1, sii_api_set_callback_func(nullptr, recordStatus));
    EXPECT_EQ(0, sii_set_debug_enalbe(0));
}

// The kind is chosen from the path alone, before anything is opened.
TEST(SiiOpen, ThePathChoosesTheKind) {
    // None of these paths exist, so each open fails with ENOENT (2) and -11, yet the log still
    // names a kind. /dev/usb gives USB, ttyS and ttyUSB give SERIAL, lp and parport give PARALLEL,
    // and any other path, /dev/printer included, gives SERIAL.
    const std::vector<std::pair<std::string, std::string>> table = {
        {"/dev/usb/voltrin-missing", "USB"},
        {"/dev/ttyS-voltrin-missing", "SERIAL"},
        {"/dev/ttyUSB-voltrin-missing", "SERIAL"},
        {"/dev/lp-voltrin-missing", "PARALLEL"},
        {"/dev/parport-voltrin-missing", "PARALLEL"},
        {"/dev/printer-voltrin-missing", "SERIAL"},
        {"/tmp/voltrin-missing", "SERIAL"}};
    sii_set_debug_enalbe(1);
    for (const auto& [path, kind] : table) {
        // A fresh capture for each path, so each comparison sees only that open's two lines.
        StdoutCapture out;
        sii_handle* handle = nullptr;
        EXPECT_EQ(-11, sii_api_open_device(&handle, path.c_str())) << path;
        // A failed open leaves the caller's pointer null.
        EXPECT_EQ(nullptr, handle) << path;
        EXPECT_EQ("[SII] Opening " + kind + " device " + path +
                      ".\n[SII] ERROR: open() failed (2) - No such file or directory\n",
                  out.text());
    }
}

// errno of the failed open chooses the code: a socket (ENXIO), a terminal taken for exclusive
// use (EBUSY), a file without permissions (EACCES).
TEST_F(SiiTest, OpenErrorsFollowErrno) {
    ScratchDir dir;
    const std::string socketPath = dir.path + "/socket";
    // Opening a Unix socket bound in the filesystem fails with ENXIO, which the layer turns into
    // -14.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sun_path size minus one bytes are copied, so the last byte stays zero from the
    // value-initialised address and the path stays terminated.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    sii_handle* handle = nullptr;
    EXPECT_EQ(-14, sii_api_open_device(&handle, socketPath.c_str()));
    ::close(listener);

    const std::string locked = dir.path + "/locked";
    ::close(::open(locked.c_str(), O_CREAT | O_WRONLY, 0));
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(-13, withoutCapabilities({CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}, [&] {
        sii_handle* other = nullptr;
        return sii_api_open_device(&other, locked.c_str());
    }));

    // The first handle stays open to the end of the test and keeps the terminal in exclusive use.
    // CAP_SYS_ADMIN would let the second open past that, so it is dropped to get EBUSY and -12.
    OpenHandle first(printer.path());
    ASSERT_EQ(0, first.result);
    EXPECT_EQ(-12, withoutCapabilities({CAP_SYS_ADMIN}, [&] {
        sii_handle* other = nullptr;
        return sii_api_open_device(&other, printer.path().c_str());
    }));
}

TEST_F(SiiTest, SerialLineIsSetUpAndRestoredOnClose) {
    // A second descriptor with O_NOCTTY reads the line settings apart from the layer's handle:
    // once before the open and again after the close.
    const int observer = ::open(printer.path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(observer, 0);
    termios before{};
    ASSERT_EQ(0, ::tcgetattr(observer, &before));

    StdoutCapture out;
    sii_handle* handle = nullptr;
    ASSERT_EQ(0, sii_api_open_device(&handle, printer.path().c_str()));
    EXPECT_EQ(SII_TYPE_SERIAL, handle->type);
    termios line{};
    ASSERT_EQ(0, ::tcgetattr(handle->fd, &line));
    EXPECT_EQ(tcflag_t(IGNPAR), line.c_iflag);
    EXPECT_EQ(tcflag_t(0), line.c_oflag);
    // Baud 115200, eight data bits, receiver on, modem lines ignored and hardware flow control.
    // CSTOPB and PARENB are in the mask but not in the wanted value, so one stop bit and no parity
    // are required too.
    const tcflag_t wanted = B115200 | CS8 | CREAD | CLOCAL | CRTSCTS;
    EXPECT_EQ(wanted, line.c_cflag & (CBAUD | CSIZE | CSTOPB | PARENB | CREAD | CLOCAL | CRTSCTS));
    EXPECT_EQ(tcflag_t(0), line.c_lflag & (ISIG | ICANON | ECHO | ECHOE));
    // VMIN and VTIME both zero make a read return at once with whatever is waiting, possibly
    // nothing.
    EXPECT_EQ(0, line.c_cc[VMIN]);
    EXPECT_EQ(0, line.c_cc[VTIME]);

    ASSERT_EQ(0, sii_api_close_device(handle));
    termios after{};
    ASSERT_EQ(0, ::tcgetattr(observer, &after));
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    // The close logs the restore before "Device closed", and the settings read through the
    // observer match those from before the open.
    EXPECT_EQ("[SII] Opening SERIAL device " + printer.path() +
                  ".\n[SII] Restoring initial conf of SERIAL device.\n[SII] Device closed.\n",
              out.text());
    // Exclusive use ended with the close.
    EXPECT_EQ(0, withoutCapabilities({CAP_SYS_ADMIN}, [&] {
                  // OpenHandle's destructor closes this second handle before the thread returns,
                  // so nothing else holds the terminal afterwards.
                  OpenHandle again(printer.path());
                  return again.result;
              }));
    ::close(observer);
}

TEST_F(SiiTest, OneWriteCarriesAtMost1024Bytes) {
    OpenHandle open(printer.path());
    ASSERT_EQ(0, open.result);
    Bytes data(2000);
    // Each byte is its index times 7 modulo 256, so a shifted or reordered prefix would not
    // compare equal.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    uint64_t written = 0;
    EXPECT_EQ(0, sii_api_write_device(open.handle, data.data(), data.size(), &written));
    // Of 2000 bytes offered, one call writes 1024 and still returns 0. receive asks for 2000, gets
    // the 1024 and ends after 500 ms without another byte.
    EXPECT_EQ(1024u, written);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 1024),
              printer.receive(2000, std::chrono::milliseconds(500)));
}

TEST_F(SiiTest, WriteToAVanishedPrinterFails) {
    OpenHandle open(printer.path());
    ASSERT_EQ(0, open.result);
    // Closing the master end makes writes on the slave fail, giving -3, and the count is reset
    // from 99 to 0.
    printer.unplug();
    const uint8_t byte = 0x41;
    uint64_t written = 99;
    EXPECT_EQ(-3, sii_api_write_device(open.handle, &byte, 1, &written));
    EXPECT_EQ(0u, written);
}

// Frames through the pure scanner: a table of chunk sequences scanned within one read, the
// data they deliver and the words the callback receives.
TEST(SiiFraming, ChunksGiveDataAndStatus) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        size_t capacity;
        Bytes data;
        std::vector<uint32_t> words;
    };
    // Frames are four bytes read little-endian: {0x14,0},{0,0x02} gives 0x02000014. Flow control
    // bytes inside a frame are dropped from both data and frame. A frame start without a frame
    // (0x15, 0x90) reports nothing. With capacity 2, data stops at two bytes but the frame behind
    // them is still reported.
    const std::vector<Case> table = {
        {"one frame", {{0x14, 0, 0, 0}}, 512, {0x14, 0, 0, 0}, {0x14}},
        {"frame split across chunks", {{0x14, 0}, {0, 0x02}}, 512, {0x14, 0, 0, 2}, {0x02000014}},
        {"repeated frame reported once",
         {{0x14, 0, 0, 0}, {0x14, 0, 0, 0}},
         512,
         {0x14, 0, 0, 0, 0x14, 0, 0, 0},
         {0x14}},
        {"changed frame reported",
         {{0x14, 0, 0, 0, 0x14, 1, 0, 0}},
         512,
         {0x14, 0, 0, 0, 0x14, 1, 0, 0},
         {0x14, 0x0114}},
        {"flow control inside a frame",
         {{0x14, 0x11, 0, 0x13}, {0, 0}},
         512,
         {0x14, 0, 0, 0},
         {0x14}},
        {"a byte that cannot belong drops the partial frame",
         {{0x14, 0, 0x80, 0, 0}, {0x16, 0, 0, 0}},
         512,
         {0x14, 0, 0x80, 0, 0, 0x16, 0, 0, 0},
         {0x16}},
        {"frame start bit pattern only",
         {{0x15, 0, 0, 0, 0x90, 0, 0, 0}},
         512,
         {0x15, 0, 0, 0, 0x90, 0, 0, 0},
         {}},
        {"end flags are not data", {{0x41, 0xFF, 0x11, 0x42, 0x13}}, 512, {0x41, 0x42}, {}},
        {"a full buffer still sees frames", {{0x41, 0x42, 0x14, 0, 0, 0}}, 2, {0x41, 0x42}, {0x14}},
    };
    for (const Case& c : table) {
        reported.clear();
        sii_handle handle{};
        handle.callback = recordStatus;
        Bytes buffer(c.capacity);
        size_t received = 0;
        // last starts at the handle's stored frame, so the first frame differs from it and is
        // reported, and the scanner updates it so an identical repeat is not.
        uint32_t last = handle.lastFrame;
        for (const Bytes& chunk : c.chunks)
            SII::scanChunk(&handle, chunk.data(), chunk.size(), buffer.data(), c.capacity,
                           &received, &last);
        EXPECT_EQ(c.data, Bytes(buffer.begin(), buffer.begin() + received)) << c.name;
        EXPECT_EQ(c.words, reported) << c.name;
    }
}

TEST_F(SiiTest, ReadDeliversDataAndReportsAFrameOnce) {
    OpenHandle open(printer.path());
    ASSERT_EQ(0, open.result);
    ASSERT_EQ(0, sii_api_set_callback_func(open.handle, recordStatus));
    // Empties what the layer wrote while opening, waiting at most 100 ms for each piece, so the
    // printer's end holds nothing stale.
    printer.receive(30, std::chrono::milliseconds(100));

    uint8_t buffer[64];
    uint64_t received = 0;
    printer.send({0x14, 0, 0, 0});
    ASSERT_EQ(0, sii_api_read_device(open.handle, buffer, sizeof buffer, &received));
    EXPECT_EQ(Bytes({0x14, 0, 0, 0}), Bytes(buffer, buffer + received));
    EXPECT_EQ(std::vector<uint32_t>{0x14}, reported);

    // The same frame comes back as four data bytes but no new word, because the last frame is kept
    // on the handle between reads.
    printer.send({0x14, 0, 0, 0});
    ASSERT_EQ(0, sii_api_read_device(open.handle, buffer, sizeof buffer, &received));
    EXPECT_EQ(4u, received);
    EXPECT_EQ(std::vector<uint32_t>{0x14}, reported);

    // A frame split between two reads completes in the second.
    printer.send({0x16, 0});
    // The first half alone reports nothing; the partial frame survives on the handle until the
    // next read completes it as 0x16.
    ASSERT_EQ(0, sii_api_read_device(open.handle, buffer, sizeof buffer, &received));
    EXPECT_EQ(std::vector<uint32_t>{0x14}, reported);
    printer.send({0, 0});
    ASSERT_EQ(0, sii_api_read_device(open.handle, buffer, sizeof buffer, &received));
    EXPECT_EQ((std::vector<uint32_t>{0x14, 0x16}), reported);
}

TEST_F(SiiTest, AnEndFlagEndsTheReadAtOnce) {
    OpenHandle open(printer.path());
    ASSERT_EQ(0, open.result);
    printer.send({0x41, 0x11});
    StdoutCapture out;
    uint8_t buffer[16];
    uint64_t received = 0;
    // 0x11 after 0x41 ends the read at once: one byte delivered, 15 of the 16 places remaining,
    // and no timeout logged.
    ASSERT_EQ(0, sii_api_read_device(open.handle, buffer, sizeof buffer, &received));
    const std::string text = out.text();
    EXPECT_EQ(1u, received);
    EXPECT_EQ(0x41, buffer[0]);
    EXPECT_NE(std::string::npos, text.find("[SII] Rx[0] = 41 (remaining = 15)\n")) << text;
    EXPECT_NE(std::string::npos, text.find("[SII] End flag set!")) << text;
    EXPECT_EQ(std::string::npos, text.find("Timeout!")) << text;
}

TEST_F(SiiTest, ASilentPrinterGivesStatusZeroAfterTenRequests) {
    OpenHandle open(printer.path());
    ASSERT_EQ(0, open.result);
    int64_t status = -1;
    // With no answer the call still succeeds with status 0, after sending the three-byte request
    // ten times: 30 bytes, all caught by one receive of up to 100.
    EXPECT_EQ(0, sii_api_get_status(open.handle, &status));
    EXPECT_EQ(0, status);
    Bytes expected;
    for (int i = 0; i < 10; ++i)
        expected.insert(expected.end(), {0x1D, 0x61, 0x7F});
    EXPECT_EQ(expected, printer.receive(100, std::chrono::milliseconds(200)));
}

TEST_F(SiiTest, StatusRequestIsAnsweredWithAFrame) {
    OpenHandle open(printer.path());
    ASSERT_EQ(0, open.result);
    std::atomic<bool> running{true};
    // Answers each three-byte request with 0x41 followed by the frame 14 00 00 08. The leading
    // byte is not part of a frame, and the frame reads little-endian as 0x08000014.
    std::thread answering([&] {
        while (running)
            if (printer.receive(3, std::chrono::milliseconds(20)).size() == 3)
                printer.send({0x41, 0x14, 0x00, 0x00, 0x08});
    });
    int64_t status = 0;
    EXPECT_EQ(0, sii_api_get_status(open.handle, &status));
    running = false;
    answering.join();
    EXPECT_EQ(0x08000014, status);
}

// With a callback installed, a write first reads what the printer sent.
TEST_F(SiiTest, WriteWithCallbackReportsPendingStatusFirst) {
    OpenHandle open(printer.path());
    ASSERT_EQ(0, open.result);
    ASSERT_EQ(0, sii_api_set_callback_func(open.handle, recordStatus));
    // Clears the bytes written while opening, so the later receive(1) sees only the written byte.
    printer.receive(30, std::chrono::milliseconds(100));
    printer.send({0x14, 0x02, 0, 0});
    const uint8_t byte = 0x41;
    uint64_t written = 0;
    // The pending frame 14 02 00 00 reaches the callback as 0x0214 before the byte 0x41 goes out.
    EXPECT_EQ(0, sii_api_write_device(open.handle, &byte, 1, &written));
    EXPECT_EQ(1u, written);
    EXPECT_EQ(std::vector<uint32_t>{0x0214}, reported);
    EXPECT_EQ(Bytes{0x41}, printer.receive(1));
}

TEST_F(SiiTest, ResetOfEachHandleType) {
    OpenHandle open(printer.path());
    ASSERT_EQ(0, open.result);
    // A break on a serial line.
    EXPECT_EQ(0, sii_api_reset_device(open.handle));
    // A terminal is no line printer port: the reset request fails, the settings stay.
    termios before{};
    ::tcgetattr(open.handle->fd, &before);
    // Marking the pty handle as parallel sends the reset down the line-printer path, which fails
    // on a terminal with -16 and leaves the local flags as they were.
    open.handle->type = SII_TYPE_PARALLEL;
    EXPECT_EQ(-16, sii_api_reset_device(open.handle));
    termios after{};
    ::tcgetattr(open.handle->fd, &after);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    // The type goes back before the handle closes, so the close runs for the kind the handle was
    // opened as.
    open.handle->type = SII_TYPE_SERIAL;
}
