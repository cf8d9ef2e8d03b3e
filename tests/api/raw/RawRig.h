// Rigs of the raw printing tests: one model's virtual printer on a pseudo-terminal, the
// manager with that model's real driver on it, and the TCP and raw services on ephemeral
// loopback ports; and a raw client on a plain socket.
#pragma once

#include "Eventually.h"
#include "LineClient.h"
#include "Settle.h"
#include "TCPClient.h"
#include "api/raw/Service.h"
#include "api/tcp/Service.h"
#include "manager/Detection.h"
#include "manager/PrinterManager.h"
#include "printers/seiko/capd247/Driver.h"
#include "vprinter/Models.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/VirtualPrinter.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rawtest {

using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
using Kind = vprinter::Printed::Kind;
using zelvo::PrinterManager::PrinterManager;

// Upper bound for anything that happens at once, and for a driver's start-up.
constexpr auto Patience = 20s;

// Waits for `condition` up to Patience.
template <typename Condition> bool eventually(Condition condition) {
    return ::eventually(condition, Patience);
}

// The daemon's parts on one model's virtual printer, raw printing enabled with `raw` merged
// into its section.
class ModelDaemon {
public:
    explicit ModelDaemon(const std::string& model,
                         const nlohmann::json& raw = nlohmann::json::object()) {
        if (getenv("VOLTRIN_TEST_LOG") != nullptr) {
            Log::open("voltrin-raw-test", true, false);
            Log::setLevel(Log::Debug);
        }
        const auto* row = vprinter::findModel(model);
        if (row == nullptr)
            throw std::runtime_error("no virtual printer " + model);
        mPaper = row->paper;
        // The CAPD247 driver records dangerous sequences; none are expected here.
        zelvo::PrinterManager::Printers::Seiko::CAPD247::setDangerousCommandsRecord("/dev/null");
        mPrinter = row->start(mPty, {});
        mManager = std::make_shared<PrinterManager>(
            mPty.path(), "/nonexistent/voltrin-raw-test.json", [model](const std::string& path) {
                return zelvo::PrinterManager::detectDriver(path, model);
            });
        mTcp = std::make_shared<zelvo::PrinterManager::API::TCP::Service>(mManager, 0, false);
        mRaw = std::make_shared<zelvo::PrinterManager::API::Raw::Service>(mManager, false);
        nlohmann::json section = {{"enabled", true}, {"port", 0}};
        if (raw.is_object())
            section.update(raw);
        mManager->setConfig({{"statusPeriod", 100}, {"raw", section}});
        mManager->start();
        mTcp->start();
        mRaw->start();
    }
    ~ModelDaemon() {
        mRaw->stop();
        mTcp->stop();
        mManager->stop();
        mPrinter.reset();
    }

    // The driver is there and its start-up exchange is over; the printer's history is cleared.
    bool settled() {
        return eventually([&] { return mManager->active(); }) &&
               settleAndClear(*mPrinter, 1, Patience);
    }

    PrinterManager& manager() { return *mManager; }
    vprinter::VirtualPrinter& printer() { return *mPrinter; }
    const preview::PaperModel& paper() const { return *mPaper; }
    zelvo::PrinterManager::API::Raw::Service& raw() { return *mRaw; }
    uint16_t rawPort() const { return mRaw->listeningPort(); }
    uint16_t tcpPort() const { return mTcp->listeningPort(); }

    // Waits until `count` items of `kind` were printed since the last clear.
    bool waitForKind(Kind kind, std::size_t count = 1) {
        return mPrinter->waitFor(
            [&](const vprinter::VirtualPrinter& p) {
                return vprinter::ofKind(p.printed(), kind).size() >= count;
            },
            Patience);
    }

    std::vector<std::string> textLines() { return vprinter::textLines(mPrinter->printed()); }

private:
    vprinter::PtyPair mPty;
    const preview::PaperModel* mPaper = nullptr;
    std::unique_ptr<vprinter::VirtualPrinter> mPrinter;
    std::shared_ptr<PrinterManager> mManager;
    std::shared_ptr<zelvo::PrinterManager::API::TCP::Service> mTcp;
    std::shared_ptr<zelvo::PrinterManager::API::Raw::Service> mRaw;
};

// A client of the raw port, as a point-of-sale program or a client library opens it.
class RawClient {
public:
    explicit RawClient(uint16_t port) {
        mSocket.setConnectTimeout(2000);
        mSocket.connect("127.0.0.1", port);
    }
    ~RawClient() { mSocket.close(); }

    void send(const Bytes& bytes) {
        ASSERT_EQ(mSocket.write(bytes), static_cast<int>(bytes.size()));
    }
    void send(const std::string& text) { send(Bytes(text.begin(), text.end())); }

    // The next byte the daemon answers; -1 when none comes within `timeout`.
    int answer(std::chrono::milliseconds timeout = Patience) {
        mSocket.setReadTimeout(static_cast<int>(timeout.count()));
        return mSocket.read();
    }

    // The end of the job: no more bytes from the client.
    void finish() { ::shutdown(mSocket.getNative(), SHUT_WR); }

    // True once the daemon has closed the connection.
    bool closedByPeer(std::chrono::milliseconds timeout = Patience) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        mSocket.setReadTimeout(50);
        while (mSocket.connected() && std::chrono::steady_clock::now() < end)
            mSocket.read();
        return !mSocket.connected();
    }

    int fd() { return mSocket.getNative(); }

private:
    TCPClient mSocket;
};

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// GS v 0 of a `width` x `height` raster whose rows are `row(y)` bytes.
inline Bytes rasterCommand(const Bytes& bits, unsigned width, unsigned height) {
    const unsigned xBytes = width / 8;
    Bytes b{0x1d,
            0x76,
            0x30,
            0x00,
            static_cast<unsigned char>(xBytes & 0xff),
            static_cast<unsigned char>(xBytes >> 8),
            static_cast<unsigned char>(height & 0xff),
            static_cast<unsigned char>(height >> 8)};
    return b + bits;
}

} // namespace rawtest
