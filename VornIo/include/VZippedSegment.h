// VZippedSegment.h -- a byte stream over one region of a VFile: stored bytes or one zlib stream
// with full-flush points for positioned reading.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "VFile.h"

struct z_stream_s;

/// A stream over one contiguous region of a VFile. At level 0 the region holds the bytes
/// unchanged; at levels 1 to 9 it holds exactly one zlib stream (RFC 1950). While writing, the
/// stream is cut by a full flush at every multiple of the flush block size of the uncompressed
/// data, and the compressed offset behind each flush is recorded; a reader restarts raw
/// inflation at the flush point nearest below a wanted position.
///
/// A segment is written once from its start (init_w, set_flush_block_size, write...,
/// write_end, get_flush_positions, end) or read with free positioning (init_r,
/// set_flush_positions, seek/read..., end). Every read and write first moves the file to the
/// segment's own position, so several segments may share one file.
///
/// Errors are VornError with the operation's name ("VZippedSegment::read", ...); errors of the
/// file pass through unchanged:
///   "File not open!" (-1)                          init_r on a file that is not open
///   "Invalid compression level %d!" (-15)          a level outside 0..9
///   "Trying to write in read mode!" (-1)           init_w on a file opened for reading
///   "Segment not initialized!" (-1)                seek, read, write before init_r/init_w
///   "Trying to seek in write mode!" (-1)
///   "Invalid position in segment!" (-1)            seek at or beyond the size limit
///   "Trying to read from file in write mode!" (-1)
///   "Trying to read beyond segment boundary!" (-1) past the size limit or the compressed data
///   "Inconsistency in segment!" (-10)              the zlib stream ends too early or is followed
///                                                  by data other than its 4-byte trailer; also
///                                                  a flush position outside the region
///   "Zip error (%d)!" (-10)                        inflate or an init call failed (zlib's code)
///   "Trying to write to file in read mode!" (-1)
///   "Trying to write beyond segment boundary!" (-1)
///   "Zlib cannot handle chunks larger than 4GB" (-1)
///   "Zip error (id: %d)!" (-10)                    deflate failed (zlib's code)
///   "Setting flush positions when writing." (-1)   set_flush_positions on a segment not reading
///   "Setting flush block size only possible in write mode!" (-1)
///   "Setting flush block size not possible after writing has started!" (-1)
///   "Could not move to position %llu in file!" (-3) the file refused to move (system error)
/// When the compressed data run out exactly as a read completes, without the end of the
/// stream, the read succeeds and the warning "Inconsistency in segment!" (-10) is delivered.
class VORN_API VZippedSegment : public VFileAccess {
 public:
  /// Not initialised: no file, no zlib stream.
  VZippedSegment();
  /// A copy starts not initialised: two segments must never end one zlib stream.
  VZippedSegment(const VZippedSegment&);
  /// Ends this segment; it is then not initialised.
  VZippedSegment& operator=(const VZippedSegment&);
  /// Ends the segment (an unfinished zlib stream stays unfinished in the file).
  virtual ~VZippedSegment();

  /// Starts writing at the file's current position with the given level (0 stored, 1..9
  /// zlib) and size limit (npos: none); returns the region's start. The file must be writable.
  uint64_t init_w(VFile& file, int level, uint64_t size_limit);
  /// Starts reading the region [start, start + compressed_length) of the file, holding at
  /// most size_limit uncompressed bytes (npos: no limit).
  void init_r(VFile& file, int level, uint64_t start, uint64_t compressed_length, uint64_t size_limit);

  /// The uncompressed position.
  uint64_t tell() const override;
  /// Reading only: moves to an uncompressed position below the size limit; returns it.
  uint64_t seek(uint64_t position) override;
  /// Reading only: produces exactly count uncompressed bytes.
  void read(void* buffer, uint64_t count) override;
  /// Writing only: adds count bytes. A null buffer finishes a zlib stream whatever the count.
  void write(const void* buffer, uint64_t count) override;
  /// Uncompressed bytes left before the size limit; npos without a limit.
  uint64_t remaining() override;
  /// Finishes the stream; returns the number of bytes the region occupies in the file.
  uint64_t write_end();
  /// Frees the zlib stream and the buffers, forgets the flush points and the file.
  void end();

  /// 0 not initialised, 1 reading, 2 writing.
  int is_initialized() const;
  /// The recorded flush positions (compressed offsets from the region's start, entry k-1 behind
  /// uncompressed position k * block size); block_size receives the flush block size. Valid
  /// until end().
  const std::vector<uint64_t>& get_flush_positions(uint64_t& block_size) const;
  /// Reading only: the flush points stored with the segment.
  void set_flush_positions(const std::vector<uint64_t>& positions, uint64_t block_size);
  /// Writing only, before the first byte: the distance of the flush points (0: none).
  void set_flush_block_size(uint64_t block_size);
  /// The file position of the region's first byte.
  uint64_t get_beg_pos_file() const { return start_; }
  /// The file position of the next byte read or written; after write_end, the end of the region.
  uint64_t get_cur_pos_file() const { return file_pos_; }

 protected:
  void initialize(VFile& file, int level, uint64_t start, uint64_t compressed_length, bool writing,
                  uint64_t size_limit);

 private:
  struct StreamDeleter {
    bool writing;
    void operator()(z_stream_s* stream) const;
  };
  using Stream = std::unique_ptr<z_stream_s, StreamDeleter>;

  void move_file(const char* operation);
  void deflate_piece(const unsigned char* data, uint64_t length, int flush);
  void inflate_into(unsigned char* out, uint64_t count);
  /// Compressed offset (from the region's start) behind which no data before uncompressed
  /// position `end` lie.
  uint64_t input_end(uint64_t end) const;
  /// Refills the emptied input buffer with about `wanted` bytes (at least a few KiB, at most the
  /// buffer's limit and what the region still holds).
  void fetch_input(uint64_t wanted, uint64_t left_in_file);
  void restart_inflate(uint64_t position, uint64_t file_position);

  VFile* file_ = nullptr;
  uint64_t size_limit_ = npos;
  uint64_t compressed_length_ = npos;
  uint64_t pos_ = 0;
  Stream stream_{nullptr, StreamDeleter{false}};
  bool writing_ = false;
  uint64_t start_ = 0;
  uint64_t file_pos_ = 0;
  int level_ = 0;
  std::vector<unsigned char> transfer_;
  uint32_t pending_ = 0;
  uint64_t flush_block_size_ = 0;
  std::vector<uint64_t> flush_positions_;
};
