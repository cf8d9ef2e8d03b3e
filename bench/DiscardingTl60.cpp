// DiscardingTl60: the TL60 driver with a transmit that counts the bytes and drops them.
#include "bench/DiscardingTl60.h"

#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"

namespace voltrin::bench {

namespace {
constexpr unsigned char FullCut[] = {0x1B, 0x69};    // ESC i
constexpr unsigned char PartialCut[] = {0x1B, 0x6D}; // ESC m
} // namespace

DiscardingTl60::DiscardingTl60(const std::string& path) : Driver(path) {
    // The base constructor's own transmissions went to the device (virtual calls made during
    // construction reach the base's transmit); from here on bytes are dropped.
    mDiscarding = true;
}

void DiscardingTl60::transmit() {
    if (!mDiscarding) {
        Driver::transmit();
        return;
    }
    mDiscarded += mBuffer.size();
    mBuffer.clear();
}

void DiscardingTl60::cut(bool full) {
    for (unsigned char byte : full ? FullCut : PartialCut)
        write(byte);
    transmit();
}

DiscardingRig::DiscardingRig()
    : mPty(std::make_unique<vprinter::PtyPair>()),
      mPrinter(std::make_unique<vprinter::Tl60>(*mPty)),
      mDriver(std::make_unique<DiscardingTl60>(mPty->path())) {}

DiscardingRig::~DiscardingRig() {
    mDriver.reset();
    mPrinter.reset();
    mPty.reset();
}

} // namespace voltrin::bench
