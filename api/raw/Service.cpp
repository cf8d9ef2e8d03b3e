// API::Raw::Service: lifecycle, configuration and the listener thread.
#include "api/raw/Service.h"

#include "RestartOrRestore.h"
#include "String.h"
#include "api/raw/Session.h"
#include "metrics/Counters.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zelvo::PrinterManager::API::Raw {

namespace {

// Connections waiting for their turn in the listening queue.
constexpr int Backlog = 16;

// Gives the IPv4 peer as its dotted address, a colon and the port; any other family, or a failed
// lookup, gives "?".
std::string peerOf(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return "?";
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return String::format("%s:%u", text, static_cast<unsigned>(ntohs(address.sin_port)));
}

} // namespace

Service::Service(std::shared_ptr<PrinterManager> manager, bool global)
    : mPrinterManager(std::move(manager)), mGlobal(global) {
    // Both callbacks capture this, so the destructor stops the listener and then removes them.
    mPrinterManager->addGetConfigCallback("raw", [this] { return getConfigCallback(); });
    mPrinterManager->addSetConfigCallback(
        "raw", [this](const nlohmann::json& document) { setConfigCallback(document); });
}

Service::~Service() {
    stop();
    mPrinterManager->removeConfigCallbacks("raw");
}

void Service::start() {
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    // mStarted records that start was asked for, even when nothing listens because the section is
    // disabled, so a later configuration change knows to start.
    mStarted = true;
    startLocked();
}

void Service::stop() {
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    mStarted = false;
    stopLocked();
}

void Service::startLocked() {
    if (mRunning)
        return;
    uint64_t port = 0;
    std::string address = "0.0.0.0";
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        // A disabled section returns with mRunning still false, so a later startLocked can try
        // again.
        if (!mConfig.enabled()) {
            log(Log::Debug, "Raw printing is disabled.");
            return;
        }
        port = mConfig.port();
        if (!mGlobal)
            address = mConfig.interface();
    }
    // The port is kept as a 64-bit value; 70000, for instance, is refused here before anything
    // listens.
    if (port > std::numeric_limits<uint16_t>::max())
        throw std::runtime_error(
            String::format("Invalid port %llu", static_cast<unsigned long long>(port)));
    mServer.listen(static_cast<uint16_t>(port), address, Backlog);
    // The wake eventfd is made only after listening succeeds; if it fails, the server is closed
    // again, so a throw leaves mRunning false.
    mWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWake < 0) {
        const int error = errno;
        mServer.close();
        throw std::runtime_error(strerror(error));
    }
    mListeningPort = mServer.port();
    log(Log::Info, "Listening on %s:%u", address.c_str(), mServer.port());
    mRunning = true;
    mListener = std::thread([this] { listenerFunction(); });
}

void Service::stopLocked() {
    if (!mRunning)
        return;
    log(Log::Debug, "Stopping...");
    // Nothing ever reads the eventfd's counter, so it stays readable: the session's poll sees it
    // and returns, and then the listener's poll sees it too.
    eventfd_write(mWake, 1);
    if (mListener.joinable())
        mListener.join();
    ::close(mWake);
    mWake = -1;
    mServer.close();
    mListeningPort = 0;
    mRunning = false;
    log(Log::Debug, "Stopped");
}

nlohmann::json Service::getConfigCallback() {
    std::lock_guard<std::mutex> config(mConfigMutex);
    return mConfig.toJson();
}

void Service::setConfigCallback(const nlohmann::json& document) {
    std::lock_guard<std::mutex> lifecycle(mLifecycleMutex);
    // The lifecycle lock is held across the whole change, so start and stop cannot run between
    // storing the settings and restarting.
    Config previous;
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        previous = mConfig;
        mConfig.updateFromJson(document);
    }
    // Before start, or after stop, the new settings are only stored; the next start reads them.
    if (!mStarted)
        return;
    log(Log::Info, "Restart!");
    // Settings it cannot listen with (a port in use) leave the previous listener in place.
    restartOrRestore([this] { stopLocked(); }, [this] { startLocked(); },
                     [&](const std::exception& e) {
                         log(Log::Error, "Could not listen with the new configuration: %s",
                             e.what());
                         // The previous settings are put back, with mConfigMutex taken after
                         // mLifecycleMutex as the lock order requires.
                         std::lock_guard<std::mutex> config(mConfigMutex);
                         mConfig = previous;
                     });
}

void Service::listenerFunction() {
    for (;;) {
        pollfd waits[2] = {{mWake, POLLIN, 0}, {mServer.getNative(), POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            log(Log::Error, "Waiting for clients failed: %s", strerror(errno));
            return;
        }
        // A readable wake ends the listener even while clients are queued; they stay in the
        // backlog until the server socket closes.
        if (waits[0].revents != 0)
            return;
        if (waits[1].revents == 0)
            continue;
        const int socket = ::accept4(mServer.getNative(), nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) {
            // EINTR, EAGAIN and ECONNABORTED are passed over without a log line; the loop just
            // polls again.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
                log(Log::Error, "Accepting a client failed: %s", strerror(errno));
            continue;
        }
        // Nothing a client sends may end the listener: a failure ends that client's job only.
        try {
            // serve returns only when the connection is done, so the next client is accepted only
            // then.
            serve(socket);
        } catch (const std::exception& e) {
            log(Log::Error, "Raw job ended: %s", e.what());
        }
        ::close(socket);
    }
}

void Service::serve(int socket) {
    Session::Bounds bounds;
    // A small receive buffer, as a printer has: a client that writes while the printer cannot
    // print is held back soon after the session stops reading.
    const int receiveBuffer = static_cast<int>(bounds.bufferBytes);
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    {
        std::lock_guard<std::mutex> config(mConfigMutex);
        // The bounds are copied once per connection, so a settings change during a session applies
        // to the next one; bufferBytes keeps its default.
        bounds.idle = mConfig.idleTimeout();
        bounds.maxBytes = mConfig.maxJobBytes();
    }
    // A raw client's request is its whole connection, from the first byte to the last print.
    const Metrics::Timed timed(Metrics::Interface::Raw);
    // The session also polls mWake, so stop ends a connection being served, not only the wait for
    // the next one.
    Session session(*mPrinterManager, socket, mWake, bounds, peerOf(socket));
    session.run();
}

void Service::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[Raw::Service] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::API::Raw
