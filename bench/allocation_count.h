// allocation_count.h: counts every heap allocation of the process, so that a benchmark can
// show that its loop makes none. Linking allocation_count.cpp replaces operator new.
#ifndef BENCH_ALLOCATION_COUNT_H
#define BENCH_ALLOCATION_COUNT_H

#include <cstdint>

namespace bench {

/// The number of allocations made through operator new since the process started.
std::uint64_t allocations_so_far();

}  // namespace bench

#endif
