// Settle: waits for a virtual printer's line to fall quiet after a driver's start-up exchange.
#pragma once

#include "vprinter/VirtualPrinter.h"

#include <chrono>
#include <cstddef>

// Waits until `printer` has received at least `startUp` bytes and then neither received nor
// sent anything for `quiet` (longer than a driver's reader waits between reads), so the
// driver's start-up bytes, the printer's answers and its first status frames are all over;
// then forgets the printer's history. Gives up after `patience`; returns whether it settled.
inline bool settleAndClear(vprinter::VirtualPrinter& printer, std::size_t startUp,
                           std::chrono::milliseconds patience = std::chrono::seconds(20),
                           std::chrono::milliseconds quiet = std::chrono::milliseconds(150)) {
    const auto end = std::chrono::steady_clock::now() + patience;
    bool settled = printer.waitForBytes(startUp, patience);
    while (settled) {
        const std::size_t received = printer.received().size();
        const std::size_t sent = printer.sent().size();
        const bool moved = printer.waitFor(
            [&](const vprinter::VirtualPrinter& p) {
                return p.received().size() != received || p.sent().size() != sent;
            },
            quiet);
        if (!moved)
            break;
        settled = std::chrono::steady_clock::now() < end;
    }
    printer.clear();
    return settled;
}
