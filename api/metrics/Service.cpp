// API::Metrics::Service: the HTTP server's lifecycle and its one page.
#include "api/metrics/Service.h"

#include "Project.h"
#include "RestartOrRestore.h"
#include "String.h"
#include "api/metrics/Exposition.h"
#include "metrics/Counters.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zelvo::PrinterManager::API::Metrics {

namespace {

// Prometheus text format 0.0.4, the value that scrapers expect for this page.
constexpr const char* ContentType = "text/plain; version=0.0.4; charset=utf-8";

// An answer with a copy of `body`.
MHD_Result reply(MHD_Connection* connection, unsigned int code, const std::string& body,
                 const char* type) {
    // MUST_COPY lets the caller's string, often a temporary page, be freed as soon as this
    // returns.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    // If no response can be created, MHD_NO is returned and libmicrohttpd drops the connection.
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    const MHD_Result queued = MHD_queue_response(connection, code, response);
    // The queued response keeps its own reference, so dropping this one does not cancel the
    // answer.
    MHD_destroy_response(response);
    return queued;
}

// The identity getters throw without a printer: the labels are empty then.
std::string orEmpty(const std::function<std::string()>& get) {
    // Any std::exception raised by the getter is turned into an empty string; other exception
    // types still propagate.
    try {
        return get();
    } catch (const std::exception&) {
        return {};
    }
}

// Runs on the server's thread. Request bodies are not read: a body is refused.
MHD_Result answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char*, size_t* uploadSize, void**) {
    // Only GET and HEAD are served; any other method gets 405 before the URL is looked at.
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
        return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed\n", "text/plain");
    if (uploadSize && *uploadSize != 0)
        return reply(connection, MHD_HTTP_BAD_REQUEST, "Bad request\n", "text/plain");
    // The path must be exactly /metrics; any other path gets 404.
    if (std::strcmp(url, "/metrics") != 0)
        return reply(connection, MHD_HTTP_NOT_FOUND, "Not found\n", "text/plain");
    // page() runs on the server's thread without taking mMutex.
    return reply(connection, MHD_HTTP_OK, static_cast<Service*>(self)->page(), ContentType);
}

} // namespace

// Both callbacks capture this, so the destructor must remove them before the object goes away.
Service::Service(std::shared_ptr<PrinterManager> manager) : mPrinterManager(std::move(manager)) {
    mPrinterManager->addGetConfigCallback("metrics", [this] { return getConfigCallback(); });
    mPrinterManager->addSetConfigCallback(
        "metrics", [this](const nlohmann::json& document) { setConfigCallback(document); });
}

Service::~Service() {
    // Serving stops first, so no request reaches page() while the callbacks are being removed.
    stop();
    mPrinterManager->removeConfigCallbacks("metrics");
}

// A second call does nothing while mStarted is set.
void Service::start() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStarted)
        return;
    // The flag is set before listening. If listenLocked throws, mStarted stays true, and a later
    // configuration change tries to listen again.
    mStarted = true;
    listenLocked();
}

void Service::stop() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Safe to call when nothing is serving: closeLocked returns at once without a daemon.
    mStarted = false;
    closeLocked();
}

void Service::listenLocked() {
    // When disabled, no daemon is started and mPort stays 0.
    if (!mConfig.enabled())
        return;
    const uint64_t port = mConfig.port();
    const std::string address = mConfig.interface();
    // Values above 65535, such as 70000, are refused here because the cast to uint16_t below would
    // otherwise wrap them.
    if (port > std::numeric_limits<uint16_t>::max())
        throw std::runtime_error(
            String::format("Invalid port %llu", static_cast<unsigned long long>(port)));
    // The zeroed storage is filled as whichever address family parses.
    sockaddr_storage storage{};
    unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        flags |= MHD_USE_IPv6;
    } else {
        throw std::runtime_error("Invalid metrics interface " + address);
    }
    // At most 16 connections at once, and idle connections are closed after 10 s; the address
    // given by MHD_OPTION_SOCK_ADDR decides where the daemon listens.
    mDaemon = MHD_start_daemon(flags, static_cast<uint16_t>(port), nullptr, nullptr, &answer, this,
                               MHD_OPTION_SOCK_ADDR, &storage, MHD_OPTION_CONNECTION_LIMIT, 16u,
                               MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    if (!mDaemon)
        throw std::runtime_error(String::format("Could not serve metrics on %s:%llu",
                                                address.c_str(),
                                                static_cast<unsigned long long>(port)));
    const MHD_DaemonInfo* info = MHD_get_daemon_info(mDaemon, MHD_DAEMON_INFO_BIND_PORT);
    // With port 0 the system picks the port, and the daemon info reports which one it chose.
    mPort = info ? info->port : static_cast<uint16_t>(port);
    log(Log::Info, "Serving metrics on %s:%u", address.c_str(), mPort);
}

void Service::closeLocked() {
    if (!mDaemon)
        return;
    // Returns only after the daemon's thread has ended, so no answer is running once closeLocked
    // finishes.
    MHD_stop_daemon(mDaemon);
    mDaemon = nullptr;
    mPort = 0;
    log(Log::Info, "Stopped serving metrics");
}

uint16_t Service::listeningPort() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPort;
}

// The JSON is taken under mMutex, so it never shows a half-applied update.
nlohmann::json Service::getConfigCallback() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mConfig.toJson();
}

// A section the server cannot listen with (a port in use, a bad address) leaves the previous
// settings serving, and the error goes back to whoever changed the configuration.
void Service::setConfigCallback(const nlohmann::json& document) {
    std::lock_guard<std::mutex> lock(mMutex);
    // The copy lets the error handler below put back the settings from before this document.
    const Config previous = mConfig;
    mConfig.updateFromJson(document);
    // While not started the new settings are only stored; the next start() uses them.
    if (!mStarted)
        return;
    restartOrRestore([this] { closeLocked(); }, [this] { listenLocked(); },
                     [&](const std::exception& e) {
                         log(Log::Error, "Could not serve metrics with the new configuration: %s",
                             e.what());
                         // Runs when closing and listening again fails; the logged error comes
                         // from listenLocked.
                         mConfig = previous;
                     });
}

// Built per request. Identity fields the manager cannot give, because there is no printer, are
// left empty rather than failing the page.
std::string Service::page() {
    Identity identity;
    identity.version = getProjectVersion();
    identity.model = orEmpty([this] { return mPrinterManager->getModel(); });
    identity.manufacturer = orEmpty([this] { return mPrinterManager->getManufacturer(); });
    identity.firmware = orEmpty([this] { return mPrinterManager->getFirmware(); });
    return exposition(zelvo::PrinterManager::Metrics::Counters::global(), identity);
}

void Service::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[Metrics::Service] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::API::Metrics
