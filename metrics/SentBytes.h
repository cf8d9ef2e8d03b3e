// Metrics::SentBytes: every byte a driver writes to its device passes here, on the writing
// thread. It is counted (voltrin_bytes_sent_total), and shown to the sink that the thread's
// innermost SentBytesScope names, if any: the printer manager names the last-ticket recorder
// for its own printer, and a preview's manager counts nothing at all.
//
// Threads: the scope is the calling thread's own (thread-local); a sink is called on whatever
// thread writes and must take its own lock.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelvo::PrinterManager::Metrics {

// Receives written bytes. Called while the writer holds its driver's lock: it must only record
// and return.
class SentBytesSink {
public:
    virtual ~SentBytesSink() = default;
    virtual void sent(const unsigned char* data, std::size_t size) = 0;
    // The bytes that follow are written by a driver of `model` (a short model name, empty when
    // no driver is installed or its model is not known).
    virtual void driverChanged(std::string_view model) { (void)model; }
};

// Reports `size` bytes at `data` written to a device by the calling thread.
void bytesWritten(const void* data, std::size_t size);

// Whether the bytes the calling thread writes are counted. A thread that a driver starts takes
// it over from the thread that built the driver (SentBytesScope(nullptr, bytesCounted())), so
// that a preview printer's status polls count nothing either.
bool bytesCounted();

// For its lifetime, the bytes this thread writes go to `sink` (none when null) and are counted
// only when `counted`. Scopes nest; the outer one is back when the inner one ends.
class SentBytesScope {
public:
    explicit SentBytesScope(SentBytesSink* sink, bool counted = true);
    ~SentBytesScope();
    SentBytesScope(const SentBytesScope&) = delete;
    SentBytesScope& operator=(const SentBytesScope&) = delete;

private:
    SentBytesSink* mOuterSink;
    bool mOuterCounted;
};

} // namespace zelvo::PrinterManager::Metrics
