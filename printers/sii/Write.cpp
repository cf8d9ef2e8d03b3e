// Writing in the SII device layer: one asynchronous request of at most 1024 bytes, a bounded
// wait for writability and for completion, and requests given up while the device still holds
// them kept alive until they end.
#include "metrics/SentBytes.h"
#include "printers/sii/Internal.h"
#include "printers/sii/Wait.h"

#include <aio.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvo::PrinterManager::Printers::SII {

namespace {

// One asynchronous request with everything it refers to: its own copy of the data and its own
// duplicate of the descriptor. A request given up while still running thus neither reads the
// caller's buffer after the call returned nor writes to a descriptor number that the caller
// closed and the process reused for something else.
struct Request {
    aiocb control{};
    std::vector<uint8_t> data;
    int fd = -1;

    ~Request() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Requests given up while still running, released once the system reports them ended. The list
// is never destroyed: at exit a request may still be running in the library's helper thread.
// Lock order: a leaf lock, nothing else is taken under it.
std::mutex abandonedMutex;
auto* abandoned = new std::vector<std::unique_ptr<Request>>();

std::atomic<long> waitPeriodMs{5000};
std::atomic<int> waitCount{6};

// Releases the abandoned requests that have ended.
void reapAbandoned() {
    std::lock_guard lock(abandonedMutex);
    std::erase_if(*abandoned, [](const std::unique_ptr<Request>& request) {
        if (::aio_error(&request->control) == EINPROGRESS)
            return false;
        ::aio_return(&request->control);
        return true;
    });
}

// A request that did not complete: cancelled when it has not started; otherwise kept until the
// device lets it end (a write cannot be taken back from the middle of a device driver).
void abandon(std::unique_ptr<Request> request) {
    const int saved = errno;
    ::aio_cancel(request->fd, &request->control);
    if (::aio_error(&request->control) != EINPROGRESS) {
        ::aio_return(&request->control);
    } else {
        std::lock_guard lock(abandonedMutex);
        abandoned->push_back(std::move(request));
    }
    errno = saved;
}

} // namespace

void setWriteCompletionWaits(std::chrono::milliseconds period, int count) {
    waitPeriodMs = static_cast<long>(period.count());
    waitCount = count;
}

size_t abandonedWrites() {
    reapAbandoned();
    std::lock_guard lock(abandonedMutex);
    return abandoned->size();
}

int32_t write_device(int fd, const uint8_t* data, size_t size, size_t* written,
                     std::chrono::milliseconds timeout) {
    *written = 0;
    reapAbandoned();
    const size_t count = std::min(size, kMaxWrite);
    switch (waitReady(fd, true, timeout.count() > 0 ? timeout : kDefaultWriteTimeout)) {
    case Ready::Yes:
        break;
    case Ready::Failed:
        return SII_ERR_SELECT;
    case Ready::TimedOut:
        return SII_ERR_TIMEOUT;
    case Ready::NotReady:
        return SII_ERR_DEVICE_ACCESS;
    }

    auto request = std::make_unique<Request>();
    request->data.assign(data, data + count);
    request->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (request->fd < 0)
        return SII_ERR_DEVICE_ACCESS;
    request->control.aio_fildes = request->fd;
    request->control.aio_buf = request->data.data();
    request->control.aio_nbytes = count;
    request->control.aio_offset = 0;
    request->control.aio_sigevent.sigev_notify = SIGEV_NONE;
    if (::aio_write(&request->control) < 0)
        return SII_ERR_DEVICE_ACCESS;

    const aiocb* list[] = {&request->control};
    const long periodMs = waitPeriodMs;
    const timespec period{periodMs / 1000, (periodMs % 1000) * 1000000};
    for (int wait = 0, waits = waitCount; wait < waits; ++wait) {
        if (::aio_suspend(list, 1, &period) < 0) {
            if (errno == EAGAIN)
                continue;
            abandon(std::move(request));
            return SII_ERR_DEVICE_ACCESS;
        }
        const int error = ::aio_error(&request->control);
        if (error == EINPROGRESS)
            continue;
        const ssize_t result = ::aio_return(&request->control);
        if (result < 0) {
            errno = error;
            return SII_ERR_DEVICE_ACCESS;
        }
        *written = static_cast<size_t>(result);
        Metrics::bytesWritten(request->data.data(), *written);
        return SII_SUCCESS;
    }
    abandon(std::move(request));
    errno = ETIMEDOUT;
    return SII_ERR_TIMEOUT;
}

} // namespace zelvo::PrinterManager::Printers::SII

using namespace zelvo::PrinterManager::Printers::SII;

int32_t sii_api_write_device(sii_handle* handle, const uint8_t* data, uint64_t size,
                             uint64_t* written) {
    if (handle == nullptr || data == nullptr || written == nullptr)
        return SII_ERR_NULL_ARGUMENT;
    if (size == 0)
        return SII_ERR_OUT_OF_RANGE;
    if (handle->callback != nullptr) {
        uint8_t scratch[kMaxRead];
        const int32_t result = read_device(handle, scratch, sizeof scratch, nullptr);
        if (result < 0)
            return result;
    }
    size_t count = 0;
    const int32_t result = write_device(handle->fd, data, size, &count);
    *written = count;
    return result;
}
