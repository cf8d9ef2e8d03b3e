// SerialPort: a tty device node in raw mode (speed, frame format, read time-out) with byte,
// block and line input and output, line control, and errno-style error reporting.
#pragma once

#include <memory>
#include <string>
#include <vector>

// Nothing here throws: every operation reports failure by its result and keeps the errno of the
// failed system call for error() and errorStr(). An operation on a closed port passes -1 to the
// system, which fails with EBADF.
//
// No lock: one thread uses a port at a time (the printer drivers call it under their caller's
// driver lock).
class SerialPort {
public:
    // Closed.
    SerialPort();
    // Closes the port if it is still open.
    ~SerialPort();

    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens `path` (read and write, never as controlling terminal), keeps the settings found on
    // the device for close(), then configure()s it. False, with the error recorded, when any
    // step fails (nothing stays open then) or when the port is already open (EBUSY; the open
    // port is left as it is).
    bool open(const std::string& path, int baudrate, int timeoutMs, int dataBits, int stopBits,
              int parity);
    // New raw settings built from zero: the speed (see setBaudrate), 5, 6, 7 or else 8 data
    // bits, 2 or else 1 stop bits, parity 1 even, 2 odd, else none; receiver on, modem lines
    // ignored, no flow control. The read time-out: -1 blocks for the first byte, 0 returns at
    // once, anything else waits value / 100 tenths of a second, at least 1 and at most 255.
    // Unread input is discarded, then the settings apply at once.
    bool configure(int baudrate, int timeoutMs, int dataBits, int stopBits, int parity);
    // Restores the settings found at open and closes the device. True at once when closed. The
    // descriptor is released even when closing reports an error (false, error recorded).
    bool close();
    bool isOpen() const;

    // One write() of one byte; true when exactly one byte was written.
    bool write(unsigned char byte);
    // One write() of the whole buffer: the bytes it took (maybe fewer), 0 on failure.
    int writeBytes(const std::string& bytes);
    int writeBytes(const std::vector<unsigned char>& bytes);
    // Waits until every byte written has left the port (tcdrain).
    bool drain();
    // Discards unread input and unsent output.
    bool flush();

    // Reads honour the read time-out. One byte (0 to 255), or -1 on time-out, end of file or
    // failure (a failure is recorded).
    int read();
    // One read() of at most 250 bytes into `bytes`, which ends up holding just them: their
    // number, 0 on time-out, end of file or failure (recorded; `bytes` is then empty).
    int readBytes(std::string& bytes);
    int readBytes(std::vector<unsigned char>& bytes);
    // Reads until `count` bytes have arrived or a read returns nothing (time-out or end of
    // file): the bytes, in order, maybe fewer. A failed read is recorded and ends the call with
    // the bytes received before it.
    std::vector<unsigned char> readBytes(unsigned long count);
    // Appends bytes to `line` until `delimiter` arrives (true); CR and LF that are not the
    // delimiter are dropped. A read that gives no byte ends the call with false.
    bool getline(std::string& line, char delimiter);
    // One line ended by CR or LF, without it; a CR LF or LF CR pair whose second byte is already
    // waiting counts as one end. A read that gives no byte ends the line early.
    std::string getline();
    // Bytes waiting to be read; 0 with the error recorded when the device cannot tell.
    int available();

    // The file descriptor, -1 while closed.
    int getUnderlying() const;
    // The read time-out of the live settings in ms (-1, 0 or tenths x 100); `timeoutMs` is left
    // as it is for settings this class does not make.
    bool getReadTimeout(int* timeoutMs);
    bool setReadTimeout(int timeoutMs);
    // The driver's low-latency flag (ASYNC_LOW_LATENCY); real serial drivers only.
    bool getLowLatency(bool& lowLatency);
    bool setLowLatency(bool lowLatency);
    // Speeds 19200 to 4000000 of the termios table are used as they are; every other value,
    // 9600 and all slower ones included, selects 9600. getBaudrate reports 9600 for a speed
    // outside the table.
    bool getBaudrate(unsigned int& baudrate);
    bool setBaudrate(unsigned int baudrate);
    // Drives RTS. Clearing it (half-duplex transceivers) first asserts it, waits until the
    // transmitter is empty (at most 2 s; ETIMEDOUT after that), then clears it.
    bool SetRTS(bool on);

    // The errno of the last failed system call, 0 if none failed yet.
    int error() const;
    std::string errorStr() const;

private:
    class impl;
    std::unique_ptr<impl> mImpl; // the port's state; created by the constructor
};
