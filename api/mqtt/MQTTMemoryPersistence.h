// MQTTMemoryPersistence: keeps the client library's pending messages in memory instead of files.
#pragma once

#include <mqtt/iclient_persistence.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

class MQTTMemoryPersistence : public virtual mqtt::iclient_persistence {
public:
    MQTTMemoryPersistence() = default;
    ~MQTTMemoryPersistence() override = default;
    MQTTMemoryPersistence(const MQTTMemoryPersistence&) = delete;
    MQTTMemoryPersistence& operator=(const MQTTMemoryPersistence&) = delete;

    // Nothing to open or close: the store lives as long as this object.
    void open(const std::string& clientId, const std::string& serverUri) override;
    void close() override;
    void clear() override;
    bool contains_key(const std::string& key) override;
    // All keys in ascending order.
    mqtt::string_collection keys() const override;
    // Stores the concatenated buffers under `key`, replacing an earlier value.
    void put(const std::string& key, const std::vector<mqtt::string_view>& buffers) override;
    // Throws mqtt::persistence_exception (code -2) for a missing key.
    std::string get(const std::string& key) const override;
    // Throws mqtt::persistence_exception (code -2) for a missing key.
    void remove(const std::string& key) override;

private:
    // The client library calls in from its own threads. Taken alone: nothing else is locked
    // while it is held.
    mutable std::mutex mMutex;
    std::map<std::string, std::string> mStore;
};
