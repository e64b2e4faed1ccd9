// prop_cast_bench.cpp -- vorn_prop_cast of large arrays against plain loops that write a fresh
// allocation of the same size.
#include <cstring>
#include <vector>

#include "VornPropCast.h"
#include "vorn_bench.h"

namespace {

const long long kElements = vorn::bench::size(16 << 20, 1 << 10);

// Values are (i % 1000) × 0.37, minus 100 for signed types, then cast to S. For example, i = 10
// gives 3.7, or −96.3 for a signed type, which becomes −96 as int16.
template <class S>
VProp source(size_t n) {
  VProparray<S> array;
  array.reserve(n);
  for (size_t i = 0; i < n; ++i)
    array.push_back(static_cast<S>((i % 1000) * 0.37 - (std::is_signed_v<S> ? 100 : 0)));
  return VProp(array);
}

// The library: a fresh destination array each time, shaped and filled by the cast.
template <class D, class S>
void cast(benchmark::State& state) {
  const VProp src = source<S>(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    VProparray<D> dst;
    // dst is declared inside the loop, so the library's allocation and shaping of the destination
    // are timed, as is the fresh vector in loop.
    vorn_prop_cast(src, &dst, vorn_dt_code<D>::value | VORN_DT_ARRAY);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
}

// The baseline: a fresh vector of the same size, then a plain loop.
template <class D, class S>
void loop(benchmark::State& state) {
  const VProp src = source<S>(static_cast<size_t>(state.range(0)));
  // Taken once, outside timing, so only the conversion and the allocation are timed.
  const std::vector<S>& in = src.get_array<S>();
  for (auto _ : state) {
    std::vector<D> dst(in.size());
    // Types that match are copied with memcpy. vector<bool> is bit-packed and has no data(), so
    // bool always takes the element loop.
    if constexpr (std::is_same_v<D, S> && !std::is_same_v<D, bool>) {
      std::memcpy(dst.data(), in.data(), in.size() * sizeof(D));
    } else {
      for (size_t i = 0; i < in.size(); ++i) dst[i] = static_cast<D>(in[i]);
    }
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
}

}  // namespace

// Registers a cast_ and a loop_ benchmark for one type pair under names that the VORN_BENCH_MAIN
// entries below refer to.
#define VORN_CAST_BENCH(NAME, D, S)                                                         \
  BENCHMARK(cast<D, S>)->Name("cast_" NAME)->Arg(kElements)->Unit(benchmark::kMillisecond); \
  BENCHMARK(loop<D, S>)->Name("loop_" NAME)->Arg(kElements)->Unit(benchmark::kMillisecond);

VORN_CAST_BENCH("double_double", vorn_double, vorn_double)
VORN_CAST_BENCH("double_single", vorn_single, vorn_double)
VORN_CAST_BENCH("int16_double", vorn_double, vorn_int16)
VORN_CAST_BENCH("uint8_logical", vorn_logical, vorn_uint8)
VORN_CAST_BENCH("logical_double", vorn_double, vorn_logical)
VORN_CAST_BENCH("double_int32", vorn_int32, vorn_double)

VORN_BENCH_MAIN({"cast_double_double", "loop_double_double", 1.5},
                {"cast_double_single", "loop_double_single", 1.5},
                {"cast_int16_double", "loop_int16_double", 1.5},
                {"cast_uint8_logical", "loop_uint8_logical", 1.5},
                {"cast_logical_double", "loop_logical_double", 1.5},
                {"cast_double_int32", "loop_double_int32", 2.0})
