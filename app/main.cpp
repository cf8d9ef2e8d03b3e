// The daemon's entry: command line, log, the long-lived objects, and the stop sequence.
#include "CommandLine.h"
#include "ConfiguredDevice.h"
#include "Log.h"
#include "Project.h"
#include "api/metrics/Service.h"
#include "api/mqtt/Service.h"
#include "api/raw/Service.h"
#include "api/tcp/Service.h"
#include "jobs/JobQueue.h"
#include "manager/Detection.h"
#include "manager/PrinterManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// The signal handler only wakes the main thread through this pipe: logging, stopping threads
// and exiting are not async-signal-safe, so the stop sequence runs on the main thread.
int gWakePipe[2] = {-1, -1};

void signalHandler(int signo) {
    static std::atomic<bool> stopping{false};
    if (stopping.exchange(true))
        return;
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(gWakePipe[1], &byte, 1);
    errno = saved;
}

// Blocks until the handler reports a signal; returns its number.
int waitForSignal() {
    unsigned char byte = 0;
    for (;;) {
        const ssize_t n = read(gWakePipe[0], &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

using zelvo::PrinterManager::PrinterManager;

// The process-wide objects, created in this order and stopped in the stop sequence.
std::shared_ptr<PrinterManager> printerManager;
std::shared_ptr<zelvo::PrinterManager::API::TCP::Service> tcpServicePtr;
std::shared_ptr<zelvo::PrinterManager::API::Raw::Service> rawServicePtr;
std::shared_ptr<zelvo::PrinterManager::API::MQTT::Service> mqttServicePtr;
std::shared_ptr<zelvo::PrinterManager::Jobs::JobQueue> jobQueuePtr;
std::shared_ptr<zelvo::PrinterManager::API::Metrics::Service> metricsServicePtr;

// The job database by default: the service's state directory when systemd gives one, else
// beside the configuration file.
std::string defaultJobsPath(const std::string& configFile) {
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state)
        return (std::filesystem::path(state) / "jobs.db").string();
    const std::filesystem::path config(configFile);
    return (config.parent_path() / "voltrin-jobs.db").string();
}

void stopSequence(int signo) {
    Log::info("Signal caught: %s [%d]", strsignal(signo), signo);
    if (tcpServicePtr)
        tcpServicePtr->stop();
    if (rawServicePtr)
        rawServicePtr->stop();
    if (mqttServicePtr)
        mqttServicePtr->stop();
    if (metricsServicePtr)
        metricsServicePtr->stop();
    if (jobQueuePtr)
        jobQueuePtr->stop();
    if (printerManager)
        printerManager->stop();
}

// Destroys the services before the process exits, so that their threads (the MQTT client's
// among them) are joined before the exit handlers of the libraries they use run.
void release() {
    metricsServicePtr.reset();
    mqttServicePtr.reset();
    jobQueuePtr.reset();
    rawServicePtr.reset();
    tcpServicePtr.reset();
    printerManager.reset();
}

} // namespace

int main(int argc, char* argv[]) {
    if (pipe2(gWakePipe, O_CLOEXEC) != 0)
        return 1;
    signal(SIGTERM, signalHandler);
    signal(SIGINT, signalHandler);

    CommandLine options;
    if (const auto exitCode = CommandLine::parse(argc, argv, options))
        return *exitCode;

    // The system log knows the daemon by its name, without the directory it was started from.
    const std::string name = std::filesystem::path(argv[0]).filename().string();
    Log::open(name.c_str(), options.stdErr, Log::colorWanted());
    Log::info("%s started", getBanner().c_str());
    Log::info("Log level is %d.", static_cast<int>(options.verbosity));
    Log::setLevel(options.level());

    PrinterManager::DriverFactory factory;
    if (!options.model.empty())
        factory = [model = options.model](const std::string& path) {
            return zelvo::PrinterManager::detectDriver(path, model);
        };
    std::string device = options.device;
    if (!options.deviceGiven)
        if (const auto configured = configuredDevice(options.configFile)) {
            device = *configured;
            Log::info("Device %s, as %s names it", device.c_str(), options.configFile.c_str());
        }
    printerManager = std::make_shared<PrinterManager>(device, options.configFile, factory);
    tcpServicePtr = std::make_shared<zelvo::PrinterManager::API::TCP::Service>(
        printerManager, options.port, options.global);
    rawServicePtr =
        std::make_shared<zelvo::PrinterManager::API::Raw::Service>(printerManager, options.global);
    zelvo::PrinterManager::Jobs::JobQueue::Settings jobs;
    jobs.path = defaultJobsPath(options.configFile);
    jobQueuePtr = std::make_shared<zelvo::PrinterManager::Jobs::JobQueue>(printerManager, jobs);
    // The picture of the last ticket is drawn from the bytes the printer receives; previews
    // print on virtual printers of their own.
    zelvo::PrinterManager::API::MQTT::Previews previews;
    previews.tickets = std::make_shared<preview::TicketRecorder>();
    previews.pages = std::make_shared<preview::PagePreviewer>();
    previews.model = options.model;
    printerManager->setSentBytesSink(previews.tickets);
    mqttServicePtr = std::make_shared<zelvo::PrinterManager::API::MQTT::Service>(
        printerManager, jobQueuePtr, std::move(previews));
    metricsServicePtr =
        std::make_shared<zelvo::PrinterManager::API::Metrics::Service>(printerManager);
    printerManager->readConfigFile();
    printerManager->start();
    printerManager->writeConfigFile();
    try {
        tcpServicePtr->start();
    } catch (const std::exception& e) {
        // Without its listening socket the daemon is of no use to remote clients.
        Log::error("Could not start the TCP service: %s", e.what());
        printerManager->stop();
        release();
        return 1;
    }
    try {
        rawServicePtr->start();
    } catch (const std::exception& e) {
        // The other interfaces serve on; a configuration change may open it later.
        Log::error("Could not start raw printing: %s", e.what());
    }
    try {
        jobQueuePtr->start();
    } catch (const std::exception& e) {
        // Direct printing goes on; job requests are refused with this reason.
        Log::error("Could not start the job queue: %s", e.what());
    }
    mqttServicePtr->start();
    try {
        metricsServicePtr->start();
    } catch (const std::exception& e) {
        // Printing goes on without the metrics endpoint.
        Log::error("Could not start the metrics service: %s", e.what());
    }

    Log::debug("Main blocks here!");
    const int signo = waitForSignal();
    if (signo != 0)
        stopSequence(signo);
    release();
    return 0;
}
