// API::TCP::Service: lifecycle, configuration and the listener thread.
#include "api/tcp/Service.h"

#include "RestartOrRestore.h"

#include "Helpers.h"
#include "String.h"
#include "Thread.h"
#include "metrics/Counters.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zelvo::PrinterManager::API::TCP {

namespace {

// The client's receive time-out. Lines are received only once bytes are there, so it bounds just
// a receive that finds nothing after all.
constexpr int ReadTimeoutMs = 100;
// Pause before listening again after the listening socket failed.
constexpr int RelistenDelayMs = 100;
// A line longer than this is refused as a whole instead of growing without bound.
constexpr size_t MaxLineBytes = 1 << 20;

std::string hexDump(const std::string& text) {
    std::string dump =
        Helpers::bytesToHex(std::vector<unsigned char>(text.begin(), text.end()), true);
    if (!dump.empty())
        dump.pop_back();
    return dump;
}

} // namespace

Service::Service(std::shared_ptr<PrinterManager> manager, uint64_t port, bool global)
    : mPrinterManager(std::move(manager)), mInterpreter(mPrinterManager), mPort(port),
      mGlobal(global) {
    mPrinterManager->addGetConfigCallback("tcp", [this] { return getConfigCallback(); });
    mPrinterManager->addSetConfigCallback(
        "tcp", [this](const nlohmann::json& document) { setConfigCallback(document); });
}

Service::~Service() {
    stop();
    mPrinterManager->removeConfigCallbacks("tcp");
}

void Service::start() {
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    startLocked();
}

void Service::stop() {
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    stopLocked();
}

void Service::restart() {
    log(Log::Info, "Restart!");
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    if (!mRunning)
        return;
    stopLocked();
    startLocked();
}

// The listener waits for the stop signal, new connections and the client's bytes together, with
// no time-out: an idle service does not wake, and a stop ends the wait at once. So a connection
// is accepted only once it is there, and the accept itself never waits.
void Service::startLocked() {
    if (mRunning)
        return;
    log(Log::Debug, "TCP::Service starting...");
    listen();
    mServer.setTimeout(0);
    mWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWake < 0) {
        const int error = errno;
        mServer.close();
        mListeningPort = 0;
        throw std::runtime_error(strerror(error));
    }
    mRunning = true;
    mListening = true;
    mListener = std::thread([this] { listenerFunction(); });
}

void Service::stopLocked() {
    if (!mRunning)
        return;
    log(Log::Debug, "Stopping...");
    mRunning = false;
    mListening = false;
    eventfd_write(mWake, 1);
    if (mListener.joinable())
        mListener.join();
    ::close(mWake);
    mWake = -1;
    if (mClient.connected()) {
        log(Log::Warning, "Disconnecting TCP client");
        mClient.close();
    }
    if (mWaitingClient.connected())
        mWaitingClient.close();
    mPendingLine.clear();
    mOverlong = false;
    mServer.close();
    mListeningPort = 0;
    log(Log::Debug, "Stopped");
}

void Service::listen() {
    uint64_t port = mPort;
    std::string address = "0.0.0.0";
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        if (port == Config::DefaultPort)
            port = mConfig.port();
        if (!mGlobal)
            address = mConfig.interface();
    }
    if (port > std::numeric_limits<uint16_t>::max())
        throw std::runtime_error(
            String::format("Invalid port %llu", static_cast<unsigned long long>(port)));
    mServer.listen(static_cast<uint16_t>(port), address);
    mListeningPort = mServer.port();
    log(Log::Info, "Listening on %s:%u", address.c_str(), mServer.port());
}

uint16_t Service::listeningPort() {
    return mListeningPort;
}

nlohmann::json Service::getConfigCallback() {
    std::lock_guard<std::mutex> config(mConfigMutex);
    return mConfig.toJson();
}

void Service::setConfigCallback(const nlohmann::json& document) {
    log(Log::Info, "Restart!");
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    Config previous;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        previous = mConfig;
        mConfig.updateFromJson(document);
    }
    if (!mRunning)
        return;
    // A section the service cannot listen with must not leave the printer unreachable.
    restartOrRestore([this] { stopLocked(); }, [this] { startLocked(); },
                     [&](const std::exception& e) {
                         log(Log::Error, "Could not listen with the new configuration: %s",
                             e.what());
                         std::lock_guard<std::mutex> config(mConfigMutex);
                         mConfig = previous;
                     });
}

std::string Service::status() {
    return mInterpreter.status();
}

std::string Service::parse(const std::string& line) {
    return mInterpreter.parse(line);
}

void Service::greet() {
    std::string model;
    try {
        model = mPrinterManager->getModel();
    } catch (const std::exception& e) {
        // No driver: the client still learns the status and may wait for the printer.
        model = std::string("ERROR: ") + e.what();
    }
    mClient.print(model + "\r\n" + status() + "\r\n" + "OK\r\n");
}

// The dumps are built only for a log that takes them: they would cost more than the line.
void Service::serveLine(const std::string& line) {
    Metrics::Timed timed(Metrics::Interface::Tcp);
    if (Log::enabled(Log::Info))
        log(Log::Info, "Request: \"%s\" [%s]", line.c_str(), hexDump(line).c_str());
    try {
        Upload upload(*this);
        const std::string reply = mInterpreter.parse(line, &upload);
        if (Log::enabled(Log::Info))
            log(Log::Info, "Response: \"%s\" [%s]", Helpers::escape(reply).c_str(),
                hexDump(reply).c_str());
        timed.finish();
        mClient.print(reply);
    } catch (const std::exception& e) {
        Metrics::Counters::global().error(Metrics::Error::Refused);
        log(Log::Error, "Request failed: %s", e.what());
        const std::string error = "ERROR: -1 " + status();
        log(Log::Error, "%s", error.c_str());
        timed.finish();
        mClient.println(error);
    }
}

void Service::adopt(TCPClient incoming) {
    log(Log::Debug, "TCP client connected.");
    if (mClient.connected()) {
        log(Log::Warning, "Disconnecting TCP client due to new client");
        mClient.close();
    }
    log(Log::Debug, "Saving new client.");
    mClient = incoming;
    mPendingLine.clear();
    mOverlong = false;
    log(Log::Debug, "Configuring client.");
    mClient.setReadTimeout(ReadTimeoutMs);
    mClient.setKeepAlive(true);
    mClient.setKeepAliveTime(60);
    mClient.setKeepAliveInterval(30);
    mClient.setKeepAliveProbes(1);
    log(Log::Debug, "Printing hello.");
    greet();
}

bool Service::waitForWork() {
    pollfd waits[3] = {{mWake, POLLIN, 0},
                       {mServer.getNative(), POLLIN, 0},
                       {mClient.connected() ? mClient.getNative() : -1, POLLIN, 0}};
    const int ready = ::poll(waits, 3, -1);
    if (ready < 0) {
        if (errno != EINTR) {
            log(Log::Error, "Waiting for TCP clients failed: %s", strerror(errno));
            Thread::sleep(RelistenDelayMs);
        }
        return false;
    }
    if (waits[0].revents != 0)
        return false; // stopping
    if (waits[1].revents != 0) {
        // A new connection replaces the client; what the old one sent is not read any more.
        try {
            TCPClient incoming = mServer.accept();
            if (incoming.connected()) {
                adopt(incoming);
                return false;
            }
        } catch (const std::exception& e) {
            log(Log::Error, "Accepting a TCP client failed: %s", e.what());
            mServer.close();
            return false;
        }
    }
    return waits[2].revents != 0;
}

// Bytes up to a line feed; what arrived before a pause stays in mPendingLine and is completed by
// the next bytes, so a slow client's line is never split in two. Only the bytes that are there
// are taken: the socket was readable or bytes were read ahead, so nothing here waits.
void Service::readLine() {
    for (int c = mClient.read(); c >= 0; c = mClient.read()) {
        if (c == '\n') {
            if (mOverlong) {
                mOverlong = false;
                log(Log::Error, "Request longer than %zu bytes refused", MaxLineBytes);
                Metrics::Counters::global().error(Metrics::Error::Refused);
                mClient.println("ERROR: -1 " + status());
            } else {
                const std::string line = std::move(mPendingLine);
                mPendingLine.clear();
                serveLine(line);
            }
            return;
        }
        if (c != '\r' && !mOverlong) {
            mPendingLine += static_cast<char>(c);
            if (mPendingLine.size() > MaxLineBytes) {
                mOverlong = true;
                mPendingLine.clear();
            }
        }
        if (mClient.buffered() == 0)
            return;
    }
}

// Lines already read ahead are served before anything else is waited for: a pipelining client
// costs one receive per block of lines, and a new connection is seen once they are done.
void Service::listenerFunction() {
    while (mListening) {
        if (!mServer.listening()) {
            // The listening socket failed: open it again and go on serving.
            try {
                listen();
            } catch (const std::exception& e) {
                log(Log::Error, "Could not listen again: %s", e.what());
                Thread::sleep(RelistenDelayMs);
                continue;
            }
        }
        if (mWaitingClient.connected()) {
            adopt(std::exchange(mWaitingClient, TCPClient()));
            continue;
        }
        const bool readable = (mClient.connected() && mClient.buffered() > 0) || waitForWork();
        if (!readable || !mClient.connected()) {
            if (!mClient.connected()) {
                mPendingLine.clear();
                mOverlong = false;
            }
            continue;
        }
        readLine();
    }
    log(Log::Debug, "TCP listener ended.");
}

void Service::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[TCP::Service] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::API::TCP
