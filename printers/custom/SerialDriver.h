// Custom::SerialDriver: what the Custom printers on a serial line share (the mPlus2 and the
// KPM54): the port, the identification queries, the polled status request, transmit with drain,
// the configuration commands and text conversion.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Log.h"
#include "SerialPort.h"
#include "printers/CodeTableConfig.h"
#include "printers/escpos/Driver.h"
#include "types/Status.h"

namespace zelvo::PrinterManager::Printers::Custom {

// No thread and no lock: every exchange is a request followed by reads in the caller's thread,
// and the caller (the printer manager, under its driver lock) makes one call at a time. The
// printer is only asked when a call needs it; nothing watches it in between.
class SerialDriver : public Protocol::EscPos::Driver {
public:
    // What tells one serial model from another.
    struct Line {
        const char* tag;                              // log tag, "[Custom::<model>::Driver] "
        int baudrate;                                 // 8 data bits, 1 stop bit, no parity
        std::span<const unsigned char> statusRequest; // asks for the status
        std::size_t statusSize;                       // bytes of the status answer
        std::optional<unsigned char> frameStart;      // first byte of every status answer
        unsigned statusPolls;                         // 1 ms polls for the first answer byte
        std::array<unsigned char, 2> fontCommand;     // followed by the font type
    };

    // Closes the port ("Closing device...", "Closed device.").
    ~SerialDriver() override;

    // Asks the printer (discarding whatever it sent before), waits up to statusPolls ms for the
    // first byte of the answer and joins the rest of it (see getStatus in the .cpp). Without an
    // answer the status turns inactive, its bits kept. Never throws.
    Types::Status getStatus() override;
    nlohmann::json getConfig() override;
    // Merges the section, then ESC { <reverse>, ESC t <code table> and the font command, in one
    // transmission; the base's style follows the new upside-down setting.
    void setConfig(nlohmann::json config) override;

    ConnectionType getConnectionType() const override;
    // The four firmware bytes as eight upper-case hex digits; "" when the printer did not give
    // them at construction.
    std::string getFirmwareVersion() const override;
    std::string getManufacturer() const override;

    // UTF-8 to the configured code page, then printString.
    void printUtf8Line(const std::string& text) override;
    // Writes the buffer and waits until it has left the port and crossed the line. Throws
    // std::runtime_error "Incomplete write (<written> of <buffered>)" when the port stops taking
    // bytes; the buffer is empty afterwards either way.
    void transmit() override;

protected:
    // Every serial model: buffer 1024 bytes, font A 16 dots, font B 12 dots, 384 dots wide.
    explicit SerialDriver(const Line& line);

    // The model's settings (its own Config).
    virtual CodeTableConfig& config() = 0;
    // Loads a status answer (statusSize bytes were asked for; more or fewer may have come) into
    // mStatus, which is active when called; a rejected answer makes it inactive.
    virtual void decodeStatus(const std::vector<unsigned char>& answer) = 0;

    // "Opening device", opens the port at the model's speed with blocking reads, "Opened
    // device". Throws std::invalid_argument "mSerialPort.open(<path>) failed: <error>.".
    void openPort(const std::string& path);
    // Sends `command` and reads up to `size` answer bytes one at a time, each waited for at most
    // IdentifyTimeout: the bytes that came (fewer when the printer fell silent). Whatever comes
    // after a shortened answer is discarded by the next status request.
    std::vector<unsigned char> query(std::span<const unsigned char> command, std::size_t size);
    // GS I 3: the four firmware bytes, kept for getFirmwareVersion().
    void readFirmware();
    // Appends bytes to the transmit buffer.
    void append(std::span<const unsigned char> bytes);

    void log(Log::Level level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    // A printer that does not answer an identification query within this is taken as silent.
    static constexpr std::chrono::milliseconds IdentifyTimeout{1000};

    SerialPort mSerialPort; // open from openPort() to the destructor
    Types::Status mStatus;  // the last known status; changes only in getStatus()
    std::optional<std::array<unsigned char, 4>> mFirmwareBytes; // none: not answered

private:
    // Reads and drops whatever the printer sent that nobody asked for (late answers).
    void discardInput();
    // True once a byte is waiting, polled statusPolls times 1 ms apart.
    bool waitForAnswer();
    // The answer: what is waiting, joined with what follows within AnswerJoinWindow until
    // statusSize bytes are there, counted from the first frameStart byte (bytes before it are
    // dropped: line noise).
    std::vector<unsigned char> readAnswer();
    // Waits until the `bytes` written from `start` on have crossed the line: the port's queue
    // drained and their time at the port's speed passed; logs "Drained after <ms> ms".
    void waitUntilSent(std::chrono::steady_clock::time_point start, std::size_t bytes);
    // The time `bytes` take on the line at the port's speed (8N1: ten bits a byte).
    std::chrono::microseconds lineTime(std::size_t bytes) const;

    const Line mLine; // fixed at construction
};

} // namespace zelvo::PrinterManager::Printers::Custom
