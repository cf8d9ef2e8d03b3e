// Prometheus: its configuration file, the server process, and queries over its HTTP API.
#include "Prometheus.h"

#include "HttpGet.h"
#include "Loopback.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// An absolute path is needed because Process spawns without a PATH search.
constexpr const char* Binary = "/usr/bin/prometheus";

// Keeps letters, digits, '_', '-' and '.'; every other byte becomes %XX in uppercase hex. For
// example, up{job="x"} becomes up%7Bjob%3D%22x%22%7D.
std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Using unsigned char gives isalnum a valid argument and keeps the shifts correct for bytes of
    // 0x80 and above.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '-' || c == '.')
            out += static_cast<char>(c);
        else
            out += {'%', hex[c >> 4], hex[c & 15]};
    }
    return out;
}

} // namespace

Prometheus::Prometheus(uint16_t targetPort) {
    char pattern[] = "/tmp/voltrin-prometheus-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("no temporary directory for Prometheus");
    mDir = pattern;
    // The temporary stream is flushed and closed at the end of this statement, before the server
    // is started.
    std::ofstream(mDir + "/prometheus.yml")
        << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
        << "scrape_configs:\n  - job_name: voltrin\n    static_configs:\n"
        << "      - targets: ['127.0.0.1:" << targetPort << "']\n";
    mPort = freeLoopbackPort();
    mServer = std::make_unique<Process>(std::vector<std::string>{
        Binary, "--config.file=" + mDir + "/prometheus.yml",
        "--storage.tsdb.path=" + mDir + "/data",
        "--web.listen-address=127.0.0.1:" + std::to_string(mPort), "--log.level=warn"});
    // Polls readiness every 100 ms for up to 60 s. If the constructor throws, the already-built
    // mServer is destroyed, which kills the server.
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        if (httpGet(mPort, "/-/ready").status == 200)
            return;
        std::this_thread::sleep_for(100ms);
    }
    throw std::runtime_error("Prometheus did not come up");
}

Prometheus::~Prometheus() {
    if (mServer) {
        // SIGTERM asks for an orderly stop; wait() kills the server if it has not ended after 20
        // s.
        kill(mServer->pid(), SIGTERM);
        mServer->wait(20s);
    }
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(mDir, ignored);
}

std::optional<double> Prometheus::query(const std::string& expression) {
    const HttpReply reply = httpGet(mPort, "/api/v1/query?query=" + percentEncoded(expression));
    if (reply.status != 200)
        return std::nullopt;
    // With exceptions off, malformed JSON yields a discarded value, which fails the is_object
    // test.
    const auto document = nlohmann::json::parse(reply.body, nullptr, false);
    if (!document.is_object() || document.value("status", "") != "success")
        return std::nullopt;
    const auto& result = document["data"]["result"];
    if (!result.is_array() || result.empty())
        return std::nullopt;
    // The API sends each sample as [time, "text"], so the second element is parsed; for example,
    // "1" gives 1.0.
    return std::stod(result[0]["value"][1].get<std::string>());
}

std::optional<double> Prometheus::waitFor(const std::string& expression, double expected,
                                          std::chrono::milliseconds timeout) {
    std::optional<double> value;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        value = query(expression);
        // An empty optional never equals `expected`; a value must match exactly.
        if (value == expected)
            return value;
        std::this_thread::sleep_for(200ms);
    }
    // This is nullopt if no query succeeded, including when `timeout` is zero or negative.
    return value;
}
