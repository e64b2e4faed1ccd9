// ome_bench.cpp -- building and rebinding plane lists, and the OME document of a stack: the cost
// must grow linearly with the planes.
#include <ostream>
#include <streambuf>
#include <string>

#include "VornOme.h"
#include "VornStacks.h"
#include "vorn_bench.h"

namespace {

using Image = Ome::Image<Json::SignalingReference>;

// One stack description's life: a fresh image whose plane list is built, then rebuilt over the
// elements already in the tree (what setting the sizes again does).
void build_and_rebind_planes(benchmark::State& state, long long planes) {
  for (auto _ : state) {
    Json::Value root;
    Image image(root, Json::Value(), 0);
    image.SizeZ.set(planes);
    image.SizeT.set(1);
    image.SizeC.set(1);
    image.create_planes();
    image.create_planes();
    benchmark::DoNotOptimize(image.Planes.views.back()->TheZ.get<std::int64_t>());
  }
  state.SetItemsProcessed(state.iterations() * planes);
}

void planes_10k(benchmark::State& state) { build_and_rebind_planes(state, vorn::bench::size(10'000, 100)); }
void planes_100k(benchmark::State& state) {
  build_and_rebind_planes(state, vorn::bench::size(100'000, 1'000));
}

// Discards what is written, as a file or socket would take it away.
struct NullBuffer : std::streambuf {
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The OME document of a stack of `planes` single points, as a file's stack description holds
// it (sizes, lengths and offsets set): its lists built when the record is first asked for, and
// the record written as OME-XML. The memory counter is the growth of the peak resident memory
// of the process over the run.
void ome_document(benchmark::State& state, long long planes) {
  const double before = vorn::bench::peak_resident_bytes();
  for (auto _ : state) {
    VStackInfoImp info(Ome::type_uint16, {1, 1, static_cast<std::uint64_t>(planes)}, Ome::order_XYZTC);
    info.set_len({1.0, 1.0, 0.5 * static_cast<double>(planes)});
    info.set_off({0.0, 0.0, 2.0});
    Image& image = info.meta_data();
    Json::Value document;
    Json::Value& slot = document["ome:Image"];
    slot = std::move(image.Object.value());  // the tree's nodes stay where the views see them
    NullBuffer sink;
    std::ostream out(&sink);
    Json::write_xml(document, out);
    image.Object.value() = std::move(slot);
    benchmark::DoNotOptimize(image.Planes.views.back()->PositionZ.get<double>());
  }
  state.counters["MB"] = (vorn::bench::peak_resident_bytes() - before) / 1e6;
  state.SetItemsProcessed(state.iterations() * planes);
}

void document_100k(benchmark::State& state) { ome_document(state, vorn::bench::size(100'000, 1'000)); }
void document_1m(benchmark::State& state) { ome_document(state, vorn::bench::size(1'000'000, 10'000)); }

}  // namespace

// One run each, the smaller first: a run also pays for the memory it is the first to touch.
BENCHMARK(document_100k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(document_1m)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(planes_10k)->Unit(benchmark::kMillisecond)->MinTime(vorn::bench::tiny() ? 0.001 : 2.0);
BENCHMARK(planes_100k)->Unit(benchmark::kMillisecond)->MinTime(vorn::bench::tiny() ? 0.001 : 2.0);

VORN_BENCH_MAIN({"planes_100k", "planes_10k", 15}, {"document_1m", "document_100k", 12})
