// PrinterManager: the one object through which the daemon reaches the printer.
#pragma once

#include "Config.h"
#include "Detection.h"
#include "DriverBuild.h"
#include "Log.h"
#include "Signal.h"
#include "Timer.h"
#include "metrics/Counters.h"
#include "metrics/SentBytes.h"
#include "printers/Driver.h"
#include "types/Barcode.h"
#include "types/QrCode.h"
#include "types/Status.h"
#include "types/Style.h"

#include <nlohmann/json.hpp>

#include <bitset>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvo::PrinterManager {

class PrinterManager {
public:
    // Builds the driver for a device node; returns none when no supported printer is there.
    using DriverFactory = std::function<std::unique_ptr<Printers::Driver>(const std::string&)>;

    // Whether what the manager prints counts in the daemon's metrics (tickets, lines, bytes,
    // errors, status): a preview's manager prints on paper that does not exist.
    enum class Counting { Counted, Uncounted };

    // `factory` replaces printer detection (tests hand the manager their own printers this
    // way); an empty one selects detection through the device database.
    PrinterManager(const std::string& devicePath, const std::string& configFile,
                   DriverFactory factory = {}, Counting counting = Counting::Counted);
    virtual ~PrinterManager();
    PrinterManager(const PrinterManager&) = delete;
    PrinterManager& operator=(const PrinterManager&) = delete;

    // Lifecycle: detection, driver configuration and the status monitor.
    void start();
    void stop();
    void restart();

    bool active() const;
    std::string getDevice() const;
    // Throws std::invalid_argument "Driver not active" without a driver.
    void checkDriver() const;
    // checkDriver, then refuses (std::runtime_error "0x" + 8 hex digits) a printer in error.
    // The caller holds the driver lock.
    void check();
    // The driver's status, or an inactive default status; never throws.
    Types::Status status();

    // Identity of the current printer (no driver lock; see mIdentityMutex).
    std::string getModel() const;
    // The short name of the driver's model ("tl60", ...; see Models), empty without a driver
    // or for a driver of no known model.
    std::string getModelName() const;
    std::string getFirmware() const;
    std::string getManufacturer() const;
    std::string getSerialNumber() const;
    std::string getType() const;
    std::string getConnectionType() const;

    // Holds the printer for a whole ticket (a page, a job, a raw connection): until the lock is
    // released, print and style operations of other threads wait, so nothing of theirs lands
    // inside the ticket. The holder's own operations go through; it may hold it again.
    std::unique_lock<std::recursive_mutex> holdTicket();
    // The warnings of the UTF-8 text printed since the last call, one for each line that needed
    // a fallback (the driver's mTextWarning), at most MaxTextWarnings and then one saying that
    // more were left out. A ticket's holder takes them when it starts and when it ends.
    std::vector<std::string> takeTextWarnings();
    static constexpr size_t MaxTextWarnings = 32;

    Types::Style getStyle();
    void defaults();
    void reset();
    void verify();

    // Print operations: ticket lock, driver lock, printer-status gate, then the driver. A
    // Printers::DeviceError of the driver drops it (the status monitor opens the printer
    // again at once) and propagates.
    void setStyle(const Types::Style& style);
    void feed(unsigned long lines);
    void cut(bool full);
    void printHex(const std::string& text);
    void printQR(const Types::QrCode& code);
    void printBarcode(const Types::Barcode& code);
    void printImgBuffer(const std::vector<unsigned char>& bits, unsigned long width,
                        unsigned long height);
    // Decodes the image file without the driver lock, then prints its raster with the
    // width rounded up to whole bytes. Throws std::runtime_error "Could not open image file: "
    // + path when the file cannot be decoded.
    void printImg(const std::string& path);
    // One driver line per line-feed-separated piece; the empty text feeds one line.
    void printLine(const std::string& text);
    // One converted line per piece; the empty text prints nothing.
    void printUtf8Line(const std::string& text);

    // The configuration document and its file.
    nlohmann::json getConfig();
    void setConfig(const nlohmann::json& document);
    void readConfigFile();
    void writeConfigFile();
    void addGetConfigCallback(const std::string& name, std::function<nlohmann::json()> callback);
    void addSetConfigCallback(const std::string& name,
                              std::function<void(nlohmann::json)> callback);
    // Forgets both callbacks of a section; its owner calls this before it goes away.
    void removeConfigCallbacks(const std::string& name);

    // From now on the bytes every driver of this manager writes while printing (its
    // construction and every print, style and reset operation; not the status requests) go to
    // `sink`, which also learns each driver's model (Models' short name, empty for none). Null
    // ends it.
    void setSentBytesSink(std::shared_ptr<Metrics::SentBytesSink> sink);

    // Status changes, emitted by the status monitor on the timer's thread while the driver
    // lock is held (lock order: mDriverMutex, then the signal's own mutex).
    Signal<const Types::Status&> mStatusSignal;

private:
    // Detection (or the factory given at construction), as a function that does not refer to
    // the manager.
    DriverBuild::Factory driverFactory() const;
    // Starts building the driver for the device on a thread of its own (detection and the
    // driver's constructor); the caller holds mDriverMutex.
    std::shared_ptr<DriverBuild> beginBuild();
    // Installs what the finished mBuild produced, or logs why it produced nothing (once per
    // different reason), and forgets the build; the caller holds mDriverMutex.
    void installBuilt();
    // Installs `driver` (possibly none) and destroys the previous one; the caller holds
    // mDriverMutex.
    void replaceDriver(std::unique_ptr<Printers::Driver> driver);
    // Drops a driver whose device failed under it, publishes the lost contact and has the
    // status monitor open the printer again; the caller holds mDriverMutex.
    void dropFailedDriver(const std::string& reason);
    // Runs `call` on the driver under mIdentityMutex only (for the identity getters).
    template <typename Call> auto withIdentity(Call call) const;
    template <typename Call> auto withDriver(Call call);
    template <typename Call> void printing(Call call);
    // The status monitor's tick under the driver lock (skipped when the lock is busy); the build
    // under way when the tick found no driver and found one or, with `mayBuild`, started one.
    std::shared_ptr<DriverBuild> statusTick(bool mayBuild);
    // The document: Config as nested JSON with the driver's and the services' sections.
    nlohmann::json mergedConfig(bool verbose);
    int statusPeriodMs() const;
    // Merges `document` into mConfig; the caller holds mConfigMutex.
    void storeDocument(const nlohmann::json& document);
    // Writes `document` with an indent of 4 through a temporary file renamed over the old one.
    bool writeDocument(const nlohmann::json& document);
    static void statusFunction(void* manager);
    void statusFunction();
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Between start and stop; guarded by mConfigMutex.
    bool mStarted = false;
    // Whether status ticks may run; changed under mDriverMutex, read by the tick under it.
    bool mMonitoring = false;
    // The last published status bits, read and written by the tick under mDriverMutex.
    std::bitset<32> mPreviousStatus;
    // The text of the last tick's failure (empty after a good tick); timer thread only.
    std::string mLastMonitorFailure;
    // The construction under way while there is no driver (none otherwise), and the reason the
    // last one failed (empty after a success); both guarded by mDriverMutex. A construction
    // runs on its own thread without any lock of the manager, so requests are answered at once
    // ("Driver not active") meanwhile; stop gives it up (see DriverBuild).
    std::shared_ptr<DriverBuild> mBuild;
    std::string mLastBuildFailure;
    const std::string mDevicePath;
    const std::string mConfigFile;
    std::unique_ptr<Printers::Driver> mDriver;
    // The driver lock: serialises every driver call and every change of mDriver; a multi-line
    // print holds it across all its lines. Non-recursive: no driver call may call back into
    // the manager. Lock order: mConfigMutex, then mDriverMutex, then mIdentityMutex or a
    // DriverBuild's own lock, then any Signal's mutex. No DriverBuild is abandoned (which may
    // wait for its thread) while mDriverMutex is held, except one already finished.
    std::mutex mDriverMutex;
    // The ticket lock (see holdTicket): taken by every print and style operation around the
    // driver lock, and held by a ticket's printer across its operations. Lock order:
    // mTicketMutex first, before mConfigMutex and mDriverMutex.
    std::recursive_mutex mTicketMutex;
    // Guards the value of mDriver for the identity getters, which must not wait for a print
    // job. Writers hold mDriverMutex as well, so code under the driver lock reads mDriver
    // without it.
    mutable std::mutex mIdentityMutex;
    // The manager's settings and the stored configuration document. Changed by
    // readConfigFile and setConfig, read by getConfig and writeConfigFile; guarded by
    // mConfigMutex (taken before mDriverMutex wherever both are held).
    Config mConfig;
    std::mutex mConfigMutex;
    std::map<std::string, std::function<nlohmann::json()>> mGetConfigCallbacks;
    std::map<std::string, std::function<void(nlohmann::json)>> mSetConfigCallbacks;
    DriverFactory mFactory;
    // The daemon's counters, or the manager's own ones that nobody reads (Counting::Uncounted).
    const bool mCounted;
    std::unique_ptr<Metrics::Counters> mOwnCounters;
    Metrics::Counters& mCounters;
    // The sink of setSentBytesSink; guarded by mDriverMutex.
    std::shared_ptr<Metrics::SentBytesSink> mSentSink;
    // Drives the status monitor; its handler runs on the timer's own thread. A driver's
    // mStatusChanged makes it expire at once (see replaceDriver).
    Timer mStatusTimer;
    // What takeTextWarnings returns; filled by the driver's mTextWarning on the printing thread.
    // Guarded by mTextWarningsMutex, taken alone (the slot runs under mDriverMutex, so it is
    // the innermost lock).
    std::vector<std::string> mTextWarnings;
    std::mutex mTextWarningsMutex;
};

} // namespace zelvo::PrinterManager
