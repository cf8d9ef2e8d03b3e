// The one driver rig the benchmarks of a run share (its start-up takes about a second).
#pragma once

#include "bench/DiscardingTl60.h"

namespace voltrin::bench {

// Made on first use, kept until the process ends.
DiscardingRig& sharedRig();

} // namespace voltrin::bench
