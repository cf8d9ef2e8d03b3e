// Metrics::Counters: what a sequence of published statuses counts (lost contacts, contacts
// found again, time out of paper) and how the request histogram fills its buckets.
#include "metrics/Counters.h"
#include "metrics/Stats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using zelvo::PrinterManager::Metrics::Counters;
using zelvo::PrinterManager::Metrics::Error;
using zelvo::PrinterManager::Metrics::Histogram;
using zelvo::PrinterManager::Metrics::stats;

namespace {

// The status bits these tests publish: bit 4 is the active flag and bit 18 means out of paper,
// combined with | where a printer is both.
constexpr uint32_t Active = 1u << 4;
constexpr uint32_t OutOfPaper = 1u << 18;

// One publication as handed to printerStatus: the status bits and whether a printer is connected.
struct Published {
    uint32_t bits;
    bool connected;
};

// A named run of publications together with the lost-contact count, reconnect count and connection
// state that a fresh Counters must show after all of them.
struct Sequence {
    const char* what;
    std::vector<Published> statuses;
    uint64_t lost;
    uint64_t reconnects;
    bool connected;
};

} // namespace

TEST(Counters, StatusSequencesCountLostContactsAndContactsFoundAgain) {
    // Traced: "lost twice" goes connected, lost, found, lost, so it ends with two losses, one
    // reconnect and no connection. A disconnected first publication counts no loss, and a change
    // of bits while connected counts nothing.
    const std::vector<Sequence> sequences = {
        {"found at start", {{Active, true}}, 0, 0, true},
        {"no printer at start, then one", {{0, false}, {Active, true}}, 0, 0, true},
        {"lost", {{Active, true}, {0, false}}, 1, 0, false},
        {"lost and found again", {{Active, true}, {0, false}, {Active, true}}, 1, 1, true},
        {"lost twice", {{Active, true}, {0, false}, {Active, true}, {0, false}}, 2, 1, false},
        {"a status change while in contact",
         {{Active, true}, {Active | OutOfPaper, true}},
         0,
         0,
         true},
    };
    for (const Sequence& s : sequences) {
        // Each sequence gets its own Counters, so counts never carry from one case into the next.
        Counters counters;
        for (const Published& p : s.statuses)
            counters.printerStatus(p.bits, p.connected);
        // Streaming s.what names the failing sequence in the assertion message.
        EXPECT_EQ(counters.errors(Error::Lost), s.lost) << s.what;
        EXPECT_EQ(counters.printerReconnects(), s.reconnects) << s.what;
        EXPECT_EQ(counters.connected(), s.connected) << s.what;
    }
}

// The clock runs while the paper is out, a lost printer included, and stops when a printer
// reports paper again.
TEST(Counters, TheTimeOutOfPaperRunsUntilPaperIsBack) {
    Counters counters;
    counters.printerStatus(Active, true);
    EXPECT_EQ(counters.paperOutSeconds(), 0);
    counters.printerStatus(Active | OutOfPaper, true);
    // The OutOfPaper bit stays in statusBits after the loss, which is why the clock keeps running
    // while no printer is connected.
    counters.printerStatus(0, false); // lost while out of paper
    EXPECT_NE(counters.statusBits() & OutOfPaper, 0u);
    // Polls for up to 5 s in 1 ms steps until the clock shows time, rather than trusting one fixed
    // sleep to be long enough.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (counters.paperOutSeconds() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    const double running = counters.paperOutSeconds();
    EXPECT_GT(running, 0);
    // Paper is back, so the clock stops. The next reading is at least the running one, and after a
    // 5 ms sleep it must be unchanged, which proves the clock is frozen.
    counters.printerStatus(Active, true);
    const double stopped = counters.paperOutSeconds();
    EXPECT_GE(stopped, running);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(counters.paperOutSeconds(), stopped);
    EXPECT_EQ(counters.statusBits() & OutOfPaper, 0u);
}

TEST(Counters, TheHistogramCountsEachDurationInItsBucket) {
    Histogram h;
    for (const std::chrono::nanoseconds d :
         std::vector<std::chrono::nanoseconds>{300us, 500us, 2ms, 40ms, 20s})
        h.observe(d);
    EXPECT_EQ(h.cumulative(0), 2u);                            // up to 0.5 ms, the bound included
    EXPECT_EQ(h.cumulative(1), 2u);                            // 1 ms
    EXPECT_EQ(h.cumulative(2), 3u);                            // 2.5 ms
    EXPECT_EQ(h.cumulative(6), 4u);                            // 50 ms
    EXPECT_EQ(h.cumulative(Histogram::Bounds.size() - 1), 4u); // 10 s
    // The 20 s sample lies past the last bound of 10 s. It shows only in count(), 5 against 4
    // cumulative, and in the sum 0.0003 + 0.0005 + 0.002 + 0.04 + 20 = 20.0428 s.
    EXPECT_EQ(h.count(), 5u);
    EXPECT_NEAR(h.sumSeconds(), 20.0428, 1e-9);
}

TEST(Counters, TheStatsDocumentTellsTheJobsOnceTheQueueHasCounted) {
    Counters counters;
    counters.ticketPrinted();
    counters.linesPrinted(3);
    counters.bytesSent(100);
    // Until jobs() is called, the document has no "jobs" key at all.
    EXPECT_FALSE(stats(counters).contains("jobs"));
    counters.jobs(4, 1);
    const auto document = stats(counters);
    EXPECT_EQ(document["tickets"], 1);
    EXPECT_EQ(document["lines"], 3);
    // The 100 bytes are counted, but the stats document carries no "bytesSent" key.
    EXPECT_FALSE(document.contains("bytesSent"));
    EXPECT_EQ(document["jobs"], (nlohmann::json{{"queued", 4}, {"interrupted", 1}}));
}

// Interfaces count from their own threads while a scrape reads: no count is lost.
TEST(Counters, CountsFromManyThreadsWhileReadersRead) {
    Counters counters;
    constexpr int Threads = 4;
    constexpr int Each = 10000;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            (void)stats(counters);
            (void)counters.paperOutSeconds();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < Each; ++i) {
                counters.ticketPrinted();
                counters.error(Error::Refused);
                counters.request(zelvo::PrinterManager::Metrics::Interface::Tcp, 1ms);
            }
        });
    // The main thread alternates the paper bit 100 times while the writers run, so the paper clock
    // starts and stops under the reader's calls.
    for (int i = 0; i < 100; ++i)
        counters.printerStatus(i % 2 ? Active | OutOfPaper : Active, true);
    for (auto& w : writers)
        w.join();
    done = true;
    reader.join();
    // Four threads each adding 10000 must give exactly 40000 for tickets, refusals and TCP
    // requests alike.
    EXPECT_EQ(counters.tickets(), uint64_t{Threads * Each});
    EXPECT_EQ(counters.errors(Error::Refused), uint64_t{Threads * Each});
    EXPECT_EQ(counters.requests(zelvo::PrinterManager::Metrics::Interface::Tcp).count(),
              uint64_t{Threads * Each});
}
