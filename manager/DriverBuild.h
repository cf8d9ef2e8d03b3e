// DriverBuild: one construction of a printer's driver, on a thread of its own.
#pragma once

#include "printers/Driver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelvo::PrinterManager {

// A driver's constructor may wait seconds for a printer that does not answer. Running it here,
// away from the printer manager's driver lock, lets every request be answered meanwhile
// ("Driver not active"), and lets a stop give the construction up without waiting for it.
//
// Threads: the owners' (wait and take from one thread at a time; abandon from any) and the build
// thread, which runs the factory and then only touches the shared state below and the
// process-wide count of hung constructions (never destroyed). The build thread is joined by
// abandon() or the destructor; a constructor that does not give up within the grace period is
// left to finish on its own (the thread is detached): its driver, if it still makes one, is
// destroyed on that thread, and nothing of the owner is touched.
//
// Hung constructions do not pile up: while one that was left behind still runs (it holds the
// device and its thread), a new build waits for it to end before it calls its factory, and
// gives up that wait as soon as it is abandoned itself. So repeated stops and starts against a
// device that hangs its constructor leave one detached thread and its descriptor, not one each.
class DriverBuild {
public:
    using Factory = std::function<std::unique_ptr<Printers::Driver>(const std::string&)>;

    // What a finished build produced: a driver, or none with the reason (empty when the
    // factory found no printer, which it logs itself).
    struct Outcome {
        std::unique_ptr<Printers::Driver> driver;
        std::string error;
    };

    // Starts the build thread, which calls `factory(path)` once no construction left behind
    // by an earlier build still runs. Throws std::system_error when no thread can be started.
    DriverBuild(Factory factory, std::string path);
    // abandon(DefaultGrace).
    ~DriverBuild();
    DriverBuild(const DriverBuild&) = delete;
    DriverBuild& operator=(const DriverBuild&) = delete;

    // How long abandon() waits for a constructor to give up by default.
    static constexpr std::chrono::milliseconds DefaultGrace{1000};

    // Waits until the build has finished (true) or `timeout` has passed or the build was
    // abandoned (false).
    bool wait(std::chrono::milliseconds timeout);
    // Waits without a time limit; false when the build was abandoned.
    bool wait();
    // The outcome of a finished build, once (later calls give an empty outcome). Call after
    // wait() returned true.
    Outcome take();
    // Gives the build up: the constructor sees Printers::constructionCancelled(), wait() returns
    // false at once, and the build thread is joined if it ends within `grace`, else detached.
    // A driver built anyway is destroyed. Idempotent.
    void abandon(std::chrono::milliseconds grace = DefaultGrace);

private:
    // Shared with the build thread, which may outlive this object. Lock order: mutex, then the
    // hung constructions' lock (see DriverBuild.cpp).
    struct Shared {
        std::mutex mutex;                   // guards finished, detached and outcome
        std::condition_variable changed;    // finished or cancelled
        std::atomic<bool> cancelled{false}; // set once by abandon()
        bool finished = false;
        bool detached = false; // abandon() left the thread running: it counts as hung
        Outcome outcome;
    };
    static void run(std::shared_ptr<Shared> shared, Factory factory, std::string path);

    std::shared_ptr<Shared> mShared;
    std::mutex mThreadMutex; // guards mThread: abandon() may run on two threads at once
    std::thread mThread;     // joined or detached by abandon()
};

} // namespace zelvo::PrinterManager
