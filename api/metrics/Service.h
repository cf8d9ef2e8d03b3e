// API::Metrics::Service: GET /metrics over HTTP (libmicrohttpd), when the "metrics" section
// enables it.
#pragma once

#include "Log.h"
#include "api/metrics/Config.h"
#include "manager/PrinterManager.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct MHD_Daemon;

namespace zelvo::PrinterManager::API::Metrics {

class Service {
public:
    // Registers the "metrics" configuration section with the manager.
    explicit Service(std::shared_ptr<PrinterManager> manager);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Listens when enabled; a listening failure propagates as std::runtime_error. Nothing
    // happens while running.
    void start();
    // Closes the listening socket and joins the server's thread.
    void stop();

    nlohmann::json getConfigCallback();
    // Applies the section and, while started, serves with it at once (or stops serving).
    void setConfigCallback(const nlohmann::json& document);

    // The port served on (0 when not serving); useful with port 0.
    uint16_t listeningPort();
    // The page GET /metrics answers with.
    std::string page();

private:
    void listenLocked();
    void closeLocked();
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    const std::shared_ptr<PrinterManager> mPrinterManager;
    // Serialises start, stop and configuration changes, and guards everything below (never
    // taken by the server's thread). Lock order: the manager's configuration lock, then this.
    std::mutex mMutex;
    Config mConfig;
    bool mStarted = false;
    // The server while serving; its own thread answers requests and is joined by closeLocked.
    MHD_Daemon* mDaemon = nullptr;
    uint16_t mPort = 0;
};

} // namespace zelvo::PrinterManager::API::Metrics
