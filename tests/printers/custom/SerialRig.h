// SerialRig: a serial printer driver on the slave end of a pseudo-terminal and its virtual
// printer on the master end, with the driver's transmissions read from its log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <bitset>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Log.h"
#include "StderrCapture.h"
#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"

namespace serialrig {

using namespace std::chrono_literals;
using Bytes = vprinter::Bytes;

constexpr auto Patience = 3s; // upper bound for anything the virtual printer does at once

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::bitset<32> bits(std::initializer_list<int> set) {
    std::bitset<32> result;
    for (int bit : set)
        result.set(bit);
    return result;
}

// The sizes of the "Transmitting N bytes..." lines of a captured log, in order.
inline std::vector<size_t> transmitSizes(const std::string& log) {
    std::vector<size_t> sizes;
    std::istringstream in(log);
    const std::string marker = "Transmitting ";
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(marker);
        if (at != std::string::npos)
            sizes.push_back(std::stoul(line.substr(at + marker.size())));
    }
    return sizes;
}

// The virtual printer reads at full speed unless a test asks for the model's line speed.
template <typename Printer> typename Printer::Options fastLink() {
    typename Printer::Options options;
    options.baud = 0;
    return options;
}

template <typename Printer, typename Driver> class SerialRig {
public:
    // `startUp`: the bytes the driver's constructor sends; the rig waits for them and forgets
    // them (0: the test looks at them itself).
    explicit SerialRig(size_t startUp, typename Printer::Options options = fastLink<Printer>())
        : mPrinter(mPty.masterFd(), Printer::Ownership::Borrowed, std::move(options)) {
        Log::open("voltrin-serial-test", false, false);
        mDriver = std::make_unique<Driver>(mPty.path());
        if (startUp != 0) {
            EXPECT_TRUE(mPrinter.waitForBytes(startUp, Patience));
            mPrinter.clear();
        }
    }
    ~SerialRig() {
        mDriver.reset();
        Log::close();
    }

    Driver& driver() { return *mDriver; }
    Printer& printer() { return mPrinter; }
    vprinter::PtyPair& pty() { return mPty; }

    // Runs `operation` and returns what each of its transmissions carried, in order: the
    // received bytes cut at the sizes the driver logged.
    std::vector<Bytes> transmissions(const std::function<void()>& operation) {
        mPrinter.clear();
        std::vector<size_t> sizes;
        {
            StderrCapture capture;
            Log::setStdErr(true);
            Log::setLevel(Log::Debug);
            operation();
            Log::setLevel(Log::Info);
            Log::setStdErr(false);
            sizes = transmitSizes(capture.text());
        }
        size_t total = 0;
        for (size_t size : sizes)
            total += size;
        EXPECT_TRUE(mPrinter.waitForBytes(total, Patience));
        const Bytes received = mPrinter.received();
        std::vector<Bytes> out;
        size_t at = 0;
        for (size_t size : sizes) {
            if (at + size > received.size())
                break;
            out.emplace_back(received.begin() + static_cast<long>(at),
                             received.begin() + static_cast<long>(at + size));
            at += size;
        }
        return out;
    }

    // Writes `bytes` to the driver as the printer would, unasked.
    void send(const Bytes& bytes) {
        ASSERT_EQ(::write(mPty.masterFd(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }

private:
    vprinter::PtyPair mPty;
    Printer mPrinter; // borrows the master: a test can write to it and hang it up
    std::unique_ptr<Driver> mDriver;
};

} // namespace serialrig
