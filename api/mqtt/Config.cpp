// API::MQTT::Config: defaults and typed access of the MQTT service's settings.
#include "api/mqtt/Config.h"

#include <algorithm>
#include <cstdarg>

namespace zelvo::PrinterManager::API::MQTT {

// A new Config holds every default key before any document is merged into it.
Config::Config() {
    defaults();
}

// Each key is set here, so every getter below finds a value before any configuration is loaded.
void Config::defaults() {
    log(Log::Debug, "Loading default configuration.");
    set("url", Variant("127.0.0.1:1883"));
    set("username", Variant("BasaltUser"));
    set("password", Variant("tolkvarine"));
    set("base", Variant("zelvo/voltrin"));
    set("asyncPageResponse", Variant(false));
    set("discovery", Variant(true));
    set("discoveryPrefix", Variant("homeassistant"));
    set("statsPeriod", Variant(static_cast<unsigned long>(60)));
    set("tls/ca", Variant(""));
    set("tls/cert", Variant(""));
    set("tls/key", Variant(""));
    set("tls/keyPassword", Variant(""));
    set("tls/verify", Variant(true));
}

// Each getter reads its stored Variant by key and converts it with toString, toBool or toUInt.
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

// A stored 0 would mean no pause between stats documents; it is raised to 1, while 60 stays 60.
uint64_t Config::statsPeriod() const {
    return std::max<uint64_t>(1, get("statsPeriod").toUInt());
}

std::string Config::tlsCa() const {
    return get("tls/ca").toString();
}

std::string Config::tlsCert() const {
    return get("tls/cert").toString();
}

std::string Config::tlsKey() const {
    return get("tls/key").toString();
}

std::string Config::tlsKeyPassword() const {
    return get("tls/keyPassword").toString();
}

bool Config::tlsVerify() const {
    return get("tls/verify").toBool();
}

// Each setter stores its argument under the same key its getter reads, replacing the previous
// value.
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

void Config::setTlsCa(const std::string& path) {
    set("tls/ca", Variant(path));
}

void Config::setTlsCert(const std::string& path) {
    set("tls/cert", Variant(path));
}

void Config::setTlsKey(const std::string& path) {
    set("tls/key", Variant(path));
}

void Config::setTlsKeyPassword(const std::string& password) {
    set("tls/keyPassword", Variant(password));
}

void Config::setTlsVerify(bool verify) {
    set("tls/verify", Variant(verify));
}

// Static: it works on any section document, not on this store's values.
nlohmann::json Config::publicJson(const nlohmann::json& section) {
    return Secrets::masked(section);
}

void Config::updateFromPublicJson(const nlohmann::json& document) {
    // Secrets::withoutMasks handles the masked secrets before the usual merge, so a document read
    // back from publicJson keeps the stored passwords.
    updateFromJson(Secrets::withoutMasks(document));
}

// Every message is tagged "[MQTT::Config] " so the log shows where it came from.
void Config::log(Log::Level level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    Log::vprintTagged(level, "[MQTT::Config] ", fmt, args);
    va_end(args);
}

} // namespace zelvo::PrinterManager::API::MQTT
