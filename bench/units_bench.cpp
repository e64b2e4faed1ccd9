// units_bench.cpp -- reading unit text: the cost must grow linearly with the length of the text,
// whatever its nesting.
#include <string>

#include "VornUnits.h"
#include "vorn_bench.h"

namespace {

// About n characters of unit text nested 500 deep, with a chain of products at every level:
// (s*m*...*m*(s*m*...*m*(...)/s)/s). A reader that scans each level's part again costs the
// length times the nesting.
std::string nested_text(long long n) {
  constexpr int kLevels = 500;
  const long long chain = (n / kLevels - 6) / 2;  // "m*" per level
  std::string text;
  text.reserve(static_cast<size_t>(n) + 16);
  for (int i = 0; i < kLevels; ++i) {
    text += "(s*";
    for (long long k = 0; k < chain; ++k) text += "m*";
  }
  text += 'm';
  for (int i = 0; i < kLevels; ++i) text += "/s)";
  return text;
}

void read_unit_text(benchmark::State& state, long long n) {
  const std::string text = nested_text(n);
  for (auto _ : state) {
    const si::value v(text);
    if (!v.is_valid()) state.SkipWithError("the text does not read");
    benchmark::DoNotOptimize(v.base_value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}

// The baseline: one pass over the text that finds its parentheses and operators.
void scan_text(benchmark::State& state, long long n) {
  const std::string text = nested_text(n);
  for (auto _ : state) {
    long long level = 0, operators = 0;
    for (char c : text) {
      level += (c == '(') - (c == ')');
      operators += c == '*' || c == '/' || c == '^';
    }
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(operators);
  }
}

void text_100k(benchmark::State& state) { read_unit_text(state, vorn::bench::size(100'000, 4'000)); }
void text_1m(benchmark::State& state) { read_unit_text(state, vorn::bench::size(1'000'000, 40'000)); }
void scan_1m(benchmark::State& state) { scan_text(state, vorn::bench::size(1'000'000, 40'000)); }

}  // namespace

BENCHMARK(text_100k)->Unit(benchmark::kMillisecond)->MinTime(vorn::bench::tiny() ? 0.001 : 2.0);
BENCHMARK(text_1m)->Unit(benchmark::kMillisecond)->MinTime(vorn::bench::tiny() ? 0.001 : 2.0);
BENCHMARK(scan_1m)->Unit(benchmark::kMillisecond)->MinTime(vorn::bench::tiny() ? 0.001 : 2.0);

VORN_BENCH_MAIN({"text_1m", "text_100k", 12}, {"text_1m", "scan_1m", 0})
