// Sanei::BlockFramer: status blocks and answers told apart by block, kept across reads.
#include "printers/sanei/BlockFramer.h"

#include <optional>
#include <utility>
#include <vector>

namespace zelvo::PrinterManager::Printers::Sanei {

namespace {

using AutoStatus::Bytes;

constexpr size_t kStatusSize = 4;
constexpr unsigned char kAnswerStart = 0x5F;
constexpr unsigned char kAnswerEnd = 0x00;
constexpr unsigned char kNoStatus = 0xFF;
// 5F, at least one byte of framing or text, 00: shorter ones are not told apart from a status.
constexpr size_t kShortestAnswer = 3;

struct Unit {
    size_t begin;
    size_t length;
    bool status;
};

// The length of the answer starting at `at`, if it ends within the block.
std::optional<size_t> answerAt(const Bytes& block, size_t at) {
    if (block[at] != kAnswerStart)
        return std::nullopt;
    for (size_t end = at + kShortestAnswer - 1; end < block.size(); ++end)
        if (block[end] == kAnswerEnd)
            return end - at + 1;
    return std::nullopt;
}

// The block as a sequence of units, when it is exactly that.
std::optional<std::vector<Unit>> units(const Bytes& block) {
    std::vector<Unit> found;
    size_t at = 0;
    while (at < block.size()) {
        if (const auto length = answerAt(block, at)) {
            found.push_back({at, *length, false});
            at += *length;
        } else if (block.size() - at >= kStatusSize &&
                   BlockFramer::statusBlock(block.data() + at)) {
            found.push_back({at, kStatusSize, true});
            at += kStatusSize;
        } else {
            return std::nullopt;
        }
    }
    return found;
}

// Whether the block can only be the first part of one unit.
bool unitBeginning(const Bytes& block) {
    if (block.empty())
        return false;
    if (block.front() == kAnswerStart)
        return !answerAt(block, 0);
    return block.size() < kStatusSize && block.front() != kNoStatus;
}

} // namespace

bool BlockFramer::statusBlock(const unsigned char* bytes) {
    return bytes[0] != kNoStatus && bytes[0] != kAnswerStart;
}

void BlockFramer::feed(const unsigned char* bytes, size_t size, AutoStatus::Received& out) {
    const auto now = Clock::now();
    if (!mKept.empty() && now - mKeptAt > kJoinWindow) {
        Bytes stale = release();
        out.data.insert(out.data.end(), stale.begin(), stale.end());
    }
    if (mKept.empty())
        mKeptAt = now;
    Bytes block = std::exchange(mKept, {});
    block.insert(block.end(), bytes, bytes + size);

    if (const auto found = units(block)) {
        for (const Unit& unit : *found) {
            const auto first = block.begin() + static_cast<std::ptrdiff_t>(unit.begin);
            const auto last = first + static_cast<std::ptrdiff_t>(unit.length);
            if (unit.status)
                out.frames.emplace_back(first, last);
            else
                out.data.insert(out.data.end(), first, last);
        }
        return;
    }
    if (unitBeginning(block)) {
        mKept = std::move(block);
        return;
    }
    out.data.insert(out.data.end(), block.begin(), block.end());
}

bool BlockFramer::pending() const {
    return !mKept.empty();
}

size_t BlockFramer::pendingSize() const {
    return mKept.size();
}

AutoStatus::Bytes BlockFramer::release() {
    return std::exchange(mKept, {});
}

} // namespace zelvo::PrinterManager::Printers::Sanei
