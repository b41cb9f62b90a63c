#pragma once
// bench_update_run --next: the next delivery on a released base through the audit, and its
// rejection (NextDelivery.cpp).
#include <vector>

namespace tolva::bench {

// Per size (records per kind) in a child process each; prints one line per size. 0 when all ran.
int runNextDeliveryBench(const std::vector<int>& sizes);

}  // namespace tolva::bench
