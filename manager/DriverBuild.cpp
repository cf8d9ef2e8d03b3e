// DriverBuild: a driver's construction on its own thread, abandoned on request.
#include "DriverBuild.h"

#include "printers/Construction.h"

namespace zelvo::PrinterManager {

DriverBuild::DriverBuild(Factory factory, std::string path)
    : mShared(std::make_shared<Shared>()),
      mThread(&DriverBuild::run, mShared, std::move(factory), std::move(path)) {}

DriverBuild::~DriverBuild() {
    abandon();
}

void DriverBuild::run(std::shared_ptr<Shared> shared, Factory factory, std::string path) {
    Outcome outcome;
    {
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
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->cancelled)
            unwanted = std::move(outcome.driver);
        else
            shared->outcome = std::move(outcome);
        shared->finished = true;
    }
    shared->changed.notify_all();
    // An abandoned build's driver closes its device here, on this thread.
    unwanted.reset();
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
    {
        std::unique_lock<std::mutex> lock(mShared->mutex);
        mShared->cancelled = true;
        mShared->changed.notify_all();
        finished = mShared->changed.wait_for(lock, grace, [&] { return mShared->finished; });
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
