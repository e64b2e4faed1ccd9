// remote_stack_test.cpp -- the Remote::Stack interface: copies share the segment in shared_data_.
#include <memory>

#include <boost/weak_ptr.hpp>

#include "VornRemoteStack.h"
#include "VornSharedMemory.h"
#include "fake_remote_stack.h"
#include "segment_guard.h"
#include "vorn_test.h"

namespace {

using vorn::test::FakeRemoteStack;

// shared_data_ is a shared pointer: copy construction and assignment add owners rather than new
// mappings, and the mapping lives until the last owner lets go.
TEST(RemoteStack, CopiesShareTheSegmentUntilTheLastGoes) {
  FakeRemoteStack fresh;
  EXPECT_FALSE(fresh.shared_data_);

  auto owner = std::make_unique<Vorn::SharedMemory>(64);
  static_cast<unsigned char*>(owner->data())[0] = 42;
  auto stack = std::make_unique<FakeRemoteStack>();
  // The stack maps the segment by name as a consumer, so the mapping outlives the owner removing
  // the name.
  stack->shared_data_.reset(new Vorn::SharedMemory(std::string(owner->id())));
  owner.reset();  // the name is gone; the stack's mapping stays

  FakeRemoteStack copy(*stack);
  FakeRemoteStack assigned;
  assigned = *stack;
  EXPECT_EQ(copy.shared_data_.get(), stack->shared_data_.get());
  EXPECT_EQ(assigned.shared_data_.get(), stack->shared_data_.get());
  // One reference each for stack, copy and assigned.
  EXPECT_EQ(stack->shared_data_.use_count(), 3);

  const boost::weak_ptr<Vorn::SharedMemory> segment = stack->shared_data_;
  stack.reset();
  copy.shared_data_.reset();
  // assigned still holds the mapping, so the byte 42 written through the owner stays readable.
  ASSERT_FALSE(segment.expired());
  EXPECT_EQ(static_cast<unsigned char*>(assigned.shared_data_->data())[0], 42);
  assigned.shared_data_.reset();
  EXPECT_TRUE(segment.expired());
}

}  // namespace
