// remote_facade_test.cpp -- library stacks behind Remote::Stack, and Remote::get_stack.
#include <memory>
#include <stdexcept>

#include "VornSharedMemory.h"
#include "VornStacks.h"
#include "segment_guard.h"
#include "vorn_test.h"

namespace {

// Each of the ten listed types gives a 4 x 3 stack with 4 * 3 = 12 elements, whose segment holds
// exactly 12 times the type's element size in bytes, all zero.
TEST(RemoteFacade, GetStackForEveryType) {
  const Remote::Type types[] = {
      Remote::Int8,   Remote::UInt8,   Remote::Int16,   Remote::UInt16,         Remote::Int32,
      Remote::UInt32, Remote::Float32, Remote::Float64, Remote::ComplexFloat32, Remote::ComplexFloat64};
  for (Remote::Type type : types) {
    Remote::Stack::Shared stack(Remote::get_stack(type, {4, 3}));
    EXPECT_EQ(stack->type(), static_cast<int>(type));
    EXPECT_EQ(stack->number_of_dimensions(), 2u);
    EXPECT_EQ(stack->sizes(), (std::vector<std::uint64_t>{4, 3}));
    EXPECT_EQ(stack->number_of_elements(), 12u);
    // share names the segment with 36 characters, and a second call returns the same name, so
    // sharing again makes no new segment.
    const std::string name = stack->share();
    EXPECT_EQ(name.size(), 36u);
    EXPECT_EQ(stack->share(), name);
    // Opening by name maps the stack's segment as a consumer, so its size and bytes can be checked
    // independently of the stack.
    Vorn::SharedMemory segment(name);
    ASSERT_EQ(segment.size(), 12 * vorn_dt_get_size(type));
    const auto* bytes = static_cast<const unsigned char*>(segment.data());
    for (std::uint64_t i = 0; i < segment.size(); ++i) ASSERT_EQ(bytes[i], 0);
  }
}

TEST(RemoteFacade, RefusesOtherTypes) {
  // UInt64 is not one of the accepted types, so get_stack refuses it with invalid_argument rather
  // than building a stack.
  EXPECT_THROW_MSG(Remote::get_stack(static_cast<Remote::Type>(VORN_DT_UINT64), {2}), std::invalid_argument,
                   "Unsupported data type");
}

TEST(RemoteFacade, ForwardsToTheStack) {
  std::unique_ptr<Remote::Stack> stack(Remote::get_stack(Remote::UInt16, {4, 3}));
  // The stack has axes 0 and 1 only, so -1 and 2 both lie outside, and label must throw a
  // VornError with id -15.
  for (int bad : {-1, 2}) {
    try {
      stack->label(bad);
      // Reached only when label returned for a bad axis.
      ADD_FAILURE() << bad;
    } catch (VornError& e) {
      EXPECT_STREQ(e.get_msg(), "Invalid axis specified!");
      EXPECT_EQ(e.get_id(), -15);
    }
  }
  EXPECT_VORN_THROW(stack->size(2), "Invalid axis specified!");
  EXPECT_VORN_THROW(stack->set_length(5, 1.0), "Invalid axis specified!");
  // Lengths and offsets are stored per axis; set_offset(1, 0.5) touches axis 1 alone, so axis 0
  // keeps offset 0.0.
  stack->set_lengths({2.0, 3.0});
  EXPECT_EQ(stack->lengths(), (std::vector<double>{2.0, 3.0}));
  stack->set_offset(1, 0.5);
  EXPECT_EQ(stack->offsets(), (std::vector<double>{0.0, 0.5}));
  // Three labels on a two-axis stack: only the first two are kept, one per axis.
  stack->set_labels({"x", "y", "ignored"});
  EXPECT_EQ(stack->labels(), (std::vector<std::string>{"x", "y"}));
  stack->set_name("cells");
  stack->set_description("two channels");
  EXPECT_EQ(stack->name(), "cells");
  EXPECT_EQ(stack->description(), "two channels");

  // meta_data hands back a copy, so changing its Name leaves the stack's name as it was.
  Json::Object meta = stack->meta_data();
  EXPECT_EQ(meta.at("Name").as<std::string>(), "cells");
  meta["Name"] = Json::Value("changed");
  EXPECT_EQ(stack->name(), "cells");

  // The object behind get_stack is a Remote::StackObject; a copy of it refers to the same stack,
  // so renaming the copy renames the original.
  auto& object = dynamic_cast<Remote::StackObject&>(*stack);
  Remote::StackObject copy(object);
  copy.set_name("renamed");
  EXPECT_EQ(stack->name(), "renamed");
}

}  // namespace
