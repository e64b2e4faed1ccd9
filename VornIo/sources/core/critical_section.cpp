// critical_section.cpp -- VCriticalSection on a recursive mutex.
#include <mutex>

#include "VornCore.h"

// VCriticalSection keeps a recursive mutex behind a pointer, so the owning thread may lock it
// again and must unlock once per lock.
struct VCriticalSection::Section {
  std::recursive_mutex mutex;
};

VCriticalSection::VCriticalSection() : section_(new Section) {}

VCriticalSection::~VCriticalSection() { delete section_; }

void VCriticalSection::lock() { section_->mutex.lock(); }

void VCriticalSection::unlock() { section_->mutex.unlock(); }
