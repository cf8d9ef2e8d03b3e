// API::MQTT::Service: the printer over an MQTT broker. One command topic per operation below a
// base topic, retained config / info / status documents, an error topic, page printing and
// Home Assistant discovery.
#pragma once

#include "Log.h"
#include "MQTTClient.h"
#include "MQTTClientListener.h"
#include "WorkQueue.h"
#include "api/mqtt/Config.h"
#include "api/mqtt/Message.h"
#include "commands/Interpreter.h"
#include "commands/Page.h"
#include "jobs/JobQueue.h"
#include "manager/PrinterManager.h"
#include "preview/TicketRecorder.h"
#include "preview/page/PagePreviewer.h"
#include "types/Status.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::PrinterManager::API::MQTT {

// What the preview topics draw with; without them those topics answer with an error.
struct Previews {
    std::shared_ptr<preview::PagePreviewer> pages;    // print/page/preview
    std::shared_ptr<preview::TicketRecorder> tickets; // ticket/last/get
    // The model previews are for while no printer is connected (the daemon's -m), if any.
    std::string model;
};

class Service : public MQTTClientListener {
public:
    // `jobs`, when given, is offered on the print/job topics.
    explicit Service(std::shared_ptr<PrinterManager> manager,
                     std::shared_ptr<Jobs::JobQueue> jobs = nullptr, Previews previews = {});
    ~Service() override;
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Begins connecting; every lost or failed connection is retried 2 s later until stop. Each
    // connection leaves the broker a last will: the status document with "service": false.
    void start();
    // Publishes the final status ("service": false) and waits (bounded) until the broker has
    // it, disconnects and waits (bounded) for pages that are still printing.
    void stop();
    void restart();

    nlohmann::json getConfigCallback();
    // A change while started restarts the service on a thread of its own, so that a request
    // handler that changes the configuration never destroys the client it runs on. A document
    // that changes no setting leaves the connection alone.
    void setConfigCallback(const nlohmann::json& document);

    // Hands the message to the client; false when it refused it. `delivery`, when given,
    // receives the token that tells when the broker has it.
    bool publish(const Message& message, mqtt::delivery_token_ptr* delivery = nullptr);
    // Publishes a page answer and keeps it until the broker has it: an answer that could not
    // be sent, or whose delivery the end of the connection cut short, goes out again on the
    // next connection, so a page is never left without its answer (it may arrive twice when
    // the client library sends it again as well).
    void publishAnswer(const Message& message);
    void subscribe(const std::string& topic);

    std::string removeBase(const std::string& topic);
    bool isRpc(const std::string& command);
    static std::string extractRpcCommand(const std::string& topic);
    static std::string extractRpcID(const std::string& topic);
    Message makeErrorMessage(const std::string& text, const std::string& topic);
    // Publishes the status document of `status` (qos 0, retained); called by the manager's
    // status monitor with the driver lock held, so it never calls the manager.
    void statusCallback(const Types::Status& status);

    // Handlers: the payload in, the answer out (an empty payload publishes nothing). The
    // configuration they publish carries Config::PasswordMask instead of the broker password.
    Message getConfig(const std::string& payload);
    Message setConfig(const std::string& payload);
    Message cut(const std::string& payload);
    Message defaults(const std::string& payload);
    Message feed(const std::string& payload);
    Message fullCut(const std::string& payload);
    Message getInfo(const std::string& payload);
    Message printBarcode(const std::string& payload);
    Message printHex(const std::string& payload);
    Message printImg(const std::string& payload);
    Message printImgBuffer(const std::string& payload);
    Message printLine(const std::string& payload);
    Message printQr(const std::string& payload);
    Message reset(const std::string& payload);
    Message getStatus(const std::string& payload);
    Message getStyle(const std::string& payload);
    Message setStyle(const std::string& payload);

    // Jobs: a request (its states on "print/job/response/" + id), the list, discard and retry.
    Message printJob(const std::string& payload, const std::string& id);
    Message getJobs(const std::string& payload);
    Message discardJob(const std::string& payload, const std::string& id);
    Message retryJob(const std::string& payload, const std::string& id);
    // Publishes a job's state and the retained "jobs" summary; the job queue's listener.
    void jobChanged(const Jobs::Job& job, const nlohmann::json& summary);

    // Page printing: the answer on "print/page/response/" + id.
    Message printPage(const std::string& payload, const std::string& id);
    // Prints every line of the page; the success or failure document. Never throws.
    nlohmann::json printPageLogic(const nlohmann::json& page);

    // Previews: the PNG, or the page answer that tells why there is none, on
    // "print/page/preview/response/" + id and on "ticket/last". Made on the preview worker.
    Message previewPage(const std::string& payload, const std::string& id);
    Message getLastTicket(const std::string& payload);

    // MQTTClientListener.
    void onConnected() override;
    void onDisconnected() override;
    void onSubscribed(const std::string& topic) override;
    void onUnsubscribed(const std::string& topic) override;
    void onMessageSent(int id) override;
    void onMessageDelivered(int id) override;
    void onMessageReceived(const std::string& topic, const std::string& payload, int qos,
                           bool retained) override;
    void onConnectFailed(const std::string& reason) override;
    void onSubscribeFailed(const std::string& topic) override;
    void onUnsubscribeFailed(const std::string& topic) override;
    void onMessageSendFailed(int id) override;

private:
    // Asynchronous pages waiting beyond this are refused.
    static constexpr std::size_t MaxWaitingPages = 10000;
    // Previews waiting beyond this are refused.
    static constexpr std::size_t MaxWaitingPreviews = 16;

    using Handler = Message (Service::*)(const std::string& payload);
    using RpcHandler = Message (Service::*)(const std::string& payload, const std::string& id);
    static const std::map<std::string, Handler> mSubscriptions;
    static const std::map<std::string, RpcHandler> mRpcSubscriptions;
    // Topics whose last levels are an id ("print/job/discard/ID"): subscribed as topic + "/#".
    static const std::map<std::string, RpcHandler> mIdSubscriptions;

    void startLocked();
    void stopLocked();
    // The full topic of a message below the current base.
    std::string fullTopic(const Message& message);
    // Publishes on a full topic.
    bool publishTo(const std::string& topic, const Message& message,
                   mqtt::delivery_token_ptr* delivery = nullptr);
    // The answers the ended connection has not delivered are sent again on the next one.
    void answersOwedAgain();
    // Hands the configured URL and credentials to the client and connects.
    void connectClient();
    // Hands the "tls" settings to the client; the caller holds mConfigMutex.
    void configureTls();
    // Waits up to 2 s, or less when the service stops; true when still started.
    bool waitBeforeRetry();
    // The status document of `status`; "service" is the started flag unless given.
    nlohmann::json statusDocument(const Types::Status& status);
    nlohmann::json statusDocument(const Types::Status& status, bool service);
    // The printer's identity: the "device" object of the info document.
    nlohmann::json deviceInfo();
    Message infoMessage(const nlohmann::json& device);

    // Publishes the retained "stats" document (the counters) when it changed, at most once per
    // statsPeriod; runs on its own thread until the destructor.
    void statsLoop();
    void publishStatsIfChanged();

    // Home Assistant discovery, published by the discovery thread alone: at every connection,
    // and when a printer with another identity has come (a rise of the status's active flag).
    void discoveryLoop();
    // The documents for the printer last known (enabled), or empty retained messages that
    // remove them (disabled).
    void publishDiscovery();
    // Removes the published documents when the configuration now wants other ones (another
    // base or prefix, or discovery off); called by stop.
    void withdrawStaleDiscovery();
    // The base topic of the current connection (the configured one before the first); the
    // caller holds mConfigMutex.
    std::string activeBaseLocked() const;
    // The handler of a topic of mIdSubscriptions and the id it names (none: null).
    std::pair<RpcHandler, std::string> idHandler(const std::string& command) const;
    // Queues an asynchronous page on the page worker; false when too many wait.
    // Its "finished" answer is published once `answered` is ready.
    bool startPageJob(const nlohmann::json& page, const std::string& id,
                      std::shared_future<void> answered);
    static void log(Log::Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    const std::shared_ptr<PrinterManager> mPrinterManager;
    Commands::Interpreter mInterpreter;
    const std::shared_ptr<Jobs::JobQueue> mJobs;

    // Serialises start, stop and restart. Lock order: mLifecycleMutex, then mConfigMutex, then
    // mStateMutex; mDiscoveryMutex is taken alone.
    std::mutex mLifecycleMutex;
    // Guards mConfig (read by the client callbacks, changed by the configuration path).
    std::mutex mConfigMutex;
    Config mConfig;
    // The base topic of the current connection (mConfigMutex): messages go below it until the
    // next connection, so the final status after a change of base still reaches the
    // subscribers of the old one.
    std::string mActiveBase;
    // Guards the wake-ups below; mStarted changes under it so that waits see each change.
    std::mutex mStateMutex;
    std::condition_variable mStateChanged; // the connection ended, or the service stopped
    std::atomic<bool> mStarted{false};
    bool mConnectionEnded = false; // guarded by mStateMutex
    // The reason of the last failed connection attempt since start or the last connection
    // (mStateMutex): a failure for the same reason again is logged at debug level only.
    std::string mLastConnectFailure;

    // The current connection's subscriptions are requested. A status change is published only
    // then: a client that sees the status and sends a request at once must find the service
    // subscribed (the broker takes a connection's packets in order). onConnected publishes the
    // status itself after setting it, so a change skipped before is not lost.
    std::atomic<bool> mSubscribed{false};
    int mStatusSlot = -1;
    // The printer was active in the last status received (the status monitor's thread only).
    bool mPrinterActive = false;

    // Orders to the discovery thread. Taken alone.
    std::mutex mDiscoveryMutex;
    std::condition_variable mDiscoveryWork;
    bool mDiscoveryDue = false;   // a connection is up: publish
    bool mPrinterArrived = false; // a printer came: publish if its identity differs
    bool mDiscoveryStop = false;
    // The discovery topics the current connection published documents on (mDiscoveryMutex).
    std::vector<std::string> mDiscoveryTopics;
    // The identity of the last printer seen; the discovery thread only.
    nlohmann::json mKnownDevice;
    // Started by the constructor, joined first by the destructor.
    std::thread mDiscoveryThread;
    // Orders to the stats thread (mStatsStop) and the document it published last (that thread
    // only). The mutex is taken alone.
    std::mutex mStatsMutex;
    std::condition_variable mStatsWork;
    bool mStatsStop = false;
    bool mStatsPeriodChanged = false; // the configuration changed: wait with its period
    std::string mPublishedStats;
    // Started by the constructor, joined by the destructor with the discovery thread.
    std::thread mStatsThread;
    // The deferred restart after a configuration change (joined by the next change and by the
    // destructor).
    std::thread mRestartThread;
    std::mutex mRestartMutex; // guards mRestartThread and mClosing; taken alone
    bool mClosing = false;    // the destructor runs: no more deferred restarts

    // Page answers with the token of their delivery, and those to send on the next connection.
    // Taken alone, never across a call of the client.
    std::mutex mAnswersMutex;
    std::vector<std::pair<mqtt::delivery_token_ptr, Message>> mUnconfirmedAnswers;
    std::vector<Message> mPendingAnswers;

    // Asynchronous pages, printed one at a time in arrival order by one worker. Declared after
    // everything its items use, so destroyed (and joined) before it.
    WorkQueue mPageQueue{MaxWaitingPages};
    // Previews and pictures of the last ticket, made one at a time by a worker of their own, so
    // that printing never waits for one. Same lifetime rules as mPageQueue.
    const Previews mPreviews;
    WorkQueue mPreviewQueue{MaxWaitingPreviews};

    // Declared last, so destroyed first: its threads stop before anything they call goes away.
    MQTTClient mClient{this};
};

} // namespace zelvo::PrinterManager::API::MQTT
