// MQTTBrokerUrl: a broker address as the configuration gives it ("host:port", "tcp://",
// "ssl://", "mqtts://", "ws://", "wss://") and as the client library takes it.
#pragma once

#include <cstdint>
#include <string>

class MQTTBrokerUrl {
public:
    // Reads `url`: a missing scheme means "tcp://", a missing port the scheme's usual one
    // (1883, 8883 for ssl:// and mqtts://, 80 for ws://, 443 for wss://). A scheme it does not
    // know is kept as it is, for the library to refuse.
    explicit MQTTBrokerUrl(const std::string& url);

    // The address for the client library: its scheme ("mqtts" becomes "ssl", "mqtt" becomes
    // "tcp"), the host, the port and, for WebSockets, the path.
    std::string forLibrary() const;
    // The connection runs over TLS (ssl://, mqtts://, wss://).
    bool tls() const { return mTls; }
    bool webSocket() const { return mWebSocket; }
    // The host without brackets ("::1" for "[::1]").
    const std::string& host() const { return mHost; }
    uint16_t port() const { return mPort; }

private:
    std::string mScheme; // as the library names it
    std::string mHost;
    uint16_t mPort = 0;
    std::string mPath; // with its leading "/"; WebSockets only
    bool mTls = false;
    bool mWebSocket = false;
    bool mKnown = true;
    std::string mOriginal;
};
