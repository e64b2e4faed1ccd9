// vbf_bench.cpp -- VBF stacks written and read against raw write/read and raw zlib, random
// single-element reads with and without flush points, and a 512 MiB zlib stack read whole, by
// random elements and by opening the file for one element.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/make_shared.hpp>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "VBFFile.h"
#include "file/vbf_format.h"
#include "file_bench_support.h"
#include "vorn_bench.h"

namespace {

// Piece size for the raw write and read loops: 4 MiB.
constexpr size_t kChunk = 4 << 20;
// Each plane is 1024 x 1024 uint16, which is 2 MiB. Under VORN_BENCH_TINY every stack here has one
// plane.
const uint64_t kRawPlanes = vorn::bench::size(256, 1);    // 1024 x 1024 uint16 planes: 512 MiB
const uint64_t kZipPlanes = vorn::bench::size(128, 1);    // 256 MiB
const uint64_t kRandomPlanes = vorn::bench::size(32, 1);  // 64 MiB
constexpr uint64_t kSide = 1024;

// uint16 planes as a camera gives them: smooth structures, a gradient and shot noise.
boost::shared_ptr<VStackImp> realistic_stack(uint64_t planes) {
  auto stack = boost::make_shared<VStackImp>(0);
  stack->create({kSide, kSide, planes}, VORN_DT_UINT16);
  auto* pixel = reinterpret_cast<vorn_uint16*>(stack->get_data_ptr());
  // A fixed seed makes every call with the same plane count produce the same pixels.
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 6.0);
  std::vector<double> row(kSide);
  for (uint64_t z = 0; z < planes; ++z)
    for (uint64_t y = 0; y < kSide; ++y) {
      // Value = 300 + 0.2 per column + 1500 · (sin(0.01 (x + z)) · cos(0.013 y))². The pattern
      // therefore moves one column per plane. Before noise, values lie between 300 and about 2005.
      for (uint64_t x = 0; x < kSide; ++x)
        row[x] = 300 + 0.2 * double(x) +
                 1500 * std::pow(std::sin(0.01 * double(x + z)) * std::cos(0.013 * double(y)), 2);
      // Noise with standard deviation 6 is added per pixel, and the cast truncates the sum.
      for (uint64_t x = 0; x < kSide; ++x) *pixel++ = static_cast<vorn_uint16>(row[x] + noise(random));
    }
  return stack;
}

const boost::shared_ptr<VStackImp>& raw_stack() {
  // Built on first use and kept for the whole process. The uncompressed benchmarks, zip_stack_file
  // and whole_output all use it.
  static const auto stack = realistic_stack(kRawPlanes);
  return stack;
}

void write_stack(const std::string& path, const VStackImp& stack, int compression, int level,
                 uint64_t flush) {
  // Writes the whole stack as the file's only stack in one call, then closes the file before
  // returning. The uncompressed benchmarks pass compression 0; the zlib ones pass 1 with a level.
  // npos leaves the stack's flush block size as it is. random_file passes 0 for its file without
  // flush points.
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
  file->set_compression(compression, level);
  auto out = file->add_stack(false);
  out->create(&stack, 0);
  if (flush != VFileAccess::npos) out->set_flush_block_size(flush);
  out->write(stack.get_dt(), stack.get_data_ptr(), nullptr, VFileAccess::npos);
  file->close();
}

// --- Uncompressed: VBF against raw write/read in 4 MiB chunks --------------------------------------

void vbf_write(benchmark::State& state) {
  const auto& stack = raw_stack();
  const std::string path = vorn::bench::temp_path("vorn_bench_vbf_w");
  // Each iteration creates, writes and closes the whole file again.
  for (auto _ : state) write_stack(path, *stack, 0, 0, VFileAccess::npos);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stack->get_size(0)));
}

void raw_write(benchmark::State& state) {
  const auto& stack = raw_stack();
  const std::string path = vorn::bench::temp_path("vorn_bench_raw_w");
  const uint64_t bytes = stack->get_size(0);
  for (auto _ : state) {
    // Writes the same bytes in 4 MiB pieces with no format around them. A failed write marks the
    // run failed, but the loop carries on.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (uint64_t at = 0; at < bytes; at += kChunk) {
      const size_t n = std::min<uint64_t>(kChunk, bytes - at);
      if (::write(fd, stack->get_data_ptr() + at, n) != ssize_t(n)) state.SkipWithError("write failed");
    }
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void vbf_read(benchmark::State& state) {
  const auto& stack = raw_stack();
  const std::string path = vorn::bench::temp_path("vorn_bench_vbf_r");
  // The file is written once, outside the loop.
  write_stack(path, *stack, 0, 0, VFileAccess::npos);
  std::vector<unsigned char> out(stack->get_size(0));
  for (auto _ : state) {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
    // Opening the file and finding the stack happen inside the timed loop, together with reading
    // the whole stack.
    file->get_stack(0)->read(VORN_DT_UINT16, out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  if (std::memcmp(out.data(), stack->get_data_ptr(), out.size()) != 0)
    state.SkipWithError("read other bytes");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

void raw_read(benchmark::State& state) {
  const auto& stack = raw_stack();
  const std::string path = vorn::bench::temp_path("vorn_bench_raw_r");
  // Reads as many bytes as the stack holds, starting at the beginning of a VBF file written the
  // same way. The bytes read are not compared with the stack.
  write_stack(path, *stack, 0, 0, VFileAccess::npos);
  std::vector<unsigned char> out(stack->get_size(0));
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (uint64_t at = 0; at < out.size(); at += kChunk) {
      const size_t n = std::min<uint64_t>(kChunk, out.size() - at);
      if (::read(fd, out.data() + at, n) != ssize_t(n)) state.SkipWithError("read failed");
    }
    ::close(fd);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}

// --- Compressed: VBF against raw zlib with the same flush blocks -----------------------------------

const boost::shared_ptr<VStackImp>& zip_stack() {
  // 128 planes (256 MiB), built once on first use.
  static const auto stack = realistic_stack(kZipPlanes);
  return stack;
}

void vbf_zip_write(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto& stack = zip_stack();
  const std::string path = vorn::bench::temp_path("vorn_bench_vbf_z");
  // Compression 1 with the benchmark's level. The flush block size is left as the stack chooses
  // it.
  for (auto _ : state) write_stack(path, *stack, 1, level, VFileAccess::npos);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stack->get_size(0)));
}

void zlib_write(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  const auto& stack = zip_stack();
  const std::string path = vorn::bench::temp_path("vorn_bench_zlib_z");
  const uint64_t bytes = stack->get_size(0);
  // The block comes from vorn::detail::choose_flush_block_size with the stack's sizes, the same
  // call random_file and zip_stack_file make.
  const uint64_t block = vorn::detail::choose_flush_block_size(2, stack->get_sizes());
  std::vector<unsigned char> out(kChunk);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    z_stream z{};
    deflateInit(&z, level);
    // Pieces end on block boundaries, each followed by a full flush. One empty last pass finishes
    // the stream. The inner loop repeats while input remains or the output buffer came back full.
    for (uint64_t at = 0; at <= bytes;) {
      const bool last = at == bytes;
      const uint64_t n = last ? 0 : std::min(block - at % block, bytes - at);
      z.next_in = stack->get_data_ptr() + at;
      z.avail_in = static_cast<uInt>(n);
      int rc;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
        const size_t produced = out.size() - z.avail_out;
        if (::write(fd, out.data(), produced) != ssize_t(produced)) state.SkipWithError("write failed");
      } while (last ? rc != Z_STREAM_END : (z.avail_in > 0 || z.avail_out == 0));
      if (last) break;
      at += n;
    }
    deflateEnd(&z);
    ::close(fd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// --- Random single elements --------------------------------------------------------------------------

struct RandomFile {
  std::string path;
  boost::shared_ptr<VBFStackInterface> stack;
  // Kept open for the life of the process; stack is the first stack read from it.
  VBFFile file;
  uint64_t block = 0;
  std::vector<uint64_t> positions;
};

RandomFile& random_file(bool flush_points) {
  // Two files, built lazily and indexed by flush_points; an empty path marks one not yet built.
  // Both are statics, so opening each file happens once and is never timed.
  static RandomFile files[2];
  RandomFile& f = files[flush_points];
  if (!f.path.empty()) return f;
  // The same 64 MiB data serves both files.
  static const auto data = realistic_stack(kRandomPlanes);
  f.path = vorn::bench::temp_path(flush_points ? "vorn_bench_vbf_flush" : "vorn_bench_vbf_noflush");
  // Zlib level 6. The flush-point file keeps the stack's own flush block size, while the other has
  // it set to 0.
  write_stack(f.path, *data, 1, 6, flush_points ? VFileAccess::npos : 0);
  f.file.open(VPropstring(f.path, VPropstring::utf8), VFile::mode_read);
  f.stack = f.file->get_stack(0);
  // Stored for inflate_one_block, which compresses blocks of this size.
  f.block = vorn::detail::choose_flush_block_size(2, data->get_sizes());
  std::mt19937_64 random(17);
  // 2000 random element indices from seed 17. Both files get the same sequence, because the seed
  // and the element count match.
  for (int i = 0; i < 2000; ++i) f.positions.push_back(random() % data->get_number_of_elements());
  return f;
}

void random_reads(benchmark::State& state, bool flush_points) {
  RandomFile& f = random_file(flush_points);
  size_t i = 0;
  for (auto _ : state) {
    // Cycles through the 2000 positions, reading one uint16 per iteration until the list wraps.
    uint64_t position = f.positions[i++ % f.positions.size()];
    vorn_uint16 value;
    f.stack->read(VORN_DT_UINT16, &value, nullptr, 1, position);
    benchmark::DoNotOptimize(value);
  }
}

void vbf_random_read(benchmark::State& state) { random_reads(state, true); }
void vbf_random_read_no_flush(benchmark::State& state) { random_reads(state, false); }

// Decompressing one flush block from memory: the least a positioned read of compressed data costs.
void inflate_one_block(benchmark::State& state) {
  // Also builds the flush-point file here, outside the loop, if it does not exist yet.
  RandomFile& f = random_file(true);
  // The compressed bytes of the second flush block, taken from a segment written the same way.
  const uint64_t block = f.block;
  // plain holds two blocks of bytes from one generated plane. If a plane is shorter than two
  // blocks, the rest stays zero.
  std::vector<unsigned char> plain(2 * block);
  const auto data = realistic_stack(1);
  std::memcpy(plain.data(), data->get_data_ptr(), std::min<uint64_t>(plain.size(), data->get_size(0)));
  std::vector<unsigned char> packed(compressBound(plain.size()) + 64);
  z_stream z{};
  deflateInit(&z, 6);
  z.next_in = plain.data();
  z.avail_in = static_cast<uInt>(block);
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  // After the first block's full flush, start marks where the second block's compressed data
  // begins. That data does not depend on the input before it.
  deflate(&z, Z_FULL_FLUSH);
  const size_t start = packed.size() - z.avail_out;
  z.next_in = plain.data() + block;
  z.avail_in = static_cast<uInt>(block);
  deflate(&z, Z_FULL_FLUSH);
  const size_t end = packed.size() - z.avail_out;
  deflateEnd(&z);
  std::vector<unsigned char> out(block);
  for (auto _ : state) {
    z_stream r{};
    // -15 selects a raw deflate stream with no zlib header. That is what inflating from start, a
    // full flush point, requires.
    inflateInit2(&r, -15);
    r.next_in = packed.data() + start;
    r.avail_in = static_cast<uInt>(end - start);
    r.next_out = out.data();
    r.avail_out = static_cast<uInt>(out.size());
    // out holds exactly one block, so a single call decompresses the whole block.
    inflate(&r, Z_SYNC_FLUSH);
    inflateEnd(&r);
    benchmark::DoNotOptimize(out.data());
  }
}

// --- A 512 MiB zlib stack: whole reads, random elements, opening ------------------------------------

constexpr int kZipLevel = 1;
// Size of each piece zlib_read reads from the raw zlib file: 256 KiB.
constexpr uint64_t kInputPiece = 256 << 10;

// The raw stack in a VBF file (zlib, its own flush points) and the same data as one raw zlib
// stream with full flushes at the same block boundaries, in memory and in a file of its own.
struct ZipStack {
  std::string path;
  std::string raw_path;
  std::vector<unsigned char> packed;
  std::vector<uint64_t> flush;  // offset in packed behind the full flush at (k + 1) * block
  uint64_t block = 0;
  std::vector<uint64_t> positions;  // random elements
};

const ZipStack& zip_stack_file() {
  // Built once on first use, so both files and the in-memory stream exist before any timing loop
  // runs.
  static const ZipStack f = [] {
    ZipStack z;
    const auto& stack = raw_stack();
    z.path = vorn::bench::temp_path("vorn_bench_vbf_zip512");
    z.raw_path = vorn::bench::temp_path("vorn_bench_zlib_zip512");
    write_stack(z.path, *stack, 1, kZipLevel, VFileAccess::npos);
    z.block = vorn::detail::choose_flush_block_size(2, stack->get_sizes());
    const uint64_t bytes = stack->get_size(0);
    // compressBound covers compressing everything in one pass. The extra 16 bytes per block, plus
    // one block, leave room for what the full flushes add.
    z.packed.resize(compressBound(static_cast<uLong>(bytes)) + (bytes / z.block + 1) * 16);
    z_stream d{};
    deflateInit(&d, kZipLevel);
    d.next_out = z.packed.data();
    d.avail_out = static_cast<uInt>(z.packed.size());
    // One deflate call per block relies on packed having room for all output. Each call is
    // followed by recording the offset behind its flush. With 3.5 blocks of data, flush gets 4
    // entries, the last after the partial block.
    for (uint64_t at = 0; at < bytes; at += z.block) {
      d.next_in = stack->get_data_ptr() + at;
      d.avail_in = static_cast<uInt>(std::min(z.block, bytes - at));
      deflate(&d, Z_FULL_FLUSH);
      z.flush.push_back(z.packed.size() - d.avail_out);
    }
    // Z_FINISH appends the stream end; packed is then cut to the bytes actually produced.
    deflate(&d, Z_FINISH);
    z.packed.resize(z.packed.size() - d.avail_out);
    deflateEnd(&d);
    const int fd = ::open(z.raw_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Writes the stream to its own file for zlib_read; a short write aborts.
    if (::write(fd, z.packed.data(), z.packed.size()) != ssize_t(z.packed.size())) std::abort();
    ::close(fd);
    std::mt19937_64 random(23);
    // 2000 random element indices from seed 23, shared by the element benchmarks.
    for (int i = 0; i < 2000; ++i) z.positions.push_back(random() % stack->get_number_of_elements());
    return z;
  }();
  return f;
}

std::vector<unsigned char>& whole_output() {
  // Filled with 1 once and shared by vbf_zip_read and zlib_read. Both decompress into the same
  // buffer, whose pages are already touched.
  static std::vector<unsigned char> out(raw_stack()->get_size(0), 1);
  return out;
}

void vbf_zip_read(benchmark::State& state) {
  const ZipStack& z = zip_stack_file();
  auto& out = whole_output();
  for (auto _ : state) {
    VBFFile file(VPropstring(z.path, VPropstring::utf8), VFile::mode_read);
    file->get_stack(0)->read(VORN_DT_UINT16, out.data(), nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  // Compares the last read with the source stack; a mismatch marks the run failed.
  if (std::memcmp(out.data(), raw_stack()->get_data_ptr(), out.size()) != 0)
    state.SkipWithError("read other bytes");
}

// Reading the raw stream from its file in pieces and inflating it into the same buffer.
void zlib_read(benchmark::State& state) {
  const ZipStack& z = zip_stack_file();
  auto& out = whole_output();
  std::vector<unsigned char> in(kInputPiece);
  for (auto _ : state) {
    const int fd = ::open(z.raw_path.c_str(), O_RDONLY | O_CLOEXEC);
    z_stream r{};
    inflateInit(&r);
    r.next_out = out.data();
    r.avail_out = static_cast<uInt>(out.size());
    int rc = Z_OK;
    // Reads 256 KiB pieces until the stream ends, an error occurs or the file runs out. Each piece
    // is inflated fully before the next read overwrites in.
    while (rc == Z_OK) {
      const ssize_t n = ::read(fd, in.data(), in.size());
      if (n <= 0) break;
      r.next_in = in.data();
      r.avail_in = static_cast<uInt>(n);
      while (r.avail_in > 0 && rc == Z_OK) rc = inflate(&r, Z_SYNC_FLUSH);
    }
    inflateEnd(&r);
    ::close(fd);
    // Ending without the stream end, for example on a short file, marks the run failed.
    if (rc != Z_STREAM_END) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
}

// One element at a random position, with the file already open.
void vbf_read_element(benchmark::State& state) {
  const ZipStack& z = zip_stack_file();
  // Opened once outside the loop, so only the positioned reads are timed.
  VBFFile file(VPropstring(z.path, VPropstring::utf8), VFile::mode_read);
  const auto stack = file->get_stack(0);
  size_t i = 0;
  for (auto _ : state) {
    uint64_t position = z.positions[i++ % z.positions.size()];
    vorn_uint16 value;
    stack->read(VORN_DT_UINT16, &value, nullptr, 1, position);
    benchmark::DoNotOptimize(value);
  }
}

// Opening the file and reading one element at a random position.
void vbf_open_read_element(benchmark::State& state) {
  const ZipStack& z = zip_stack_file();
  size_t i = 0;
  for (auto _ : state) {
    // Opening, finding the stack and reading one element are all timed. Its ratio to
    // vbf_read_element shows what opening adds.
    VBFFile file(VPropstring(z.path, VPropstring::utf8), VFile::mode_read);
    uint64_t position = z.positions[i++ % z.positions.size()];
    vorn_uint16 value;
    file->get_stack(0)->read(VORN_DT_UINT16, &value, nullptr, 1, position);
    benchmark::DoNotOptimize(value);
  }
}

// The least a random element costs: raw inflation of the compressed bytes from its flush point up
// to the element, from memory, into a buffer of one block.
void inflate_to_element(benchmark::State& state) {
  const ZipStack& z = zip_stack_file();
  std::vector<unsigned char> out(z.block);
  z_stream r{};
  // One stream is initialised here and reset in each iteration, so setting it up is not timed.
  inflateInit(&r);
  size_t i = 0;
  for (auto _ : state) {
    const uint64_t byte = z.positions[i++ % z.positions.size()] * sizeof(vorn_uint16);
    // Index of the block that holds the element's first byte.
    const uint64_t k = byte / z.block;
    // Block 0 starts with the stream's header; every other block at a flush point, raw.
    inflateReset2(&r, k == 0 ? MAX_WBITS : -MAX_WBITS);
    const uint64_t from = k == 0 ? 0 : z.flush[k - 1];
    const uint64_t to = k < z.flush.size() ? z.flush[k] : z.packed.size();
    r.next_in = const_cast<unsigned char*>(z.packed.data() + from);
    r.avail_in = static_cast<uInt>(to - from);
    r.next_out = out.data();
    // Inflates only up to and including the element. With block B and byte = 3B + 10, k is 3,
    // input runs from flush[2] to flush[3], and avail_out is 10 + 2 = 12.
    r.avail_out = static_cast<uInt>(byte - k * z.block + sizeof(vorn_uint16));
    // Stops once the requested bytes are produced, or as soon as inflate returns anything but
    // Z_OK.
    while (r.avail_out > 0 && inflate(&r, Z_SYNC_FLUSH) == Z_OK) {
    }
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&r);
}

}  // namespace

// Each baseline is registered just before the benchmark measured against it.
BENCHMARK(raw_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vbf_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(raw_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vbf_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(zlib_write)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vbf_zip_write)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(inflate_one_block)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(vbf_random_read)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(vbf_random_read_no_flush)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(zlib_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vbf_zip_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(inflate_to_element)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(vbf_read_element)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(vbf_open_read_element)->Unit(benchmark::kMicrosecond)->UseRealTime();

// vbf_random_read must stay within twice inflate_one_block and within 5% of
// vbf_random_read_no_flush. vbf_read_element may cost 1.3 times inflate_to_element. Opening for
// one element may cost twice an element read on an open file.
VORN_BENCH_MAIN({"vbf_write", "raw_write", 1.10}, {"vbf_read", "raw_read", 1.15},
                {"vbf_zip_write", "zlib_write", 1.15}, {"vbf_random_read", "inflate_one_block", 2.0},
                {"vbf_random_read", "vbf_random_read_no_flush", 0.05}, {"vbf_zip_read", "zlib_read", 1.15},
                {"vbf_read_element", "inflate_to_element", 1.3},
                {"vbf_open_read_element", "vbf_read_element", 2.0})
