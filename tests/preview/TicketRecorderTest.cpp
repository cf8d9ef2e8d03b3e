// preview::TicketRecorder: the last ticket and a collection drawn from the bytes a driver wrote,
// within their bounds.
#include "preview/TicketRecorder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "preview/Bitmap.h"
#include "preview/Preview.h"

namespace {

using Bytes = std::vector<unsigned char>;

const Bytes Cut = {0x1d, 0x56, 0x00};

Bytes text(const std::string& line) {
    Bytes out(line.begin(), line.end());
    out.push_back('\n');
    return out;
}

// Feeds of 255 lines (30 dots each) until the paper is longer than 5 m.
Bytes overlong() {
    Bytes out;
    for (int dots = 0; dots <= preview::MaxTicketDots; dots += 255 * 30)
        out.insert(out.end(), {0x1b, 0x64, 0xff});
    return out;
}

void send(preview::TicketRecorder& recorder, const Bytes& bytes) {
    recorder.sent(bytes.data(), bytes.size());
}

preview::Bitmap last(const preview::TicketRecorder& recorder) {
    const std::vector<unsigned char> png = recorder.lastPng();
    return preview::Bitmap::fromPng(png.data(), png.size());
}

} // namespace

TEST(TicketRecorder, KeepsTheLastTicketUpToItsCutAndNothingBeforeOne) {
    preview::TicketRecorder recorder;
    EXPECT_THROW(recorder.lastPng(), std::runtime_error); // no model, nothing printed
    // The set-up a constructor writes before the manager knows the model is kept for it.
    send(recorder, text("Before the model"));
    recorder.driverChanged("mplus2");
    send(recorder, text("One"));
    send(recorder, Cut);
    const preview::Bitmap first = last(recorder);
    EXPECT_EQ(first.width(), 384);
    EXPECT_EQ(first.height(), 2 * 30); // both lines, at the default line spacing

    send(recorder, text("Two"));
    EXPECT_EQ(last(recorder).height(), first.height()); // not cut yet: the last ticket stays
    send(recorder, Cut);
    EXPECT_EQ(last(recorder).height(), 30);

    // A printer that went away keeps its last ticket.
    recorder.driverChanged("");
    EXPECT_EQ(last(recorder).height(), 30);
}

TEST(TicketRecorder, ATicketLongerThanFiveMetresIsDroppedAndToldToTheCollection) {
    preview::TicketRecorder recorder;
    recorder.driverChanged("mplus2");
    send(recorder, text("Kept"));
    send(recorder, Cut);

    send(recorder, overlong());
    send(recorder, text("End of a long ticket"));
    send(recorder, Cut);
    EXPECT_EQ(last(recorder).height(), 30); // the ticket before it stays the last one

    recorder.collect();
    send(recorder, overlong());
    send(recorder, Cut);
    try {
        recorder.collected();
        ADD_FAILURE() << "an overlong ticket was collected";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), preview::TicketTooLong);
    }

    // The next collection starts clean: its tickets, then what follows the last cut.
    recorder.collect();
    send(recorder, text("A"));
    send(recorder, Cut);
    send(recorder, text("B"));
    send(recorder, text("C"));
    const std::vector<preview::Bitmap> tickets = recorder.collected();
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[0].height(), 30);
    EXPECT_EQ(tickets[1].height(), 60);
}
