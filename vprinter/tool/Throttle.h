// vprinter::tool::Throttle: a link between two pseudo-terminals that carries the driver's bytes
// to the printer no faster than a serial line of a given baud rate.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace vprinter::tool {

// Relays bytes between the driver's side (a pseudo-terminal master) and the printer's side (the
// slave of a second pseudo-terminal, on whose master the virtual printer runs). Towards the
// printer it reads at baud / 10 bytes per second (8N1: ten bits a byte), so the driver's writes
// back up in the first pseudo-terminal as they would before a slow serial line; answers go back
// unthrottled. After each burst (the link then idle for a second) it reports
// "Link: N bytes in T s, busy P%": T runs from the first byte's start to the last byte's end on
// the wire, P is the share of T the line was carrying bytes. A few bytes on a quiet line (a
// polled printer's status request) are carried but not counted: they neither start a burst nor
// keep one open.
class Throttle {
public:
    // Starts the relay thread. `driverMaster` stays owned by the caller; `printerSlave` is the
    // path of the printer's pseudo-terminal, opened here. Throws std::system_error on failure.
    Throttle(int driverMaster, const std::string& printerSlave, unsigned long baud,
             std::function<void(const std::string&)> report);
    // Stops and joins the relay, closes the printer's slave.
    ~Throttle();

    Throttle(const Throttle&) = delete;
    Throttle& operator=(const Throttle&) = delete;

private:
    using Clock = std::chrono::steady_clock;
    void run();

    const int mDriverMaster;
    int mPrinterSlave = -1;
    int mWake[2] = {-1, -1}; // written to by the destructor to end the relay
    const double mBytesPerSecond;
    const std::function<void(const std::string&)> mReport;
    std::thread mThread;
};

} // namespace vprinter::tool
