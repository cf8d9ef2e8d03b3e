// DiscardingTl60: the TL60 driver with a transmit that counts the bytes and drops them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "printers/custom/tl60/Driver.h"

namespace vprinter {
class PtyPair;
class Tl60;
} // namespace vprinter

namespace voltrin::bench {

// The real driver, constructed against a virtual TL60 on a pseudo-terminal (its start-up
// exchange, serial number and defaults go to that printer), then switched to discarding:
// every later transmit() only counts the buffered bytes and empties the buffer, so a benchmark
// measures the encoding alone. cut() sends ESC i the same way but does not wait for the
// printer's motor, which is mechanics, not encoding.
class DiscardingTl60 final : public zelvo::PrinterManager::Printers::Custom::TL60::Driver {
public:
    explicit DiscardingTl60(const std::string& path);

    void transmit() override;
    void cut(bool full) override;

    // Bytes discarded since construction.
    std::size_t discarded() const { return mDiscarded; }

private:
    bool mDiscarding = false;
    std::size_t mDiscarded = 0;
};

// A virtual TL60 on a new pseudo-terminal and a DiscardingTl60 opened on it; construction takes
// about a second (the driver's start-up).
class DiscardingRig {
public:
    DiscardingRig();
    ~DiscardingRig();

    DiscardingTl60& driver() { return *mDriver; }

private:
    std::unique_ptr<vprinter::PtyPair> mPty;
    std::unique_ptr<vprinter::Tl60> mPrinter;
    std::unique_ptr<DiscardingTl60> mDriver;
};

} // namespace voltrin::bench
