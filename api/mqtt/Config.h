// API::MQTT::Config: the broker, the credentials, the base topic, the page answer mode and
// Home Assistant discovery.
#pragma once

#include "Log.h"
#include "SettingStore.h"

#include <string>

namespace zelvo::PrinterManager::API::MQTT {

class Config : public SettingStore {
public:
    // Stands for the password in every document the service publishes; a document that brings
    // it back leaves the stored password as it is. Angle brackets and spaces make it a text
    // nobody picks as a password by accident.
    static constexpr const char* PasswordMask = "<hidden password>";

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
    void setUrl(const std::string& url);
    void setUsername(const std::string& username);
    void setPassword(const std::string& password);
    void setBase(const std::string& base);
    void setAsyncPageResponse(bool async);
    void setDiscovery(bool enabled);
    void setDiscoveryPrefix(const std::string& prefix);

    // Merges `document` like updateFromJson, except a password equal to PasswordMask.
    void updateFromPublicJson(const nlohmann::json& document);

private:
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace zelvo::PrinterManager::API::MQTT
