// API::Metrics::exposition: one HELP and TYPE line per family, then its samples.
#include "api/metrics/Exposition.h"

#include "types/Status.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zelvo::PrinterManager::API::Metrics {

namespace M = zelvo::PrinterManager::Metrics;

namespace {

// A label value with backslash, double quote and line feed escaped.
std::string labelValue(const std::string& text) {
    // Each character is copied unless it is a backslash, a double quote or a line feed; those
    // three become two-character escapes, so the text a"b comes out as a\"b and a line break
    // becomes the two characters \n.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// A sample value: integers as such, others with the precision a double holds.
std::string number(double value) {
    char text[64];
    // %.15g writes whole values without a decimal point and drops trailing zeros: 3.0 gives "3",
    // 0.25 gives "0.25", and 1e20 gives "1e+20".
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// With name x, type counter and help y, this appends "# HELP x y" and "# TYPE x counter", each on
// its own line; the help text is written without escaping.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Without labels the line reads "name value"; with labels it reads "name{labels} value". The
// labels must already be escaped and comma-joined.
void sample(std::string& out, const std::string& name, const std::string& labels,
            const std::string& value) {
    out += name;
    if (!labels.empty())
        out += '{' + labels + '}';
    out += ' ';
    out += value;
    out += '\n';
}

// A counter family with a single unlabelled sample, written as a decimal integer.
void counter(std::string& out, const char* name, const char* help, uint64_t value) {
    family(out, name, "counter", help);
    sample(out, name, "", std::to_string(value));
}

} // namespace

// The page is rebuilt on each call from the counters' current readings. Families come in a fixed
// order, and each family's HELP and TYPE lines come before its samples.
std::string exposition(const M::Counters& counters, const Identity& identity) {
    std::string out;
    family(out, "voltrin_build_info", "gauge", "The daemon's version and the printer's identity.");
    sample(out, "voltrin_build_info",
           "version=\"" + labelValue(identity.version) + "\",model=\"" +
               labelValue(identity.model) + "\",manufacturer=\"" +
               labelValue(identity.manufacturer) + "\",firmware=\"" +
               labelValue(identity.firmware) + '"',
           "1");

    family(out, "voltrin_printer_connected", "gauge", "Whether the printer is in contact.");
    sample(out, "voltrin_printer_connected", "", counters.connected() ? "1" : "0");

    family(out, "voltrin_printer_status", "gauge", "The printer's status flags.");
    const uint32_t bits = counters.statusBits();
    // A default-constructed Status supplies only the list of flag names and bit positions; the
    // live bits come from the counters. For example, bits 0b100 and a flag at bit 2 give a sample
    // of 1.
    const Types::Status flags;
    for (const auto& [bit, flag] : flags.flags())
        sample(out, "voltrin_printer_status", "flag=\"" + labelValue(flag.name) + '"',
               (bits >> bit) & 1u ? "1" : "0");

    counter(out, "voltrin_tickets_total", "Tickets cut.", counters.tickets());
    counter(out, "voltrin_lines_total", "Lines printed.", counters.lines());
    counter(out, "voltrin_bytes_sent_total", "Bytes written to the printer.", counters.bytes());

    family(out, "voltrin_errors_total", "counter",
           "Refused requests, device errors, rejected prints and lost printers.");
    // The index i is cast to M::Error, so ErrorNames must list its names in the same order as the
    // Error values.
    for (std::size_t i = 0; i < M::ErrorNames.size(); ++i)
        sample(out, "voltrin_errors_total", std::string("kind=\"") + M::ErrorNames[i] + '"',
               std::to_string(counters.errors(static_cast<M::Error>(i))));

    family(out, "voltrin_paper_out_seconds_total", "counter", "Time spent out of paper.");
    sample(out, "voltrin_paper_out_seconds_total", "", number(counters.paperOutSeconds()));
    counter(out, "voltrin_printer_reconnects_total", "Contacts with the printer found again.",
            counters.printerReconnects());
    counter(out, "voltrin_broker_reconnects_total", "Connections to the MQTT broker made again.",
            counters.brokerReconnects());

    family(out, "voltrin_request_duration_seconds", "histogram",
           "How long requests take, by interface.");
    for (std::size_t i = 0; i < M::InterfaceNames.size(); ++i) {
        const M::Histogram& h = counters.requests(static_cast<M::Interface>(i));
        const std::string interface = std::string("interface=\"") + M::InterfaceNames[i] + '"';
        // Read once: later buckets never count fewer than earlier ones, and +Inf equals _count.
        std::array<uint64_t, M::Histogram::Bounds.size() + 1> cumulative{};
        // Index Bounds.size() is the reading above the last bound, which is reported as both +Inf
        // and _count.
        for (std::size_t b = 0; b < cumulative.size(); ++b)
            cumulative[b] = h.cumulative(b);
        // A reading lower than the one before it is raised to that one: readings 4, 3, 7 become 4,
        // 4, 7.
        for (std::size_t b = 1; b < cumulative.size(); ++b)
            cumulative[b] = std::max(cumulative[b], cumulative[b - 1]);
        for (std::size_t b = 0; b < M::Histogram::Bounds.size(); ++b)
            sample(out, "voltrin_request_duration_seconds_bucket",
                   interface + ",le=\"" + number(M::Histogram::Bounds[b]) + '"',
                   std::to_string(cumulative[b]));
        // _count reuses the +Inf reading so that the two always match on the page.
        const uint64_t count = cumulative.back();
        sample(out, "voltrin_request_duration_seconds_bucket", interface + ",le=\"+Inf\"",
               std::to_string(count));
        sample(out, "voltrin_request_duration_seconds_sum", interface, number(h.sumSeconds()));
        sample(out, "voltrin_request_duration_seconds_count", interface, std::to_string(count));
    }

    // Without a job count the family is left off entirely rather than shown as zeros.
    if (counters.jobsKnown()) {
        family(out, "voltrin_jobs", "gauge", "Unfinished print jobs by state.");
        sample(out, "voltrin_jobs", "state=\"queued\"", std::to_string(counters.jobsQueued()));
        sample(out, "voltrin_jobs", "state=\"interrupted\"",
               std::to_string(counters.jobsInterrupted()));
    }
    return out;
}

} // namespace zelvo::PrinterManager::API::Metrics
