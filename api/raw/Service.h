// API::Raw::Service: raw network printing, as on a network receipt printer's port 9100.
//
// Connections are served one at a time, in the order they arrive: the listener accepts the next
// one only when the current one is done, so the others wait in the listening queue as they
// would at a printer (they are not closed). Each is one ticket (see Session).
#pragma once

#include "Log.h"
#include "TCPServer.h"
#include "api/raw/Config.h"
#include "manager/PrinterManager.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace zelvo::PrinterManager::API::Raw {

class Service {
public:
    // `global`: listen on every address whatever the configured interface (as "-g" does for
    // the TCP service).
    Service(std::shared_ptr<PrinterManager> manager, bool global);
    virtual ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Listens and starts the listener thread when the section is enabled; a listening failure
    // propagates as std::runtime_error. Nothing happens while running.
    void start();
    // Ends the connection being served (its unprinted rest is dropped) and joins the listener.
    void stop();

    nlohmann::json getConfigCallback();
    // Applies the section and starts, stops or restarts the listener to match it.
    void setConfigCallback(const nlohmann::json& document);

    // The port listened on while running (0 otherwise); useful with port 0.
    uint16_t listeningPort() const { return mListeningPort; }

private:
    void listenerFunction();
    void serve(int socket);
    void startLocked();
    void stopLocked();
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    const std::shared_ptr<PrinterManager> mPrinterManager;
    const bool mGlobal;
    // Serialises start, stop and configuration changes (never taken by the listener thread).
    // Lock order: mLifecycleMutex, then mConfigMutex.
    std::mutex mLifecycleMutex;
    // Guards mConfig, which the manager's configuration path reads and writes.
    std::mutex mConfigMutex;
    Config mConfig;
    // Written by start and stop under mLifecycleMutex while the listener is not running; the
    // listener thread reads them in between.
    TCPServer mServer;
    int mWake = -1;        // an eventfd, written by stop to end the listener's waits at once
    bool mStarted = false; // start was called and stop was not (mLifecycleMutex)
    bool mRunning = false; // the listener runs (mLifecycleMutex)
    std::atomic<uint16_t> mListeningPort{0};
    std::thread mListener;
};

} // namespace zelvo::PrinterManager::API::Raw
