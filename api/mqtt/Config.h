// API::MQTT::Config: the broker, the credentials, TLS, the base topic, the page answer mode and
// Home Assistant discovery.
#pragma once

#include "Log.h"
#include "Secrets.h"
#include "SettingStore.h"

#include <cstdint>
#include <string>

namespace zelvo::PrinterManager::API::MQTT {

class Config : public SettingStore {
public:
    // Stands for the password in every document the service publishes; a document that brings
    // it back leaves the stored password as it is. Angle brackets and spaces make it a text
    // nobody picks as a password by accident.
    static constexpr const char* PasswordMask = Secrets::Mask.data();

    Config();
    ~Config() override = default;

    void defaults();
    std::string url() const;
    std::string username() const;
    std::string password() const;
    std::string base() const;
    bool asyncPageResponse() const;
    bool discovery() const;
    std::string discoveryPrefix() const;
    // The least time between two "stats" documents, in seconds (at least 1).
    uint64_t statsPeriod() const;
    // The "tls" object: the CA file (empty: the system's trusted certificates), the client
    // certificate and key, the key's password, and whether the broker's certificate and host
    // name are checked. Used when the URL asks for TLS.
    std::string tlsCa() const;
    std::string tlsCert() const;
    std::string tlsKey() const;
    std::string tlsKeyPassword() const;
    bool tlsVerify() const;
    void setUrl(const std::string& url);
    void setUsername(const std::string& username);
    void setPassword(const std::string& password);
    void setBase(const std::string& base);
    void setAsyncPageResponse(bool async);
    void setDiscovery(bool enabled);
    void setDiscoveryPrefix(const std::string& prefix);
    void setTlsCa(const std::string& path);
    void setTlsCert(const std::string& path);
    void setTlsKey(const std::string& path);
    void setTlsKeyPassword(const std::string& password);
    void setTlsVerify(bool verify);

    // `section` (an "mqtt" section) as it may be published: every secret present (the broker
    // password, the client key's password; see Secrets) reads PasswordMask.
    static nlohmann::json publicJson(const nlohmann::json& section);
    // Merges `document` like updateFromJson, except the secrets equal to PasswordMask, which
    // keep their stored values.
    void updateFromPublicJson(const nlohmann::json& document);

private:
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace zelvo::PrinterManager::API::MQTT
