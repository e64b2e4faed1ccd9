// zipped_segment.cpp -- VZippedSegment: stored or zlib-compressed regions of a file with flush points.
#include "VZippedSegment.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "file/stream_position.h"

namespace {

constexpr uint64_t kNoLimit = VFileAccess::npos;
// zlib counts input and output in 32 bits.
constexpr uint64_t kMaxZlibCount = 0xFFFFFFFFu;
// What raw inflation from a flush point leaves unread behind the deflate data: the Adler-32.
constexpr uint64_t kTrailerSize = 4;
// A reader's input buffer grows to at most this (or the file's chunk size): large enough to
// hold a flush block's compressed bytes in one read, small enough to stay in the cache.
constexpr uint64_t kMaxInputBuffer = uint64_t(64) << 10;
// The least input fetched at once, so that a read past lying flush points still moves on briskly.
constexpr uint64_t kMinInput = uint64_t(16) << 10;
// Bytes skipped by a seek are decompressed into a buffer of this size.
constexpr size_t kSkipBuffer = size_t(8) << 10;

bool _s_beyond_limit(uint64_t limit, uint64_t position, uint64_t count) {
  return limit != kNoLimit && (position > limit || count > limit - position);
}

[[noreturn]] void _s_not_initialized(const char* operation) {
  throw VornError(operation, __FILE__, __LINE__)("Segment not initialized!");
}

}  // namespace

void VZippedSegment::StreamDeleter::operator()(z_stream_s* stream) const {
  if (writing)
    deflateEnd(stream);
  else
    inflateEnd(stream);
  delete stream;
}

VZippedSegment::VZippedSegment() = default;

VZippedSegment::VZippedSegment(const VZippedSegment&) : VFileAccess() {}

VZippedSegment& VZippedSegment::operator=(const VZippedSegment& other) {
  if (this != &other) end();
  return *this;
}

VZippedSegment::~VZippedSegment() { end(); }

void VZippedSegment::initialize(VFile& file, int level, uint64_t start, uint64_t compressed_length,
                                bool writing, uint64_t size_limit) {
  if (level < 0 || level > 9)
    throw VornError("VZippedSegment::initialize", __FILE__, __LINE__)("Invalid compression level %d!",
                                                                      level)(VORN_ERR_INVALID_ARGUMENT);
  end();
  if (!file.is_open()) throw VornError("VZippedSegment::initialize", __FILE__, __LINE__)("File not open!");
  if (level > 0) {
    Stream stream(new z_stream_s(), StreamDeleter{writing});
    const int rc = writing ? deflateInit(stream.get(), level) : inflateInit(stream.get());
    if (rc != Z_OK) {
      // zlib holds nothing to end after a failed init.
      delete stream.release();
      throw VornError("VZippedSegment::initialize", __FILE__, __LINE__)("Zip error (%d)!",
                                                                        rc)(VORN_ERR_COMPRESSION);
    }
    stream_ = std::move(stream);
  }
  // The deflate output goes through a buffer of one chunk. A reader sizes its input buffer to what
  // its reads need, when they need it.
  if (writing) transfer_.resize(file.get_chunk_size());
  file_ = &file;
  level_ = level;
  start_ = start;
  compressed_length_ = compressed_length;
  writing_ = writing;
  size_limit_ = size_limit;
  pos_ = 0;
  file_pos_ = start;
  pending_ = 0;
}

uint64_t VZippedSegment::init_w(VFile& file, int level, uint64_t size_limit) {
  if (file.get_mode() == VFile::mode_read)
    throw VornError("VZippedSegment::init_w", __FILE__, __LINE__)("Trying to write in read mode!");
  const uint64_t start = file.tell();
  initialize(file, level, start, kNoLimit, true, size_limit);
  return start;
}

void VZippedSegment::init_r(VFile& file, int level, uint64_t start, uint64_t compressed_length,
                            uint64_t size_limit) {
  initialize(file, level, start, compressed_length, false, size_limit);
}

void VZippedSegment::end() {
  stream_.reset();
  std::vector<unsigned char>().swap(transfer_);
  flush_block_size_ = 0;
  flush_positions_.clear();
  file_ = nullptr;
  pending_ = 0;
}

int VZippedSegment::is_initialized() const {
  if (!file_) return 0;
  return writing_ ? 2 : 1;
}

const std::vector<uint64_t>& VZippedSegment::get_flush_positions(uint64_t& block_size) const {
  block_size = flush_block_size_;
  return flush_positions_;
}

void VZippedSegment::set_flush_positions(const std::vector<uint64_t>& positions, uint64_t block_size) {
  if (is_initialized() != 1)
    throw VornError("VZippedSegment::set_flush_positions", __FILE__,
                    __LINE__)("Setting flush positions when writing.");
  flush_positions_ = positions;
  flush_block_size_ = block_size;
}

void VZippedSegment::set_flush_block_size(uint64_t block_size) {
  if (is_initialized() != 2)
    throw VornError("VZippedSegment::set_flush_block_size", __FILE__,
                    __LINE__)("Setting flush block size only possible in write mode!");
  if (pos_ != 0)
    throw VornError("VZippedSegment::set_flush_block_size", __FILE__,
                    __LINE__)("Setting flush block size not possible after writing has started!");
  flush_block_size_ = block_size;
}

uint64_t VZippedSegment::tell() const { return pos_; }

uint64_t VZippedSegment::remaining() {
  if (size_limit_ == kNoLimit) return npos;
  return pos_ < size_limit_ ? size_limit_ - pos_ : 0;
}

void VZippedSegment::move_file(const char* operation) { vorn::detail::move_to(*file_, file_pos_, operation); }

// --- Writing -------------------------------------------------------------------------------------

void VZippedSegment::write(const void* buffer, uint64_t count) {
  if (!file_) _s_not_initialized("VZippedSegment::write");
  if (!writing_)
    throw VornError("VZippedSegment::write", __FILE__, __LINE__)("Trying to write to file in read mode!");
  if (buffer && _s_beyond_limit(size_limit_, pos_, count))
    throw VornError("VZippedSegment::write", __FILE__, __LINE__)("Trying to write beyond segment boundary!");
  move_file("VZippedSegment::write");

  if (level_ == 0) {
    if (!buffer || count == 0) return;  // nothing to finish in a stored region
    file_->write(buffer, count);
    file_pos_ += count;
    pos_ += count;
    return;
  }
  if (!buffer) {
    deflate_piece(nullptr, 0, Z_FINISH);
    return;
  }
  if (count > kMaxZlibCount)
    throw VornError("VZippedSegment::write", __FILE__, __LINE__)("Zlib cannot handle chunks larger than 4GB");

  auto* data = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    uint64_t piece = count;
    int flush = Z_NO_FLUSH;
    const uint64_t block = flush_block_size_;
    if (block > 0) {
      const uint64_t into_block = pos_ % block;
      if (into_block + count >= block) {
        piece = block - into_block;
        flush = Z_FULL_FLUSH;
      }
    }
    deflate_piece(data, piece, flush);
    if (flush == Z_FULL_FLUSH) flush_positions_.push_back(file_pos_ - start_);
    pos_ += piece;
    data += piece;
    count -= piece;
  }
}

void VZippedSegment::deflate_piece(const unsigned char* data, uint64_t length, int flush) {
  z_stream_s& z = *stream_;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(length);
  for (;;) {
    z.next_out = transfer_.data();
    z.avail_out = static_cast<uInt>(transfer_.size());
    const int rc = deflate(&z, flush);
    const uint64_t produced = transfer_.size() - z.avail_out;
    file_->write(transfer_.data(), produced);
    file_pos_ += produced;
    bool done;
    switch (flush) {
      case Z_FINISH:
        done = rc == Z_STREAM_END;
        break;
      case Z_FULL_FLUSH:
        done = z.avail_in == 0 && z.avail_out > 0;
        break;
      default:
        done = z.avail_in == 0;
        break;
    }
    if (done && (rc == Z_OK || rc == Z_STREAM_END)) return;
    if (rc != Z_OK)
      throw VornError("VZippedSegment::write", __FILE__, __LINE__)("Zip error (id: %d)!",
                                                                   rc)(VORN_ERR_COMPRESSION);
  }
}

uint64_t VZippedSegment::write_end() {
  write(nullptr, 0);
  return file_pos_ - start_;
}

// --- Reading -------------------------------------------------------------------------------------

void VZippedSegment::read(void* buffer, uint64_t count) {
  if (!file_) _s_not_initialized("VZippedSegment::read");
  if (writing_)
    throw VornError("VZippedSegment::read", __FILE__, __LINE__)("Trying to read from file in write mode!");
  if (_s_beyond_limit(size_limit_, pos_, count))
    throw VornError("VZippedSegment::read", __FILE__, __LINE__)("Trying to read beyond segment boundary!");
  if (count == 0) return;
  move_file("VZippedSegment::read");

  if (level_ == 0) {
    file_->read(buffer, count);
    file_pos_ += count;
    pos_ += count;
    return;
  }
  inflate_into(static_cast<unsigned char*>(buffer), count);
  pos_ += count;
}

uint64_t VZippedSegment::input_end(uint64_t end) const {
  // The data before uncompressed position k * B lie wholly before flush position k - 1.
  const uint64_t block = flush_block_size_;
  if (block == 0) return compressed_length_;
  const uint64_t k = end / block + (end % block != 0);
  if (k == 0 || k > flush_positions_.size()) return compressed_length_;
  return flush_positions_[k - 1];
}

void VZippedSegment::fetch_input(uint64_t wanted, uint64_t left_in_file) {
  // Only called when inflate has consumed all input, so the buffer can be refilled from its start
  // (and grown) without moving anything.
  const uint64_t limit = std::min<uint64_t>(file_->get_chunk_size(), kMaxInputBuffer);
  const uint64_t amount = std::min({std::max<uint64_t>(wanted, kMinInput), limit, left_in_file});
  if (transfer_.size() < amount)
    transfer_.resize(std::max<uint64_t>(amount, std::min(2 * transfer_.size(), limit)));
  file_->read(transfer_.data(), amount);
  file_pos_ += amount;
  z_stream_s& z = *stream_;
  z.next_in = transfer_.data();
  z.avail_in = static_cast<uInt>(amount);
}

void VZippedSegment::inflate_into(unsigned char* out, uint64_t count) {
  // A flush position taken from a file may point anywhere; never read outside the region.
  const uint64_t taken = file_pos_ - start_;
  if (file_pos_ < start_ || taken > compressed_length_)
    throw VornError("VZippedSegment::read", __FILE__,
                    __LINE__)("Inconsistency in segment!")(VORN_ERR_COMPRESSION);
  uint64_t left_in_file = compressed_length_ - taken;
  uint64_t left_out = count;
  // A read that ends the segment goes on to the end of the zlib stream, without output room, so
  // that corrupt data that still fill the request are noticed: then the stream does not end
  // where the segment ends, or its Adler-32 does not match.
  const bool ends_segment = size_limit_ != kNoLimit && count == size_limit_ - pos_;
  // The compressed bytes this read needs: up to the flush point behind its last byte. Later
  // input is fetched only if the flush points lied.
  const uint64_t needed_end = ends_segment ? compressed_length_ : input_end(pos_ + count);
  z_stream_s& z = *stream_;
  z.next_out = out;
  z.avail_out = 0;
  for (;;) {
    // zlib's output count is 32-bit: hand the caller's buffer over in pieces.
    if (z.avail_out == 0 && left_out > 0) {
      const uint64_t piece = std::min(left_out, kMaxZlibCount);
      z.avail_out = static_cast<uInt>(piece);
      left_out -= piece;
    }
    if (z.avail_in == 0 && left_in_file > 0) {
      const uint64_t at = file_pos_ - start_;
      fetch_input(needed_end > at ? needed_end - at : 0, left_in_file);
      left_in_file -= z.avail_in;
    }
    const int rc = inflate(&z, Z_SYNC_FLUSH);
    const bool complete = z.avail_out == 0 && left_out == 0;
    const uint64_t left_over = z.avail_in + left_in_file;
    if (rc == Z_STREAM_END) {
      if (!complete || (left_over != 0 && left_over != kTrailerSize))
        throw VornError("VZippedSegment::read", __FILE__,
                        __LINE__)("Inconsistency in segment!")(VORN_ERR_COMPRESSION);
    } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
      if (left_over == 0) {
        if (!complete)
          throw VornError("VZippedSegment::read", __FILE__,
                          __LINE__)("Trying to read beyond segment boundary!");
        VornError("VZippedSegment::read", __FILE__,
                  __LINE__)("Inconsistency in segment!")(VORN_ERR_COMPRESSION)
            .do_warn();
      } else if (rc == Z_BUF_ERROR && z.avail_in > 0) {
        // Input is left but inflate cannot go on: past the request, the stream holds more data
        // than the segment.
        if (complete)
          throw VornError("VZippedSegment::read", __FILE__,
                          __LINE__)("Inconsistency in segment!")(VORN_ERR_COMPRESSION);
        throw VornError("VZippedSegment::read", __FILE__, __LINE__)("Zip error (%d)!",
                                                                    rc)(VORN_ERR_COMPRESSION);
      }
    } else {
      throw VornError("VZippedSegment::read", __FILE__, __LINE__)("Zip error (%d)!",
                                                                  rc)(VORN_ERR_COMPRESSION);
    }
    // Unconsumed input stays where it is, for the next read.
    pending_ = z.avail_in;
    if (complete && (!ends_segment || rc == Z_STREAM_END || left_over == 0)) return;
  }
}

// --- Positioning ---------------------------------------------------------------------------------

uint64_t VZippedSegment::seek(uint64_t position) {
  if (!file_) _s_not_initialized("VZippedSegment::seek");
  if (writing_) throw VornError("VZippedSegment::seek", __FILE__, __LINE__)("Trying to seek in write mode!");
  if (size_limit_ != kNoLimit && position >= size_limit_)
    throw VornError("VZippedSegment::seek", __FILE__, __LINE__)("Invalid position in segment!");
  if (position == pos_) return pos_;
  if (level_ == 0) {
    pos_ = position;
    file_pos_ = start_ + position;
    pending_ = 0;
    return pos_;
  }

  uint64_t restart = pos_;
  uint64_t restart_file = file_pos_;
  if (pos_ > position) {
    restart = 0;
    restart_file = start_;
  }
  if (flush_block_size_ > 0) {
    const uint64_t k = std::min<uint64_t>(position / flush_block_size_, flush_positions_.size());
    if (k > 0) {
      restart = k * flush_block_size_;
      restart_file = start_ + flush_positions_[k - 1];
    }
  }
  if (restart != pos_) restart_inflate(restart, restart_file);

  // The skipped bytes are thrown away through a small buffer on the stack: it is in the cache and
  // needs no allocation.
  unsigned char skip[kSkipBuffer];
  while (pos_ < position) read(skip, std::min<uint64_t>(position - pos_, sizeof skip));
  return pos_;
}

void VZippedSegment::restart_inflate(uint64_t position, uint64_t file_position) {
  z_stream_s& z = *stream_;
  // From a flush point the data are raw deflate blocks; from the start, a zlib stream with header.
  // A reset keeps zlib's state and window allocated.
  const int rc = inflateReset2(&z, position > 0 ? -MAX_WBITS : MAX_WBITS);
  if (rc != Z_OK) {
    end();
    throw VornError("VZippedSegment::seek", __FILE__, __LINE__)("Zip error (%d)!", rc)(VORN_ERR_COMPRESSION);
  }
  z.next_in = nullptr;
  z.avail_in = 0;
  pos_ = position;
  file_pos_ = file_position;
  pending_ = 0;
}
