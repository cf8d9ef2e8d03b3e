// Rigs of the fault-injection tests: a printer socket where virtual TL60s are unplugged and
// plugged in again at one device path, and the daemon's parts (manager, TCP service, MQTT
// service) built on it as the program entry builds them.
#pragma once

#include "LineClient.h"
#include "Mosquitto.h"
#include "MqttProbe.h"
#include "Settle.h"
#include "api/mqtt/Service.h"
#include "api/tcp/Service.h"
#include "manager/PrinterManager.h"
#include "printers/custom/tl60/Driver.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace faults {

using namespace std::chrono_literals;
using Kind = vprinter::Printed::Kind;

// Upper bound for anything that happens at once, and for a recovery (a failed detection of
// the TL60 driver alone takes a second).
constexpr auto Patience = 20s;

// Polls `done` every 10 ms until it holds or `timeout` passes.
template <typename Pred> bool eventually(Pred done, std::chrono::milliseconds timeout = Patience) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A USB socket: one device path (a symbolic link in a scratch directory) where a virtual TL60
// on a fresh pseudo-terminal is plugged in, as udev would point /dev/printer at a new node.
// A hook sees every item the current printer decodes, on that printer's thread, and may act on
// the printer at that exact moment (unplug it, run out of paper).
class Socket {
public:
    using Hook = std::function<void(const vprinter::Printed&, vprinter::Tl60&)>;

    Socket() {
        char dir[] = "/tmp/voltrin-faults-XXXXXX";
        if (mkdtemp(dir) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        mDir = dir;
    }
    ~Socket() {
        mPrinter.reset();
        mPty.reset();
        std::error_code ec;
        std::filesystem::remove_all(mDir, ec);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    std::string path() const { return mDir + "/printer"; }
    std::string dir() const { return mDir; }

    // A new printer at path(); the previous one, if any, is gone for good.
    vprinter::Tl60& plug(vprinter::Tl60Options options = {}) {
        auto pty = std::make_unique<vprinter::PtyPair>();
        pty->linkAt(path());
        auto self = std::make_shared<std::atomic<vprinter::Tl60*>>(nullptr);
        options.onPrinted = [this, self](const vprinter::Printed& item) {
            Hook hook;
            {
                std::lock_guard<std::mutex> lock(mHookMutex);
                hook = mHook;
            }
            if (vprinter::Tl60* printer = self->load(); hook && printer)
                hook(item, *printer);
        };
        auto printer = std::make_unique<vprinter::Tl60>(*pty, options);
        self->store(printer.get());
        mPrinter = std::move(printer);
        mPty = std::move(pty);
        return *mPrinter;
    }

    vprinter::Tl60& printer() { return *mPrinter; }

    // Runs `hook` for every item printed from now on (by this printer and the next ones).
    void setHook(Hook hook) {
        std::lock_guard<std::mutex> lock(mHookMutex);
        mHook = std::move(hook);
    }

    // A hook that runs `act` once, on the `n`th item (counted from 1) for which `match` holds.
    static Hook onNth(int n, std::function<bool(const vprinter::Printed&)> match,
                      std::function<void(vprinter::Tl60&)> act) {
        auto seen = std::make_shared<int>(0); // the printer's thread only
        return [=](const vprinter::Printed& item, vprinter::Tl60& printer) {
            if (match(item) && ++*seen == n)
                act(printer);
        };
    }

private:
    std::string mDir;
    std::mutex mHookMutex; // guards mHook
    Hook mHook;
    // Declared after the hook: a printer's thread may run the hook until the printer is gone.
    std::unique_ptr<vprinter::PtyPair> mPty;
    std::unique_ptr<vprinter::Tl60> mPrinter;
};

inline bool isText(const vprinter::Printed& item, const std::string& text) {
    return item.kind == Kind::Text && std::string(item.bytes.begin(), item.bytes.end()) == text;
}

// The printer manager with the real TL60 driver for the socket's path (the factory stands for
// detection), a fast status monitor, and the TCP service on an ephemeral loopback port.
class Daemon {
public:
    explicit Daemon(const std::string& devicePath) {
        // VOLTRIN_TEST_LOG=1 mirrors the daemon's log (debug level) to standard error.
        if (getenv("VOLTRIN_TEST_LOG") != nullptr) {
            Log::open("voltrin-faults", true, false);
            Log::setLevel(Log::Debug);
        }
        mManager = std::make_shared<zelvo::PrinterManager::PrinterManager>(
            devicePath, "/nonexistent/voltrin-faults.json", [](const std::string& path) {
                return std::make_unique<zelvo::PrinterManager::Printers::Custom::TL60::Driver>(
                    path);
            });
        mTcp = std::make_shared<zelvo::PrinterManager::API::TCP::Service>(mManager, 0, false);
        mManager->setConfig({{"statusPeriod", 100}});
    }
    ~Daemon() {
        mMqtt.reset();
        mTcp->stop();
        mManager->stop();
    }

    // The MQTT service on `broker` (created before start, as the program entry does).
    void withMqtt(const Mosquitto& broker, bool asyncPages = false,
                  std::shared_ptr<zelvo::PrinterManager::Jobs::JobQueue> jobs = nullptr) {
        mMqtt = std::make_unique<zelvo::PrinterManager::API::MQTT::Service>(mManager, jobs);
        mMqtt->setConfigCallback({{"url", broker.address()}, {"asyncPageResponse", asyncPages}});
    }

    void stopMqtt() { mMqtt.reset(); }

    void start() {
        mManager->start();
        mTcp->start();
        if (mMqtt)
            mMqtt->start();
    }

    zelvo::PrinterManager::PrinterManager& manager() { return *mManager; }
    std::shared_ptr<zelvo::PrinterManager::PrinterManager> sharedManager() { return mManager; }
    uint16_t tcpPort() const { return mTcp->listeningPort(); }

private:
    std::shared_ptr<zelvo::PrinterManager::PrinterManager> mManager;
    std::shared_ptr<zelvo::PrinterManager::API::TCP::Service> mTcp;
    std::unique_ptr<zelvo::PrinterManager::API::MQTT::Service> mMqtt;
};

// A socket with a printer in it and the daemon's parts started on it.
class PrinterFault : public ::testing::Test {
protected:
    void SetUp() override {
        mSocket.plug();
        mDaemon.start();
        ASSERT_TRUE(manager().active());
        settled();
    }

    zelvo::PrinterManager::PrinterManager& manager() { return mDaemon.manager(); }
    vprinter::Tl60& printer() { return mSocket.printer(); }

    // Lets the start-up exchange of a new driver end (the driver is installed, so its first
    // bytes have arrived), then forgets the printer's history.
    void settled() { ASSERT_TRUE(settleAndClear(printer(), 1, Patience)); }

    // The lost printer's driver is dropped; a printer plugged in again at the same path is
    // found and configured without any help.
    void replugAndRecover(std::chrono::milliseconds patience = Patience) {
        ASSERT_TRUE(eventually([&] { return !manager().active(); }, patience))
            << "the driver of the lost printer was not dropped";
        mSocket.setHook({});
        mSocket.plug();
        ASSERT_TRUE(eventually([&] { return manager().active(); }, patience))
            << "the printer plugged in again was not found";
        settled();
    }

    std::vector<std::string> textLines() { return vprinter::textLines(printer().printed()); }
    size_t countOf(Kind kind) { return vprinter::ofKind(printer().printed(), kind).size(); }

    Socket mSocket;
    Daemon mDaemon{mSocket.path()};
};

// The broker and a probe subscribed below the base topic, for the MQTT cases.
class MqttPrinterFault : public PrinterFault {
protected:
    void SetUp() override {
        if (!Mosquitto::available())
            GTEST_SKIP() << "mosquitto is not installed";
        mBroker = std::make_unique<Mosquitto>();
        mDaemon.withMqtt(*mBroker);
        mProbe = std::make_unique<MqttProbe>(mBroker->url(), "zelvo/voltrin/#");
        PrinterFault::SetUp();
        ASSERT_TRUE(mProbe->waitForTopic("zelvo/voltrin/status", Patience)) << mBroker->log();
        // The page topic is the service's last subscription: once the broker has it, every
        // request reaches the service.
        ASSERT_TRUE(eventually([&] {
            return mBroker->log().find("zelvo/voltrin/print/page/request/# (QoS") !=
                   std::string::npos;
        })) << mBroker->log();
        mProbe->clear();
    }
    void TearDown() override { mProbe.reset(); }

    nlohmann::json answer(const std::string& topic) {
        const auto message = mProbe->waitForTopic("zelvo/voltrin/" + topic, Patience);
        return message ? nlohmann::json::parse(message->payload) : nlohmann::json("<none>");
    }
    nlohmann::json page(const std::string& id, const nlohmann::json& lines) {
        mProbe->publish("zelvo/voltrin/print/page/request/" + id, lines.dump());
        return answer("print/page/response/" + id);
    }

    std::unique_ptr<Mosquitto> mBroker;
    std::unique_ptr<MqttProbe> mProbe;
};

} // namespace faults
