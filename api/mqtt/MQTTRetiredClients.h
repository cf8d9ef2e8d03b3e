// MQTTSession and MQTTRetiredClients: client objects of the library, and those that a newer one
// replaced and that wait to be destroyed.
//
// A replaced client object cannot be destroyed at once: one of its events may still be running
// on a library thread (the listener may even be the one that asked for the replacement), the
// library's own code runs before and after each of our callbacks, and its open requests still
// complete through it. Destroying it from a library thread deadlocks. So a replaced object first
// has its events redirected to nothing, then is kept until it is disconnected, its requests are
// complete and every event that may have come through it has left the event gate, with a grace
// time before and after for the library's code around each event; only then is it destroyed, on
// the thread that reaps (the client's worker, or its destructor). Until then its events still
// arrive but name their client object, and the event gate drops them.
#pragma once

#include "MQTTEventGate.h"

#include <mqtt/async_client.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

// One client object of the library and the requests made on it. Shared by the client wrapper
// and the callers that are making a request on it at the moment, so that no lock of ours is held
// while the library runs (its callback threads call back into the wrapper with the library's
// own locks held).
struct MQTTSession {
    explicit MQTTSession(std::unique_ptr<mqtt::async_client> c) : client(std::move(c)) {}
    ~MQTTSession() { client.reset(); } // the client object goes before its callback object

    // Remembers an open request; completed ones are dropped on the way.
    void track(const mqtt::token_ptr& token);
    // Every remembered request has completed.
    bool settled() const;

    std::unique_ptr<mqtt::async_client> client;
    // The client object's callback object, which tells the events of this client object from
    // those of others; set before the client object connects.
    std::unique_ptr<mqtt::callback> callback;

private:
    // Guards tokens; innermost (only the tokens' own state is read while it is held).
    mutable std::mutex mTokensMutex;
    std::vector<mqtt::token_ptr> mTokens;
};

// Used by one thread at a time: the client's worker while it runs, then the client's destructor.
class MQTTRetiredClients {
public:
    using Clock = std::chrono::steady_clock;

    explicit MQTTRetiredClients(MQTTEventGate& gate) : mGate(gate) {}
    ~MQTTRetiredClients();
    MQTTRetiredClients(const MQTTRetiredClients&) = delete;
    MQTTRetiredClients& operator=(const MQTTRetiredClients&) = delete;

    // Takes a replaced session; the event gate already drops the events of its client object.
    void retire(std::shared_ptr<MQTTSession> session);
    // Destroys those that are done; asks connected ones to disconnect. `grace` is the time
    // allowed for the library's code around one event.
    void reap(std::chrono::milliseconds grace);
    // Reaps until none is left or `deadline` passes, then destroys the rest regardless.
    void drain(std::chrono::milliseconds grace, Clock::time_point deadline);
    bool empty() const { return mEntries.empty(); }

private:
    enum class Phase {
        Retired,  // waiting for the connection to close and the requests to complete
        Settling, // done; waiting the grace time for events already on their way
        Barrier,  // waiting for every event up to `barrier` to leave the gate
        Quiet,    // all left; waiting the grace time for the library's code after them
    };
    struct Entry {
        std::shared_ptr<MQTTSession> session;
        Clock::time_point retiredAt;
        Phase phase = Phase::Retired;
        Clock::time_point since;
        uint64_t barrier = 0;
        bool disconnectAsked = false;
    };

    // Advances one entry; true when its client object may be destroyed now.
    bool advance(Entry& entry, std::chrono::milliseconds grace, Clock::time_point now);

    MQTTEventGate& mGate;
    std::list<Entry> mEntries;
};
