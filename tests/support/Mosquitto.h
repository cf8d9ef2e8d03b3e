// Mosquitto: a real mosquitto broker for one test, on a free loopback port, with its own
// configuration, password file and log in a temporary directory.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class Mosquitto {
public:
    static constexpr const char* User = "BasaltUser";
    static constexpr const char* Password = "tolkvarine";

    // The mosquitto binary is installed.
    static bool available();

    // A listener besides the plain one, on a loopback port of its own.
    struct Listener {
        bool webSocket = false; // MQTT over WebSockets
        // TLS when `cert` is set: the broker's certificate and key; `ca` signs the client
        // certificates, which the broker requires when `requireCertificate`.
        std::string cert;
        std::string key;
        std::string ca;
        bool requireCertificate = false;
    };

    // Starts the broker (user and password required unless `anonymous`) with a plain listener
    // and `listeners`, and returns once it accepts TCP connections; throws when it cannot be
    // started.
    explicit Mosquitto(bool anonymous = false, std::vector<Listener> listeners = {});
    // Stops the broker and removes its directory.
    ~Mosquitto();
    Mosquitto(const Mosquitto&) = delete;
    Mosquitto& operator=(const Mosquitto&) = delete;

    uint16_t port() const { return mPort; }
    // The port of listeners[index].
    uint16_t port(size_t index) const { return mListenerPorts.at(index); }
    // "tcp://127.0.0.1:<port>"
    std::string url() const;
    // "127.0.0.1:<port>"
    std::string address() const;

    // Stops the broker; the port stays reserved for start.
    void stop();
    // Starts the broker again on the same port; throws when it does not come up.
    void start();
    // Everything the broker has logged so far (all starts).
    std::string log() const;

private:
    // Binds the reservation sockets to free ports.
    void reservePorts();
    void writeConfig() const;
    // Spawns mosquitto; true once it accepts connections, false when it ended (the port was
    // taken in between). Throws when it neither comes up nor ends in time.
    bool launch();

    const bool mAnonymous;
    const std::vector<Listener> mListeners;
    std::string mDir;
    std::string mConfigPath;
    std::string mLogPath;
    uint16_t mPort = 0;
    // Bound to the port (SO_REUSEADDR, never listening) for the life of this object, so that
    // no other socket takes the port while the broker is stopped.
    int mReserveFd = -1;
    // The same for every further listener.
    std::vector<uint16_t> mListenerPorts;
    std::vector<int> mListenerReserveFds;
    pid_t mPid = -1;
};
