// The time spent in qrcodegen's encodeText on the calling thread, so that a benchmark can leave
// the library's own time out of a receipt and report it beside.
#pragma once

#include <chrono>

namespace voltrin::bench {

// Total CPU time of qrcodegen::QrCode::encodeText calls made on this thread so far.
std::chrono::nanoseconds qrEncodeTime();

} // namespace voltrin::bench
