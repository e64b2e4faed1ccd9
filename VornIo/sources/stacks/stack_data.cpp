// stack_data.cpp -- the elements of a stack in a private buffer or a shared-memory segment.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "VornSharedMemory.h"
#include "VornStacks.h"
#include "platform/memory.h"
#include "platform/shared_memory_internal.h"
#include "stacks/stacks_internal.h"

// ---------------------------------------------------------------------------
// Private buffer.
// ---------------------------------------------------------------------------

// Bytes [0, size) are the data; bytes [written_end, capacity) are known to be 0, because they
// are fresh memory that nobody has written since it came from the system.
struct VStackData::Buffer {
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { release(bytes, capacity); }

  /// Fresh zero memory of n bytes (n above 0): large buffers get a mapping of their own, small
  /// ones calloc, which skips the zero-fill of memory that is fresh already.
  static char* allocate(std::uint64_t n) {
    if (n >= vorn::platform::large_buffer_size) return static_cast<char*>(vorn::platform::map_buffer(n));
    if (n > SIZE_MAX) throw std::bad_alloc();
    void* bytes = std::calloc(static_cast<std::size_t>(n), 1);
    if (!bytes) throw std::bad_alloc();
    return static_cast<char*>(bytes);
  }

  static void release(char* bytes, std::uint64_t n) {
    if (!bytes) return;
    if (n >= vorn::platform::large_buffer_size)
      vorn::platform::unmap_buffer(bytes, n);
    else
      std::free(bytes);
  }

  /// Room for n bytes, the data kept.
  void reserve(std::uint64_t n) {
    if (n <= capacity) return;
    char* fresh = allocate(n);
    if (size != 0) std::memcpy(fresh, bytes, size);
    release(bytes, capacity);
    bytes = fresh;
    capacity = n;
    written_end = size;
  }

  /// Resizes to n bytes; new bytes are zero when `zero` is set, else left for the caller to write.
  void resize(std::uint64_t n, bool zero) {
    reserve(n);
    if (zero && n > size) {
      const std::uint64_t stale_end = std::min(n, written_end);
      if (stale_end > size) std::memset(bytes + size, 0, stale_end - size);
    }
    size = n;
    written_end = std::max(written_end, n);
  }

  char* bytes = nullptr;
  std::uint64_t size = 0;
  std::uint64_t capacity = 0;
  std::uint64_t written_end = 0;
};

// ---------------------------------------------------------------------------
// Data holder.
// ---------------------------------------------------------------------------

namespace {

// Pieces of a segment's data pass through a buffer of this size on their way to or from the
// segment's file: small enough to stay in the cache, large enough that calls per piece cost
// little. (The heap keeps such a block after its first use, so its pages are faulted in once.)
constexpr std::uint64_t kPieceBytes = std::uint64_t(256) << 10;

/// Calls step(buffer, first, n) for consecutive runs of whole elements that fit one piece.
template <class Step>
void _s_for_each_piece(std::uint64_t count, std::uint64_t element, Step&& step) {
  const std::unique_ptr<char[]> piece(new char[kPieceBytes]);
  const std::uint64_t per_piece = kPieceBytes / element;
  for (std::uint64_t first = 0; first < count; first += per_piece)
    step(piece.get(), first, std::min(per_piece, count - first));
}

}  // namespace

VStackData::VStackData(VStackPlacement placement) : local_(new Buffer()), placement_(placement) {}

VStackData::VStackData(const std::string& name) : shared_(new Vorn::SharedMemory(name)) {}

VStackData::~VStackData() = default;

std::uint64_t VStackData::size() const { return local_ ? local_->size : shared_->size(); }

void* VStackData::data() const {
  if (local_) return local_->size == 0 ? nullptr : local_->bytes;
  fault_in();
  return shared_->data();
}

const boost::shared_ptr<Vorn::SharedMemory>& VStackData::segment() const {
  fault_in();
  return shared_;
}

void VStackData::fault_in() const {
  if (!fault_in_ || !shared_) return;
  vorn::platform::SegmentFile(*shared_).reserve();
  vorn::platform::SegmentFile::populate(*shared_);
  fault_in_ = false;
}

void VStackData::clear() {
  if (local_ && local_.use_count() == 1) {
    local_->resize(0, false);
  } else {
    // A segment, or a buffer another stack still describes: let go of it instead of emptying it.
    local_.reset(new Buffer());
    shared_.reset();
  }
}

bool VStackData::takes_segment(std::uint64_t n) const {
  return local_ && placement_ == VStackPlacement::shared_when_large && local_->size == 0 &&
         n >= shared_threshold;
}

void VStackData::take_segment(std::uint64_t n) {
  // A fresh segment is zero: the stack's elements are 0 without a byte written. Its space is
  // reserved when it is first used through the mapping (fault_in), not when a fill writes it.
  shared_.reset(vorn::platform::SegmentFile::create_unreserved(n));
  local_.reset();
  fault_in_ = true;
}

void VStackData::reserve(std::uint64_t n) {
  if (!local_) throw std::runtime_error("Cannot resize shared data");
  if (takes_segment(n)) {
    take_segment(n);
    return;
  }
  if (n != local_->size && local_.use_count() > 1) {
    boost::shared_ptr<Buffer> own(new Buffer());
    own->reserve(std::max<std::uint64_t>(n, local_->size));
    own->resize(local_->size, false);
    if (local_->size != 0) std::memcpy(own->bytes, local_->bytes, local_->size);
    local_ = std::move(own);
  }
  local_->reserve(n);
}

void VStackData::resize_for_overwrite(std::uint64_t n) {
  if (takes_segment(n)) {
    take_segment(n);
    return;
  }
  reserve(n);
  const std::uint64_t old_size = local_->size;
  local_->resize(n, false);
  if (n > old_size) vorn::platform::populate(local_->bytes + old_size, n - old_size);
}

void VStackData::resize(std::uint64_t n) {
  if (takes_segment(n)) {
    take_segment(n);
    return;
  }
  reserve(n);
  local_->resize(n, true);
}

const char* VStackData::share() {
  if (local_) {
    // Create and fill first: a failure leaves the holder local and unchanged.
    boost::shared_ptr<Vorn::SharedMemory> segment(new Vorn::SharedMemory(local_->size));
    vorn::platform::SegmentFile(*segment).write(0, local_->bytes, local_->size);
    shared_ = std::move(segment);
    local_.reset();
    fault_in_ = true;
  }
  return shared_->id();
}

void VStackData::make_private() {
  boost::shared_ptr<Buffer> own(new Buffer());
  own->resize(size(), false);
  if (own->size != 0)
    drain(own->size, 1, [&](const void* piece, std::uint64_t first, std::uint64_t n) {
      if (piece != own->bytes) std::memcpy(own->bytes + first, piece, n);
    });
  local_ = std::move(own);
  shared_.reset();
}

bool VStackData::same_storage(const VStackData& other) const {
  return local_ ? local_ == other.local_ : shared_ == other.shared_;
}

void VStackData::fill(std::uint64_t count, std::uint64_t element, const FillPiece& produce) {
  if (count == 0 || element == 0) return;
  if (local_) {
    vorn::platform::populate(local_->bytes, count * element);
    produce(local_->bytes, 0, count);
    return;
  }
  vorn::platform::SegmentFile file(*shared_);
  _s_for_each_piece(count, element, [&](char* piece, std::uint64_t first, std::uint64_t n) {
    produce(piece, first, n);
    file.write(first * element, piece, n * element);
  });
  // Every page is written and so in the segment; the mapping faults in only what the caller
  // touches, in its own order.
  if (count * element == shared_->size()) fault_in_ = false;
  fault_in();
}

void VStackData::drain(std::uint64_t count, std::uint64_t element, const DrainPiece& consume) const {
  if (count == 0 || element == 0) return;
  if (local_) {
    consume(local_->bytes, 0, count);
    return;
  }
  vorn::platform::SegmentFile file(*shared_);
  _s_for_each_piece(count, element, [&](char* piece, std::uint64_t first, std::uint64_t n) {
    file.read(first * element, piece, n * element);
    consume(piece, first, n);
  });
}

// ---------------------------------------------------------------------------
// Stack.
// ---------------------------------------------------------------------------

VStackImp::VStackImp(Ome::Type type, const std::vector<std::uint64_t>& sizes, Ome::DimensionOrder order,
                     VStackPlacement placement)
    : VStackInfoImp(type, sizes, order), data_(placement) {
  resize();
  // Whoever made it fills it next: through the mapping, one fault per page would cost more.
  data_.fault_in();
}

VStackImp::VStackImp(std::uint64_t rank) : VStackInfoImp(rank) {}

VStackImp::VStackImp(std::uint64_t rank, VStackPlacement placement) : VStackInfoImp(rank), data_(placement) {}

VStackImp::VStackImp(const Remote::Stack& stack) : VStackInfoImp(stack), data_(stack.share()) {
  // The segment comes from elsewhere: nothing may read or write past its end.
  const std::uint64_t needed = byte_count(get_number_of_elements(), get_dt());
  if (data_.size() < needed)
    throw VornError("VStackImp::VStackImp", __FILE__, __LINE__)(
        "Shared data is smaller than the stack: %llu bytes for %llu",
        static_cast<unsigned long long>(data_.size()), static_cast<unsigned long long>(needed));
}

VStackImp::VStackImp(const VStackImp& other)
    : VStackInfoInterface(other), VStackInterface(other), VStackInfoImp(other), data_(other.data_) {}

VStackImp::~VStackImp() = default;

std::uint64_t VStackImp::byte_count(std::uint64_t n, int dt) {
  const std::uint64_t element_size = vorn_dt_get_size(dt);
  if (n != 0 && element_size == 0)
    throw VornError("VStackImp::resize", __FILE__, __LINE__)("Unknown type of elements");
  if (element_size != 0 && n > UINT64_MAX / element_size)
    throw VornError("VStackImp::resize", __FILE__, __LINE__)("The size increases the maximum size");
  return n * element_size;
}

void VStackImp::resize() {
  const std::uint64_t bytes = byte_count(get_number_of_elements(), get_dt());
  // A segment that the placement made when room was reserved holds these bytes already.
  if (data_.is_shared() && data_.size() == bytes) return;
  vorn::stacks::allocate([&] { data_.resize(bytes); });
}

void VStackImp::create(const std::vector<std::uint64_t>& sizes, int type) {
  // All or nothing: everything that can fail runs before the description changes. Room for the
  // new bytes is reserved first, so that the final resize cannot fail.
  check_create(sizes, type);
  if (data_.is_shared()) throw std::runtime_error("Cannot resize shared data");
  const std::uint64_t bytes = byte_count(vorn::stacks::get_product(sizes), type);
  vorn::stacks::allocate([&] { data_.reserve(bytes); });
  VStackInfoImp::create(sizes, type);
  resize();
}

void VStackImp::create(const VStackInfoInterface* info, int type) {
  VStackInfoImp::create(info, type);
  resize();
}

void VStackImp::create(const VStackInfoInterface* info, const VStackRegion& region) {
  VStackInfoImp::create(info, region);
  resize();
}

void VStackImp::destroy() {
  VStackInfoImp::create(std::vector<std::uint64_t>(), 0);
  data_.clear();
}

const unsigned char* VStackImp::get_data_ptr() const {
  return static_cast<const unsigned char*>(data_.data());
}

unsigned char* VStackImp::get_data_ptr() { return static_cast<unsigned char*>(data_.data()); }

const char* VStackImp::share() const { return data_.share(); }

void VStackImp::fill(const FillPiece& produce) {
  data_.fill(get_number_of_elements(), vorn_dt_get_size(get_dt()), produce);
}

void VStackImp::drain(const DrainPiece& consume) const {
  data_.drain(get_number_of_elements(), vorn_dt_get_size(get_dt()), consume);
}
