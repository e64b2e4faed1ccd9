// memory.cpp -- large private buffers from their own anonymous mappings.
#include "platform/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace vorn::platform {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;

std::uint64_t page_rounded(std::uint64_t size) {
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

void* map_buffer(std::uint64_t size) {
  const std::uint64_t length = page_rounded(size);
  if (length < size || length > UINT64_MAX - kHugePage) throw std::bad_alloc();
  // Over-ask by one huge page and trim, so that the buffer starts on a huge-page boundary.
  const std::uint64_t asked = length + kHugePage;
  void* mapped = ::mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto first = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (first + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > first) ::munmap(mapped, aligned - first);
  const std::uintptr_t end = aligned + length;
  const std::uintptr_t mapped_end = first + asked;
  if (mapped_end > end) ::munmap(reinterpret_cast<void*>(end), mapped_end - end);
  // Refused where transparent huge pages are off: the buffer then has ordinary pages.
  ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_buffer(void* address, std::uint64_t size) {
  if (address) ::munmap(address, page_rounded(size));
}

void populate(void* address, std::uint64_t size) {
  if (!address || size == 0) return;
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(address) & ~(page - 1);
  const std::uint64_t length = reinterpret_cast<std::uintptr_t>(address) + size - first;
  // Older kernels refuse the advice (EINVAL); the pages are then faulted in as they are touched.
  ::madvise(reinterpret_cast<void*>(first), length, MADV_POPULATE_WRITE);
}

}  // namespace vorn::platform
