// ome_bench.cpp -- building and rebinding plane lists: the cost must grow linearly with the planes.
#include "VornOme.h"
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

}  // namespace

BENCHMARK(planes_10k)->Unit(benchmark::kMillisecond)->MinTime(vorn::bench::tiny() ? 0.001 : 2.0);
BENCHMARK(planes_100k)->Unit(benchmark::kMillisecond)->MinTime(vorn::bench::tiny() ? 0.001 : 2.0);

VORN_BENCH_MAIN({"planes_100k", "planes_10k", 15})
