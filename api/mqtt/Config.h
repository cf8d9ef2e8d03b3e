// API::MQTT::Config: the broker, the credentials, the base topic and the page answer mode.
#pragma once

#include "Log.h"
#include "SettingStore.h"

#include <string>

namespace zelvo::PrinterManager::API::MQTT {

class Config : public SettingStore {
public:
    Config();
    ~Config() override = default;

    void defaults();
    std::string url() const;
    std::string username() const;
    std::string password() const;
    std::string base() const;
    bool asyncPageResponse() const;
    void setUrl(const std::string& url);
    void setUsername(const std::string& username);
    void setPassword(const std::string& password);
    void setBase(const std::string& base);
    void setAsyncPageResponse(bool async);

private:
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace zelvo::PrinterManager::API::MQTT
