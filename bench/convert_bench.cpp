// convert_bench.cpp -- typed buffer conversion against memcpy and plain loops of the same sizes.
#include <complex>
#include <cstring>
#include <vector>

#include "VornCore.h"
#include "vorn_bench.h"

namespace {

// Element count passed as each benchmark's argument; run and the complex benchmarks read it back
// as state.range(0).
const long long kElements = vorn::bench::size(1 << 20, 1 << 10);

template <class T>
std::vector<T> ramp(size_t n, double step) {
  std::vector<T> v(n);
  // The values repeat every 251 elements. With step 1.01, the largest is 250 × 1.01 = 252.5, which
  // still fits in a uint8; with step 1 they run from 0 to 250.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<T>(static_cast<double>(i % 251) * step);
  return v;
}

// Source and destination are allocated and filled once, before timing, so each iteration times
// only the body. ClobberMemory makes the compiler treat the writes to dst as observable, so it
// cannot remove the loop.
template <class D, class S, class Body>
void run(benchmark::State& state, double step, Body body) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<S> src = ramp<S>(n, step);
  std::vector<D> dst(n);
  for (auto _ : state) {
    body(src.data(), dst.data(), n);
    benchmark::ClobberMemory();
  }
  // Throughput counts source bytes: 1 << 20 uint16 elements give 2 MiB per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n * sizeof(S)));
}

template <class D, class S>
void library(benchmark::State& state, int src_dt, int dst_dt, double step) {
  // The conversion is chosen at run time from the two type codes, while the baseline loops are
  // fixed at compile time for their types.
  run<D, S>(state, step,
            [&](const S* s, D* d, size_t n) { vorn_dt_convert(src_dt, dst_dt, s, d, n, nullptr, nullptr); });
}

void dt_convert_uint16_uint16(benchmark::State& state) {
  library<vorn_uint16, vorn_uint16>(state, VORN_DT_UINT16, VORN_DT_UINT16, 1);
}
void baseline_memcpy_uint16(benchmark::State& state) {
  run<vorn_uint16, vorn_uint16>(
      state, 1, [](const vorn_uint16* s, vorn_uint16* d, size_t n) { std::memcpy(d, s, n * 2); });
}

void dt_convert_uint16_single(benchmark::State& state) {
  library<vorn_single, vorn_uint16>(state, VORN_DT_UINT16, VORN_DT_SINGLE, 1);
}
void baseline_cast_uint16_single(benchmark::State& state) {
  run<vorn_single, vorn_uint16>(state, 1, [](const vorn_uint16* s, vorn_single* d, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<vorn_single>(s[i]);
  });
}

void dt_convert_single_uint8(benchmark::State& state) {
  library<vorn_uint8, vorn_single>(state, VORN_DT_SINGLE, VORN_DT_UINT8, 1.01);
}
// The naive loop is only defined for values in range, which the data keep to.
void baseline_cast_single_uint8(benchmark::State& state) {
  // Uses the same step of 1.01 as the library run, so every value, at most 252.5, is in range for
  // the cast.
  run<vorn_uint8, vorn_single>(state, 1.01, [](const vorn_single* s, vorn_uint8* d, size_t n) {
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<vorn_uint8>(s[i]);
  });
}

// Splits complex values into separate real and imaginary arrays, one per output pointer. All
// elements hold the same value, and no byte count is reported, so only time is compared.
void dt_convert_split_cplx_single(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<vorn_cplx<vorn_single>> src(n, {1.5f, -2.5f});
  std::vector<vorn_single> re(n), im(n);
  for (auto _ : state) {
    vorn_dt_convert(VORN_DT_COMPLEX | VORN_DT_SINGLE, VORN_DT_SINGLE, src.data(), re.data(), n, nullptr,
                    im.data());
    benchmark::ClobberMemory();
  }
}
void baseline_split_cplx_single(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<vorn_cplx<vorn_single>> src(n, {1.5f, -2.5f});
  std::vector<vorn_single> re(n), im(n);
  for (auto _ : state) {
    // Reads each complex element as two consecutive singles, real part first: element i is at 2i
    // and 2i + 1.
    const vorn_single* s = reinterpret_cast<const vorn_single*>(src.data());
    for (size_t i = 0; i < n; ++i) {
      re[i] = s[2 * i];
      im[i] = s[2 * i + 1];
    }
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(dt_convert_uint16_uint16)->Arg(kElements);
BENCHMARK(baseline_memcpy_uint16)->Arg(kElements);
BENCHMARK(dt_convert_uint16_single)->Arg(kElements);
BENCHMARK(baseline_cast_uint16_single)->Arg(kElements);
BENCHMARK(dt_convert_single_uint8)->Arg(kElements);
BENCHMARK(baseline_cast_single_uint8)->Arg(kElements);
BENCHMARK(dt_convert_split_cplx_single)->Arg(kElements);
BENCHMARK(baseline_split_cplx_single)->Arg(kElements);

VORN_BENCH_MAIN({"dt_convert_uint16_uint16", "baseline_memcpy_uint16", 1.2},
                {"dt_convert_uint16_single", "baseline_cast_uint16_single", 1.3},
                {"dt_convert_single_uint8", "baseline_cast_single_uint8", 2.0},
                {"dt_convert_split_cplx_single", "baseline_split_cplx_single", 1.3})
