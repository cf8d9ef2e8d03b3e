// DriverBuild: a driver's construction on its own thread, abandoned on request.
#include "DriverBuild.h"

#include "printers/Construction.h"

namespace zelvo::PrinterManager {

namespace {

// The constructions abandoned while they still ran, process-wide. Never destroyed: a detached
// build thread may end after the static destructors have run.
struct HungBuilds {
    std::mutex mutex;                // guards count; taken after a Shared's mutex, never before
    std::condition_variable changed; // count fell, or a waiting build was abandoned
    size_t count = 0;
};

HungBuilds& hungBuilds() {
    static HungBuilds* const builds = new HungBuilds;
    return *builds;
}

} // namespace

DriverBuild::DriverBuild(Factory factory, std::string path)
    : mShared(std::make_shared<Shared>()),
      mThread(&DriverBuild::run, mShared, std::move(factory), std::move(path)) {}

DriverBuild::~DriverBuild() {
    abandon();
}

// A construction left behind still holds the device (and may hold it for good): the factory
// runs only once it has ended, and not at all when this build is given up first.
void DriverBuild::run(std::shared_ptr<Shared> shared, Factory factory, std::string path) {
    Outcome outcome;
    bool clear = false;
    {
        HungBuilds& hung = hungBuilds();
        std::unique_lock<std::mutex> lock(hung.mutex);
        hung.changed.wait(lock, [&] { return hung.count == 0 || shared->cancelled; });
        clear = hung.count == 0;
    }
    if (clear) {
        Printers::ConstructionScope scope(shared->cancelled);
        try {
            outcome.driver = factory(path);
        } catch (const std::exception& e) {
            outcome.error = e.what();
        } catch (...) {
            outcome.error = "unknown exception";
        }
    }
    std::unique_ptr<Printers::Driver> unwanted;
    bool detached = false;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->cancelled)
            unwanted = std::move(outcome.driver);
        else
            shared->outcome = std::move(outcome);
        shared->finished = true;
        detached = shared->detached;
    }
    shared->changed.notify_all();
    // An abandoned build's driver closes its device here, on this thread.
    unwanted.reset();
    if (detached) {
        HungBuilds& hung = hungBuilds();
        {
            std::lock_guard<std::mutex> lock(hung.mutex);
            --hung.count;
        }
        hung.changed.notify_all();
    }
}

bool DriverBuild::wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mShared->mutex);
    mShared->changed.wait_for(lock, timeout,
                              [&] { return mShared->finished || mShared->cancelled; });
    return mShared->finished && !mShared->cancelled;
}

bool DriverBuild::wait() {
    std::unique_lock<std::mutex> lock(mShared->mutex);
    mShared->changed.wait(lock, [&] { return mShared->finished || mShared->cancelled; });
    return mShared->finished && !mShared->cancelled;
}

DriverBuild::Outcome DriverBuild::take() {
    std::lock_guard<std::mutex> lock(mShared->mutex);
    return std::move(mShared->outcome);
}

void DriverBuild::abandon(std::chrono::milliseconds grace) {
    std::lock_guard<std::mutex> thread(mThreadMutex);
    if (!mThread.joinable())
        return; // abandoned before
    Outcome leftover;
    bool finished = false;
    HungBuilds& hung = hungBuilds();
    {
        std::unique_lock<std::mutex> lock(mShared->mutex);
        mShared->cancelled = true;
        mShared->changed.notify_all();
        {
            // A build still waiting for a hung one ends its wait (see run).
            std::lock_guard<std::mutex> hungLock(hung.mutex);
        }
        hung.changed.notify_all();
        finished = mShared->changed.wait_for(lock, grace, [&] { return mShared->finished; });
        if (!finished) {
            // Counted before the lock is released, so that the thread's end, which counts it
            // off, cannot come first.
            mShared->detached = true;
            std::lock_guard<std::mutex> hungLock(hung.mutex);
            ++hung.count;
        }
        leftover = std::move(mShared->outcome);
    }
    if (mThread.joinable()) {
        if (finished)
            mThread.join();
        else
            mThread.detach();
    }
    // A driver built but never taken closes its device here, outside the lock.
    leftover.driver.reset();
}

} // namespace zelvo::PrinterManager
