// SerialStatusTarget: the fuzz target of a Custom printer on a serial line, the status answers
// it sends, stamped out for one model (see Mplus2Status.cpp and Kpm54Status.cpp).
#pragma once

#include "Fuzz.h"

#include "vprinter/PtyPair.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace fuzz {

// The model's driver, with the printer's side of the line answering the next transmission
// (the status request) as soon as it has crossed the line: the answer then waits in the port
// when the driver looks for it, as the printer's own would.
template <typename ModelDriver> class AnsweredDriver : public ModelDriver {
public:
    // `printer` is the line's other end, non-blocking.
    AnsweredDriver(std::string path, int printer)
        : ModelDriver(std::move(path)), mPrinter(printer) {}

    void answerNextTransmission(std::string answer) { mAnswer = std::move(answer); }

    // The driver's transmission, read by the printer, then the answer.
    void transmit() override {
        ModelDriver::transmit();
        char sink[256];
        while (::read(mPrinter, sink, sizeof sink) > 0) {
        }
        if (!mAnswer.empty() && ::write(mPrinter, mAnswer.data(), mAnswer.size()) < 0)
            std::abort(); // a pty takes a few bytes whenever its reader keeps up
        mAnswer.clear();
    }

private:
    const int mPrinter;  // the pty's master, owned by the target
    std::string mAnswer; // for the next transmission; empty: none
};

// `Printer` is the model's virtual printer: it answers the identification while the driver is
// built, then leaves the line to the fuzzed answers.
template <typename ModelDriver, typename Printer> class SerialStatusTarget {
public:
    // getStatus never throws: an answer it cannot use turns the status inactive.
    using Refused = Refusals<>;

    SerialStatusTarget() {
        quietLog();
        {
            Printer printer(mPty.masterFd(), Printer::Ownership::Borrowed);
            mDriver = std::make_unique<AnsweredDriver<ModelDriver>>(mPty.path(), mPty.masterFd());
        }
        const int flags = ::fcntl(mPty.masterFd(), F_GETFL);
        ::fcntl(mPty.masterFd(), F_SETFL, flags | O_NONBLOCK);
    }

    // The input is a sequence of answers, each a length byte (1 + its value modulo 16 bytes
    // follow) and the answer's bytes, each the answer to one status request. (A printer that does
    // not answer at all costs the driver a second and a half; its own tests cover that.)
    void run(const Input& input) {
        forEachChunk(input.text, 16, [&](unsigned char, const unsigned char* bytes, size_t size) {
            mDriver->answerNextTransmission(std::string(bytes, bytes + size));
            readOut(mDriver->getStatus());
        });
    }

private:
    vprinter::PtyPair mPty;
    std::unique_ptr<AnsweredDriver<ModelDriver>> mDriver;
};

} // namespace fuzz
