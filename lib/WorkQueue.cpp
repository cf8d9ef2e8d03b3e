// WorkQueue: the worker loop and its bounds.
#include "WorkQueue.h"

// mWorker is declared last, so every other member is constructed before the thread starts run().
WorkQueue::WorkQueue(std::size_t limit) : mLimit(limit), mWorker([this] { run(); }) {}

WorkQueue::~WorkQueue() {
    close();
}

void WorkQueue::close() {
    std::lock_guard<std::mutex> join(mJoinMutex);
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mClosing = true;
        mItems.clear();
    }
    mWork.notify_all();
    if (mWorker.joinable())
        mWorker.join();
}

bool WorkQueue::post(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The running item was already popped, so it does not count: with limit 2, a third post is
        // refused only while two items still wait.
        if (mClosing || mItems.size() >= mLimit)
            return false;
        mItems.push_back(std::move(work));
    }
    mWork.notify_one();
    return true;
}

bool WorkQueue::drain(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mIdle.wait_for(lock, timeout, [this] { return mItems.empty() && !mRunning; });
}

std::size_t WorkQueue::size() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mItems.size() + (mRunning ? 1 : 0);
}

void WorkQueue::run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWork.wait(lock, [this] { return mClosing || !mItems.empty(); });
        if (mClosing)
            return;
        std::function<void()> item = std::move(mItems.front());
        mItems.pop_front();
        mRunning = true;
        lock.unlock();
        try {
            item();
        } catch (...) {
        }
        // The item's captures are destroyed outside the lock and before mRunning clears, so drain
        // never reports idle while they still exist.
        item = nullptr;
        lock.lock();
        mRunning = false;
        // Only drain waits on mIdle; it rechecks emptiness itself.
        mIdle.notify_all();
    }
}
