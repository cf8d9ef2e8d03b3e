// Fuzz target: bytes written to a printer, as the last-ticket recorder hears them: the first
// byte picks the model (and whether a prelude comes before it is known), the rest arrives in
// chunks, decoded and drawn; the last ticket and a collection are read out.
#include "Fuzz.h"

#include "preview/TicketRecorder.h"

#include <array>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 8> Models = {"tl60",   "mplus2", "kpm54",   "sk1311",
                                                    "sk1211", "xpm80",  "capd247", "unknown"};

class Target {
public:
    // A picture is asked for while there is none (runtime_error), or a collected ticket was
    // longer than 5 m or there were too many (length_error): the recorder's refusals.
    using Refused = fuzz::Refusals<std::runtime_error, std::length_error>;

    Target() { fuzz::quietLog(); }

    void run(const fuzz::Input& input) {
        if (input.text.empty())
            return;
        const unsigned char head = static_cast<unsigned char>(input.text[0]);
        const std::string rest = input.text.substr(1);
        preview::TicketRecorder recorder;
        const bool prelude = head & 0x80;
        if (!prelude)
            recorder.driverChanged(Models[head % Models.size()]);
        recorder.collect();
        fuzz::forEachChunk(rest, 64,
                           [&](unsigned char chunkHead, const unsigned char* bytes, size_t size) {
                               recorder.sent(bytes, size);
                               if (prelude && chunkHead == 0xff)
                                   recorder.driverChanged(Models[head % Models.size()]);
                           });
        if (prelude)
            recorder.driverChanged(Models[head % Models.size()]);
        Refused::attempt([&] { recorder.collected(); });
        Refused::attempt([&] { recorder.lastPng(head & 1); });
    }
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
