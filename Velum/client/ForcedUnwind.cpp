// ForcedUnwind.cpp -- clearing the stack poison of a thread that forced unwinding ends.
#include "client/ForcedUnwind.h"

#include <pthread.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace Proxy {

void forget_stack_poison() noexcept {
#if defined(__SANITIZE_ADDRESS__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* low = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0 && low && size)
    __asan_unpoison_memory_region(low, size);
  pthread_attr_destroy(&attributes);
#endif
}

}  // namespace Proxy
