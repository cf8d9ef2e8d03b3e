// API::Metrics::exposition: label values are escaped, histograms are cumulative up to +Inf, and
// the job gauge appears once the queue has counted. (promtool checks the daemon's whole page.)
#include "api/metrics/Exposition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using zelvo::PrinterManager::API::Metrics::exposition;
using zelvo::PrinterManager::API::Metrics::Identity;
using zelvo::PrinterManager::Metrics::Counters;
using zelvo::PrinterManager::Metrics::Interface;

namespace {

// Wrapping the line in newlines matches whole lines only, so "..._count{...} 2" cannot match a
// "... 20" line; a line must also have a newline before and after it.
bool has(const std::string& page, const std::string& line) {
    return page.find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(Exposition, EscapesLabelValues) {
    Counters counters;
    // The model value holds a quote, a newline and a backslash, each of which must come out
    // backslash-escaped as the expected line shows.
    const Identity identity{"1.2.3", "Say \"hi\"\nback\\slash", "", ""};
    const std::string page = exposition(counters, identity);
    EXPECT_TRUE(has(page,
                    "voltrin_build_info{version=\"1.2.3\",model=\"Say \\\"hi\\\"\\nback\\\\slash\","
                    "manufacturer=\"\",firmware=\"\"} 1"))
        << page;
}

TEST(Exposition, WritesCumulativeBucketsAndTheJobsOnceCounted) {
    Counters counters;
    // 2ms falls into the 0.0025 bucket, while 30s exceeds even the 10 bucket, so the cumulative
    // counts read 1, 1 and only +Inf reaches 2.
    counters.request(Interface::Mqtt, 2ms);
    counters.request(Interface::Mqtt, 30s);
    std::string page = exposition(counters, {});
    EXPECT_TRUE(
        has(page, "voltrin_request_duration_seconds_bucket{interface=\"mqtt\",le=\"0.0025\"} 1"))
        << page;
    EXPECT_TRUE(
        has(page, "voltrin_request_duration_seconds_bucket{interface=\"mqtt\",le=\"10\"} 1"));
    EXPECT_TRUE(
        has(page, "voltrin_request_duration_seconds_bucket{interface=\"mqtt\",le=\"+Inf\"} 2"));
    EXPECT_TRUE(has(page, "voltrin_request_duration_seconds_count{interface=\"mqtt\"} 2"));
    // An interface with no requests still exposes its series at zero.
    EXPECT_TRUE(has(page, "voltrin_request_duration_seconds_count{interface=\"raw\"} 0"));
    // Until jobs() is called no voltrin_jobs series appears at all; after jobs(3, 0) queued shows
    // 3 and interrupted 0.
    EXPECT_EQ(page.find("voltrin_jobs"), std::string::npos);
    counters.jobs(3, 0);
    page = exposition(counters, {});
    EXPECT_TRUE(has(page, "voltrin_jobs{state=\"queued\"} 3"));
    EXPECT_TRUE(has(page, "voltrin_jobs{state=\"interrupted\"} 0"));
}
