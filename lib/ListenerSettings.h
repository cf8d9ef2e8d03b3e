// ListenerSettings: the settings of a network listener that stays closed until it is enabled:
// "enabled" (false), "interface" (127.0.0.1) and "port". The configuration classes of such
// listeners derive from it and add their own keys.
#pragma once

#include "SettingStore.h"

#include <cstdint>
#include <string>

class ListenerSettings : public SettingStore {
public:
    bool enabled() const;
    std::string interface() const;
    uint64_t port() const;

protected:
    // Sets the three keys to their defaults, the port to `port`.
    void listenerDefaults(uint64_t port);
};
