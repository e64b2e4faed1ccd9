// stack_data.cpp -- the elements of a stack in a private buffer or a shared-memory segment.
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "VornSharedMemory.h"
#include "VornStacks.h"
#include "stacks/stacks_internal.h"

// ---------------------------------------------------------------------------
// Data holder.
// ---------------------------------------------------------------------------

VStackData::VStackData() : local_(new Bytes()) {}

VStackData::VStackData(const std::string& name) : shared_(new Vorn::SharedMemory(name)) {}

VStackData::~VStackData() = default;

std::uint64_t VStackData::size() const { return local_ ? local_->size() : shared_->size(); }

void* VStackData::data() const {
  if (local_) return local_->empty() ? nullptr : local_->data();
  return shared_->data();
}

void VStackData::clear() {
  if (local_ && local_.use_count() == 1) {
    local_->clear();
  } else {
    // A segment, or a buffer another stack still describes: let go of it instead of emptying it.
    local_.reset(new Bytes());
    shared_.reset();
  }
}

void VStackData::reserve(std::uint64_t n) {
  if (!local_) throw std::runtime_error("Cannot resize shared data");
  if (n != local_->size() && local_.use_count() > 1) {
    boost::shared_ptr<Bytes> own(new Bytes());
    own->reserve(std::max<std::uint64_t>(n, local_->size()));
    own->assign(local_->begin(), local_->end());
    local_ = std::move(own);
  }
  local_->reserve(n);
}

void VStackData::resize_for_overwrite(std::uint64_t n) {
  reserve(n);
  local_->resize(n);
}

void VStackData::resize(std::uint64_t n) {
  const std::uint64_t old_size = size();
  resize_for_overwrite(n);
  if (n > old_size) std::memset(local_->data() + old_size, 0, n - old_size);
}

const char* VStackData::share() {
  if (local_) {
    // Create and fill first: a failure leaves the holder local and unchanged.
    boost::shared_ptr<Vorn::SharedMemory> segment(new Vorn::SharedMemory(local_->size()));
    std::memcpy(segment->data(), local_->data(), local_->size());
    shared_ = std::move(segment);
    local_.reset();
  }
  return shared_->id();
}

void VStackData::make_private() {
  const auto* bytes = static_cast<const char*>(data());
  local_.reset(new Bytes(bytes, bytes + size()));
  shared_.reset();
}

bool VStackData::same_storage(const VStackData& other) const {
  return local_ ? local_ == other.local_ : shared_ == other.shared_;
}

// ---------------------------------------------------------------------------
// Stack.
// ---------------------------------------------------------------------------

VStackImp::VStackImp(Ome::Type type, const std::vector<std::uint64_t>& sizes, Ome::DimensionOrder order)
    : VStackInfoImp(type, sizes, order) {
  resize();
}

VStackImp::VStackImp(std::uint64_t rank) : VStackInfoImp(rank) {}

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
