// MQTTMemoryPersistence: an ordered map from key to value behind one mutex.
#include "MQTTMemoryPersistence.h"

#include <mqtt/exception.h>

namespace {

// The code the client library uses for a missing persistence key.
constexpr int KeyNotFound = -2;

} // namespace

// Opening and closing do nothing, so the stored entries outlive close(); only clear() or
// destroying this object drops them.
void MQTTMemoryPersistence::open(const std::string&, const std::string&) {}

void MQTTMemoryPersistence::close() {}

void MQTTMemoryPersistence::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mStore.clear();
}

// Takes the same mutex as every other member, so the answer reflects a completed put() or remove()
// from another thread.
bool MQTTMemoryPersistence::contains_key(const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStore.contains(key);
}

// The keys are copied out under the lock, so the caller walks the result without holding the
// mutex; std::map yields them in ascending order.
mqtt::string_collection MQTTMemoryPersistence::keys() const {
    std::lock_guard<std::mutex> lock(mMutex);
    mqtt::string_collection result;
    for (const auto& entry : mStore)
        result.push_back(entry.first);
    return result;
}

// The buffers are joined before the lock is taken, so the mutex is held only for the assignment;
// an empty buffer list stores an empty value under the key.
void MQTTMemoryPersistence::put(const std::string& key,
                                const std::vector<mqtt::string_view>& buffers) {
    std::string value;
    for (const auto& buffer : buffers)
        value.append(buffer.data(), buffer.size());
    std::lock_guard<std::mutex> lock(mMutex);
    mStore[key] = std::move(value);
}

// Returns a copy, so the value stays valid after the lock is released and after a later remove().
std::string MQTTMemoryPersistence::get(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mStore.find(key);
    if (found == mStore.end())
        throw mqtt::persistence_exception(KeyNotFound,
                                          "MQTTMemoryPersistance::get(): Key not found.");
    return found->second;
}

void MQTTMemoryPersistence::remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    // erase() on a std::map returns 0 or 1, so 0 means the key was absent.
    if (mStore.erase(key) == 0)
        throw mqtt::persistence_exception(KeyNotFound,
                                          "MQTTMemoryPersistance::remove(): Key not found.");
}
