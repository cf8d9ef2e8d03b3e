// API::TCP::Service: the printer over a line-oriented TCP text protocol, one client at a time.
#pragma once

#include "Log.h"
#include "TCPClient.h"
#include "TCPServer.h"
#include "api/tcp/Config.h"
#include "commands/Interpreter.h"
#include "manager/PrinterManager.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelvo::PrinterManager::API::TCP {

class Service {
public:
    Service(std::shared_ptr<PrinterManager> manager, uint64_t port, bool global);
    virtual ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Listens and starts the listener thread; a listening failure propagates as
    // std::runtime_error. Nothing happens while running.
    void start();
    // Joins the listener, then closes the client and the listening socket.
    void stop();
    // stop and start, only while running.
    void restart();

    nlohmann::json getConfigCallback();
    // Applies the section and restarts, so that a new interface or port takes effect at once.
    void setConfigCallback(const nlohmann::json& document);

    // The reply to one line (Commands::Interpreter::parse), without a client: "imgb" fails.
    std::string parse(const std::string& line);
    // "[0x" + the status bits as 8 lower-case hex digits + "]".
    std::string status();

    // The port the service listens on while running (0 otherwise); useful with port 0.
    uint16_t listeningPort();

private:
    // The raster that follows an "imgb" line, read from the current client.
    class Upload : public Commands::RasterSource {
    public:
        explicit Upload(Service& service) : mService(service) {}
        bool connected() override;
        void prompt() override;
        int read(std::vector<unsigned char>& bytes, int expected) override;

    private:
        Service& mService;
    };

    void listenerFunction();
    // Opens the listening socket on the configured address and port.
    void listen();
    // Waits, without a time-out, until the stop signal, a new connection or bytes of the
    // client arrive; accepts a new connection. False when the client has nothing to read.
    bool waitForWork();
    // Makes `incoming` the client (the current one is closed) and greets it.
    void adopt(TCPClient incoming);
    // Takes the client's bytes that are there (at most one receive) up to a line feed and
    // serves the line when it is complete.
    void readLine();
    // Serves one complete line of the client: parse, reply, or the error line.
    void serveLine(const std::string& line);
    void greet();
    void startLocked();
    void stopLocked();

    // Reads the `expected` bytes of a raster upload from `client`: their number, fewer when
    // more than 10 s pass without a byte or a new client connects (kept in mWaitingClient),
    // -1 when the connection failed. Listener thread only.
    int readUpload(TCPClient& client, std::vector<unsigned char>& bytes, int expected);
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    const std::shared_ptr<PrinterManager> mPrinterManager;
    Commands::Interpreter mInterpreter;
    const uint64_t mPort;
    const bool mGlobal;
    // Serialises start, stop, restart and configuration changes (never taken by the listener
    // thread). Lock order: mLifecycleMutex, then mConfigMutex.
    std::mutex mLifecycleMutex;
    // Guards mConfig, which the manager's configuration path reads and writes.
    std::mutex mConfigMutex;
    Config mConfig;
    // Written by start and stop under mLifecycleMutex while the listener is not running; the
    // listener thread owns them in between.
    TCPServer mServer;
    TCPClient mClient;
    // A client that connected during a raster upload, taken over by the listener next.
    TCPClient mWaitingClient;
    // The bytes of a line not yet ended by a line feed, and whether that line has passed the
    // length limit and is being skipped (listener thread only).
    std::string mPendingLine;
    bool mOverlong = false;
    // Written by stop to end the listener's wait at once; an eventfd open while running.
    int mWake = -1;
    bool mRunning = false; // guarded by mLifecycleMutex
    std::atomic<bool> mListening{false};
    std::atomic<uint16_t> mListeningPort{0};
    std::thread mListener;
};

} // namespace zelvo::PrinterManager::API::TCP
