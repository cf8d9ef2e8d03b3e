// LinkTestAccess: what the fuzz targets of the drivers built on AutoStatus::Link do in place of
// the reader thread (stopped) and of the printer behind it.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include "printers/autostatus/Link.h"

namespace zelvo::PrinterManager::Printers::AutoStatus {

struct LinkTestAccess {
    // What the reader does with a block it read.
    static void receive(Link& link, const unsigned char* bytes, size_t size) {
        link.incommingCallback(bytes, size);
    }
    // What the reader does when the line has gone quiet.
    static void quiet(Link& link) {
        if (link.mModel.framer->pending())
            link.deliver(link.mModel.framer->release());
    }
    // Runs `printer` after every request the link sends (still inside the exchange, so what it
    // hands to receive() is the answer the request waits for).
    static void afterSend(Link& link, std::function<void()> printer) {
        link.mModel.send = [send = std::move(link.mModel.send),
                            printer = std::move(printer)](const Bytes& bytes) {
            send(bytes);
            printer();
        };
    }
    // The number of answer bytes the pending request still takes (0 without one).
    static size_t answerRoom(Link& link) {
        std::lock_guard<std::mutex> lock(link.mHandlerMutex);
        return link.mResponseHandler ? link.mAnswerRoom : 0;
    }
};

} // namespace zelvo::PrinterManager::Printers::AutoStatus
