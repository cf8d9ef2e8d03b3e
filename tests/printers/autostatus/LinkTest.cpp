// Tests of AutoStatus::Link: a small four-byte frame rule, the printer's end of a
// pseudo-terminal played by the test.
#include "printers/autostatus/Link.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Eventually.h"
#include "vprinter/PtyPair.h"

namespace {

using namespace std::chrono_literals;
using zelvo::PrinterManager::Printers::AutoStatus::Bytes;
using zelvo::PrinterManager::Printers::AutoStatus::FrameRule;
using zelvo::PrinterManager::Printers::AutoStatus::Link;
using zelvo::PrinterManager::Printers::AutoStatus::LinkModel;
using zelvo::PrinterManager::Printers::AutoStatus::RuleFramer;
using zelvo::PrinterManager::Types::Status;

constexpr auto Patience = 3s; // bound for anything that should happen at once

const FrameRule Rule{4, [](unsigned char b) { return (b & 0x90) == 0x10; },
                     [](unsigned char b, size_t) { return (b & 0x90) == 0x00; }};
const Bytes StatusRequest{0x1D, 0x61, 0x7F};
constexpr auto SettleTime = 100ms; // the model's platen settle time
constexpr auto StaleTime = 100ms;  // and how long an error frame counts as fresh

// Frames of this rule: byte 0 carries bit 4 (active) and the state bits given.
Bytes frame(std::initializer_list<int> bitsSet) {
    uint32_t word = 1u << Status::BitActive;
    for (int bit : bitsSet)
        word |= 1u << bit;
    return {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
            static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A link on the driver's end of a pseudo-terminal; the test writes the printer's bytes to the
// master and reads what the link sent there.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDriverFd = ::open(mPty.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(mDriverFd, 0);
        LinkModel model;
        model.framer = std::make_unique<RuleFramer>(Rule);
        model.decode = [](const Bytes& f) {
            return Status(std::bitset<32>(f[0] | f[1] << 8 | f[2] << 16 | uint32_t(f[3]) << 24));
        };
        model.send = [this](const Bytes& bytes) {
            if (mSendFails)
                throw std::runtime_error("write failed");
            ASSERT_EQ(::write(mDriverFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        };
        model.reset = [this] { ++mResets; };
        model.statusChanged = [this] { ++mChanges; };
        model.statusRequest = StatusRequest;
        model.platenSettle = SettleTime;
        model.staleError = StaleTime;
        mLink = std::make_unique<Link>(mDriverFd, std::move(model), "[LinkTest] ");
        mLink->start();
    }
    void TearDown() override {
        mLink.reset();
        ::close(mDriverFd);
    }

    void printerSends(const Bytes& bytes) {
        ASSERT_EQ(::write(mPty.masterFd(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Everything the link sent that arrives within `wait`.
    Bytes printerReceives(std::chrono::milliseconds wait) {
        Bytes got;
        pollfd p{mPty.masterFd(), POLLIN, 0};
        while (poll(&p, 1, int(wait.count())) > 0) {
            unsigned char chunk[256];
            const ssize_t n = ::read(mPty.masterFd(), chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.insert(got.end(), chunk, chunk + n);
            wait = 20ms;
        }
        return got;
    }
    bool statusShows(int bit) {
        return eventually([&] { return mLink->status().toBitset().test(bit); }, Patience);
    }

    vprinter::PtyPair mPty;
    int mDriverFd = -1;
    std::atomic<int> mResets{0};
    std::atomic<int> mChanges{0}; // calls of the model's statusChanged
    std::atomic<bool> mSendFails{false};
    std::unique_ptr<Link> mLink;
};

TEST_F(LinkTest, FrameSplitAcrossReadsCounts) {
    const Bytes paperOut = frame({Status::BitOutOfPaper});
    printerSends({paperOut[0], paperOut[1]});
    std::this_thread::sleep_for(150ms); // the reader has surely read the first half alone
    EXPECT_FALSE(mLink->status().hasOutOfPaper());
    printerSends({paperOut[2], paperOut[3]});
    ASSERT_TRUE(statusShows(Status::BitOutOfPaper));
    EXPECT_TRUE(mLink->status().active());

    // A stray byte before the next frame does not lose it.
    printerSends(Bytes{0xFF} + frame({Status::BitPaperNearEnd}));
    ASSERT_TRUE(statusShows(Status::BitPaperNearEnd));
    EXPECT_FALSE(mLink->status().hasOutOfPaper());
}

// A one-byte answer may look like the first byte of a frame; once the line is quiet it is the
// answer. Frames around it still count, and a long answer in pieces is put together.
TEST_F(LinkTest, RpcTellsAnswersFromFrames) {
    struct Case {
        const char* name;
        std::vector<Bytes> pieces; // the printer's bytes, sent with a pause between
        size_t expected;
        Bytes answer;
    };
    Bytes eighty(80, 0x0F);
    const std::vector<Case> cases = {
        {"answer like a frame start", {{0x1A}}, 1, {0x1A}},
        {"frame, then the answer", {frame({Status::BitPaperNearEnd}) + Bytes{0x35}}, 1, {0x35}},
        {"answer, then a frame", {Bytes{0x35} + frame({})}, 1, {0x35}},
        {"plain answer", {{0x41, 0x42}}, 0, {0x41, 0x42}},
        {"long answer in pieces",
         {Bytes(eighty.begin(), eighty.begin() + 30), Bytes(eighty.begin() + 30, eighty.end())},
         80,
         eighty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread printer([&] {
            EXPECT_EQ(printerReceives(Patience), (Bytes{0x1D, 0x49, 0x01}));
            for (const Bytes& piece : c.pieces) {
                printerSends(piece);
                std::this_thread::sleep_for(80ms);
            }
        });
        Bytes response;
        EXPECT_EQ(mLink->rpc({0x1D, 0x49, 0x01}, response, Patience, c.expected), c.answer.size());
        EXPECT_EQ(response, c.answer);
        printer.join();
    }
}

// A frame's start that pauses longer than a lone answer byte is left alone, but cannot be a
// one-byte answer: it is kept for the rest of the frame.
TEST_F(LinkTest, SplitFrameIsNotTakenForAShortAnswer) {
    const Bytes nearEnd = frame({Status::BitPaperNearEnd});
    std::thread printer([&] {
        printerReceives(Patience);
        printerSends({nearEnd[0], nearEnd[1]});
        std::this_thread::sleep_for(250ms);
        printerSends(Bytes{nearEnd[2], nearEnd[3]} + Bytes{0x35});
    });
    Bytes response;
    EXPECT_EQ(mLink->rpc({0x1D, 0x49, 0x03}, response, Patience, 1), 1u);
    EXPECT_EQ(response, Bytes{0x35});
    printer.join();
    EXPECT_TRUE(statusShows(Status::BitPaperNearEnd));
}

TEST_F(LinkTest, RpcTimesOutAndPassesSendFailures) {
    Bytes response{0x99};
    EXPECT_EQ(mLink->rpc({0x1D, 0x49, 0x03}, response, 100ms), 0u);
    EXPECT_EQ(response, Bytes{0x99});

    mSendFails = true;
    EXPECT_THROW(mLink->rpc({0x1D, 0x49, 0x03}, response, 100ms), std::runtime_error);
    mSendFails = false;
    // The failed request left no handler behind: a late answer is ignored, the next one counts.
    printerSends({0x41});
    std::this_thread::sleep_for(100ms);
    std::thread printer([&] {
        printerReceives(Patience);
        printerSends({0x42});
    });
    EXPECT_EQ(mLink->rpc({0x1D, 0x49, 0x03}, response, Patience), 1u);
    EXPECT_EQ(response, Bytes{0x42});
    printer.join();
}

TEST_F(LinkTest, WaitForPrintRunEndTakesTheMotorStop) {
    printerSends(frame({Status::BitMotorMoving}));
    ASSERT_TRUE(statusShows(Status::BitMotorMoving));
    std::thread printer([&] {
        std::this_thread::sleep_for(100ms);
        printerSends(frame({Status::BitMotorMoving, Status::BitPaperNearEnd})); // still printing
        std::this_thread::sleep_for(100ms);
        printerSends(frame({Status::BitPaperNearEnd}));
    });
    const Status end = mLink->waitForPrintRunEnd(Patience);
    printer.join();
    EXPECT_FALSE(end.getIsMotorRunning());
    EXPECT_TRUE(end.toBitset().test(Status::BitPaperNearEnd));

    // Without any frame the wait asks for a status after each second of waiting, then returns
    // the last one. The wait is generous because a busy machine oversleeps the wait's short
    // steps, so its counted second can take longer than a second.
    const auto start = std::chrono::steady_clock::now();
    const Status last = mLink->waitForPrintRunEnd(2500ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2500ms);
    EXPECT_EQ(last.toBitset(), end.toBitset());
    // One request or two, depending on how long the machine took for the counted seconds.
    const auto asked = printerReceives(100ms);
    ASSERT_FALSE(asked.empty());
    ASSERT_EQ(asked.size() % StatusRequest.size(), 0u);
    for (size_t at = 0; at < asked.size(); at += StatusRequest.size())
        EXPECT_TRUE(std::equal(StatusRequest.begin(), StatusRequest.end(), asked.begin() + at));
}

TEST_F(LinkTest, WaitForErrorTakesTheFirstError) {
    std::thread printer([&] {
        std::this_thread::sleep_for(50ms);
        printerSends(frame({Status::BitPaperNearEnd}));
        printerSends(frame({Status::BitAutocutter}));
    });
    const Status error = mLink->waitForError(Patience);
    printer.join();
    EXPECT_TRUE(error.hasAutoCutterError());
    // None within the time: the last status.
    EXPECT_TRUE(mLink->waitForError(50ms).hasAutoCutterError());
}

TEST_F(LinkTest, PlatenClosedResetRunsOnTheCallersSideWhenDue) {
    printerSends(frame({Status::BitPlatenOpen}));
    ASSERT_TRUE(statusShows(Status::BitPlatenOpen));
    const auto closedAt = std::chrono::steady_clock::now(); // the settle time starts later
    printerSends(frame({}));
    ASSERT_TRUE(eventually([&] { return !mLink->status().hasPlatenOpen(); }, Patience));
    const auto seenAt = std::chrono::steady_clock::now(); // and it started before this
    mLink->catchUp();
    // Not due yet while the printer settles (a machine that took longer than the settle time
    // to get here cannot tell).
    if (std::chrono::steady_clock::now() - closedAt < SettleTime) {
        EXPECT_EQ(mResets, 0);
    }
    std::this_thread::sleep_until(seenAt + SettleTime + 20ms);
    mLink->catchUp();
    EXPECT_EQ(mResets, 1);
    mLink->catchUp();
    EXPECT_EQ(mResets, 1);

    // Out of paper: due at once. Opened again before it ran: no reset for that close.
    printerSends(frame({Status::BitPlatenOpen}));
    printerSends(frame({Status::BitOutOfPaper}));
    ASSERT_TRUE(eventually([&] { return mLink->status().hasOutOfPaper(); }, Patience));
    mLink->catchUp();
    EXPECT_EQ(mResets, 2);
    printerSends(frame({Status::BitPlatenOpen}));
    printerSends(frame({}));
    printerSends(frame({Status::BitPlatenOpen}));
    ASSERT_TRUE(statusShows(Status::BitPlatenOpen));
    std::this_thread::sleep_for(120ms);
    mLink->catchUp();
    EXPECT_EQ(mResets, 2);
}

TEST_F(LinkTest, StaleErrorIsAskedForAgain) {
    // An error counts as fresh for StaleTime after its frame was read, which is after `sentAt`
    // (a machine that took longer than that to get to a check cannot tell fresh from stale).
    const auto sentAt = std::chrono::steady_clock::now();
    printerSends(frame({Status::BitOutOfPaper}));
    ASSERT_TRUE(statusShows(Status::BitOutOfPaper));
    const auto seenAt = std::chrono::steady_clock::now(); // the frame was read before this
    mLink->catchUp();
    if (std::chrono::steady_clock::now() - sentAt < StaleTime) {
        EXPECT_EQ(printerReceives(20ms), Bytes{}); // fresh
    }
    std::this_thread::sleep_until(seenAt + StaleTime + 20ms);
    const auto askedAt = std::chrono::steady_clock::now();
    mLink->catchUp();
    EXPECT_EQ(printerReceives(Patience), StatusRequest);
    mLink->catchUp();
    if (std::chrono::steady_clock::now() - askedAt < StaleTime) {
        EXPECT_EQ(printerReceives(20ms), Bytes{}); // not again at once
    }
}

TEST_F(LinkTest, HangUpTurnsTheStatusInactive) {
    printerSends(frame({}));
    ASSERT_TRUE(eventually([&] { return mLink->status().active(); }, Patience));
    mPty.closeMaster();
    EXPECT_TRUE(eventually([&] { return !mLink->status().active(); }, Patience));
    const auto start = std::chrono::steady_clock::now();
    mLink->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, Patience);
}

// The model hears of every block with frames and of a lost contact, not of answer data.
TEST_F(LinkTest, FramesAndLossAreTold) {
    printerSends(frame({}) + frame({Status::BitOutOfPaper}));
    ASSERT_TRUE(statusShows(Status::BitOutOfPaper));
    const int afterFrames = mChanges;
    EXPECT_GE(afterFrames, 1);

    std::thread printer([&] {
        printerReceives(Patience);
        printerSends({0x41, 0x42});
    });
    Bytes response;
    EXPECT_EQ(mLink->rpc({0x1D, 0x49, 0x01}, response, Patience), 2u);
    printer.join();
    EXPECT_EQ(mChanges, afterFrames);

    mPty.closeMaster();
    EXPECT_TRUE(eventually([&] { return mChanges > afterFrames; }, Patience));
    EXPECT_FALSE(mLink->status().active());
}

// The reader blocks while the line is quiet; stop() wakes and joins it at once.
TEST_F(LinkTest, StopEndsAReaderBlockedOnAQuietLine) {
    printerSends(frame({}));
    ASSERT_TRUE(eventually([&] { return mLink->status().active(); }, Patience));
    std::this_thread::sleep_for(200ms);
    const auto start = std::chrono::steady_clock::now();
    mLink->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, Patience);
    EXPECT_FALSE(mLink->running());
}

// A device that is gone ends a pending request and the waits at once, not at their time-out.
TEST_F(LinkTest, LostDeviceEndsTheWaits) {
    const auto start = std::chrono::steady_clock::now();
    std::thread unplug([&] {
        std::this_thread::sleep_for(100ms);
        mPty.closeMaster();
    });
    Bytes answer;
    EXPECT_EQ(mLink->rpc({0x1B, 0x73, 0x02}, answer, 60s), 0u);
    unplug.join();
    EXPECT_FALSE(mLink->waitForPrintRunEnd(60s).active());
    EXPECT_FALSE(mLink->waitForError(60s).active());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

} // namespace
