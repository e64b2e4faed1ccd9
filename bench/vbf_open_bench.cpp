// vbf_open_bench.cpp -- opening a file whose stack has a million planes, against reading the data.
#include <string>
#include <vector>

#include "VBFFile.h"
#include "file_bench_support.h"
#include "vorn_bench.h"

namespace {

const uint64_t kPlanes = vorn::bench::size(1'000'000, 1'000);

// A stack of a million 1 x 1 uint16 planes (2 MB of data), as a time series of single points.
const std::string& planes_file() {
  static const std::string path = [] {
    const std::string p = vorn::bench::temp_path("vorn_planes.vbf");
    VBFFile file(VPropstring(p, VPropstring::utf8), VFile::mode_write);
    auto stack = file->add_stack(false);
    stack->create(std::vector<uint64_t>{1, 1, kPlanes}, VORN_DT_UINT16);
    std::vector<vorn_uint16> data(kPlanes);
    for (uint64_t i = 0; i < kPlanes; ++i) data[i] = static_cast<vorn_uint16>(i);
    stack->write(VORN_DT_UINT16, data.data(), nullptr, kPlanes);
    file->close();
    return p;
  }();
  return path;
}

// Opening the file and taking its stack and the stack's description, as a reader does before it
// reads. The memory counter is the growth of the peak resident memory over the run.
void open_file(benchmark::State& state) {
  const std::string& path = planes_file();
  const double before = vorn::bench::peak_resident_bytes();
  for (auto _ : state) {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    const auto stack = file->get_stack(0);
    benchmark::DoNotOptimize(stack->get_number_of_elements());
  }
  state.counters["MB"] = (vorn::bench::peak_resident_bytes() - before) / 1e6;
}

// The baseline: reading the stack's data into memory that is already there.
void read_data(benchmark::State& state) {
  const std::string& path = planes_file();
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  const auto stack = file->get_stack(0);
  std::vector<vorn_uint16> data(kPlanes);
  for (auto _ : state) {
    uint64_t position = 0;
    benchmark::DoNotOptimize(stack->read(VORN_DT_UINT16, data.data(), nullptr, kPlanes, position));
  }
}

}  // namespace

BENCHMARK(open_file)->Unit(benchmark::kMillisecond)->MinTime(vorn::bench::tiny() ? 0.001 : 1.0);
BENCHMARK(read_data)->Unit(benchmark::kMillisecond)->MinTime(vorn::bench::tiny() ? 0.001 : 1.0);

VORN_BENCH_MAIN({"open_file", "read_data", 2})
