// MQTTEventGate: counting events in and out under one mutex.
#include "MQTTEventGate.h"

MQTTEventGate::Call::Call(MQTTEventGate& gate, const mqtt::iasync_client* source) : mGate(gate) {
    std::lock_guard<std::mutex> lock(gate.mMutex);
    mSequence = ++gate.mLastSequence;
    gate.mInFlight.insert(mSequence);
    if (source == nullptr || source == gate.mCurrent)
        mListener = gate.mListener;
}

MQTTEventGate::Call::~Call() {
    std::lock_guard<std::mutex> lock(mGate.mMutex);
    mGate.mInFlight.erase(mSequence);
    mGate.mLeft.notify_all();
}

void MQTTEventGate::setCurrent(const mqtt::iasync_client* client) {
    std::lock_guard<std::mutex> lock(mMutex);
    mCurrent = client;
}

void MQTTEventGate::close() {
    std::unique_lock<std::mutex> lock(mMutex);
    mListener = nullptr;
    // Only the calls that entered before now can be inside the listener; later ones see null.
    const uint64_t last = mLastSequence;
    mLeft.wait(lock, [this, last] { return mInFlight.empty() || *mInFlight.begin() > last; });
}

uint64_t MQTTEventGate::barrier() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLastSequence;
}

bool MQTTEventGate::passed(uint64_t barrier) const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mInFlight.empty() || *mInFlight.begin() > barrier;
}
