// Fuzz target: TCP command lines through the line interpreter to a recording printer.
#include "Fuzz.h"

#include "api/tcp/Service.h"

#include <algorithm>

namespace {

using zelvo::PrinterManager::API::TCP::Service;

class Target {
public:
    // A command refuses a line with the errors its reply reports: no driver or an unsupported
    // operation, a name or size out of range, an image file that cannot be read, a malformed
    // JSON argument.
    using Refused = fuzz::Refusals<std::invalid_argument, std::out_of_range, std::runtime_error,
                                   nlohmann::json::exception>;

    Target() : mService(mRig.manager(), 0, false) { fuzz::copySampleImages(); }

    // The service is never started: "imgb" finds no client and fails at once instead of
    // waiting for raster bytes. A slash becomes "_", so "img" only reaches files of the
    // scratch directory (the sample images, or nothing).
    void run(const fuzz::Input& input) {
        mRig.fresh();
        std::string line = input.text;
        std::replace(line.begin(), line.end(), '/', '_');
        mService.parse(line);
    }

private:
    fuzz::RecordingRig mRig;
    Service mService;
};

} // namespace

VOLTRIN_FUZZ_TARGET(Target)
