// WorkQueue: one worker thread that runs posted work one item at a time, in posting order, with
// a bounded backlog.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class WorkQueue {
public:
    // Starts the worker; at most `limit` items wait at any time.
    explicit WorkQueue(std::size_t limit);
    // close().
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Appends `work`; false (and nothing queued) when `limit` items wait already. An item must
    // not throw; what it throws is dropped.
    bool post(std::function<void()> work);
    // Waits until nothing waits or runs, at most `timeout`; true when the queue is idle.
    bool drain(std::chrono::milliseconds timeout);
    // The items waiting or running.
    std::size_t size();
    // Forgets the items that have not started, waits for the running one and joins the worker;
    // later posts are refused. Not from an item.
    void close();

private:
    void run();

    const std::size_t mLimit;
    // Guards everything below; taken alone, never while an item runs.
    std::mutex mMutex;
    std::condition_variable mWork; // an item was posted, or the queue closes
    std::condition_variable mIdle; // an item finished
    std::deque<std::function<void()>> mItems;
    bool mRunning = false; // an item runs
    bool mClosing = false;
    // Started by the constructor, joined by close (mJoinMutex serialises closers; taken before
    // mMutex).
    std::mutex mJoinMutex;
    std::thread mWorker;
};
