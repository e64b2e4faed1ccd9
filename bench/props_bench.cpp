// props_bench.cpp -- property values against plain containers: copies, copy-on-write, equality.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "VornProps.h"
#include "vorn_bench.h"

namespace {

VProp make_array(size_t n) {
  VProparray<double> elements(1, n);
  // Element values 0 to n − 1, the same as the plain vectors used for comparison.
  for (size_t i = 0; i < n; ++i) elements[i] = static_cast<double>(i);
  return VProp(elements);
}

// Copying a value shares its holder: constant time, no allocation, whatever the array holds.
void prop_copy(benchmark::State& state) {
  const VProp source = make_array(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    VProp copy(source);
    benchmark::DoNotOptimize(copy);
  }
}

void shared_ptr_copy(benchmark::State& state) {
  const auto source = std::make_shared<std::vector<double>>(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Baseline for prop_copy: copying a shared_ptr only increments a reference count.
    std::shared_ptr<std::vector<double>> copy(source);
    benchmark::DoNotOptimize(copy);
  }
}

// The first write to a shared array clones it once.
void prop_first_write(benchmark::State& state) {
  const VProp source = make_array(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    VProp copy(source);
    // Because copy shares its holder with source, a clone is made in every iteration: the copy
    // goes out of scope at the end of each pass, so the next one shares again.
    copy.get_array<double>()[0] = -1.0;
    benchmark::DoNotOptimize(copy.value_ptr());
  }
}

void vector_copy(benchmark::State& state) {
  std::vector<double> source(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<double>(i);
  for (auto _ : state) {
    // The equal-work baseline: a full copy followed by one write.
    std::vector<double> copy(source);
    copy[0] = -1.0;
    benchmark::DoNotOptimize(copy.data());
  }
}

// Equality of two equal arrays walks every element with the NaN rule.
void prop_equality(benchmark::State& state) {
  const VProp a = make_array(static_cast<size_t>(state.range(0)));
  // Built separately with equal values rather than copied from a, so the comparison has two
  // distinct arrays to check.
  const VProp b = make_array(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}

// x != x is true only for NaN, so two NaNs count as equal here although == says they differ:
// same_or_both_nan(NaN, NaN) is true.
bool same_or_both_nan(double x, double y) { return x == y || (x != x && y != y); }

void hand_loop_equality(benchmark::State& state) {
  std::vector<double> a(static_cast<size_t>(state.range(0))), b(a.size());
  for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<double>(i);
  for (auto _ : state) {
    bool equal = a.size() == b.size();
    // Stops at the first mismatch; the arrays are equal, so every element is checked, as in
    // prop_equality.
    for (size_t i = 0; equal && i < a.size(); ++i) equal = same_or_both_nan(a[i], b[i]);
    benchmark::DoNotOptimize(equal);
  }
}

const long long k_big = vorn::bench::size(10'000'000, 1000);
const long long k_small = vorn::bench::size(1000, 10);

// prop_copy runs at both sizes, so the times show whether copying depends on how many elements the
// array holds.
BENCHMARK(prop_copy)->Arg(k_small)->Arg(k_big);
BENCHMARK(shared_ptr_copy)->Arg(k_small)->Arg(k_big);
BENCHMARK(prop_first_write)->Arg(k_big)->Unit(benchmark::kMillisecond);
BENCHMARK(vector_copy)->Arg(k_big)->Unit(benchmark::kMillisecond);
BENCHMARK(prop_equality)->Arg(k_big)->Unit(benchmark::kMillisecond);
BENCHMARK(hand_loop_equality)->Arg(k_big)->Unit(benchmark::kMillisecond);

}  // namespace

VORN_BENCH_MAIN({"prop_copy", "shared_ptr_copy", 0}, {"prop_first_write", "vector_copy", 1.3},
                {"prop_equality", "hand_loop_equality", 1.3})
