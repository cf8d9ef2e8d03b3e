// MQTTTlsCheck: why a TLS connection to a broker cannot work, in plain words. The client
// library only says that a TLS connection failed; these checks read the files themselves and,
// after a failure, repeat the handshake to see which side refused what.
#pragma once

#include "MQTTBrokerUrl.h"

#include <chrono>
#include <string>

// The TLS settings of a connection; empty paths are not used.
struct MQTTTlsSettings {
    std::string ca;                // CA certificates (PEM); empty: the system's trusted ones
    std::string cert;              // the client certificate (PEM), which may hold its key too
    std::string key;               // the client's private key (PEM), when not in `cert`
    std::string keyPassword;       // decrypts `key`
    bool verifyCertificate = true; // the broker's certificate must come from a trusted CA
    bool verifyHostName = true;    // ... and be made out to the host connected to
};

class MQTTTlsCheck {
public:
    // Reads every file the settings name the way a connection would: empty when they all work,
    // else the first problem ("unreadable file: ...", "wrong key password: ...", ...).
    static std::string files(const MQTTTlsSettings& settings);
    // Runs a TLS handshake of its own with `broker` within `budget` and says why the broker or
    // this side refuses it ("unknown certificate authority: ...", "host name mismatch: ...",
    // "expired certificate: ...", "client certificate refused: ...", ...); empty when the
    // broker cannot be reached or no refusal is seen.
    static std::string connection(const MQTTBrokerUrl& broker, const MQTTTlsSettings& settings,
                                  std::chrono::milliseconds budget);
};
