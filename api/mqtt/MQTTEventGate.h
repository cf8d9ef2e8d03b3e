// MQTTEventGate: the single path from the client library's threads to the MQTTClientListener.
//
// Every event enters through a Call, which counts it as in flight until it returns. The owner
// closes the gate before it goes away: from then on no listener call starts, and close() waits
// for those that are running. Events that a replaced client object still reports are told apart
// by their source and not forwarded. Sequence numbers let the owner wait until every event that
// may have come through an old client object has left, before that object is destroyed.
#pragma once

#include "MQTTClientListener.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace mqtt {
class iasync_client;
}

class MQTTEventGate {
public:
    explicit MQTTEventGate(MQTTClientListener* listener) : mListener(listener) {}
    MQTTEventGate(const MQTTEventGate&) = delete;
    MQTTEventGate& operator=(const MQTTEventGate&) = delete;

    // One event on its way to the listener, in flight for the lifetime of this object.
    class Call {
    public:
        // `source` is the client object the event belongs to, when the event says so (the
        // events that carry a token); an event of any other than the current one is dropped.
        explicit Call(MQTTEventGate& gate, const mqtt::iasync_client* source = nullptr);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // Where to forward the event: null once the gate is closed, for an event of a replaced
        // client object, or when there is no listener.
        MQTTClientListener* listener() const { return mListener; }

    private:
        MQTTEventGate& mGate;
        MQTTClientListener* mListener = nullptr;
        uint64_t mSequence = 0;
    };

    // The client object whose events are forwarded from now on.
    void setCurrent(const mqtt::iasync_client* client);
    // No listener call starts after this returns; waits for the calls still in flight. Must not
    // be called from inside a Call.
    void close();
    // The sequence number of the newest event that has entered so far.
    uint64_t barrier() const;
    // True when every event numbered up to `barrier` has left.
    bool passed(uint64_t barrier) const;

private:
    // Guards every member below. Innermost lock: it is taken from the client library's threads
    // (also while the library holds its own locks), and nothing else is locked or called while
    // it is held.
    mutable std::mutex mMutex;
    std::condition_variable mLeft;
    MQTTClientListener* mListener;
    const mqtt::iasync_client* mCurrent = nullptr;
    uint64_t mLastSequence = 0;
    std::set<uint64_t> mInFlight;
};
