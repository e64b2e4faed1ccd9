// stack_data_test.cpp -- stack data in a private buffer or a shared segment; all-or-nothing re-creation.
#include <cstring>
#include <stdexcept>
#include <typeinfo>

#include <boost/interprocess/exceptions.hpp>

#include "VornSharedMemory.h"
#include "VornStacks.h"
#include "fake_remote_stack.h"
#include "segment_guard.h"
#include "stack_test_util.h"
#include "vorn_test.h"

namespace {

using vorn::test::elements;
using vorn::test::filled_stack;

TEST(StackData, TypedConstructorGivesZeroedElements) {
  // 4 x 3 uint16 is 12 elements; get_size(0) counts bytes, 12 * 2 = 24, all zero.
  VStackImp stack(Ome::type_uint16, {4, 3}, Ome::order_XYZTC);
  EXPECT_EQ(stack.get_dt(), VORN_DT_UINT16);
  EXPECT_EQ(stack.get_size(0), 24u);
  ASSERT_NE(stack.get_data_ptr(), nullptr);
  EXPECT_EQ(elements<vorn_uint16>(stack), std::vector<vorn_uint16>(12, 0));
}

TEST(StackData, RankConstructorHasNoDataUntilCreated) {
  // A rank alone gives no buffer; create allocates and zeroes it.
  VStackImp stack(2);
  EXPECT_EQ(stack.get_rank(), 2u);
  EXPECT_EQ(stack.get_data_ptr(), nullptr);
  stack.create({2, 2}, VORN_DT_UINT8);
  EXPECT_EQ(elements<vorn_uint8>(stack), std::vector<vorn_uint8>(4, 0));
}

TEST(StackData, RecreationKeepsLeadingBytesAndZeroFillsNewOnes) {
  VStackImp stack = filled_stack<vorn_int8>({10});
  // Growing from 10 to 20 keeps the first 10 bytes and zeroes the new ones; shrinking to 5 keeps
  // the leading 5.
  stack.create({20}, VORN_DT_INT8);
  std::vector<vorn_int8> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  expected.resize(20, 0);
  EXPECT_EQ(elements<vorn_int8>(stack), expected);
  stack.create({5}, VORN_DT_INT8);
  EXPECT_EQ(elements<vorn_int8>(stack), (std::vector<vorn_int8>{0, 1, 2, 3, 4}));
}

TEST(StackData, FailedCreateKeepsDescriptionAndData) {
  // Beyond what a vector may hold: the allocator refuses it at once (length_error).
  const std::vector<std::uint64_t> huge{1ull << 62, 2};
  // Each case makes create fail, and after the failure sizes, type, element count, label, buffer
  // address and contents must all be as before.
  struct Case {
    const char* what;
    std::vector<std::uint64_t> sizes;
    int type;
  } cases[] = {
      {"no element type", {2, 2}, 0},
      {"byte count beyond 64 bits", {1ull << 62, 1}, VORN_DT_DOUBLE},
      {"element count beyond 64 bits", {1ull << 32, 1ull << 32}, VORN_DT_UINT8},
      {"more than the heap holds", huge, VORN_DT_UINT8},
      {"a type the description refuses", {3}, VORN_DT_UINT64},
      {"more axes than the record holds", {1, 1, 1, 1, 1, 1}, VORN_DT_UINT8},
  };
  // A fresh stack for each case, so one failure cannot hide another.
  for (const Case& c : cases) {
    VStackImp stack = filled_stack<vorn_int16>({3, 2});
    stack.set_label(0, "x");
    const unsigned char* before = stack.get_data_ptr();
    // The listed overflows are 2^62 elements times the element size in bytes, and 2^32 * 2^32 =
    // 2^64 elements.
    EXPECT_ANY_THROW(stack.create(c.sizes, c.type)) << c.what;
    EXPECT_EQ(stack.get_sizes(), (std::vector<std::uint64_t>{3, 2})) << c.what;
    EXPECT_EQ(stack.get_dt(), VORN_DT_INT16) << c.what;
    EXPECT_EQ(stack.get_number_of_elements(), 6u) << c.what;
    EXPECT_EQ(stack.get_label(0), "x") << c.what;
    // An unchanged address shows the failed create did not swap the buffer.
    EXPECT_EQ(stack.get_data_ptr(), before) << c.what;
    EXPECT_EQ(elements<vorn_int16>(stack), (std::vector<vorn_int16>{0, 1, 2, 3, 4, 5})) << c.what;
  }
  // A record without dimension order and sizes to build its planes from refuses the sizes.
  VStackImp unsized(2);
  // With DimensionOrder cleared, create throws bad_cast and the stack keeps sizes {0, 0}, type 0
  // and zero bytes.
  unsized.meta_data().DimensionOrder.set(Json::Value());
  EXPECT_THROW(unsized.create({4, 3}, VORN_DT_UINT8), std::bad_cast);
  EXPECT_EQ(unsized.get_sizes(), (std::vector<std::uint64_t>{0, 0}));
  EXPECT_EQ(unsized.get_dt(), 0);
  EXPECT_EQ(unsized.get_size(0), 0u);

  VStackImp stack = filled_stack<vorn_int16>({3, 2});
  // These three failures report these messages.
  EXPECT_VORN_THROW(stack.create({2, 2}, 0), "Unknown type of elements");
  EXPECT_VORN_THROW(stack.create({1ull << 62, 1}, VORN_DT_DOUBLE), "The size increases the maximum size");
  EXPECT_VORN_THROW(stack.create(huge, VORN_DT_UINT8), "Out of memory");
}

TEST(StackData, ShareMovesTheBytesOnceAndKeepsTheName) {
  VStackImp stack = filled_stack<vorn_uint16>({4, 3});
  // share moves the 12 uint16 (24 bytes) into a new segment; the second call returns the same name
  // without moving them again.
  const std::string name = stack.share();
  EXPECT_EQ(name.size(), 36u);
  EXPECT_EQ(std::string(stack.share()), name);
  EXPECT_EQ(elements<vorn_uint16>(stack)[11], 11);
  Vorn::SharedMemory consumer(name);
  EXPECT_EQ(consumer.size(), 24u);
  EXPECT_EQ(consumer.data(), consumer.data());
  EXPECT_EQ(std::memcmp(consumer.data(), stack.get_data_ptr(), 24), 0);
  // After sharing, the stack's data are the segment, so a write through the consumer shows in the
  // stack.
  reinterpret_cast<vorn_uint16*>(consumer.data())[0] = 77;
  EXPECT_EQ(elements<vorn_uint16>(stack)[0], 77);
}

TEST(StackData, SharedDataCannotBeResizedUntilDestroyed) {
  VStackImp stack = filled_stack<vorn_uint8>({4});
  stack.set_label(0, "x");
  stack.share();
  for (const std::vector<std::uint64_t>& sizes : {std::vector<std::uint64_t>{4}, {8}}) {
    // A shared stack refuses create at the same size and at a larger one, keeping its sizes and
    // label.
    EXPECT_THROW_MSG(stack.create(sizes, VORN_DT_UINT8), std::runtime_error, "Cannot resize shared data");
    EXPECT_EQ(stack.get_sizes(), (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(stack.get_label(0), "x");
  }
  // destroy resets to rank 0, type 0, one element and no buffer; create then works again.
  stack.destroy();
  EXPECT_EQ(stack.get_rank(), 0u);
  EXPECT_EQ(stack.get_dt(), 0);
  EXPECT_EQ(stack.get_number_of_elements(), 1u);
  EXPECT_EQ(stack.get_data_ptr(), nullptr);
  stack.create({2}, VORN_DT_UINT8);
  EXPECT_EQ(elements<vorn_uint8>(stack), (std::vector<vorn_uint8>{0, 0}));
}

TEST(StackData, EmptyStackCannotBeShared) {
  VStackImp stack(1);
  stack.create(std::vector<std::uint64_t>{0},
               VORN_DT_UINT8);  // {0} alone would pick the description overload
  // A stack of zero bytes cannot be shared, and it stays private, so create still works
  // afterwards.
  EXPECT_THROW(stack.share(), boost::interprocess::interprocess_exception);
  stack.create({3}, VORN_DT_UINT8);  // still local
  EXPECT_EQ(stack.get_size(0), 3u);
}

TEST(StackData, CopiesShareTheBufferUntilOneIsShared) {
  VStackImp a = filled_stack<vorn_uint8>({4});
  VStackImp b(a);
  // Copies use one buffer, so b's write shows in a.
  b.get_data_ptr()[0] = 9;
  EXPECT_EQ(a.get_data_ptr()[0], 9);
  // share moves only a into a segment: a's later write at index 1 does not reach b, while a keeps
  // the 9 written before.
  a.share();
  a.get_data_ptr()[1] = 8;
  EXPECT_EQ(b.get_data_ptr()[1], 1);
  EXPECT_EQ(a.get_data_ptr()[0], 9);
}

TEST(StackData, RecreatingOneOfTwoSharingStacksLeavesTheOtherWhole) {
  VStackImp a = filled_stack<vorn_uint8>({12});
  VStackImp b(a);
  // Re-creating a leaves b with its own 12 bytes intact.
  a.create(std::vector<std::uint64_t>{2}, VORN_DT_UINT8);
  // b still describes 12 elements and must still hold 12 bytes.
  EXPECT_EQ(elements<vorn_uint8>(b), elements<vorn_uint8>(filled_stack<vorn_uint8>({12})));
  EXPECT_EQ(elements<vorn_uint8>(a), (std::vector<vorn_uint8>{0, 1}));
  a.destroy();
  EXPECT_EQ(a.get_data_ptr(), nullptr);
  // c uses b's buffer; destroying c must leave b whole.
  VStackImp c(b);
  c.destroy();  // b keeps its 12 bytes
  EXPECT_EQ(elements<vorn_uint8>(b), elements<vorn_uint8>(filled_stack<vorn_uint8>({12})));
}

TEST(StackData, ViewOverRemoteStackWorksInPlace) {
  VStackImp owner = filled_stack<vorn_uint16>({4, 3});
  vorn::test::FakeRemoteStack remote;
  remote.segment_ = owner.share();
  remote.calls.clear();
  {
    VStackImp view(remote);
    // Building a view queries the remote stack in this order and then maps its segment by name.
    EXPECT_EQ(remote.calls, (std::vector<std::string>{"labels", "type", "sizes", "lengths", "offsets", "name",
                                                      "description", "share"}));
    EXPECT_EQ(elements<vorn_uint16>(view), elements<vorn_uint16>(owner));
    // The view writes into the owner's segment in place.
    reinterpret_cast<vorn_uint16*>(view.get_data_ptr())[5] = 500;
    EXPECT_EQ(elements<vorn_uint16>(owner)[5], 500);
    // The view's data are shared, so it cannot be re-created.
    EXPECT_THROW(view.create({4, 3}, VORN_DT_UINT16), std::runtime_error);
  }
  // The view did not own the segment.
  EXPECT_TRUE(vorn::test::segment_exists(remote.segment_));
}

TEST(StackData, ViewRefusesSegmentSmallerThanTheStack) {
  Vorn::SharedMemory segment(23);  // one byte short of 4 x 3 uint16
  vorn::test::FakeRemoteStack remote;
  remote.segment_ = segment.id();
  try {
    // The segment is 23 bytes and 4 x 3 uint16 needs 24, so the view is refused with both numbers
    // in the message.
    VStackImp view(remote);
    ADD_FAILURE() << "a too small segment was taken";
  } catch (VornError& e) {
    EXPECT_STREQ(e.get_msg(), "Shared data is smaller than the stack: 23 bytes for 24");
  }
  // A name with a slash is refused when the segment is opened.
  remote.segment_ = "not/a/name";
  EXPECT_THROW(VStackImp{remote}, boost::interprocess::interprocess_exception);
}

// Stacks made to be handed out by name take a segment from the start once their data are large;
// every other stack is private until shared, so a killed C++ program leaves nothing behind.
TEST(StackData, PlacementDecidesWhereNewDataLive) {
  const std::uint64_t threshold = VStackData::shared_threshold;
  struct Case {
    const char* what;
    VStackPlacement placement;
    std::uint64_t bytes;
    bool shared;
  } cases[] = {
      {"private, large", VStackPlacement::private_memory, 2 * threshold, false},
      {"shared when large, below", VStackPlacement::shared_when_large, threshold - 1, false},
      {"shared when large, at the threshold", VStackPlacement::shared_when_large, threshold, true},
  };
  for (const Case& c : cases) {
    // The three ways to make data, typed constructor, create with sizes and create from another
    // stack, must all follow the placement.
    VStackImp typed(Ome::type_uint8, {c.bytes}, Ome::order_XYZTC, c.placement);
    VStackImp sized(1, c.placement);
    sized.create(std::vector<std::uint64_t>{c.bytes}, VORN_DT_UINT8);
    VStackImp copied(0, c.placement);
    copied.create(&typed, VORN_DT_UINT8);
    for (VStackImp* stack : {&typed, &sized, &copied}) {
      const auto segment = stack->get_shared_memory();
      EXPECT_EQ(bool(segment), c.shared) << c.what;
      ASSERT_NE(stack->get_data_ptr(), nullptr) << c.what;
      EXPECT_EQ(elements<vorn_uint8>(*stack), std::vector<vorn_uint8>(c.bytes, 0)) << c.what;
      if (!segment) continue;
      // The data are the segment's: sharing moves nothing and names it.
      EXPECT_EQ(stack->get_data_ptr(), segment->data()) << c.what;
      EXPECT_EQ(segment->size(), c.bytes) << c.what;
      EXPECT_STREQ(stack->share(), segment->id()) << c.what;
      EXPECT_TRUE(vorn::test::segment_exists(segment->id())) << c.what;
    }
  }
  // A stack in a segment is shared like any other: it cannot be re-created until destroyed.
  VStackImp stack(Ome::type_uint8, {threshold}, Ome::order_XYZTC, VStackPlacement::shared_when_large);
  const std::string name = stack.share();
  EXPECT_THROW_MSG(stack.create({threshold}, VORN_DT_UINT8), std::runtime_error, "Cannot resize shared data");
  // The stack owned its segment, so destroy removes the name.
  stack.destroy();
  EXPECT_FALSE(vorn::test::segment_exists(name));
  // Re-creating at 2 * threshold bytes takes a new segment under a new name.
  stack.create({threshold, 2}, VORN_DT_UINT8);
  ASSERT_TRUE(stack.get_shared_memory());
  EXPECT_NE(name, stack.share());
}

TEST(StackData, RegrowingAfterShrinkingZeroFillsWhatWasWritten) {
  // Small buffers come from the heap, large ones from their own mapping.
  for (const std::uint64_t n : {std::uint64_t(64), std::uint64_t(3) << 20}) {
    VStackImp stack;
    stack.create(std::vector<std::uint64_t>{n}, VORN_DT_UINT8);
    std::memset(stack.get_data_ptr(), 0xAB, n);
    stack.create(std::vector<std::uint64_t>{n / 2}, VORN_DT_UINT8);
    stack.create(std::vector<std::uint64_t>{n + n / 4}, VORN_DT_UINT8);
    const std::vector<vorn_uint8> bytes = elements<vorn_uint8>(stack);
    EXPECT_EQ(std::vector<vorn_uint8>(bytes.begin(), bytes.begin() + n / 2),
              std::vector<vorn_uint8>(n / 2, 0xAB));
    // The rest must be zero, including bytes that held 0xAB before the shrink; for n = 64 that is
    // 32 bytes of 0xAB, then 48 zeros.
    EXPECT_EQ(std::vector<vorn_uint8>(bytes.begin() + n / 2, bytes.end()),
              std::vector<vorn_uint8>(n - n / 4, 0))
        << n;
  }
}

TEST(StackData, FillAndDrainPassEveryElementInOrder) {
  // Not a whole number of the pieces a segment is filled in.
  const std::uint64_t count = VStackData::shared_threshold / 2 + 12345;
  for (const VStackPlacement placement :
       {VStackPlacement::private_memory, VStackPlacement::shared_when_large}) {
    VStackImp stack(Ome::type_uint16, {count}, Ome::order_XYZTC, placement);
    EXPECT_EQ(bool(stack.get_shared_memory()), placement == VStackPlacement::shared_when_large);
    std::uint64_t next = 0;
    // fill calls back with consecutive pieces, each giving its first element index and count; the
    // checks require them contiguous and covering every element, with element i set to i as
    // uint16.
    stack.fill([&](void* piece, std::uint64_t first, std::uint64_t n) {
      EXPECT_EQ(first, next);
      for (std::uint64_t i = 0; i < n; ++i) static_cast<vorn_uint16*>(piece)[i] = vorn_uint16(first + i);
      next = first + n;
    });
    EXPECT_EQ(next, count);
    const std::vector<vorn_uint16> values = elements<vorn_uint16>(stack);
    for (std::uint64_t i = 0; i < count; ++i) ASSERT_EQ(values[i], vorn_uint16(i)) << i;
    next = 0;
    // drain hands out the same elements read-only, again in consecutive pieces from 0 to count.
    stack.drain([&](const void* piece, std::uint64_t first, std::uint64_t n) {
      EXPECT_EQ(first, next);
      EXPECT_EQ(std::memcmp(piece, values.data() + first, n * sizeof(vorn_uint16)), 0);
      next = first + n;
    });
    EXPECT_EQ(next, count);
  }
}

}  // namespace
