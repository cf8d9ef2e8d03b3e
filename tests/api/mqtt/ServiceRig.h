// ServiceRig: the MQTT service end to end for a test fixture: a real mosquitto on a loopback
// port, the printer manager with a real driver on the test's pseudo-terminal, the TCP and MQTT
// services, and a probe client on the broker.
#pragma once

#include "api/mqtt/Service.h"

#include "Mosquitto.h"
#include "MqttProbe.h"
#include "api/tcp/Service.h"
#include "manager/PrinterManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

class ServiceRig {
protected:
    using PrinterManager = zelvo::PrinterManager::PrinterManager;
    using MqttService = zelvo::PrinterManager::API::MQTT::Service;
    using TcpService = zelvo::PrinterManager::API::TCP::Service;

    // Starts the broker, the manager (its driver made by `factory` for `device`), the services
    // with `serviceConfig` plus the broker's address, and the probe. Returns once the service's
    // last subscription has reached the broker, so every request published after it is served.
    // Skips the test when mosquitto is not installed; the caller checks IsSkipped() and
    // HasFatalFailure().
    void startService(const std::string& device, const std::string& configFile,
                      PrinterManager::DriverFactory factory, nlohmann::json serviceConfig,
                      std::chrono::milliseconds patience) {
        using namespace std::chrono_literals;
        if (!Mosquitto::available())
            GTEST_SKIP() << "mosquitto is not installed";
        mBroker = std::make_unique<Mosquitto>();
        mManager = std::make_shared<PrinterManager>(device, configFile, std::move(factory));
        mTcp = std::make_shared<TcpService>(mManager, 0, false);
        mService = std::make_unique<MqttService>(mManager);
        serviceConfig["url"] = mBroker->address();
        mService->setConfigCallback(serviceConfig);
        mManager->start();
        ASSERT_TRUE(mManager->active());
        mProbe = std::make_unique<MqttProbe>(mBroker->url());
        mService->start();
        ASSERT_TRUE(mProbe->waitForTopic("zelvo/voltrin/status", patience)) << mBroker->log();
        // The page topic is the service's last subscription.
        const auto end = std::chrono::steady_clock::now() + patience;
        while (mBroker->log().find("zelvo/voltrin/print/page/request/# (QoS") ==
                   std::string::npos &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(100ms);
        mProbe->clear();
    }

    // Stops the probe, the services and the manager, in that order.
    void stopService() {
        mProbe.reset();
        mService.reset();
        mTcp.reset();
        if (mManager)
            mManager->stop();
    }

    std::unique_ptr<Mosquitto> mBroker;
    std::shared_ptr<PrinterManager> mManager;
    std::shared_ptr<TcpService> mTcp;
    std::unique_ptr<MqttService> mService;
    std::unique_ptr<MqttProbe> mProbe;
};
