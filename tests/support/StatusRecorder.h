// StatusRecorder: keeps every status a printer manager publishes, as its bit set.
#pragma once

#include "PrinterManager.h"

#include <cstdint>
#include <mutex>
#include <vector>

class StatusRecorder {
public:
    explicit StatusRecorder(zelvo::PrinterManager::PrinterManager& manager)
        : mManager(manager),
          mSlot(manager.mStatusSignal.connect(
              [this](const zelvo::PrinterManager::Types::Status& status) {
                  std::lock_guard<std::mutex> lock(mMutex);
                  mPublished.push_back(static_cast<uint32_t>(status.toBitset().to_ulong()));
              })) {}
    // Disconnects, so a manager that outlives the recorder never calls into it.
    ~StatusRecorder() { mManager.mStatusSignal.disconnect(mSlot); }

    StatusRecorder(const StatusRecorder&) = delete;
    StatusRecorder& operator=(const StatusRecorder&) = delete;

    // The bit sets published so far, oldest first.
    std::vector<uint32_t> published() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPublished;
    }

private:
    zelvo::PrinterManager::PrinterManager& mManager;
    mutable std::mutex mMutex; // guards mPublished; taken inside the signal's own mutex
    std::vector<uint32_t> mPublished;
    const int mSlot; // last: connected once everything it touches exists
};
