// API::MQTT::Config: defaults and typed access of the MQTT service's settings.
#include "api/mqtt/Config.h"

#include <cstdarg>

namespace zelvo::PrinterManager::API::MQTT {

Config::Config() {
    defaults();
}

void Config::defaults() {
    log(Log::Debug, "Loading default configuration.");
    set("url", Variant("127.0.0.1:1883"));
    set("username", Variant("BasaltUser"));
    set("password", Variant("tolkvarine"));
    set("base", Variant("zelvo/voltrin"));
    set("asyncPageResponse", Variant(false));
    set("discovery", Variant(true));
    set("discoveryPrefix", Variant("homeassistant"));
}

std::string Config::url() const {
    return get("url").toString();
}

std::string Config::username() const {
    return get("username").toString();
}

std::string Config::password() const {
    return get("password").toString();
}

std::string Config::base() const {
    return get("base").toString();
}

bool Config::asyncPageResponse() const {
    return get("asyncPageResponse").toBool();
}

bool Config::discovery() const {
    return get("discovery").toBool();
}

std::string Config::discoveryPrefix() const {
    return get("discoveryPrefix").toString();
}

void Config::setUrl(const std::string& url) {
    set("url", Variant(url));
}

void Config::setUsername(const std::string& username) {
    set("username", Variant(username));
}

void Config::setPassword(const std::string& password) {
    set("password", Variant(password));
}

void Config::setBase(const std::string& base) {
    set("base", Variant(base));
}

void Config::setAsyncPageResponse(bool async) {
    set("asyncPageResponse", Variant(async));
}

void Config::setDiscovery(bool enabled) {
    set("discovery", Variant(enabled));
}

void Config::setDiscoveryPrefix(const std::string& prefix) {
    set("discoveryPrefix", Variant(prefix));
}

void Config::updateFromPublicJson(const nlohmann::json& document) {
    if (document.is_object() && document.contains("password") &&
        document["password"] == PasswordMask) {
        nlohmann::json rest = document;
        rest.erase("password");
        updateFromJson(rest);
        return;
    }
    updateFromJson(document);
}

void Config::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[MQTT::Config] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::API::MQTT
