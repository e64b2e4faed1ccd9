// stacks_bench.cpp -- stack copy (plain, converting, transposed) and sharing against plain loops.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "VornStacks.h"
#include "vorn_bench.h"

namespace {

using Sizes = std::vector<std::uint64_t>;

/// A square int16 stack of about `bytes` bytes, elements 0, 1, 2, ...
VStackImp source_stack(std::uint64_t bytes, int dt = VORN_DT_INT16) {
  // Grows side to the largest value whose square of elements fits in bytes. For 32 MiB of int16
  // this gives 4096 (4096² · 2 bytes = 32 MiB exactly). The tiny 64 KiB gives 181 (181² = 32761
  // elements). If bytes is under one element, side stays 1.
  std::uint64_t side = 1;
  while ((side + 1) * (side + 1) * vorn_dt_get_size(dt) <= bytes) ++side;
  VStackImp stack;
  stack.create(Sizes{side, side}, dt);
  auto* data = reinterpret_cast<vorn_int16*>(stack.get_data_ptr());
  for (std::uint64_t i = 0; i < side * side; ++i) data[i] = static_cast<vorn_int16>(i);
  return stack;
}

// Source size for the copy benchmarks: 32 MiB, or 64 KiB under VORN_BENCH_TINY.
const std::uint64_t kCopyBytes = vorn::bench::size(32ll << 20, 64 << 10);
// Size of the stack that is shared: 256 MiB, or 64 KiB under VORN_BENCH_TINY.
const std::uint64_t kShareBytes = vorn::bench::size(256ll << 20, 64 << 10);

void stack_copy(benchmark::State& state) {
  const VStackImp source = source_stack(kCopyBytes);
  for (auto _ : state) {
    VStackImp target;
    // Copies into a new, empty stack each iteration, so allocating the target is timed with the
    // copy. baseline_memcpy likewise allocates inside its loop.
    target.copy(&source, 0);
    benchmark::DoNotOptimize(target.get_data_ptr());
  }
}

void baseline_memcpy(benchmark::State& state) {
  const VStackImp source = source_stack(kCopyBytes);
  const std::uint64_t bytes = source.get_size(0);
  for (auto _ : state) {
    // Allocation stays inside the timed loop to match the fresh target of stack_copy.
    std::unique_ptr<char[]> target(new char[bytes]);
    std::memcpy(target.get(), source.get_data_ptr(), bytes);
    benchmark::DoNotOptimize(target.get());
  }
}

void stack_copy_to_single(benchmark::State& state) {
  const VStackImp source = source_stack(kCopyBytes);
  for (auto _ : state) {
    VStackImp target;
    // The same call as stack_copy but with VORN_DT_SINGLE in place of 0. baseline_cast_loop does
    // the int16-to-float conversion by hand.
    target.copy(&source, VORN_DT_SINGLE);
    benchmark::DoNotOptimize(target.get_data_ptr());
  }
}

void baseline_cast_loop(benchmark::State& state) {
  const VStackImp source = source_stack(kCopyBytes);
  const std::uint64_t n = source.get_number_of_elements();
  const auto* in = reinterpret_cast<const vorn_int16*>(source.get_data_ptr());
  for (auto _ : state) {
    std::unique_ptr<float[]> target(new float[n]);
    for (std::uint64_t i = 0; i < n; ++i) target[i] = static_cast<float>(in[i]);
    benchmark::DoNotOptimize(target.get());
  }
}

void stack_copy_transposed(benchmark::State& state) {
  const VStackImp source = source_stack(kCopyBytes);
  VStackRegion region;
  region.create(&source, 0);
  // Setting axis_order to {1, 0} requests the region's two axes in reverse order, giving a
  // transposed copy.
  region.axis_order = {1, 0};
  for (auto _ : state) {
    VStackImp target;
    target.copy(&source, region);
    benchmark::DoNotOptimize(target.get_data_ptr());
  }
}

void baseline_transpose_loop(benchmark::State& state) {
  const VStackImp source = source_stack(kCopyBytes);
  const std::uint64_t side = source.get_dimension_size(0);
  const auto* in = reinterpret_cast<const vorn_int16*>(source.get_data_ptr());
  for (auto _ : state) {
    std::unique_ptr<vorn_int16[]> target(new vorn_int16[side * side]);
    for (std::uint64_t y = 0; y < side; ++y)
      for (std::uint64_t x = 0; x < side; ++x) target[y + side * x] = in[x + side * y];
    benchmark::DoNotOptimize(target.get());
  }
}

void stack_share(benchmark::State& state) {
  for (auto _ : state) {
    // Creating the 256 MiB stack and filling it are untimed. memset touches every page, so sharing
    // works on memory that is already resident.
    state.PauseTiming();
    auto stack = std::make_unique<VStackImp>();
    stack->create(Sizes{kShareBytes}, VORN_DT_UINT8);
    std::memset(stack->get_data_ptr(), 1, kShareBytes);
    state.ResumeTiming();
    // Only share() is timed; its result goes to DoNotOptimize so the call is kept.
    benchmark::DoNotOptimize(stack->share());
    state.PauseTiming();
    stack.reset();  // removing the segment is not part of sharing
    state.ResumeTiming();
  }
}

void baseline_malloc_memcpy(benchmark::State& state) {
  std::unique_ptr<char[]> source(new char[kShareBytes]);
  std::memset(source.get(), 1, kShareBytes);
  for (auto _ : state) {
    // malloc and the copy are timed, but free is paused. This matches stack_share, where
    // destroying the stack is untimed.
    char* target = static_cast<char*>(std::malloc(kShareBytes));
    std::memcpy(target, source.get(), kShareBytes);
    benchmark::DoNotOptimize(target);
    state.PauseTiming();
    std::free(target);
    state.ResumeTiming();
  }
}

BENCHMARK(stack_copy)->Unit(benchmark::kMillisecond);
BENCHMARK(baseline_memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(stack_copy_to_single)->Unit(benchmark::kMillisecond);
BENCHMARK(baseline_cast_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(stack_copy_transposed)->Unit(benchmark::kMillisecond);
BENCHMARK(baseline_transpose_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(stack_share)->Unit(benchmark::kMillisecond);
BENCHMARK(baseline_malloc_memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

VORN_BENCH_MAIN({"stack_copy", "baseline_memcpy", 1.3}, {"stack_copy_to_single", "baseline_cast_loop", 1.5},
                {"stack_copy_transposed", "baseline_transpose_loop", 3.0},
                {"stack_share", "baseline_malloc_memcpy", 1.5})
