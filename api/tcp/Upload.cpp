// API::TCP::Service: the raster of an "imgb" line, read from the current client.
#include "api/tcp/Service.h"

#include <chrono>

namespace zelvo::PrinterManager::API::TCP {

namespace {

constexpr int ReadTimeoutMs = 100;
constexpr int RasterReadTimeoutMs = 10000;
constexpr int UploadPollMs = 100; // a raster upload looks for a new client this often

} // namespace

bool Service::Upload::connected() {
    return mService.mClient.connected();
}

void Service::Upload::prompt() {
    mService.mClient.print(">");
}

int Service::Upload::read(std::vector<unsigned char>& bytes, int expected) {
    return mService.readUpload(mService.mClient, bytes, expected);
}

// Each wait for more bytes may last up to 10 s, so a client that trickles its raster in could
// hold the listener (and so every other client) for as long as it likes. A client that connects
// meanwhile ends the upload: the listener takes the new client over, as it would between lines.
int Service::readUpload(TCPClient& client, std::vector<unsigned char>& bytes, int expected) {
    client.setReadTimeout(UploadPollMs);
    auto lastProgress = std::chrono::steady_clock::now();
    int received = 0;
    // A stop ends the upload after the current receive.
    while (received < expected && mListening) {
        const int count = client.read(bytes, static_cast<size_t>(expected - received));
        if (count < 0) {
            received = -1;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (count > 0) {
            received += count;
            lastProgress = now;
        } else if (now - lastProgress >= std::chrono::milliseconds(RasterReadTimeoutMs)) {
            break;
        }
        // Looked at after every read, also one that brought bytes: a trickle brings some.
        if (received < expected && !mWaitingClient.connected() && mServer.listening()) {
            try {
                mWaitingClient = mServer.accept();
            } catch (const std::exception& e) {
                log(Log::Error, "Accepting a TCP client failed: %s", e.what());
            }
            if (mWaitingClient.connected()) {
                log(Log::Warning, "Raster upload given up for a new client");
                break;
            }
        }
    }
    client.setReadTimeout(ReadTimeoutMs);
    return received;
}

} // namespace zelvo::PrinterManager::API::TCP
