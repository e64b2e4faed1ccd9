// segment_bench.cpp -- compressed segment write and read against raw zlib with the same flushes.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "VZippedSegment.h"
#include "file_bench_support.h"
#include "vorn_bench.h"

namespace {

// Bytes of generated data: 64 MiB, or 256 KiB when VORN_BENCH_TINY is set. Both are even, so every
// byte pair forms one pixel.
const uint64_t kBytes = vorn::bench::size(64ll << 20, 256ll << 10);
// Flush block size used by both the segment and raw_deflate_file: 1 MiB, or 16 KiB under
// VORN_BENCH_TINY. The full run therefore has 64 blocks.
const uint64_t kBlock = vorn::bench::size(1ll << 20, 16ll << 10);
constexpr size_t kChunk = VFile::default_chunk_size;

// uint16 image planes: a smooth background with a bright spot and shot noise.
const std::vector<unsigned char>& content() {
  // Built once on first call and shared by every benchmark here, so generating it is never timed.
  // Pixels are stored low byte first. x runs over 512 columns and y wraps every 512 rows, so the
  // data is a run of 512 x 512 planes of 512 KiB each.
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> out(kBytes);
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 12.0);
    const size_t width = 512;
    for (size_t i = 0; i + 1 < out.size(); i += 2) {
      const size_t pixel = i / 2, x = pixel % width, y = (pixel / width) % width;
      const double dx = double(x) - 256, dy = double(y) - 256;
      // Value = 400, plus 0.5 per column, plus a spot of height 3000 at (256, 256). The spot falls
      // to half at distance 30, where dx² + dy² = 900 makes the divisor 2. Noise with standard
      // deviation 12 is added on top.
      double value = 400 + 0.5 * double(x) + 3000.0 / (1.0 + (dx * dx + dy * dy) / 900.0) + noise(random);
      // Clamping first keeps negative noise or large sums from wrapping when cast to uint16.
      const auto v = static_cast<unsigned short>(std::clamp(value, 0.0, 65535.0));
      out[i] = static_cast<unsigned char>(v);
      out[i + 1] = static_cast<unsigned char>(v >> 8);
    }
    return out;
  }();
  return bytes;
}

// Compressed size of the raw zlib stream for each level, indexed by the level argument (1 or 6).
// zlib_deflate is registered before segment_write, so in a default run it is filled first. A zero
// means no zlib run happened, and segment_write then sets no size counter.
uint64_t g_raw_size[10];

// --- The library ---------------------------------------------------------------------------------

void segment_write(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto& data = content();
  const std::string path = vorn::bench::temp_path("vorn_bench_segment");
  uint64_t compressed = 0;
  // Each iteration recreates the file and writes the data in pieces of VFile::default_chunk_size.
  // That is the same size raw_deflate_file uses for its output buffer.
  for (auto _ : state) {
    VFile file(path, VFile::mode_write);
    VZippedSegment segment;
    segment.init_w(file, level, VFileAccess::npos);
    segment.set_flush_block_size(kBlock);
    for (uint64_t at = 0; at < data.size(); at += kChunk)
      segment.write(data.data() + at, std::min<uint64_t>(kChunk, data.size() - at));
    // Only the last iteration's size survives to the counter.
    compressed = segment.write_end();
  }
  // The same zlib calls with the same flushes must give the same stream.
  if (g_raw_size[level]) state.counters["size_vs_zlib"] = double(compressed) / double(g_raw_size[level]);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void segment_read(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto& data = content();
  const std::string path = vorn::bench::temp_path("vorn_bench_segment_r");
  std::vector<uint64_t> flush;
  uint64_t length;
  {
    VFile file(path, VFile::mode_write);
    VZippedSegment segment;
    segment.init_w(file, level, VFileAccess::npos);
    segment.set_flush_block_size(kBlock);
    segment.write(data.data(), data.size());
    length = segment.write_end();
    uint64_t block;
    // The block size returned through the out parameter is not used; the reads pass kBlock
    // instead.
    flush = segment.get_flush_positions(block);
  }
  std::vector<unsigned char> out(data.size());
  for (auto _ : state) {
    VFile file(path, VFile::mode_read);
    VZippedSegment segment;
    segment.init_r(file, level, 0, length, data.size());
    segment.set_flush_positions(flush, kBlock);
    // Reads back in the same chunk size the writer used.
    for (uint64_t at = 0; at < data.size(); at += kChunk)
      segment.read(out.data() + at, std::min<uint64_t>(kChunk, data.size() - at));
    benchmark::DoNotOptimize(out.data());
  }
  // out holds the last iteration's bytes. A mismatch marks the run as failed instead of reporting
  // a speed.
  if (out != data) state.SkipWithError("segment read back other bytes");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// --- Raw zlib: the same calls, flushes and buffer sizes, straight to the descriptor ---------------

void raw_write_all(int fd, const unsigned char* p, size_t n) {
  // Loops over short writes, so the function returns only once all n bytes are out. A failing or
  // zero-byte write aborts the process.
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put <= 0) std::abort();
    p += put;
    n -= size_t(put);
  }
}

uint64_t raw_deflate_file(const std::string& path, int level, const std::vector<unsigned char>& data) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  std::vector<unsigned char> buffer(kChunk);
  z_stream z{};
  deflateInit(&z, level);
  uint64_t total = 0;
  // Walks the data in pieces that end on block boundaries, using n = kBlock - at % kBlock. With
  // kBlock = 1 MiB and 2.5 MiB of data, the pieces are 1, 1 and 0.5 MiB, each followed by a full
  // flush. Because the condition is at <= size, one extra pass with no input follows and finishes
  // the stream.
  for (uint64_t at = 0; at <= data.size();) {
    const bool last = at == data.size();
    const uint64_t n = last ? 0 : std::min<uint64_t>(kBlock - at % kBlock, data.size() - at);
    const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
    z.next_in = const_cast<Bytef*>(data.data() + at);
    z.avail_in = static_cast<uInt>(n);
    int rc;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      raw_write_all(fd, buffer.data(), buffer.size() - z.avail_out);
      total += buffer.size() - z.avail_out;
    } while (last ? rc != Z_STREAM_END : (z.avail_in > 0 || z.avail_out == 0));
    if (last) break;
    at += n;
  }
  deflateEnd(&z);
  ::close(fd);
  // Returns every compressed byte written, including the zlib header and trailer.
  return total;
}

void zlib_deflate(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto& data = content();
  const std::string path = vorn::bench::temp_path("vorn_bench_zlib");
  // Each iteration rewrites the file; the size from the last one is what segment_write compares
  // against.
  for (auto _ : state) g_raw_size[level] = raw_deflate_file(path, level, data);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

void zlib_inflate(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto& data = content();
  const std::string path = vorn::bench::temp_path("vorn_bench_zlib_r");
  // The compressed file is made once, outside the timing loop.
  const uint64_t length = raw_deflate_file(path, level, data);
  std::vector<unsigned char> in(kChunk), out(data.size());
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    z_stream z{};
    inflateInit(&z);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    uint64_t left = length;
    int rc = Z_OK;
    // Reads the file in kChunk pieces and inflates each one. The output buffer has room for the
    // whole data, so output space never runs out. left stops the reads at the compressed length.
    while (rc != Z_STREAM_END) {
      const size_t n = std::min<uint64_t>(in.size(), left);
      if (::read(fd, in.data(), n) != ssize_t(n)) std::abort();
      left -= n;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      rc = inflate(&z, Z_SYNC_FLUSH);
      // Any other return code, such as a data error, aborts the process.
      if (rc != Z_OK && rc != Z_STREAM_END) std::abort();
    }
    inflateEnd(&z);
    ::close(fd);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != data) state.SkipWithError("zlib read back other bytes");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

}  // namespace

// Registration order is run order, so each zlib benchmark runs before the library benchmark it is
// compared with.
BENCHMARK(zlib_deflate)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(segment_write)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(zlib_inflate)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(segment_read)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints segment_write over zlib_deflate and segment_read over zlib_inflate for each matching
// level. A ratio above 1.15 is marked as missed.
VORN_BENCH_MAIN({"segment_write", "zlib_deflate", 1.15}, {"segment_read", "zlib_inflate", 1.15})
