// Discarding<Model>: a model's real driver whose transmit() counts the bytes and drops them.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "printers/escpos/Driver.h"

namespace voltrin::bench {

// What a benchmark asks of a discarding driver, whatever its model.
class Discarder {
public:
    virtual ~Discarder() = default;
    // Bytes discarded since construction.
    virtual std::size_t discarded() const = 0;
    // The widest raster the model prints, in whole bytes: its band limit rounded down to 8.
    virtual unsigned long imageWidth() const = 0;
};

// How a discarding driver cuts.
enum class Cut {
    Own,    // the model's cut: it only sends bytes
    EscPos, // the ESC/POS GS V of the base: the model's own cut waits for the mechanism (its
            // status frames or answers), which is mechanics, not encoding
};

// The real driver `Model`, constructed on a device where its virtual printer answers (the
// start-up exchange, identification and defaults go to that printer), then switched to
// discarding: every later transmit() only counts the buffered bytes and empties the buffer, so
// a benchmark measures the encoding alone. Only the constructing thread's transmissions are
// dropped: a driver's own threads (the XPM80's poller sends its requests through transmit())
// keep talking to the printer.
template <typename Model, Cut CutKind> class Discarding final : public Model, public Discarder {
public:
    explicit Discarding(const std::string& path) : Model(path) {
        // Virtual calls made during the base's construction reached the base's transmit; from
        // here on bytes are dropped. Atomic: a driver's polling thread may transmit meanwhile.
        mDiscarding = true;
    }

    void transmit() override {
        if (!mDiscarding || std::this_thread::get_id() != mOwner) {
            Model::transmit();
            return;
        }
        mDiscarded += this->mBuffer.size();
        this->mBuffer.clear();
    }

    void cut(bool full) override {
        if constexpr (CutKind == Cut::Own)
            Model::cut(full);
        else
            zelvo::PrinterManager::Printers::Protocol::EscPos::Driver::cut(full);
    }

    std::size_t discarded() const override { return mDiscarded; }
    unsigned long imageWidth() const override { return this->imageBandLimit() / 8 * 8; }

private:
    const std::thread::id mOwner = std::this_thread::get_id(); // the constructing thread
    std::atomic<bool> mDiscarding{false};
    std::atomic<std::size_t> mDiscarded{0};
};

} // namespace voltrin::bench
