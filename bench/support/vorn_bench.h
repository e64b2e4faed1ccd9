// vorn_bench.h -- benchmark main that prints each implementation's time as a ratio to the
// baseline measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vorn::bench {

/// True when CI runs the benchmarks only to check that they work.
inline bool tiny() { return std::getenv("VORN_BENCH_TINY") != nullptr; }

/// The full size, or the tiny one under CI.
inline long long size(long long full, long long tiny_size) { return tiny() ? tiny_size : full; }

/// The peak resident memory of the process so far, in bytes (0 where the system does not say).
inline double peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return 1024.0 * std::stod(line.substr(6));
  return 0.0;
}

/// A ratio to print: the benchmark family `impl` against `baseline`, matched by their arguments
/// ("impl/1024" against "baseline/1024"), with the goal it should stay below (0: none).
struct Ratio {
  std::string impl;
  std::string baseline;
  double goal = 0;
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratios(const std::vector<Ratio>& ratios) const {
    std::printf("\nRatios to baselines of the same run:\n");
    for (const Ratio& ratio : ratios) {
      for (const auto& [name, time] : times_) {
        if (name.compare(0, ratio.impl.size(), ratio.impl) != 0) continue;
        const std::string suffix = name.substr(ratio.impl.size());
        if (!suffix.empty() && suffix[0] != '/') continue;
        auto base = times_.find(ratio.baseline + suffix);
        if (base == times_.end() || base->second <= 0) continue;
        const double value = time / base->second;
        std::printf("  %-48s / %-32s = %7.3f", name.c_str(), (ratio.baseline + suffix).c_str(), value);
        if (ratio.goal > 0)
          std::printf("   (goal <= %.2f%s)", ratio.goal, value <= ratio.goal ? "" : ", MISSED");
        std::printf("\n");
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

inline int run(int argc, char** argv, const std::vector<Ratio>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(ratios);
  benchmark::Shutdown();
  return 0;
}

}  // namespace vorn::bench

/// Defines main(): runs every registered benchmark, then prints the listed ratios.
#define VORN_BENCH_MAIN(...) \
  int main(int argc, char** argv) { return vorn::bench::run(argc, argv, {__VA_ARGS__}); }
