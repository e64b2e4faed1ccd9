// propsxml_bench.cpp -- value text of a double array against raw snprintf/strtod loops, and
// property XML export and import over growing trees.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "VornPropsXml.h"
#include "vorn_bench.h"

namespace {

const long long kElements = vorn::bench::size(1000000, 1000);
const long long kFewMembers = vorn::bench::size(10000, 100);
const long long kManyMembers = vorn::bench::size(100000, 1000);
const long long kFewImported = vorn::bench::size(100000, 100);
const long long kManyImported = vorn::bench::size(1000000, 1000);

VProparray<double> random_doubles(size_t n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> spread(-1e6, 1e6);
  VProparray<double> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) values.push_back(spread(rng) * std::exp2(static_cast<int>(rng() % 40) - 20));
  return values;
}

std::string snprintf_text(const std::vector<double>& values) {
  std::string text;
  char buffer[40];
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ' ';
    text.append(buffer, static_cast<size_t>(std::snprintf(buffer, sizeof buffer, "%.20g", values[i])));
  }
  return text;
}

// --- Writing a double array ---------------------------------------------------

void value_text_write(benchmark::State& state) {
  const VProp values(random_doubles(static_cast<size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(vorn_val2string(values));
}

void xml_export_array(benchmark::State& state) {
  const VProp values(random_doubles(static_cast<size_t>(state.range(0))));
  std::string xml;
  for (auto _ : state) {
    vorn_export_xml(xml, values, 2);
    benchmark::DoNotOptimize(xml.data());
  }
}

void baseline_snprintf(benchmark::State& state) {
  const VProparray<double> values = random_doubles(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(snprintf_text(values));
}

// --- Reading a double array -----------------------------------------------------

void value_text_read(benchmark::State& state) {
  const std::string text = snprintf_text(random_doubles(static_cast<size_t>(state.range(0))));
  const VPropTextFormat format;
  for (auto _ : state) {
    VProparray<double> values;
    format.string2val(text, values);
    benchmark::DoNotOptimize(values.data());
  }
}

void xml_import_array(benchmark::State& state) {
  std::string xml;
  vorn_export_xml(xml, VProp(random_doubles(static_cast<size_t>(state.range(0)))), 2);
  for (auto _ : state) {
    VProp values;
    vorn_import_xml(xml, values, 0);
    benchmark::DoNotOptimize(values.value_ptr());
  }
}

void baseline_strtod(benchmark::State& state) {
  const std::string text = snprintf_text(random_doubles(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    std::vector<double> values;
    const char* p = text.c_str();
    char* end = nullptr;
    for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
      values.push_back(v);
      p = end;
    }
    benchmark::DoNotOptimize(values.data());
  }
}

// --- Trees of many members ---------------------------------------------------------

VProp tree_of(size_t members) {
  VProp tree;
  VPropstruct& root = tree.init_struct();
  root.reserve(members);
  for (size_t i = 0; i < members; ++i) {
    const std::string name = "m" + std::to_string(i);
    switch (i % 3) {
      case 0:
        root.emplace_back(name, VProp(i * 0.5));
        break;
      case 1:
        root.emplace_back(name, VProp(VPropstring(L"text")));
        break;
      default:
        root.emplace_back(name, VProp(VProparray<int>(2, 2)));
        break;
    }
  }
  return tree;
}

// Both tree sizes are timed after one untimed run. Otherwise the single timed run of the large
// tree would pay for the first touch of every heap page it needs (a page fault costs 10-20 us on
// virtual machines) while the small tree's later runs reuse the pages of the first: the ratio
// would measure the heap's growth, not the work per member.
void export_members(benchmark::State& state, long long members) {
  const VProp tree = tree_of(static_cast<size_t>(members));
  std::string xml;
  vorn_export_xml(xml, tree, 2);
  for (auto _ : state) {
    vorn_export_xml(xml, tree, 2);
    benchmark::DoNotOptimize(xml.data());
  }
}

void import_members(benchmark::State& state, long long members) {
  std::string xml;
  vorn_export_xml(xml, tree_of(static_cast<size_t>(members)), 2);
  {
    VProp warm_up;
    vorn_import_xml(xml, warm_up, 0);
  }
  for (auto _ : state) {
    VProp tree;
    vorn_import_xml(xml, tree, 0);
    benchmark::DoNotOptimize(tree.value_ptr());
  }
}

void export_many_members(benchmark::State& state) { export_members(state, kManyMembers); }
void export_few_members(benchmark::State& state) { export_members(state, kFewMembers); }
void import_many_members(benchmark::State& state) { import_members(state, kManyImported); }
void import_few_members(benchmark::State& state) { import_members(state, kFewImported); }

BENCHMARK(value_text_write)->Arg(kElements)->Unit(benchmark::kMillisecond);
BENCHMARK(xml_export_array)->Arg(kElements)->Unit(benchmark::kMillisecond);
BENCHMARK(baseline_snprintf)->Arg(kElements)->Unit(benchmark::kMillisecond);
BENCHMARK(value_text_read)->Arg(kElements)->Unit(benchmark::kMillisecond);
BENCHMARK(xml_import_array)->Arg(kElements)->Unit(benchmark::kMillisecond);
BENCHMARK(baseline_strtod)->Arg(kElements)->Unit(benchmark::kMillisecond);
BENCHMARK(export_many_members)->Unit(benchmark::kMillisecond);
BENCHMARK(export_few_members)->Unit(benchmark::kMillisecond);
BENCHMARK(import_many_members)->Unit(benchmark::kMillisecond);
BENCHMARK(import_few_members)->Unit(benchmark::kMillisecond);

}  // namespace

// Tree ratios compare ten times the members (for import a million against a hundred thousand):
// linear scaling gives 10.
VORN_BENCH_MAIN({"value_text_write", "baseline_snprintf", 1.5},
                {"xml_export_array", "baseline_snprintf", 1.5}, {"value_text_read", "baseline_strtod", 3},
                {"xml_import_array", "baseline_strtod", 3}, {"export_many_members", "export_few_members", 15},
                {"import_many_members", "import_few_members", 12})
