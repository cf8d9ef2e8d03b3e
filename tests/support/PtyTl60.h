// PtyTl60: a virtual TL60 on a pseudo-terminal for the service tests, and what it printed.
#pragma once

#include "vprinter/Printed.h"
#include "vprinter/PtyPair.h"
#include "vprinter/Tl60.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// A driver opens mPty.path(); mPrinter answers it. The waits give up after `patience`.
class PtyTl60 {
protected:
    explicit PtyTl60(std::chrono::milliseconds patience) : mPatience(patience) {}

    // The text lines printed so far, once `count` have arrived.
    std::vector<std::string> printedText(std::size_t count) {
        EXPECT_TRUE(mPrinter.waitFor(
            [&](const vprinter::Tl60& p) {
                return vprinter::textLines(p.printed()).size() >= count;
            },
            mPatience));
        return vprinter::textLines(mPrinter.printed());
    }

    // What was printed of `kind` so far, once `count` have arrived.
    std::vector<vprinter::Printed> printedOfKind(vprinter::Printed::Kind kind, std::size_t count) {
        EXPECT_TRUE(mPrinter.waitFor(
            [&](const vprinter::Tl60& p) {
                return vprinter::ofKind(p.printed(), kind).size() >= count;
            },
            mPatience));
        return vprinter::ofKind(mPrinter.printed(), kind);
    }

    std::chrono::milliseconds mPatience;
    vprinter::PtyPair mPty;
    vprinter::Tl60 mPrinter{mPty.masterFd(), vprinter::Tl60::Ownership::Borrowed};
};
