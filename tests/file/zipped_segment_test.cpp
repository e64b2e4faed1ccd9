// VZippedSegment: stored and zlib round trips, flush points, positioned reads, errors, corrupt data.
#include <zlib.h>

#include <algorithm>
#include <random>

#include "VZippedSegment.h"
#include "file_test_support.h"
#include "vorn_test.h"

namespace {

using vorn::test::file_bytes;
using vorn::test::put_file_bytes;
using vorn::test::sample_bytes;
using vorn::test::TempFolder;

// Bytes placed before and after the segment, so the tests can check that a segment writes and
// reads only inside its own region.
const std::vector<unsigned char> kPrefix = {'H', 'E', 'A', 'D', '!'};
const std::vector<unsigned char> kSuffix = {'T', 'A', 'I', 'L'};

// A segment written behind a prefix and followed by a suffix, as it sits in a stack file.
struct Written {
  // The uncompressed bytes, which every read is compared against.
  std::vector<unsigned char> data;
  int level = 0;
  // File offset returned by init_w. It equals the prefix size, because the segment is written
  // right after the prefix.
  uint64_t start = 0;
  uint64_t length = 0;
  // Flush block size and flush positions, both filled by get_flush_positions. The positions are
  // offsets from start, in compressed bytes.
  uint64_t block = 0;
  std::vector<uint64_t> flush;
};

// Writes the prefix, a segment holding data and then the suffix to a new file at path. The data go
// in in pieces of piece bytes, and chunk is used as the file's transfer size. Returns what reading
// the segment back needs.
Written write_segment(const std::string& path, const std::vector<unsigned char>& data, int level,
                      uint64_t block, size_t piece, uint32_t chunk = VFile::default_chunk_size) {
  Written w;
  w.data = data;
  w.level = level;
  VFile file(path, VFile::mode_write);
  file.set_chunk_size(chunk);
  file.write(kPrefix.data(), kPrefix.size());
  VZippedSegment segment;
  w.start = segment.init_w(file, level, VFileAccess::npos);
  // is_initialized() reports 2 while the segment is writing and 0 after end().
  EXPECT_EQ(segment.is_initialized(), 2);
  if (block) segment.set_flush_block_size(block);
  for (size_t at = 0; at < data.size(); at += piece)
    segment.write(data.data() + at, std::min(piece, data.size() - at));
  // write_end finishes the stream and returns the compressed length. The file position must then
  // sit exactly at the region's end.
  w.length = segment.write_end();
  EXPECT_EQ(segment.get_cur_pos_file(), w.start + w.length);
  w.flush = segment.get_flush_positions(w.block);
  // The suffix is written only after end(), so it must land directly behind the region.
  segment.end();
  EXPECT_EQ(segment.is_initialized(), 0);
  file.write(kSuffix.data(), kSuffix.size());
  return w;
}

// Opens the segment for reading with its level, region and uncompressed size. Flush points are set
// only when a block size was used, and can be left out to test reads without them.
void open_for_reading(VFile& file, VZippedSegment& segment, const Written& w, bool with_flush_points = true) {
  segment.init_r(file, w.level, w.start, w.length, w.data.size());
  if (with_flush_points && w.block) segment.set_flush_positions(w.flush, w.block);
}

std::vector<unsigned char> read_all(VZippedSegment& segment, uint64_t n) {
  std::vector<unsigned char> out(n);
  segment.read(out.data(), n);
  return out;
}

// level 0 stores the bytes as they are; a block of 0 sets no flush block size. piece is the size
// of each segment write, and chunk is the VFile transfer size.
struct RoundTripCase {
  int level;
  uint64_t block;
  size_t size;
  size_t piece;
  uint32_t chunk;
};

class SegmentRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(SegmentRoundTrip, WritesReadsAndSeeks) {
  const RoundTripCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.file("s");
  const Written w = write_segment(path, sample_bytes(c.size), c.level, c.block, c.piece, c.chunk);

  const auto bytes = file_bytes(path);
  ASSERT_EQ(bytes.size(), kPrefix.size() + w.length + kSuffix.size());
  EXPECT_EQ(w.start, kPrefix.size());
  // A stored segment is the data byte for byte, so its length equals the data size.
  if (c.level == 0) {
    EXPECT_EQ(w.length, c.size);
    EXPECT_TRUE(std::equal(w.data.begin(), w.data.end(), bytes.begin() + w.start));
  }
  // Every multiple of the block size that the data reach has exactly one flush point.
  EXPECT_EQ(w.block, c.block);
  // Compressed data with a block size get one point per whole block reached, for example 50000 /
  // 4096 = 12. Stored data get none.
  EXPECT_EQ(w.flush.size(), c.level && c.block ? c.size / c.block : 0u);
  EXPECT_TRUE(std::is_sorted(w.flush.begin(), w.flush.end()));
  if (!w.flush.empty()) {
    // Even when the data end on a block multiple, the last flush point lies before the end of the
    // region, where the finished stream's end still follows.
    EXPECT_LT(w.flush.back(), w.length);
  }

  VFile file(path, VFile::mode_read);
  file.set_chunk_size(c.chunk);
  // Each pass reads the same file, first with flush points and then without, so seeks must give
  // the same bytes either way.
  for (bool with_flush_points : {true, false}) {
    VZippedSegment segment;
    open_for_reading(file, segment, w, with_flush_points);
    EXPECT_EQ(read_all(segment, c.size), w.data);
    EXPECT_EQ(segment.tell(), c.size);

    // Many positions, forwards and backwards, block edges included, against the reference.
    std::mt19937 random(7);
    std::vector<uint64_t> targets = {0, c.size - 1, 1, c.size / 2};
    // Adds the byte before, at and after each block edge that lies inside the data.
    for (uint64_t k = 1; c.block && k * c.block < c.size; ++k)
      targets.insert(targets.end(), {k * c.block - 1, k * c.block, k * c.block + 1});
    for (int i = 0; i < 40; ++i) targets.push_back(random() % c.size);
    for (uint64_t target : targets) {
      // Edge targets such as k * block + 1 can reach the size, for example 300 with a block of 1,
      // and are skipped.
      if (target >= c.size) continue;
      ASSERT_EQ(segment.seek(target), target);
      // Reads 1 to 3000 bytes, clipped so the read never passes the end of the data.
      const uint64_t n = std::min<uint64_t>(1 + random() % 3000, c.size - target);
      ASSERT_EQ(read_all(segment, n),
                std::vector<unsigned char>(w.data.begin() + target, w.data.begin() + target + n))
          << "at " << target;
    }
  }
}

// Covers stored data, small pieces and a 64-byte chunk, compression without flush points, data
// ending exactly on a flush point (49152 = 12 * 4096), one-byte writes, and a flush after every
// byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentRoundTrip,
    testing::Values(RoundTripCase{0, 0, 10000, 10000, VFile::default_chunk_size},
                    RoundTripCase{0, 0, 10000, 333, 64},
                    RoundTripCase{1, 0, 50000, 50000, VFile::default_chunk_size},
                    RoundTripCase{6, 4096, 50000, 50000, VFile::default_chunk_size},
                    RoundTripCase{6, 4096, 49152, 1000, VFile::default_chunk_size},  // ends on a flush point
                    RoundTripCase{9, 1000, 20000, 1, VFile::default_chunk_size},     // one byte at a time
                    RoundTripCase{6, 1000, 20000, 777, 64},                          // tiny transfer buffer
                    RoundTripCase{1, 1, 300, 300, 16}));  // a flush after every byte

// 20000 bytes in blocks of 3000 give 6 flush points, at uncompressed offsets 3000 through 18000.
TEST(VZippedSegment, RawInflateFromEachFlushPointGivesTheRest) {
  TempFolder folder;
  const uint64_t block = 3000;
  const Written w = write_segment(folder.file("s"), sample_bytes(20000), 6, block, 1234);
  ASSERT_EQ(w.flush.size(), 6u);
  const auto bytes = file_bytes(folder.file("s"));
  for (size_t k = 1; k <= w.flush.size(); ++k) {
    z_stream z{};
    // windowBits of -15 sets up a raw deflate decoder with no zlib header, so it can start in the
    // middle of the stream.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    // Takes the compressed bytes from flush point k-1 to the end of the region; the suffix is left
    // out.
    std::vector<unsigned char> in(bytes.begin() + w.start + w.flush[k - 1],
                                  bytes.begin() + w.start + w.length);
    std::vector<unsigned char> out(w.data.size());
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_SYNC_FLUSH), Z_STREAM_END);
    // Raw inflate stops at the end of the deflate data and leaves the 4-byte trailer unread.
    EXPECT_EQ(z.avail_in, 4u);  // the Adler-32 trailer
    out.resize(z.total_out);
    inflateEnd(&z);
    // Flush position k-1 matches uncompressed offset k * block, so inflating from it must give the
    // rest of the data.
    EXPECT_EQ(out, std::vector<unsigned char>(w.data.begin() + k * block, w.data.end()))
        << "flush point " << k;
  }
}

// With a block size of 100, a flush point is added only when the running total crosses a multiple
// of 100.
TEST(VZippedSegment, WriteEndingOnAMultipleFlushesOnce) {
  TempFolder folder;
  VFile file(folder.file("s"), VFile::mode_write);
  VZippedSegment segment;
  segment.init_w(file, 6, VFileAccess::npos);
  segment.set_flush_block_size(100);
  const auto data = sample_bytes(250);
  uint64_t block;
  segment.write(data.data(), 100);
  EXPECT_EQ(segment.get_flush_positions(block).size(), 1u);
  segment.write(data.data() + 100, 0);  // a write of nothing does nothing
  segment.write(data.data() + 100, 50);
  EXPECT_EQ(segment.get_flush_positions(block).size(), 1u);
  segment.write(data.data() + 150, 100);
  // 250 bytes have crossed 100 and 200 but not 300, so there are two points.
  EXPECT_EQ(segment.get_flush_positions(block).size(), 2u);
  EXPECT_EQ(block, 100u);
  // A null buffer finishes the stream whatever the count; after that zlib takes no data.
  segment.write(nullptr, 12345);
  // -2 is zlib's Z_STREAM_ERROR; the segment passes it on in the message.
  EXPECT_VORN_THROW(segment.write(data.data(), 1), "Zip error (id: -2)!");
}

// Two segments share one VFile. The second starts after "gap", and the reads alternate between
// them, so each read must resume at its own segment's place whatever the other did to the shared
// file position.
TEST(VZippedSegment, SegmentsSharingAFileInterleave) {
  TempFolder folder;
  VFile file(folder.file("s"), VFile::mode_write);
  const auto a = sample_bytes(5000, 1), b = sample_bytes(5000, 2);
  VZippedSegment first;
  const uint64_t first_start = first.init_w(file, 6, VFileAccess::npos);
  first.write(a.data(), a.size());
  const uint64_t first_length = first.write_end();
  file.write("gap", 3);
  VZippedSegment second;
  const uint64_t second_start = second.init_w(file, 0, VFileAccess::npos);
  second.write(b.data(), b.size());
  const uint64_t second_length = second.write_end();

  // The objects that did the writing are set up again for reading; write_end was called on them,
  // but end() was not.
  first.init_r(file, 6, first_start, first_length, a.size());
  second.init_r(file, 0, second_start, second_length, b.size());
  for (uint64_t at = 0; at < 5000; at += 500) {
    EXPECT_EQ(read_all(first, 500), std::vector<unsigned char>(a.begin() + at, a.begin() + at + 500));
    EXPECT_EQ(read_all(second, 500), std::vector<unsigned char>(b.begin() + at, b.begin() + at + 500));
  }
}

// --- Errors ----------------------------------------------------------------------------------------

struct SegmentError {
  const char* name;
  // Gets a write-mode file "w", made empty for each case, and a read-mode file "r" holding 100
  // bytes.
  void (*action)(VFile& writable, VFile& readable);
  const char* function;
  const char* message;
  int code;
  // Only for cases that set this is the size of "w" checked after the action.
  bool writes_nothing = false;  // the refusal comes before any byte reaches the file
};

const SegmentError kSegmentErrors[] = {
    {"init_r on a closed file",
     [](VFile&, VFile&) {
       VFile closed;
       VZippedSegment().init_r(closed, 0, 0, 0, 0);
     },
     "VZippedSegment::initialize", "File not open!", -1},
    {"init_w on a closed file",
     [](VFile&, VFile&) {
       VFile closed;
       // The error comes from VFile::tell, so init_w asks the file for its position before its own
       // checks.
       VZippedSegment().init_w(closed, 0, 0);
     },
     "VFile::tell", "File not open!", -1},
    {"init_w on a read-only file", [](VFile&, VFile& r) { VZippedSegment().init_w(r, 6, VFileAccess::npos); },
     "VZippedSegment::init_w", "Trying to write in read mode!", -1},
    {"level 10", [](VFile& w, VFile&) { VZippedSegment().init_w(w, 10, VFileAccess::npos); },
     "VZippedSegment::initialize", "Invalid compression level 10!", -15, true},
    {"level -1", [](VFile&, VFile& r) { VZippedSegment().init_r(r, -1, 0, 10, 10); },
     "VZippedSegment::initialize", "Invalid compression level -1!", -15},
    {"seek while writing",
     [](VFile& w, VFile&) {
       VZippedSegment s;
       s.init_w(w, 6, VFileAccess::npos);
       s.seek(0);
     },
     "VZippedSegment::seek", "Trying to seek in write mode!", -1},
    {"seek to the limit",
     [](VFile&, VFile& r) {
       VZippedSegment s;
       s.init_r(r, 0, 0, 10, 10);
       // The segment holds 10 bytes, so the last valid position is 9.
       s.seek(10);
     },
     "VZippedSegment::seek", "Invalid position in segment!", -1},
    {"read while writing",
     [](VFile& w, VFile&) {
       VZippedSegment s;
       s.init_w(w, 0, VFileAccess::npos);
       char c;
       s.read(&c, 1);
     },
     "VZippedSegment::read", "Trying to read from file in write mode!", -1},
    {"read beyond the limit",
     [](VFile&, VFile& r) {
       VZippedSegment s;
       s.init_r(r, 0, 0, 10, 10);
       char c[11];
       s.read(c, 11);
     },
     "VZippedSegment::read", "Trying to read beyond segment boundary!", -1},
    {"write while reading",
     [](VFile&, VFile& r) {
       VZippedSegment s;
       s.init_r(r, 6, 0, 10, 10);
       s.write("a", 1);
     },
     "VZippedSegment::write", "Trying to write to file in read mode!", -1},
    {"write beyond the limit",
     [](VFile& w, VFile&) {
       VZippedSegment s;
       // A limit of 2 refuses a 3-byte write before any byte reaches the file.
       s.init_w(w, 6, 2);
       s.write("abc", 3);
     },
     "VZippedSegment::write", "Trying to write beyond segment boundary!", -1, true},
    {"4 GiB in one zlib write",
     [](VFile& w, VFile&) {
       VZippedSegment s;
       s.init_w(w, 1, VFileAccess::npos);
       // 0x100000000 is exactly 4 GiB. The literal holds only two bytes, so the refusal must come
       // before the buffer is read.
       s.write("a", 0x100000000ull);
     },
     "VZippedSegment::write", "Zlib cannot handle chunks larger than 4GB", -1},
    {"flush positions while writing",
     [](VFile& w, VFile&) {
       VZippedSegment s;
       s.init_w(w, 6, VFileAccess::npos);
       s.set_flush_positions({}, 1);
     },
     "VZippedSegment::set_flush_positions", "Setting flush positions when writing.", -1},
    {"flush positions uninitialised", [](VFile&, VFile&) { VZippedSegment().set_flush_positions({}, 1); },
     "VZippedSegment::set_flush_positions", "Setting flush positions when writing.", -1},
    {"flush block size while reading",
     [](VFile&, VFile& r) {
       VZippedSegment s;
       s.init_r(r, 6, 0, 10, 10);
       s.set_flush_block_size(1);
     },
     "VZippedSegment::set_flush_block_size", "Setting flush block size only possible in write mode!", -1},
    {"flush block size after writing",
     [](VFile& w, VFile&) {
       VZippedSegment s;
       s.init_w(w, 6, VFileAccess::npos);
       s.write("a", 1);
       s.set_flush_block_size(1);
     },
     "VZippedSegment::set_flush_block_size",
     "Setting flush block size not possible after writing has started!", -1},
    {"read uninitialised",
     [](VFile&, VFile&) {
       char c;
       VZippedSegment().read(&c, 1);
     },
     "VZippedSegment::read", "Segment not initialized!", -1},
};

// The read file is written once; "w" is opened in write mode for each case, which empties it
// again.
TEST(VZippedSegment, ErrorTable) {
  TempFolder folder;
  put_file_bytes(folder.file("r"), sample_bytes(100));
  for (const SegmentError& c : kSegmentErrors) {
    SCOPED_TRACE(c.name);
    VFile writable(folder.file("w"), VFile::mode_write);
    VFile readable(folder.file("r"), VFile::mode_read);
    try {
      c.action(writable, readable);
      ADD_FAILURE() << "no error";
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_func(), c.function);
      EXPECT_STREQ(e.get_msg(), c.message);
      EXPECT_EQ(e.get_id(), c.code);
    }
    // Closed before its size is read back from disk.
    writable.close();
    if (c.writes_nothing) {
      EXPECT_EQ(file_bytes(folder.file("w")).size(), 0u);
    }
  }
}

// Copy construction and assignment both produce an idle segment, even when the target was writing.
// The source stays in write mode.
TEST(VZippedSegment, CopiesStartIdle) {
  TempFolder folder;
  VFile file(folder.file("s"), VFile::mode_write);
  VZippedSegment segment;
  segment.init_w(file, 6, VFileAccess::npos);
  segment.write("abc", 3);
  VZippedSegment copy(segment);
  EXPECT_EQ(copy.is_initialized(), 0);
  VZippedSegment assigned;
  assigned.init_w(file, 1, VFileAccess::npos);
  assigned = segment;
  EXPECT_EQ(assigned.is_initialized(), 0);
  EXPECT_EQ(segment.is_initialized(), 2);
  segment.write_end();  // the original's stream is intact
}

// --- Corrupt segments --------------------------------------------------------------------------------

// Reads a segment whole from the start and from its flush points; a corrupt segment may give
// wrong bytes only where zlib cannot tell (never from the start: the Adler-32 is checked), and
// otherwise a VornError, never a crash.
void read_expecting_error_or_data(VFile& file, const Written& w, uint64_t length,
                                  const std::vector<uint64_t>& flush) {
  // The region length and the flush points come from the arguments, so the callers can pass
  // corrupted values.
  VZippedSegment segment;
  segment.init_r(file, w.level, w.start, length, w.data.size());
  if (w.block) segment.set_flush_positions(flush, w.block);
  try {
    std::vector<unsigned char> out(w.data.size());
    segment.read(out.data(), out.size());
    EXPECT_EQ(out, w.data);
  } catch (VornError& e) {
    EXPECT_TRUE(e.get_id() == -10 || e.get_id() == -1) << e.get_msg();
  }
  // Reading from each flush point may also fail with -3, a failed file read, since a bad point can
  // lie outside the file. The bytes are not compared, because corruption after a point can go
  // undetected.
  for (uint64_t k = 1; k <= flush.size(); ++k) {
    try {
      segment.seek(k * w.block);
      std::vector<unsigned char> out(w.data.size() - k * w.block);
      segment.read(out.data(), out.size());
    } catch (VornError& e) {
      EXPECT_TRUE(e.get_id() == -10 || e.get_id() == -1 || e.get_id() == -3) << e.get_msg();
    }
  }
}

TEST(VZippedSegment, CorruptSegmentsGiveCleanErrors) {
  TempFolder folder;
  const std::string path = folder.file("s");
  const Written w = write_segment(path, sample_bytes(3000), 6, 1000, 3000);
  const auto good = file_bytes(path);
  vorn::test::DebugCapture quiet;
  vorn::test::WarningCapture warnings;

  // Every byte of the region changed in turn.
  for (uint64_t at = w.start; at < w.start + w.length; ++at) {
    auto bad = good;
    // Flips several bits of one byte of the region; each byte of the region is changed once, in
    // turn.
    bad[at] ^= 0x5A;
    put_file_bytes(path, bad);
    VFile file(path, VFile::mode_read);
    // A 512-byte chunk makes the segment read its region in several pieces.
    file.set_chunk_size(512);
    VZippedSegment segment;
    segment.init_r(file, w.level, w.start, w.length, w.data.size());
    std::vector<unsigned char> out(w.data.size());
    try {
      segment.read(out.data(), out.size());
      // A read from the start must notice every changed byte, through the inflate error or the
      // checksum.
      ADD_FAILURE() << "corruption at " << at << " not noticed";
    } catch (VornError& e) {
      EXPECT_TRUE(e.get_id() == -10 || e.get_id() == -1) << e.get_msg();
    }
    read_expecting_error_or_data(file, w, w.length, w.flush);
  }
  put_file_bytes(path, good);
  VFile file(path, VFile::mode_read);
  file.set_chunk_size(512);
  // Every shorter region fails, unless it still holds every data byte: then the missing end of
  // the stream is reported as a warning.
  for (uint64_t length = 0; length < w.length; ++length) {
    VZippedSegment segment;
    segment.init_r(file, w.level, w.start, length, w.data.size());
    std::vector<unsigned char> out(w.data.size());
    warnings.texts().clear();
    try {
      segment.read(out.data(), out.size());
      EXPECT_EQ(out, w.data);
      EXPECT_EQ(warnings.texts().size(), 1u) << "length " << length;
    } catch (VornError&) {
    }
  }
  // Flush points that lie outside the region or out of order.
  read_expecting_error_or_data(file, w, w.length, {w.length + 1, 5, ~uint64_t(0) - 2});
  read_expecting_error_or_data(file, w, w.length, {w.flush[1], w.flush[0]});
  // The region read as if it were another level, and a stored region read as zlib.
  Written other = w;
  // Level 6 data read as level 1, with the real region and flush points.
  other.level = 1;
  read_expecting_error_or_data(file, other, w.length, w.flush);
  // Start 0 makes the region begin at the prefix bytes, so the read begins on bytes that are not a
  // valid stream.
  other.start = 0;
  read_expecting_error_or_data(file, other, w.length, {});
}

TEST(VZippedSegment, EndOfDataWithoutStreamEndIsAWarning) {
  TempFolder folder;
  const auto data = sample_bytes(2000);
  uint64_t start, length;
  {
    VFile file(folder.file("s"), VFile::mode_write);
    VZippedSegment segment;
    start = segment.init_w(file, 6, VFileAccess::npos);
    segment.set_flush_block_size(1000);
    segment.write(data.data(), data.size());
    // With 2000 bytes and a block of 1000, the last flush comes after the final byte, so all data
    // bytes lie within this length.
    length = segment.get_cur_pos_file() - start;  // ends at the last flush; the stream is never finished
  }
  VFile file(folder.file("s"), VFile::mode_read);
  VZippedSegment segment;
  segment.init_r(file, 6, start, length, data.size());
  vorn::test::DebugCapture quiet;
  vorn::test::WarningCapture warnings;
  // The read returns every byte, and the missing stream end is reported once as a warning, not as
  // an error.
  EXPECT_EQ(read_all(segment, data.size()), data);
  ASSERT_EQ(warnings.texts().size(), 1u);
  EXPECT_NE(warnings.texts()[0].find("WARNING"), std::string::npos);
  EXPECT_NE(warnings.texts()[0].find("Inconsistency in segment!"), std::string::npos);
}

TEST(VZippedSegment, ReadingPastTheStreamEndIsAnInconsistency) {
  TempFolder folder;
  const Written w = write_segment(folder.file("s"), sample_bytes(1000), 6, 0, 1000);
  VFile file(folder.file("s"), VFile::mode_read);
  VZippedSegment segment;
  // With no size limit, asking for 1001 bytes sends the read past the stream's end, which is
  // reported as error -10.
  segment.init_r(file, 6, w.start, w.length, VFileAccess::npos);  // no size limit to stop the read
  std::vector<unsigned char> out(1001);
  try {
    segment.read(out.data(), out.size());
    ADD_FAILURE() << "no error";
  } catch (VornError& e) {
    EXPECT_STREQ(e.get_msg(), "Inconsistency in segment!");
    EXPECT_EQ(e.get_id(), -10);
  }
}

}  // namespace
