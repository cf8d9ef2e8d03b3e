// Fuzz target: a client's byte stream on the raw port, fed in chunks to the client decoder, its
// status requests answered and everything else carried out on a recording printer.
#include "Fuzz.h"

#include "api/raw/StatusAnswer.h"
#include "api/raw/Translator.h"

namespace {

namespace Raw = zelvo::PrinterManager::API::Raw;

class Target {
public:
    // An operation refuses what the printer cannot print: a barcode type or data it does not
    // take, an image or size out of range.
    using Refused = fuzz::Refusals<std::invalid_argument, std::out_of_range, std::runtime_error>;

    Target() : mTarget(*mRig.manager()) { fuzz::quietLog(); }

    void run(const fuzz::Input& input) {
        mRig.fresh();
        escpos::Decoder decoder = Raw::clientDecoder();
        Raw::Translator translator(mTarget);
        const auto carryOut = [&](std::vector<escpos::Printed> items) {
            for (const auto& item : items) {
                if (Raw::isStatusRequest(item))
                    Raw::statusAnswer(item, mRig.manager()->status());
                else
                    Refused::attempt([&] { translator.carryOut(item); });
            }
        };
        fuzz::forEachChunk(input.text, 64,
                           [&](unsigned char, const unsigned char* bytes, size_t size) {
                               carryOut(decoder.feed(bytes, size));
                           });
        carryOut(decoder.flush());
        Refused::attempt([&] { translator.finish(); });
    }

private:
    fuzz::RecordingRig mRig;
    Raw::PrintTargetOf<zelvo::PrinterManager::PrinterManager> mTarget;
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
