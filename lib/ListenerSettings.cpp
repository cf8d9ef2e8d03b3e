// ListenerSettings: defaults and typed access of a listener's settings.
#include "ListenerSettings.h"

bool ListenerSettings::enabled() const {
    return get("enabled").toBool();
}

std::string ListenerSettings::interface() const {
    return get("interface").toString();
}

uint64_t ListenerSettings::port() const {
    return get("port").toUInt();
}

// A listener starts disabled and bound only to the loopback address, so no other host can reach it
// until its settings change; the port is stored as an unsigned long Variant.
void ListenerSettings::listenerDefaults(uint64_t port) {
    set("enabled", Variant(false));
    set("interface", Variant(std::string("127.0.0.1")));
    set("port", Variant(static_cast<unsigned long>(port)));
}
