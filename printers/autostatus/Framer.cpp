// AutoStatus::RuleFramer: frame assembly with resynchronisation.
#include "printers/autostatus/Framer.h"

#include <utility>

namespace zelvo::PrinterManager::Printers::AutoStatus {

RuleFramer::RuleFramer(FrameRule rule) : mRule(rule) {
    mPartial.reserve(mRule.length);
}

void RuleFramer::feed(const unsigned char* bytes, size_t size, Received& out) {
    for (size_t i = 0; i < size; ++i)
        take(bytes[i], out);
}

bool RuleFramer::pending() const {
    return !mPartial.empty();
}

size_t RuleFramer::pendingSize() const {
    return mPartial.size();
}

Bytes RuleFramer::release() {
    return std::exchange(mPartial, {});
}

void RuleFramer::take(unsigned char byte, Received& out) {
    if (mPartial.empty()) {
        if (mRule.starts(byte))
            mPartial.push_back(byte);
        else
            out.data.push_back(byte);
        return;
    }
    if (mRule.continues(byte, mPartial.size())) {
        mPartial.push_back(byte);
        if (mPartial.size() == mRule.length)
            out.frames.push_back(std::exchange(mPartial, {}));
        return;
    }
    // The kept bytes were no frame: the first is data, the others and `byte` are looked at
    // again (fewer than a frame's length, so this recursion is shallow).
    Bytes again(mPartial.begin() + 1, mPartial.end());
    again.push_back(byte);
    out.data.push_back(mPartial.front());
    mPartial.clear();
    for (unsigned char b : again)
        take(b, out);
}

} // namespace zelvo::PrinterManager::Printers::AutoStatus
