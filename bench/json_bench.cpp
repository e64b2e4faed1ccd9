// json_bench.cpp -- JSON reading against RapidJSON, chunk-size cost, double writing against snprintf.
#include <rapidjson/document.h>
#include <rapidjson/stream.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "VornJson.h"
#include "vorn_bench.h"

namespace {

// Back-to-back protocol messages: requests, replies with numbers, strings and nested metadata.
const std::string& messages() {
  // The lambda runs once, on the first call, so every benchmark reads the same text. The fixed
  // seed 7 makes it identical on every run.
  static const std::string text = [] {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> real(-1e4, 1e4);
    std::ostringstream os;
    const long long target = vorn::bench::size(20'000'000, 200'000);
    // Each id appends one request and one reply. The check comes after each pair, so the text can
    // run past target by up to one pair.
    for (std::int64_t id = 0; os.tellp() < target; ++id) {
      Json::Map request;
      request["id"] = id;
      request["method"] = "Measurement.set_parameter";
      // params mixes a raw 32-bit draw stored as an integer, a string and a double.
      request["params"] = Json::Array{std::int64_t(random()), "devices.stage.position.x", real(random)};
      os << request;

      Json::Map reply;
      reply["id"] = id;
      Json::Value& image = reply["result"];
      // The embedded quotes must be written escaped, so the readers also meet escape sequences.
      image["Name"] = "stack \"" + std::to_string(id) + "\" of the measurement";
      image["Pixels"]["SizeX"] = 512;
      image["Pixels"]["PhysicalSizeX"] = real(random);
      image["Pixels"]["Type"] = "uint16";
      for (int c = 0; c < 3; ++c) {
        Json::Value& channel = image["Pixels"]["Channel"][std::size_t(c)];
        channel["ID"] = "Channel:0:" + std::to_string(c);
        channel["EmissionWavelength"] = 500.0 + c;
        channel["Flags"] = Json::Array{true, false, Json::Value()};
      }
      os << reply;
    }
    return os.str();
  }();
  return text;
}

void read_in_chunks(benchmark::State& state, std::size_t chunk) {
  const std::string& text = messages();
  std::size_t objects = 0;
  for (auto _ : state) {
    Json::Reader reader;
    // Each iteration uses a fresh reader and cuts the text into chunk-byte pieces, the last one
    // shorter: 20 bytes in 8-byte chunks become 8, 8 and 4. read is called until it reports no
    // finished object in the piece, and clear runs after each object before the next is read.
    for (std::size_t from = 0; from < text.size(); from += chunk) {
      const char* cur = text.data() + from;
      const char* const end = text.data() + std::min(text.size(), from + chunk);
      while (reader.read(cur, end)) {
        ++objects;
        reader.clear();
      }
    }
  }
  // objects adds up over all iterations only so that the reading cannot be optimised away.
  benchmark::DoNotOptimize(objects);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void json_read_8k_chunks(benchmark::State& state) { read_in_chunks(state, 8192); }
// With 1-byte pieces every read call sees a single character, so this run measures the cost per
// call and the state kept between pieces.
void json_read_1byte_chunks(benchmark::State& state) { read_in_chunks(state, 1); }

void rapidjson_read(benchmark::State& state) {
  const std::string& text = messages();
  std::size_t objects = 0;
  for (auto _ : state) {
    rapidjson::StringStream stream(text.c_str());
    // kParseStopWhenDoneFlag makes RapidJSON stop after one top-level value, so the back-to-back
    // messages are parsed one per Document while Tell() advances through the stream.
    while (stream.Tell() < text.size()) {
      rapidjson::Document document;
      document.ParseStream<rapidjson::kParseStopWhenDoneFlag>(stream);
      if (document.HasParseError()) state.SkipWithError("RapidJSON parse error");
      ++objects;
    }
  }
  benchmark::DoNotOptimize(objects);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

const Json::Value& doubles() {
  static const Json::Value array = [] {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    Json::Array items;
    // A fixed seed (11) gives the same doubles on every run. Both writers format this one array.
    for (long long i = 0; i < vorn::bench::size(1'000'000, 10'000); ++i) items.emplace_back(real(random));
    return Json::Value(std::move(items));
  }();
  return array;
}

void json_write_doubles(benchmark::State& state) {
  const Json::Value& array = doubles();
  for (auto _ : state) {
    std::ostringstream os;
    os << array;
    benchmark::DoNotOptimize(os.str().size());
  }
}

void snprintf_doubles(benchmark::State& state) {
  // get_if returns a pointer to the held array, which is dereferenced directly; doubles() always
  // holds an array.
  const Json::Array& items = *doubles().get_if<Json::Array>();
  for (auto _ : state) {
    std::string out;
    char buffer[32];
    for (const Json::Value& item : items) {
      // %.10g writes at most 10 significant digits, and each value, including the last, is
      // followed by a comma.
      const int n = std::snprintf(buffer, sizeof buffer, "%.10g", *item.get_if<double>());
      out.append(buffer, static_cast<std::size_t>(n));
      out.push_back(',');
    }
    benchmark::DoNotOptimize(out.size());
  }
}

}  // namespace

BENCHMARK(json_read_8k_chunks)->Unit(benchmark::kMillisecond);
BENCHMARK(json_read_1byte_chunks)->Unit(benchmark::kMillisecond);
BENCHMARK(rapidjson_read)->Unit(benchmark::kMillisecond);
BENCHMARK(json_write_doubles)->Unit(benchmark::kMillisecond);
BENCHMARK(snprintf_doubles)->Unit(benchmark::kMillisecond);

VORN_BENCH_MAIN({"json_read_8k_chunks", "rapidjson_read", 0},
                {"json_read_1byte_chunks", "json_read_8k_chunks", 3},
                {"json_write_doubles", "snprintf_doubles", 2})
