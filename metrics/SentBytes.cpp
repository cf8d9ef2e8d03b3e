// Metrics::SentBytes: the writing thread's scope, and the count.
#include "metrics/SentBytes.h"

#include "metrics/Counters.h"

namespace zelvo::PrinterManager::Metrics {

namespace {

struct ThreadScope {
    SentBytesSink* sink = nullptr;
    bool counted = true;
};

// Each thread starts with no sink and counting on, so bytes written outside any scope are counted
// but shown to nobody.
thread_local ThreadScope current;

} // namespace

void bytesWritten(const void* data, std::size_t size) {
    if (size == 0)
        return;
    if (current.counted)
        Counters::global().bytesSent(size);
    if (current.sink)
        current.sink->sent(static_cast<const unsigned char*>(data), size);
}

bool bytesCounted() {
    return current.counted;
}

// The thread's current settings are saved here and restored by the destructor, so nesting holds
// only while the inner scope ends first on the same thread.
SentBytesScope::SentBytesScope(SentBytesSink* sink, bool counted)
    : mOuterSink(current.sink), mOuterCounted(current.counted) {
    current.sink = sink;
    current.counted = counted;
}

SentBytesScope::~SentBytesScope() {
    current.sink = mOuterSink;
    current.counted = mOuterCounted;
}

} // namespace zelvo::PrinterManager::Metrics
