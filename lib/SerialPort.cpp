// SerialPort: termios set-up, reads and writes, line control and error recording.
#include "SerialPort.h"
#include "SerialSettings.h"
#include "metrics/SentBytes.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

namespace {

// Clearing RTS waits for the transmitter to empty without sleeping (the line must turn round as
// soon as the last bit is out), but never for longer than this.
constexpr auto kTransmitterEmptyLimit = std::chrono::seconds(2);

// Sized before each read: readBytes(buffer) grows the buffer to this many bytes, so one read() has
// room for them, then trims it to what arrived.
constexpr size_t kBlockRead = 250; // bytes of one readBytes(buffer) call

} // namespace

// Every SerialPort call forwards here. mFd and mStream are set and cleared together, and every
// read path goes through readSome, so a byte parked in mPending by a line read always comes out
// before new device input.
class SerialPort::impl {
public:
    // A port still open at destruction gets its saved settings back and its descriptor released,
    // as an explicit close() would.
    ~impl() { close(); }

    bool open(const std::string& path, int baudrate, int timeoutMs, int dataBits, int stopBits,
              int parity) {
        // The open port is left untouched; only mError changes.
        if (mFd >= 0)
            return fail(EBUSY);
        // O_NOCTTY keeps the device from becoming this process's controlling terminal; O_CLOEXEC
        // keeps the descriptor out of child processes.
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return fail(errno);
        // The stream owns the descriptor from here on: closing it closes both.
        FILE* stream = fdopen(fd, "r+");
        if (stream == nullptr) {
            // errno is copied before ::close, which may overwrite it.
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        termios saved{};
        // The device's settings are read before any member is set, so a failure here leaves the
        // object closed. fclose(stream) also closes fd.
        if (tcgetattr(fd, &saved) != 0) {
            const int err = errno;
            fclose(stream);
            return fail(err);
        }
        // The members are filled before configure because configure works through mFd; if it
        // fails, close() puts mSaved back and releases the stream.
        mFd = fd;
        mStream = stream;
        mSaved = saved;
        mPending.reset();
        if (!configure(baudrate, timeoutMs, dataBits, stopBits, parity)) {
            // Copied first because close() can record its own error and replace the one configure
            // reported.
            const int err = mError;
            close();
            return fail(err);
        }
        return true;
    }

    bool configure(int baudrate, int timeoutMs, int dataBits, int stopBits, int parity) {
        // The settings are built from zero, so nothing left on the device by earlier users
        // survives except what serialSettings sets.
        const termios settings = serialSettings(baudrate, timeoutMs, dataBits, stopBits, parity);
        // Input queued under the old settings is discarded before the new ones apply. The parked
        // byte belongs to that input, so it goes too.
        if (tcflush(mFd, TCIFLUSH) != 0)
            return fail(errno);
        mPending.reset();
        if (tcsetattr(mFd, TCSANOW, &settings) != 0)
            return fail(errno);
        mApplied = settings;
        return true;
    }

    // fclose releases the stream and its descriptor even when it reports an error, so the port
    // is closed whatever the result: keeping the pointer would close it a second time.
    bool close() {
        if (mFd < 0)
            return true;
        // The result is ignored: the device is released whether or not its old settings could be
        // restored.
        tcsetattr(mFd, TCSANOW, &mSaved);
        const int result = fclose(mStream);
        // errno is read straight after fclose, before the member resets.
        const int err = errno;
        mStream = nullptr;
        mFd = -1;
        mPending.reset();
        if (result != 0)
            return fail(err);
        return true;
    }

    bool isOpen() const { return mFd >= 0; }

    bool write(unsigned char byte) {
        const ssize_t count = ::write(mFd, &byte, 1);
        // A write that returns 0 gives false without recording an error, so error() may still hold
        // an older value.
        if (count < 0)
            return fail(errno);
        zelvo::PrinterManager::Metrics::bytesWritten(&byte, static_cast<std::size_t>(count));
        return count == 1;
    }

    int writeBytes(const void* data, size_t size) {
        const ssize_t count = ::write(mFd, data, size);
        // A failure returns 0, the same as a write that took nothing; error() tells the two apart.
        if (count < 0) {
            fail(errno);
            return 0;
        }
        // Only the bytes the driver accepted are counted.
        zelvo::PrinterManager::Metrics::bytesWritten(data, static_cast<std::size_t>(count));
        return static_cast<int>(count);
    }

    // The `||` form returns true on success; otherwise fail records errno and returns false.
    bool drain() { return tcdrain(mFd) == 0 || fail(errno); }
    bool flush() {
        mPending.reset();
        // TCIOFLUSH discards both directions. The parked byte is unread input, so it is dropped
        // first.
        return tcflush(mFd, TCIOFLUSH) == 0 || fail(errno);
    }

    // One read() into `data` (after the byte a line read left waiting): the bytes read, 0 on
    // time-out or end of file, -1 on failure (recorded). Interrupted reads are restarted.
    ssize_t readSome(unsigned char* data, size_t size) {
        if (size == 0)
            return 0;
        // The parked byte is returned alone even when `size` is larger; readBytes(count) loops, so
        // this costs one extra pass, not data.
        if (mPending) {
            data[0] = *mPending;
            mPending.reset();
            return 1;
        }
        while (true) {
            const ssize_t count = ::read(mFd, data, size);
            if (count >= 0)
                return count;
            // A signal arriving during the wait restarts the read with the same time-out, instead
            // of looking like a time-out.
            if (errno == EINTR)
                continue;
            fail(errno);
            return -1;
        }
    }

    int read() {
        unsigned char byte = 0;
        // Time-out, end of file and failure all give -1. A byte 0xFF comes back as 255 because it
        // is read as unsigned char.
        return readSome(&byte, 1) == 1 ? byte : -1;
    }

    template <typename Buffer> int readBytes(Buffer& bytes) {
        // assign both sizes the buffer and zeroes it for the read; reinterpret_cast lets the same
        // code fill a std::string's chars.
        bytes.assign(kBlockRead, 0);
        const ssize_t count = readSome(reinterpret_cast<unsigned char*>(bytes.data()), kBlockRead);
        bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
        return count > 0 ? static_cast<int>(count) : 0;
    }

    std::vector<unsigned char> readBytes(unsigned long count) {
        std::vector<unsigned char> bytes(count);
        size_t received = 0;
        while (received < count) {
            // For example, count 10: a read of 4, then one of 6, gives 10 bytes. A read of 4
            // followed by a time-out gives 4.
            const ssize_t n = readSome(bytes.data() + received, count - received);
            if (n <= 0)
                break;
            received += static_cast<size_t>(n);
        }
        bytes.resize(received);
        return bytes;
    }

    bool getline(std::string& line, char delimiter) {
        while (true) {
            const int byte = read();
            if (byte < 0)
                return false;
            const char c = static_cast<char>(byte);
            // The delimiter is tested before the CR/LF filter, so '\n' can be the delimiter while
            // a '\r' before it is dropped. `line` is appended to, never cleared, and keeps what it
            // got when the call returns false.
            if (c == delimiter)
                return true;
            if (c == '\r' || c == '\n')
                continue;
            line.push_back(c);
        }
    }

    std::string getline() {
        std::string line;
        while (true) {
            const int byte = read();
            if (byte < 0)
                return line;
            // "ab\r\n" with the LF already waiting gives "ab" and takes the LF. "ab\rX" with X
            // waiting gives "ab" and parks X for the next read. "ab\r\r" parks the second CR, so
            // the next getline returns an empty line.
            if (byte != '\r' && byte != '\n') {
                line.push_back(static_cast<char>(byte));
                continue;
            }
            // The partner of a CR LF or LF CR pair is taken only when it is already there: a
            // line read never waits for a byte that may not come.
            if (available() > 0) {
                const int next = read();
                const int partner = byte == '\r' ? '\n' : '\r';
                // A failed read (next < 0) parks nothing.
                if (next >= 0 && next != partner)
                    mPending = static_cast<unsigned char>(next);
            }
            return line;
        }
    }

    int available() {
        int count = 0;
        if (ioctl(mFd, FIONREAD, &count) != 0) {
            fail(errno);
            // The parked byte is not in the driver's queue, so it is added by hand; when the ioctl
            // fails, it is the only count this method can give.
            return mPending ? 1 : 0;
        }
        return count + (mPending ? 1 : 0);
    }

    int fd() const { return mFd; }

    bool getReadTimeout(int* timeoutMs) {
        termios live{};
        if (tcgetattr(mFd, &live) != 0)
            return fail(errno);
        const cc_t vmin = live.c_cc[VMIN];
        const cc_t vtime = live.c_cc[VTIME];
        // VMIN 1 with VTIME 0 is -1. VMIN and VTIME both 0 is 0. VMIN 0 with VTIME 15 is 1500 ms.
        // Other pairs, such as VMIN above 1, leave *timeoutMs unchanged but still return true.
        if (vmin == 1 && vtime == 0)
            *timeoutMs = -1;
        else if (vmin == 0 && vtime == 0)
            *timeoutMs = 0;
        else if (vmin == 0)
            *timeoutMs = vtime * 100;
        return true;
    }

    bool setReadTimeout(int timeoutMs) {
        termios live{};
        if (tcgetattr(mFd, &live) != 0)
            return fail(errno);
        // Only VMIN and VTIME change in the live settings; speed and frame format stay as they
        // are.
        serialReadTimeout(live, timeoutMs);
        if (tcsetattr(mFd, TCSANOW, &live) != 0)
            return fail(errno);
        mApplied = live;
        return true;
    }

    bool getLowLatency(bool& lowLatency) {
        serial_struct serial{};
        // Read-modify-write keeps the driver's other serial_struct fields. Devices without
        // TIOCGSERIAL fail here with the driver's errno.
        if (ioctl(mFd, TIOCGSERIAL, &serial) != 0)
            return fail(errno);
        lowLatency = (serial.flags & ASYNC_LOW_LATENCY) != 0;
        return true;
    }

    bool setLowLatency(bool lowLatency) {
        serial_struct serial{};
        if (ioctl(mFd, TIOCGSERIAL, &serial) != 0)
            return fail(errno);
        if (lowLatency)
            serial.flags |= ASYNC_LOW_LATENCY;
        else
            serial.flags &= ~ASYNC_LOW_LATENCY;
        if (ioctl(mFd, TIOCSSERIAL, &serial) != 0)
            return fail(errno);
        return true;
    }

    bool getBaudrate(unsigned int& baudrate) {
        termios live{};
        if (tcgetattr(mFd, &live) != 0)
            return fail(errno);
        // The output speed is reported; the input speed is not checked.
        baudrate = serialBaudrate(cfgetospeed(&live));
        return true;
    }

    bool setBaudrate(unsigned int baudrate) {
        termios live{};
        if (tcgetattr(mFd, &live) != 0)
            return fail(errno);
        const speed_t speed = serialSpeed(baudrate);
        // Input and output get the same speed, as in serialSettings.
        cfsetispeed(&live, speed);
        cfsetospeed(&live, speed);
        if (tcsetattr(mFd, TCSANOW, &live) != 0)
            return fail(errno);
        mApplied = live;
        return true;
    }

    bool setRts(bool on) {
        int lines = 0;
        // `lines` is a snapshot of all modem lines taken before RTS is touched. Setting RTS writes
        // the snapshot back with RTS added.
        if (ioctl(mFd, TIOCMGET, &lines) != 0)
            return fail(errno);
        if (on) {
            lines |= TIOCM_RTS;
            return ioctl(mFd, TIOCMSET, &lines) == 0 || fail(errno);
        }
        const int rts = TIOCM_RTS;
        // TIOCMBIS asserts RTS alone, so the transmitter keeps the line for the bytes still in
        // flight.
        if (ioctl(mFd, TIOCMBIS, &rts) != 0)
            return fail(errno);
        const auto deadline = std::chrono::steady_clock::now() + kTransmitterEmptyLimit;
        // Busy-polls the line status register without sleeping. A time-out returns with RTS still
        // asserted.
        while (true) {
            int lineStatus = 0;
            if (ioctl(mFd, TIOCSERGETLSR, &lineStatus) != 0)
                return fail(errno);
            if ((lineStatus & TIOCSER_TEMT) != 0)
                break;
            if (std::chrono::steady_clock::now() >= deadline)
                return fail(ETIMEDOUT);
        }
        // The snapshot goes back with RTS cleared, so the other modem lines return to the state
        // they had when the call began.
        lines &= ~TIOCM_RTS;
        return ioctl(mFd, TIOCMSET, &lines) == 0 || fail(errno);
    }

    int error() const { return mError; }

private:
    // Records `err` and returns false, so that failures read `return fail(errno);`.
    bool fail(int err) {
        mError = err;
        return false;
    }

    int mFd = -1;                          // the device, -1 while closed
    FILE* mStream = nullptr;               // owns mFd while open; null while closed
    termios mSaved{};                      // the device's settings at open, restored by close
    termios mApplied{};                    // the settings this class applied last
    std::optional<unsigned char> mPending; // a byte a line read took but left for the next read
    int mError = 0;                        // errno of the last failed call
};

SerialPort::SerialPort() : mImpl(std::make_unique<impl>()) {}

SerialPort::~SerialPort() = default;

bool SerialPort::open(const std::string& path, int baudrate, int timeoutMs, int dataBits,
                      int stopBits, int parity) {
    return mImpl->open(path, baudrate, timeoutMs, dataBits, stopBits, parity);
}

bool SerialPort::configure(int baudrate, int timeoutMs, int dataBits, int stopBits, int parity) {
    return mImpl->configure(baudrate, timeoutMs, dataBits, stopBits, parity);
}

bool SerialPort::close() {
    return mImpl->close();
}

bool SerialPort::isOpen() const {
    return mImpl->isOpen();
}

bool SerialPort::write(unsigned char byte) {
    return mImpl->write(byte);
}

int SerialPort::writeBytes(const std::string& bytes) {
    return mImpl->writeBytes(bytes.data(), bytes.size());
}

int SerialPort::writeBytes(const std::vector<unsigned char>& bytes) {
    return mImpl->writeBytes(bytes.data(), bytes.size());
}

bool SerialPort::drain() {
    return mImpl->drain();
}

bool SerialPort::flush() {
    return mImpl->flush();
}

int SerialPort::read() {
    return mImpl->read();
}

int SerialPort::readBytes(std::string& bytes) {
    return mImpl->readBytes(bytes);
}

int SerialPort::readBytes(std::vector<unsigned char>& bytes) {
    return mImpl->readBytes(bytes);
}

std::vector<unsigned char> SerialPort::readBytes(unsigned long count) {
    return mImpl->readBytes(count);
}

bool SerialPort::getline(std::string& line, char delimiter) {
    return mImpl->getline(line, delimiter);
}

std::string SerialPort::getline() {
    return mImpl->getline();
}

int SerialPort::available() {
    return mImpl->available();
}

// Reading this descriptor directly bypasses a byte parked by getline().
int SerialPort::getUnderlying() const {
    return mImpl->fd();
}

bool SerialPort::getReadTimeout(int* timeoutMs) {
    return mImpl->getReadTimeout(timeoutMs);
}

bool SerialPort::setReadTimeout(int timeoutMs) {
    return mImpl->setReadTimeout(timeoutMs);
}

bool SerialPort::getLowLatency(bool& lowLatency) {
    return mImpl->getLowLatency(lowLatency);
}

bool SerialPort::setLowLatency(bool lowLatency) {
    return mImpl->setLowLatency(lowLatency);
}

bool SerialPort::getBaudrate(unsigned int& baudrate) {
    return mImpl->getBaudrate(baudrate);
}

bool SerialPort::setBaudrate(unsigned int baudrate) {
    return mImpl->setBaudrate(baudrate);
}

// Forwards to setRts; see the header for the assert-then-wait order used when clearing.
bool SerialPort::SetRTS(bool on) {
    return mImpl->setRts(on);
}

int SerialPort::error() const {
    return mImpl->error();
}

std::string SerialPort::errorStr() const {
    // strerror's buffer is shared between threads; the category's message is not.
    return std::generic_category().message(mImpl->error());
}
