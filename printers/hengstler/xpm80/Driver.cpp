// Hengstler::XPM80::Driver: construction, the status exchanges, the poller, the print index and
// the XPM80's own text, style, raster and barcode commands.
#include "printers/hengstler/xpm80/Driver.h"

#include "metrics/SentBytes.h"
#include "printers/DeviceError.h"

#include <cstring>
#include <stdexcept>

#include "Helpers.h"
#include "String.h"
#include "printers/escpos/Symbology.h"
#include "printers/sii/ErrorText.h"

namespace zelvo::PrinterManager::Printers::Hengstler::XPM80 {

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;

constexpr unsigned long BufferSize = 512;
constexpr unsigned long FontADots = 12;
constexpr unsigned long FontBDots = 20;
constexpr unsigned long MaxDots = 560;
constexpr const char* Tag = "[Hengstler::XPM80::Driver] ";

constexpr unsigned char Esc = 0x1B, Gs = 0x1D, Lf = 0x0A;

// GS k: no CODE93 and no CODE32; they, and any other type, print as UPC-A (65).
constexpr Types::Barcode::Type MissingSymbologies[] = {Types::Barcode::CODE93,
                                                       Types::Barcode::CODE32};
constexpr Protocol::EscPos::Symbologies BarcodeSymbologies{MissingSymbologies, 65};

// Requests and the size of their answers.
const Bytes PrinterStatusRequest{Gs, 0x61, 0x00, 0x01};
const Bytes VersionRequest{Gs, 0x61, 0x00, 0x02};
const Bytes SensorStatusRequest{Gs, 0x61, 0x00, 0x04};
const Bytes FeederStatusRequest{Gs, 0x61, 0x00, 0x10};
const Bytes TicketMonitoringRequest{Gs, 0x61, 0x02, 0x00};
constexpr size_t PrinterStatusSize = 18;
constexpr size_t VersionSize = 121;
constexpr size_t SensorStatusSize = 57;
constexpr size_t FeederStatusSize = 24;
constexpr size_t TicketMonitoringSize = 18;
constexpr size_t VersionTextStart = 89;
constexpr size_t VersionTrailer = 24;

// The XPM80's own commands (1B F0 ...).
const Bytes PathControlCommand{Esc, 0xF0, 0x0D, 0x02};
const Bytes EndOfPrintCommand{Esc, 0xF0, 0x06, 0x02};
const Bytes RasterLineCommand{Esc, 0xF0, 0x02};
const Bytes BarcodeTextCommand{Esc, 0xF0, 0x08, 0x01};
constexpr size_t AutomaticPath = 4;

// The four status flags of this model, all conditions.
constexpr unsigned char BitOutOfPaper1 = 27;
constexpr unsigned char BitPaperNearEnd1 = 28;
constexpr unsigned char BitOutOfPaper2 = 30;
constexpr unsigned char BitPaperNearEnd2 = 31;

// Printer status: the flag word F (bytes 4-7), the completed index (8), presenter/cutter (14).
constexpr size_t PrinterFlagsAt = 4;
constexpr size_t PrinterIndexAt = 8;
constexpr size_t PresenterAt = 14;
struct BitRule {
    uint32_t mask;
    unsigned char bit;
};
constexpr BitRule PresenterBits[] = {
    {0x40, Types::Status::BitMarkDetectionPaperJam},
    {0x20, Types::Status::BitAutocutter},
    {0x10, Types::Status::BitPresenterFeed},
};
constexpr BitRule PrinterFlagBits[] = {
    {0x100, Types::Status::BitPlatenOpen},
    {0x02, Types::Status::BitHead},
    {0x40, Types::Status::BitPaperOnMark},
};

// Sensor status: near end of roll 1 and 2, out on roll 1 and 2.
constexpr size_t NearEnd1At = 27, NearEnd2At = 28, Out1At = 36, Out2At = 37;
constexpr unsigned char NearEndValue = 7, OutValue = 1;

// Feeder status: the words of feeder A and B, and their bit names.
constexpr size_t FeederAAt = 7, FeederBAt = 9;
constexpr const char* FeederBitNames[] = {"error", "active", "parked", "out", "low_a", "low_b"};
constexpr uint16_t FeederError = 0x01, FeederOut = 0x08;

// Ticket monitoring fields and status word bits.
constexpr size_t TicketIdAt = 5, TicketLengthAt = 6, PrintedLengthAt = 8, TicketStatusAt = 12;
constexpr const char* TicketBitNames[] = {"busy",   "completed", "failed",  "printed", "cutted",
                                          "loaded", "presented", "ejected", "rejected"};
constexpr uint16_t TicketBusy = 0x001, TicketCompleted = 0x002, TicketFailed = 0x004,
                   TicketEjected = 0x080, TicketRejected = 0x100;

constexpr auto PrintRunPoll = 10ms;
constexpr auto PlatenSettle = 1000ms; // the reset follows this long after the platen closed
// getStatus() asks the poller for a cycle at once when the last one began at least this long
// ago: the status monitor's tick then paces the polling, while the operations that read the
// status before they print (several a second) do not add cycles of their own.
constexpr auto PollOnDemandGap = 250ms;
constexpr int TransmitAttempts = 5;

uint16_t word16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t word32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string hex(const Bytes& bytes) {
    return Helpers::bytesToHex(bytes);
}

// ESC ! n by font type and size.
unsigned char printModeFor(const Types::Style& style) {
    const bool fontA = style.getType() == Types::Style::FontA;
    switch (style.getSize()) {
    case 1:
        return fontA ? 5 : 7;
    case 2:
        return fontA ? 9 : 11;
    case 3:
        return fontA ? 13 : 15;
    default:
        return fontA ? 1 : 3;
    }
}

// The printer never sends status frames of its own: every byte is answer data.
class AnswersOnly : public AutoStatus::Framer {
public:
    void feed(const unsigned char* bytes, size_t size, AutoStatus::Received& out) override {
        out.data.insert(out.data.end(), bytes, bytes + size);
    }
    bool pending() const override { return false; }
    size_t pendingSize() const override { return 0; }
    Bytes release() override { return {}; }
};

} // namespace

Driver::Driver(std::string path)
    : SII::LinkedDriver(BufferSize, FontADots, FontBDots, MaxDots, Tag) {
    mStatus.addFlag({BitOutOfPaper1, {Types::Status::KindCondition, "outOfPaper1"}});
    mStatus.addFlag({BitPaperNearEnd1, {Types::Status::KindCondition, "paperNearEnd1"}});
    mStatus.addFlag({BitOutOfPaper2, {Types::Status::KindCondition, "outOfPaper2"}});
    mStatus.addFlag({BitPaperNearEnd2, {Types::Status::KindCondition, "paperNearEnd2"}});

    sii_set_debug_enalbe(1);
    mAutoStatusReceived.connect([this](const Types::Status& s) { onAutoStatusReceived(s); });

    AutoStatus::LinkModel model;
    model.framer = std::make_unique<AnswersOnly>();
    model.decode = [](const Bytes&) { return Types::Status(); }; // no frames
    model.reset = [] {}; // the platen reset is this driver's own (see onAutoStatusReceived)
    openDevice(path, std::move(model));

    try {
        mRunning = true;
        startLink(path);

        log(Log::Debug, "Requesting printer model");
        mModelName = "XPM80";
        log(Log::Debug, "Requesting printer firmware version");
        Bytes version;
        if (rpc(VersionRequest, version, VersionSize, mRequestTimeout) == 0)
            throw std::runtime_error("Could not get firmware version of printer");
        mFirmwareVersion.assign(version.begin() + VersionTextStart, version.end() - VersionTrailer);
        log(Log::Debug, "Requesting printer manufacturer");
        mManufacturer = "Hengstler";

        Driver::reset();
        Driver::setDefaults();
        Driver::setStyle(Types::Style(mStyle));

        // A new driver starts counting at 8; a printer that already reports the next index as
        // completed (left there by an earlier driver) would confirm the first ticket before it
        // is printed, so that index is skipped.
        PrinterStatusPacket packet;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (requestPrinterStatus(packet) && packet.index == uint8_t(mPrintIndex + 1))
                ++mPrintIndex;
        }

        log(Log::Debug, "Starting polling");
        // The polls are counted as the driver's builder counts its own writes (a preview
        // printer's not at all); they go to no sink, as they belong to no ticket.
        mPollThread = std::thread([this, counted = Metrics::bytesCounted()] {
            const Metrics::SentBytesScope bytes(nullptr, counted);
            pollFunction();
        });
    } catch (...) {
        stop();
        throw;
    }
}

Driver::~Driver() {
    stop();
}

// The reader is stopped first: a poller waiting for an answer then gives up at once instead of
// after its time-out, and its next step sees mRunning false.
void Driver::stop() {
    mRunning = false;
    mPollWait.wake();
    if (mDevice)
        mDevice->link().stop();
    if (mPollThread.joinable())
        mPollThread.join();
    closeDevice();
}

Types::Status Driver::makeStatus(const std::bitset<32>& bits) const {
    Types::Status s(bits);
    const Types::Status current = status();
    for (const auto& [bit, flag] : current.flags())
        s.addFlag({bit, flag});
    return s;
}

Types::Status Driver::status() const {
    std::lock_guard<std::mutex> lock(mStatusMutex);
    return mStatus;
}

void Driver::storeStatus(const Types::Status& status) {
    std::lock_guard<std::mutex> lock(mStatusMutex);
    mStatus = status;
}

// ---- Request/response -------------------------------------------------------------------------

// An answer may come in several reads (a USB link under load splits them): the link joins the
// pieces until the expected count has arrived. A count other than the expected one is refused.
unsigned long Driver::rpc(const Bytes& request, Bytes& response, size_t expectedLength,
                          std::chrono::milliseconds timeout) {
    Bytes answer;
    const unsigned long size = mDevice->link().rpc(request, answer, timeout, expectedLength);
    if (size == 0) {
        log(Log::Debug, "Request timed-out");
        return 0;
    }
    log(Log::Debug, "RX: (%zu) [%s]", answer.size(), hex(answer).c_str());
    if (answer.size() != expectedLength) {
        log(Log::Warning, "received unexpected number of bytes [Expected : %d , Actual : %d],",
            static_cast<int>(expectedLength), static_cast<int>(answer.size()));
        return 0;
    }
    response = std::move(answer);
    return response.size();
}

bool Driver::requestPrinterStatus(PrinterStatusPacket& packet) {
    log(Log::Debug, "Request Printer Status");
    Bytes r;
    if (rpc(PrinterStatusRequest, r, PrinterStatusSize, mRequestTimeout) == 0)
        return false;
    packet.index = r[PrinterIndexAt];
    const uint32_t flags = word32(r, PrinterFlagsAt);
    const unsigned char presenter = r[PresenterAt];

    const Types::Status current = status();
    std::bitset<32> bits = current.toBitset();
    bits.reset(Types::Status::BitMotorMoving);
    bits.reset(Types::Status::BitAutomaticRecovery);
    bits.set(Types::Status::BitActive);
    for (const auto& rule : PresenterBits)
        bits.set(rule.bit, (presenter & rule.mask) != 0);
    for (const auto& rule : PrinterFlagBits)
        bits.set(rule.bit, (flags & rule.mask) != 0);
    const Types::Status updated = makeStatus(bits);
    if (updated.toBitset() != current.toBitset()) {
        log(Log::Info, "Status changed: [%#08lx]", updated.toBitset().to_ulong());
        mAutoStatusReceived.emit(updated);
    }
    return true;
}

bool Driver::requestSensorStatus() {
    log(Log::Debug, "Request Sensor Status");
    Bytes r;
    if (rpc(SensorStatusRequest, r, SensorStatusSize, mRequestTimeout) == 0)
        return false;
    const bool near1 = (r[NearEnd1At] & 0x0F) == NearEndValue;
    const bool near2 = (r[NearEnd2At] & 0x0F) == NearEndValue;
    const bool out1 = (r[Out1At] & 0x0F) == OutValue || mFeederAEmpty;
    const bool out2 = (r[Out2At] & 0x0F) == OutValue || mFeederBEmpty;

    const Types::Status current = status();
    std::bitset<32> bits = current.toBitset();
    bits.set(Types::Status::BitOutOfPaper, out1 && out2);
    bits.set(BitOutOfPaper1, out1);
    bits.set(BitOutOfPaper2, out2);
    bits.set(Types::Status::BitPaperNearEnd, near1 && near2);
    bits.set(BitPaperNearEnd1, near1);
    bits.set(BitPaperNearEnd2, near2);
    const Types::Status updated = makeStatus(bits);
    if (updated.toBitset() != current.toBitset()) {
        const nlohmann::json sensors = {
            {"outOfPaper", out1 && out2},     {"outOfPaper1", out1},    {"outOfPaper2", out2},
            {"paperNearEnd", near1 && near2}, {"paperNearEnd1", near1}, {"paperNearEnd2", near2}};
        log(Log::Info, "Sensor Status changed: [%#08lx] %s", updated.toBitset().to_ulong(),
            sensors.dump().c_str());
        mAutoStatusReceived.emit(updated);
    }
    return true;
}

bool Driver::requestFeederStatus() {
    log(Log::Debug, "Request Feeder Status");
    Bytes r;
    if (rpc(FeederStatusRequest, r, FeederStatusSize, mRequestTimeout) == 0)
        return false;
    const uint16_t feederA = word16(r, FeederAAt);
    const uint16_t feederB = word16(r, FeederBAt);
    {
        std::lock_guard<std::mutex> lock(mStatusMutex);
        std::bitset<32> bits = mStatus.toBitset();
        bits.set(Types::Status::BitPresenterFeed, ((feederA | feederB) & FeederError) != 0);
        mStatus.fromBitset(bits);
    }
    auto note = [&](uint16_t word, bool& empty) {
        const bool out = (word & FeederOut) != 0;
        if (out == empty)
            return;
        nlohmann::json payload = nlohmann::json::object();
        for (size_t bit = 0; bit < std::size(FeederBitNames); ++bit)
            payload[FeederBitNames[bit]] = ((word >> bit) & 1) != 0;
        log(Log::Debug, "status=0x%04X payload=%s", word, payload.dump().c_str());
        empty = out;
    };
    note(feederA, mFeederAEmpty);
    note(feederB, mFeederBEmpty);
    return true;
}

bool Driver::requestTicketMonitoring(TicketMonitorPacket& packet) {
    log(Log::Debug, "Request Tikcet Monitoring");
    Bytes r;
    if (rpc(TicketMonitoringRequest, r, TicketMonitoringSize, mRequestTimeout) == 0)
        return false;
    const uint16_t statusWord = word16(r, TicketStatusAt);
    const auto printedLength = static_cast<int16_t>(word16(r, PrintedLengthAt));
    nlohmann::json bits = nlohmann::json::object();
    for (size_t bit = 0; bit < std::size(TicketBitNames); ++bit)
        bits[TicketBitNames[bit]] = ((statusWord >> bit) & 1) != 0;
    const nlohmann::json report = {{"ticket",
                                    {{"ticketId", r[TicketIdAt]},
                                     {"ticketLength", word16(r, TicketLengthAt)},
                                     {"printedLength", printedLength},
                                     {"statusVal", statusWord}}},
                                   {"status", bits}};
    log((statusWord & TicketFailed) ? Log::Error : Log::Debug, "%s", report.dump().c_str());
    packet.ticketId = r[TicketIdAt];
    packet.busy = statusWord & TicketBusy;
    packet.failed = statusWord & TicketFailed;
    packet.completed = statusWord & TicketCompleted;
    packet.rejected = statusWord & TicketRejected;
    packet.ejected = statusWord & TicketEjected;
    packet.printedLength = printedLength;
    return true;
}

// ---- Status changes, the poller ---------------------------------------------------------------

// The platen closed again: the printer wants a reset, after a second (at once when the paper is
// out). The requesting thread holds mMutex here and the reset takes it too, so the reset is
// only made due; the poller runs it at its next cycle (nothing blocks, and a cut waiting for
// its print run is not delayed by it).
void Driver::onAutoStatusReceived(const Types::Status& status) {
    const bool wasOpen = mPlatenOpen;
    mPlatenOpen = status.hasPlatenOpen();
    if (mPlatenOpen)
        mResetAt.reset();
    else if (wasOpen)
        mResetAt = Clock::now() + (status.hasOutOfPaper() ? 0ms : PlatenSettle);
    storeStatus(status);
    log(Log::Info, "%s", status.toJson().dump().c_str());
    mStatusChanged.emit();
}

void Driver::checkStatus() {
    PrinterStatusPacket packet;
    requestPrinterStatus(packet);
    if (!mRunning)
        return;
    requestSensorStatus();
    if (!mRunning)
        return;
    requestFeederStatus();
    if (!mRunning)
        return;
    pathControl(AutomaticPath, PathControlAction::Default);
}

// A failed cycle (the device gone: writes fail) is logged and the next one tried a period later;
// the driver is dropped by the printer manager once the reader reports the contact lost.
//
// Between cycles the poller sleeps until the period ends, a platen reset falls due, getStatus()
// asks for a cycle (see PollOnDemandGap) or stop() wakes it.
void Driver::pollFunction() {
    while (mRunning) {
        mPollStartedAt = Clock::now().time_since_epoch().count();
        try {
            std::lock_guard<std::mutex> lock(mMutex);
            checkStatus();
            if (mRunning && mResetAt && Clock::now() >= *mResetAt) {
                mResetAt.reset();
                resetLocked();
            }
        } catch (const std::exception& e) {
            log(Log::Error, "Status poll failed: %s", e.what());
        }
        // A reset that falls due within the pause is run at its time.
        Clock::time_point next;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            next = Clock::now() + mPollPeriod;
            if (mResetAt && *mResetAt < next)
                next = std::max(*mResetAt, Clock::now());
        }
        if (mRunning)
            mPollWait.sleep(std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()));
    }
}

void Driver::pathControl(size_t path, PathControlAction action) {
    log(Log::Debug, "Path Control: path=%zu action=%zu", path, static_cast<size_t>(action));
    for (unsigned char byte : PathControlCommand)
        write(byte);
    write(static_cast<unsigned char>(action));
    write(static_cast<unsigned char>(path));
    transmit();
}

void Driver::pathControlAuto() {
    pathControl(AutomaticPath, PathControlAction::Default);
}

// ---- Print runs -------------------------------------------------------------------------------

void Driver::endOfPrint(int kind) {
    for (unsigned char byte : EndOfPrintCommand)
        write(byte);
    write(kind == 1 ? 2 : kind == 2 ? 0 : 1);
    ++mPrintIndex; // wraps from 255 to 0
    write(mPrintIndex);
    transmit();
}

// After "Print Run Mismatch" the printer's last completed index is known to differ from the one
// sent. The next end of print must carry an index the printer has not just reported, or its
// report would confirm the next ticket at once: the index is moved past it when the next one
// would equal it. The index sent stays skipped, so a late confirmation of this ticket cannot
// confirm the next one either.
Types::Status Driver::waitForPrintRunEnd(std::chrono::milliseconds timeout) {
    log(Log::Debug, "Wait for current print run to end...");
    const auto start = Clock::now();
    size_t waited = 0;
    std::optional<uint8_t> seen;
    while (Clock::now() - start <= timeout && mRunning) {
        TicketMonitorPacket ticket;
        if (!requestTicketMonitoring(ticket) || (ticket.busy && ticket.printedLength >= -1)) {
            std::this_thread::sleep_for(PrintRunPoll);
            waited += PrintRunPoll.count();
            continue;
        }
        if (ticket.rejected || ticket.failed || ticket.printedLength <= -2) {
            log(Log::Error, "Print Run Rejected");
            checkStatus();
            std::bitset<32> bits = status().toBitset();
            bits.set(Types::Status::BitAutomaticRecovery);
            return makeStatus(bits);
        }
        PrinterStatusPacket packet;
        if (requestPrinterStatus(packet)) {
            seen = packet.index;
            if (packet.index == mPrintIndex) {
                log(Log::Debug, "Print Run Ended , Previous : 0x%02X , Current : 0x%02X",
                    mPrintIndex, packet.index);
                break;
            }
        }
        std::this_thread::sleep_for(PrintRunPoll);
        waited += PrintRunPoll.count();
    }
    if (seen && *seen == mPrintIndex) {
        if (waited != 0)
            log(Log::Debug, "Waited %zums for print run to end", waited);
        // The ticket came out: an error still in mStatus may be one the printer has left
        // since the last poll (paper put in), so it is asked again before it fails the cut.
        if (status().hasError())
            checkStatus();
        return status();
    }
    log(Log::Error,
        "Print Run Mismatch , Previous : 0x%02X , Current : 0x%02X , Resseting print index...",
        mPrintIndex, seen ? *seen : 0);
    if (seen && uint8_t(mPrintIndex + 1) == *seen)
        ++mPrintIndex;
    checkStatus();
    throw std::runtime_error("timeout");
}

void Driver::throwOnError(const Types::Status& status) const {
    if (!status.hasError())
        return;
    if (status.hasAutomaticRecovery() && !status.hasOutOfPaper())
        throw std::runtime_error("automatic ticket rejection");
    throw std::runtime_error(errorText(status));
}

void Driver::cut(bool full) {
    log(Log::Debug, "Cutting paper...");
    std::lock_guard<std::mutex> lock(mMutex);
    endOfPrint(full ? 1 : 0);
    const Types::Status result = waitForPrintRunEnd(mPrintRunTimeout);
    if (result.hasError()) {
        log(Log::Error, "status: %s", result.toJson().dump().c_str());
        throwOnError(result);
    }
    log(Log::Debug, "Cut paper.");
}

// The poller writes its requests under mMutex; verify's requests share the transmit buffer, so
// verify takes it too.
void Driver::verify() {
    std::lock_guard<std::mutex> lock(mMutex);
    throwOnError(waitForPrintRunEnd(mPrintRunTimeout));
}

// ---- Identity, status, configuration ----------------------------------------------------------

// The status is the last cycle's; a cycle is asked for when the last one is not recent, and a
// change it finds is told through mStatusChanged.
Types::Status Driver::getStatus() {
    const Clock::time_point started{Clock::duration(mPollStartedAt.load())};
    if (Clock::now() - started >= PollOnDemandGap)
        mPollWait.wake();
    Types::Status s = status();
    s.setActive(mDevice->link().status().active());
    return s;
}

nlohmann::json Driver::getConfig() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mConfig.toJson();
}

void Driver::setConfig(nlohmann::json config) {
    std::lock_guard<std::mutex> lock(mMutex);
    log(Log::Debug, "Setting config...");
    mConfig.updateFromJson(config);
    write(Gs);
    write('B');
    write(0x00);
    write(Esc);
    write('%');
    write(static_cast<unsigned char>(mConfig.charCodeTableNumber() % 256));
    transmit();
}

// ---- Printer state commands -------------------------------------------------------------------

void Driver::resetLocked() {
    log(Log::Debug, "Resetting device...");
    mStyle.setDefaults();
    write(Esc);
    write('@');
    transmit();
}

void Driver::reset() {
    std::lock_guard<std::mutex> lock(mMutex);
    resetLocked();
}

void Driver::setDefaults() {
    std::lock_guard<std::mutex> lock(mMutex);
    log(Log::Info, "Setting defaults...");
    mStyle.setDefaults();
    const Bytes bytes{Esc,
                      'a',
                      0x00,
                      Gs,
                      'L',
                      0x14,
                      0x00,
                      Gs,
                      'B',
                      0x00,
                      Esc,
                      '%',
                      static_cast<unsigned char>(mConfig.charCodeTableNumber() % 256),
                      Esc,
                      '!',
                      0x01,
                      Esc,
                      'V',
                      0x03,
                      0x02,
                      Esc,
                      'V',
                      0x01,
                      0x02,
                      Esc,
                      'V',
                      0x02,
                      0x02};
    for (unsigned char byte : bytes)
        write(byte);
    transmit();
    log(Log::Debug, "Set defaults.");
}

void Driver::setStyle(const Types::Style& style) {
    log(Log::Debug, "Setting style...");
    std::lock_guard<std::mutex> lock(mMutex);
    write(Esc);
    write('!');
    write(printModeFor(style));
    if (style.getSpace() != mStyle.getSpace()) {
        write(Esc);
        write('A');
        write(static_cast<unsigned char>(style.getSpace()));
    }
    if (style.getAlign() != mStyle.getAlign()) {
        write(Esc);
        write('a');
        write(style.getAlign() == Types::Style::Center  ? 1
              : style.getAlign() == Types::Style::Right ? 2
                                                        : 0);
    }
    if (style.getBold() != mStyle.getBold()) {
        write(Esc);
        write('E');
        write(style.getBold() ? 1 : 0);
    }
    if (style.getUnderlined() != mStyle.getUnderlined()) {
        write(Esc);
        write('-');
        write(style.getUnderlined() ? 1 : 0);
    }
    if (style.getReverse() != mStyle.getReverse()) {
        const unsigned char r = style.getReverse() ? 2 : 0;
        for (unsigned char n : {0x03, 0x01, 0x02}) {
            write(Esc);
            write('V');
            write(n);
            write(r);
        }
    }
    mStyle = style;
    if (!mBuffer.empty())
        transmit();
    log(Log::Debug, "Set style.");
}

void Driver::feed(unsigned long lines) {
    std::lock_guard<std::mutex> lock(mMutex);
    log(Log::Debug, "Feeding %d lines...", static_cast<int>(lines));
    write(Esc);
    write('d');
    write(static_cast<unsigned char>(lines % 256));
    transmit();
    log(Log::Debug, "Fed %d lines.", static_cast<int>(lines));
}

// ---- Text -------------------------------------------------------------------------------------

void Driver::printStringUnLocked(const std::string& bytes) {
    Protocol::EscPos::Driver::printString(bytes);
}

void Driver::printString(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mMutex);
    printStringUnLocked(bytes);
}

void Driver::printUtf8Line(const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    const Text::Settings settings = mConfig.textSettings();
    Text::EncodedLine line;
    try {
        line = Text::encode(text, settings.ccsid, *settings.tables);
    } catch (const std::exception&) {
        throw std::runtime_error("Failed to convert utf8 to IbmCcsid");
    }
    if (!line.plain()) {
        printFallbackLine(text, line, settings);
        return;
    }
    const std::string& bytes = line.bytes;
    log(Log::Debug, "UTF8 conversion (%s -> %s)", text.c_str(),
        hex(Bytes(bytes.begin(), bytes.end())).c_str());
    printStringUnLocked(bytes);
}

// ESC % n selects the code table on this printer.
void Driver::selectCodeTable(unsigned char table) {
    write(Esc);
    write('%');
    write(table);
}

// The text path holds mMutex already.
void Driver::printTextImage(const std::vector<unsigned char>& bits, unsigned long width,
                            unsigned long height) {
    printImgBufferLocked(bits, width, height);
}

void Driver::printHex(const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    const Bytes bytes = Helpers::hexToBytes(text);
    log(Log::Debug, "Converting HEX (%s -> %s)", text.c_str(), hex(bytes).c_str());
    printStringUnLocked(std::string(bytes.begin(), bytes.end()));
}

// ---- Images, QR codes, barcodes ---------------------------------------------------------------

void Driver::printRasterLine(const unsigned char* bits, unsigned long width) {
    log(Log::Debug, "Printing: Image buffer part (width: %d, height: %d)...",
        static_cast<int>(width), 1);
    if (width % 8 != 0)
        throw std::out_of_range("Image width must be multiple of 8");
    if (width > MaxDots)
        throw std::out_of_range("Width can not be larger than " + std::to_string(MaxDots));
    writeBytes(RasterLineCommand);
    write(static_cast<unsigned char>(width / 8));
    writeBytes({bits, width / 8});
    transmit();
}

void Driver::printImgBufferLocked(const std::vector<unsigned char>& bits, unsigned long width,
                                  unsigned long height) {
    log(Log::Debug, "Printing: Image buffer (width: %d, height: %d, length: %d)...",
        static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits.size()));
    const unsigned long rowBytes = width / 8;
    if (width == 0 || height == 0)
        throw std::out_of_range("Image size must not be zero");
    if (bits.size() < rowBytes * height)
        throw std::out_of_range(String::format("Image buffer too short: %zu bytes for %lu x %lu",
                                               bits.size(), width, height));
    unsigned long margin = 0;
    if (width <= MaxDots) {
        if (mStyle.getAlign() == Types::Style::Center)
            margin = (MaxDots - width) / 2;
        else if (mStyle.getAlign() == Types::Style::Right)
            margin = MaxDots - width;
    }
    Bytes line(MaxDots / 8, 0);
    for (unsigned long i = 0; i < height; ++i) {
        const unsigned long row = mStyle.getReverse() ? height - 1 - i : i;
        const unsigned char* source = bits.data() + row * rowBytes;
        if (margin == 0) {
            printRasterLine(source, width);
            continue;
        }
        std::fill(line.begin(), line.end(), 0);
        std::copy(source, source + rowBytes, line.begin() + margin / 8);
        printRasterLine(line.data(), MaxDots);
    }
}

void Driver::printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                            unsigned long height) {
    std::lock_guard<std::mutex> lock(mMutex);
    printImgBufferLocked(bits, width, height);
}

// The base renders the symbol and hands it to printImgBuffer, which takes mMutex.
void Driver::printQR(const Types::QrCode& qr) {
    Protocol::EscPos::Driver::printQR(qr);
}

void Driver::printBarcode(const Types::Barcode& barcode) {
    std::lock_guard<std::mutex> lock(mMutex);
    log(Log::Debug, "Printing: Barcode (code: %s)", barcode.code().c_str());
    if (barcode.code().size() > 255)
        throw std::invalid_argument("Barcode data too long");
    for (unsigned char byte : BarcodeTextCommand)
        write(byte);
    write(barcode.hri() == Types::Barcode::Under ? 1 : 0);
    for (unsigned char byte :
         {Gs, static_cast<unsigned char>('h'), static_cast<unsigned char>(0xA2), Gs,
          static_cast<unsigned char>('M'), static_cast<unsigned char>(0x02), Gs,
          static_cast<unsigned char>('k')})
        write(byte);
    write(Protocol::EscPos::symbology(barcode.type(), BarcodeSymbologies));
    write(static_cast<unsigned char>(barcode.code().size()));
    for (char c : barcode.code())
        write(static_cast<unsigned char>(c));
    write(0x00);
    write(Lf);
    transmit();
    log(Log::Debug, "Printed: Barcode");
}

// ---- Device writes ----------------------------------------------------------------------------

// The buffer is emptied whatever happens: after a failure its bytes are lost and the next
// operation starts clean.
void Driver::transmit() {
    if (mBuffer.empty())
        return;
    const size_t size = mBuffer.size();
    log(Log::Debug, "TX: (%zu) [%s]", size, hex(mBuffer).c_str());
    uint64_t written = 0;
    for (int attempt = 0; attempt < TransmitAttempts; ++attempt) {
        try {
            written = 0;
            SII::attempt(sii_api_write_device(mDevice->handle(), mBuffer.data(), size, &written));
            break;
        } catch (const std::exception&) {
            log(Log::Warning, "Failed to transmit retring ... %d", attempt);
        }
    }
    mBuffer.clear();
    mBuffer.reserve(BufferSize);
    // A device that keeps failing is a device failure: the printer is opened again.
    if (written != size)
        throw DeviceError(String::format("Incomplete write (%d of %d)", static_cast<int>(written),
                                         static_cast<int>(size)));
}

} // namespace zelvo::PrinterManager::Printers::Hengstler::XPM80
