// MQTTBrokerUrl: scheme, host, port and path of a broker address.
#include "MQTTBrokerUrl.h"

#include <array>
#include <charconv>
#include <string_view>

namespace {

struct Scheme {
    std::string_view name;    // as written in the configuration
    std::string_view library; // as the client library takes it
    uint16_t port;
    bool tls;
    bool webSocket;
};

constexpr std::array<Scheme, 6> Schemes = {{
    {"tcp", "tcp", 1883, false, false},
    {"mqtt", "tcp", 1883, false, false},
    {"ssl", "ssl", 8883, true, false},
    {"mqtts", "ssl", 8883, true, false},
    {"ws", "ws", 80, false, true},
    {"wss", "wss", 443, true, true},
}};

} // namespace

MQTTBrokerUrl::MQTTBrokerUrl(const std::string& url) : mOriginal(url) {
    // Views into `url`, which outlives the constructor; everything kept is copied into members.
    std::string_view rest = url;
    std::string_view scheme = "tcp";
    // "broker:1884" has no "://" and is read as tcp.
    if (const size_t mark = rest.find("://"); mark != std::string_view::npos) {
        scheme = rest.substr(0, mark);
        rest.remove_prefix(mark + 3);
    }
    const Scheme* known = nullptr;
    // Exact, case-sensitive match; "TCP" is unknown.
    for (const Scheme& s : Schemes)
        if (s.name == scheme)
            known = &s;
    if (!known) {
        // The other members keep their defaults, and forLibrary hands back the address unchanged.
        mKnown = false;
        return;
    }
    mScheme = known->library;
    mTls = known->tls;
    mWebSocket = known->webSocket;
    mPort = known->port;

    if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
        if (mWebSocket)
            mPath = rest.substr(slash);
        rest = rest.substr(0, slash);
    }
    // "[v6 address]:port", "host:port", or either without a port.
    std::string_view portText;
    // "[::1]:1884" gives host "::1" and port text "1884"; without "]" the whole rest after "[" is
    // the host.
    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        mHost =
            rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            portText = rest.substr(close + 2);
    } else if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        mHost = rest.substr(0, colon);
        portText = rest.substr(colon + 1);
    } else {
        mHost = rest;
    }
    if (!portText.empty()) {
        uint16_t port = 0;
        const auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // "abc", "0", "12ab" or "70000" (out of range) mark the address unknown, so the library
        // gets the original text.
        if (error == std::errc() && end == portText.data() + portText.size() && port != 0)
            mPort = port;
        else
            mKnown = false; // a port that is no port: the library says so
    }
}

std::string MQTTBrokerUrl::forLibrary() const {
    if (!mKnown)
        return mOriginal;
    const bool v6 = mHost.find(':') != std::string::npos;
    return mScheme + "://" + (v6 ? "[" + mHost + "]" : mHost) + ":" + std::to_string(mPort) + mPath;
}
