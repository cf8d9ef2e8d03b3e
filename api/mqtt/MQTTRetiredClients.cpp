// MQTTSession and MQTTRetiredClients.
#include "MQTTRetiredClients.h"

#include <algorithm>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A replaced client object whose requests never complete (messages queued for a session that
// will not come back) is destroyed after this long anyway; the library fails what is left.
constexpr auto GiveUpAfter = 30s;
// How often drain looks again.
constexpr auto DrainPoll = 5ms;

} // namespace

void MQTTSession::track(const mqtt::token_ptr& token) {
    std::lock_guard<std::mutex> lock(mTokensMutex);
    std::erase_if(mTokens, [](const mqtt::token_ptr& t) { return t->is_complete(); });
    if (token)
        mTokens.push_back(token);
}

bool MQTTSession::settled() const {
    std::lock_guard<std::mutex> lock(mTokensMutex);
    return std::all_of(mTokens.begin(), mTokens.end(),
                       [](const mqtt::token_ptr& t) { return t->is_complete(); });
}

MQTTRetiredClients::~MQTTRetiredClients() = default;

void MQTTRetiredClients::retire(std::shared_ptr<MQTTSession> session) {
    if (!session)
        return;
    // Its events are not redirected here: the library deadlocks when its callback object is
    // changed while one of its requests completes. Every event names its client object instead,
    // and the event gate drops those of any but the current one.
    Entry entry;
    entry.session = std::move(session);
    entry.retiredAt = entry.since = Clock::now();
    mEntries.push_back(std::move(entry));
}

bool MQTTRetiredClients::advance(Entry& entry, std::chrono::milliseconds grace,
                                 Clock::time_point now) {
    if (entry.phase == Phase::Retired) {
        mqtt::async_client& client = *entry.session->client;
        const bool connected = client.is_connected();
        if (connected && !entry.disconnectAsked) {
            entry.disconnectAsked = true;
            try {
                entry.session->track(client.disconnect(0));
            } catch (const std::exception&) {
            }
        }
        if ((!connected && entry.session->settled()) || now - entry.retiredAt >= GiveUpAfter) {
            entry.phase = Phase::Settling;
            entry.since = now;
        }
    }
    if (entry.phase == Phase::Settling && now - entry.since >= grace) {
        entry.barrier = mGate.barrier();
        entry.phase = Phase::Barrier;
    }
    if (entry.phase == Phase::Barrier && mGate.passed(entry.barrier)) {
        entry.phase = Phase::Quiet;
        entry.since = now;
    }
    // A caller that took the session just before it was replaced may still be inside a request
    // on it: the last reference must be ours, so that the client object dies on this thread.
    return entry.phase == Phase::Quiet && now - entry.since >= grace &&
           entry.session.use_count() == 1;
}

void MQTTRetiredClients::reap(std::chrono::milliseconds grace) {
    const auto now = Clock::now();
    for (auto it = mEntries.begin(); it != mEntries.end();) {
        if (advance(*it, grace, now))
            it = mEntries.erase(it);
        else
            ++it;
    }
}

void MQTTRetiredClients::drain(std::chrono::milliseconds grace, Clock::time_point deadline) {
    for (;;) {
        reap(grace);
        if (mEntries.empty() || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(DrainPoll);
    }
    mEntries.clear();
}
