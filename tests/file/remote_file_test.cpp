// Remote::File: round trips of every remote element type and rank, append, close, a stand-in remote
// stack with too little shared data, and legacy .dbl files shown as one stack.
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cerrno>

#include "VBFFile.h"
#include "VornDbl.h"
#include "VornRemoteFile.h"
#include "VornSharedMemory.h"
#include "file_test_support.h"
#include "platform/shared_memory_internal.h"
#include "vorn_test.h"

namespace {

using vorn::test::file_bytes;
using vorn::test::put_file_bytes;
using vorn::test::TempFolder;

// Ten element types, complex ones included; each is written at ranks 1 to 5 below.
const Remote::Type kTypes[] = {
    Remote::Int8,   Remote::UInt8,   Remote::Int16,   Remote::UInt16,         Remote::Int32,
    Remote::UInt32, Remote::Float32, Remote::Float64, Remote::ComplexFloat32, Remote::ComplexFloat64};

// Reaches the library stack inside a remote stack; dynamic_cast on a reference throws
// std::bad_cast when the stack is not a Remote::StackObject.
VStackInterface& library_stack(const Remote::Stack::Shared& stack) {
  return *dynamic_cast<Remote::StackObject&>(*stack).stack_;
}

// A library stack whose bytes count up from `seed`; floating-point bytes stay finite numbers.
Remote::Stack::Shared make_remote(Remote::Type type, const std::vector<uint64_t>& sizes, int seed) {
  Remote::Stack::Shared stack(Remote::get_stack(type, sizes));
  VStackInterface& data = library_stack(stack);
  // A complex element holds two components, so it needs two values.
  const uint64_t n = data.get_number_of_elements() * ((type & VORN_DT_COMPLEX) ? 2 : 1);
  std::vector<double> values(n);
  // Values (i*7 + seed) % 120 stay within 0..119, which every element type holds exactly, so
  // conversions cannot overflow or round.
  for (uint64_t i = 0; i < n; ++i) values[i] = double((i * 7 + seed) % 120);
  // Clearing the complex bit gives the component type that vorn_dt_convert fills, one component
  // per value.
  const int base = type & ~VORN_DT_COMPLEX;
  vorn_dt_convert(VORN_DT_DOUBLE, base, values.data(), data.get_data_ptr(), n, nullptr, nullptr);
  // The name carries the seed, so a stack read back can be matched to the one written.
  stack->set_name("stack " + std::to_string(seed));
  return stack;
}

std::vector<unsigned char> bytes_of(const Remote::Stack::Shared& stack) {
  const VStackInterface& data = library_stack(stack);
  // get_size(0) is taken as the data's byte count here, as in the other file tests.
  return {data.get_data_ptr(), data.get_data_ptr() + data.get_size(0)};
}

// A remote stack that is not the library's: every question goes to a library stack, but its data
// are handed out through a segment of its own, as a host's mirror does.
class StandIn : public Remote::Stack {
 public:
  // Copies at most segment_bytes of the inner stack's data into a fresh shared segment, so a
  // segment smaller than the data holds only its first bytes.
  StandIn(Remote::Stack::Shared inner, uint64_t segment_bytes)
      : inner_(std::move(inner)), segment_(boost::make_shared<Vorn::SharedMemory>(segment_bytes)) {
    const auto bytes = bytes_of(inner_);
    std::memcpy(segment_->data(), bytes.data(), std::min<uint64_t>(bytes.size(), segment_bytes));
  }
  std::string name() const override { return inner_->name(); }
  void set_name(std::string const& to) override { inner_->set_name(to); }
  std::string description() const override { return inner_->description(); }
  void set_description(std::string const& to) override { inner_->set_description(to); }
  std::uint64_t number_of_elements() const override { return inner_->number_of_elements(); }
  int type() const override { return inner_->type(); }
  std::uint64_t number_of_dimensions() const override { return inner_->number_of_dimensions(); }
  std::uint64_t size(int d) const override { return inner_->size(d); }
  std::vector<std::uint64_t> sizes() const override { return inner_->sizes(); }
  std::string label(int d) const override { return inner_->label(d); }
  void set_label(int d, std::string const& to) override { inner_->set_label(d, to); }
  std::vector<std::string> labels() const override { return inner_->labels(); }
  void set_labels(std::vector<std::string> const& to) override { inner_->set_labels(to); }
  double length(int d) const override { return inner_->length(d); }
  void set_length(int d, double to) override { inner_->set_length(d, to); }
  std::vector<double> lengths() const override { return inner_->lengths(); }
  void set_lengths(std::vector<double> const& to) override { inner_->set_lengths(to); }
  double offset(int d) const override { return inner_->offset(d); }
  void set_offset(int d, double to) override { inner_->set_offset(d, to); }
  std::vector<double> offsets() const override { return inner_->offsets(); }
  void set_offsets(std::vector<double> const& to) override { inner_->set_offsets(to); }
  Json::Object meta_data() const override { return inner_->meta_data(); }
  // Writers find the data through this id rather than through a library stack, which is what the
  // tests below exercise.
  std::string share() const override { return segment_->id(); }

 private:
  Remote::Stack::Shared inner_;
  boost::shared_ptr<Vorn::SharedMemory> segment_;
};

// Writes 10 types x 5 ranks = 50 stacks plus one converted stack, appends one more through a
// StandIn segment, then reads all 52 back by type and bytes.
TEST(RemoteFile, EveryTypeAndRankRoundTripsWithConversionAndAppend) {
  TempFolder folder;
  const std::string path = folder.file("r.vbf");
  // Rank r uses the first r sizes, e.g. rank 2 is {5, 4}.
  const std::vector<uint64_t> all_sizes = {5, 4, 3, 2, 2};
  std::vector<std::vector<unsigned char>> expected;
  std::vector<int> expected_types;
  {
    Remote::File file(path, Remote::File::Write);
    file.set_description("every type");
    int seed = 0;
    for (Remote::Type type : kTypes)
      for (size_t rank = 1; rank <= 5; ++rank) {
        // The seed counts stacks in write order, so stack i is named "stack i".
        const auto stack = make_remote(type, {all_sizes.begin(), all_sizes.begin() + rank}, seed++);
        file.write(stack, 0);
        expected.push_back(bytes_of(stack));
        expected_types.push_back(type);
      }
    // Conversion on write: int16 data stored as double.
    const auto source = make_remote(Remote::Int16, {4, 4}, 99);
    file.write(source, VORN_DT_DOUBLE);
    // The expected converted bytes come from the library's own copy with conversion, so only file
    // storage is under test here.
    auto converted = boost::make_shared<VStackImp>(0);
    converted->copy(&library_stack(source), VORN_DT_DOUBLE);
    expected.push_back({converted->get_data_ptr(), converted->get_data_ptr() + converted->get_size(0)});
    expected_types.push_back(VORN_DT_DOUBLE);
    EXPECT_EQ(file.number_of_stacks(), expected.size());
  }
  {
    // Append keeps the description written in the earlier session.
    Remote::File file(path, Remote::File::Append);
    EXPECT_EQ(file.description(), "every type");
    // A stack that is not the library's goes through its shared segment; the bytes are the same.
    const auto inner = make_remote(Remote::Float32, {6, 5}, 7);
    // 6*5 float32 values take 120 bytes, exactly the segment size, so the whole stack is shared.
    file.write(Remote::Stack::Shared(new StandIn(inner, 6 * 5 * 4)), 0);
    expected.push_back(bytes_of(inner));
    expected_types.push_back(VORN_DT_SINGLE);
    // Closing here makes the appended stack part of the file before it is reopened for reading.
    file.close();
  }
  Remote::File file(path, Remote::File::Read);
  ASSERT_EQ(file.number_of_stacks(), expected.size());
  for (uint64_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const Remote::Stack::Shared stack = file.read(i);
    EXPECT_EQ(stack->type(), expected_types[i]);
    EXPECT_EQ(bytes_of(stack), expected[i]);
  }
  // Conversion on read.
  const Remote::Stack::Shared as_double = file.read(1, VORN_DT_DOUBLE);
  EXPECT_EQ(as_double->type(), VORN_DT_DOUBLE);
  EXPECT_EQ(as_double->sizes(), (std::vector<uint64_t>{5, 4}));
  EXPECT_EQ(as_double->name(), "stack 1");
}

// Names of the segments created during a read, filled through the hook below.
std::vector<std::string>& created_segments() {
  static std::vector<std::string> names;
  return names;
}
void remember_segment(const char* name) { created_segments().push_back(name); }

// Looks for a POSIX shared-memory object through /dev/shm, where Linux shows it as a file.
bool segment_exists(const std::string& name) { return ::access(("/dev/shm/" + name).c_str(), F_OK) == 0; }

// Stacks read for a script take a segment from the start once they are large: the stored data
// are filled in piece by piece, stored or compressed, converted or not, and a stack in a segment
// is written from it piece by piece, too.
TEST(RemoteFile, StacksReadIntoASegmentFromTheStart) {
  TempFolder folder;
  const std::string path = folder.file("p.vbf");
  // 1024*600 uint16 values are 1,228,800 bytes; the 100x10 stack written later takes 2000 bytes.
  const std::vector<uint64_t> large{1024, 600};  // uint16: above the threshold
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    // The two large stacks are one stored and one compressed, so both read paths fill a segment.
    for (int compression : {0, 1}) {
      file->set_compression(compression, 1);
      const auto stack = make_remote(Remote::UInt16, large, compression);
      file->write(&library_stack(stack), 0);
    }
    file->write(&library_stack(make_remote(Remote::UInt16, {100, 10}, 3)), 0);
    file->close();
  }
  Remote::File file(path, Remote::File::Read);
  const VStackPlacement shared = VStackPlacement::shared_when_large;
  // Each of the three stacks is read as stored (type 0) and as double, once privately and once
  // with shared_when_large.
  for (uint64_t i = 0; i < 3; ++i) {
    for (int type : {0, int(VORN_DT_DOUBLE)}) {
      SCOPED_TRACE(std::to_string(i) + " as " + std::to_string(type));
      const Remote::Stack::Shared in_private = file.read(i, type);
      const Remote::Stack::Shared in_segment = file.read(i, type, shared);
      const auto& imp = dynamic_cast<const VStackImp&>(library_stack(in_segment));
      const auto segment = imp.get_shared_memory();
      // Only the two large stacks (indices 0 and 1) get a segment; the small one stays private
      // even when a segment is asked for.
      EXPECT_EQ(bool(segment), i < 2);
      EXPECT_FALSE(dynamic_cast<const VStackImp&>(library_stack(in_private)).get_shared_memory());
      EXPECT_EQ(bytes_of(in_segment), bytes_of(in_private));
      if (segment) {
        // A stack in a segment is shared under that segment's id.
        EXPECT_EQ(in_segment->share(), segment->id());
      }
    }
  }
  // Written back from its segment, the stack holds the same bytes.
  const std::string copy = folder.file("q.vbf");
  // Stack 1 is the compressed large one, now held in a segment.
  const Remote::Stack::Shared in_segment = file.read(1, 0, shared);
  {
    Remote::File out(copy, Remote::File::Write);
    out.write(in_segment, 0);
    // Written once as stored and once converted to float32, which reads the segment in both the
    // plain and the converting write path.
    out.write(in_segment, VORN_DT_SINGLE);
  }
  Remote::File back(copy, Remote::File::Read);
  EXPECT_EQ(bytes_of(back.read(0)), bytes_of(in_segment));
  // The converted copy must match what the library's own converting read of the source gives.
  EXPECT_EQ(bytes_of(back.read(1)), bytes_of(file.read(1, VORN_DT_SINGLE)));
}

// A read that fails half way leaves no segment behind.
struct FailingRead {
  static inline int reads_left = 0;
  // Lets reads_left calls through to the real read, then fails every later one with EIO.
  static ssize_t read(int fd, void* buffer, size_t count) {
    if (reads_left-- <= 0) {
      errno = EIO;
      return -1;
    }
    return ::read(fd, buffer, count);
  }
};

// A read into a segment that fails part way must throw and remove the segment it made, and the
// file must still read afterwards.
TEST(RemoteFile, FailedReadIntoASegmentLeavesNoSegment) {
  TempFolder folder;
  const std::string path = folder.file("f.vbf");
  {
    Remote::File file(path, Remote::File::Write);
    file.write(make_remote(Remote::UInt16, {1024, 600}, 4), 0);
  }
  Remote::File file(path, Remote::File::Read);
  created_segments().clear();
  // The hook records each segment name so its removal can be checked after the throw.
  vorn::platform::segment_created_hook = &remember_segment;
  {
    vorn::test::FileCallsOverride failing;
    failing.calls().read = &FailingRead::read;
    // Three reads succeed and the fourth fails, so the failure comes after the segment exists.
    FailingRead::reads_left = 3;
    EXPECT_VORN_THROW(file.read(0, 0, VStackPlacement::shared_when_large),
                      "Failed reading 262144 bytes from file!");
  }
  // Cleared after the override's scope has restored the real read, so the final reads below are
  // not recorded.
  vorn::platform::segment_created_hook = nullptr;
  // Exactly one segment was made, and it is gone after the failure.
  ASSERT_EQ(created_segments().size(), 1u);
  EXPECT_FALSE(segment_exists(created_segments()[0]));
  // The same read without faults now fills a segment with the same bytes as a private read.
  EXPECT_EQ(bytes_of(file.read(0, 0, VStackPlacement::shared_when_large)), bytes_of(file.read(0)));
}

// A shared segment shorter than the stack it claims to hold is refused before the file changes,
// and later writes still work.
TEST(RemoteFile, TooLittleSharedDataIsRefusedBeforeAnythingIsAppended) {
  TempFolder folder;
  const std::string path = folder.file("s.vbf");
  Remote::File file(path, Remote::File::Write);
  file.write(make_remote(Remote::UInt8, {4}, 1), 0);
  // 10*10 float64 values need 800 bytes; the segment holds 799.
  const Remote::Stack::Shared short_one(new StandIn(make_remote(Remote::Float64, {10, 10}, 2), 799));
  EXPECT_VORN_THROW(file.write(short_one, 0), "Shared data is smaller than the stack: 799 bytes for 800");
  // The refused stack left no entry, so the count is still the single stack written first.
  EXPECT_EQ(file.number_of_stacks(), 1u);
  file.write(make_remote(Remote::UInt8, {3}, 3), 0);  // the file goes on
  file.close();
  Remote::File back(path, Remote::File::Read);
  EXPECT_EQ(back.number_of_stacks(), 2u);
}

// Copies of a file share one open file; setting the description after a write and any write in
// read mode are refused, and read stacks outlive close.
TEST(RemoteFile, CloseAndModes) {
  TempFolder folder;
  const std::string path = folder.file("c.vbf");
  {
    Remote::File file(path, Remote::File::Write);
    // The copy refers to the same open file, so closing either closes both.
    Remote::File copy(file);
    file.set_description("desc");
    file.write(make_remote(Remote::UInt16, {3, 3}, 1), 0);
    try {
      file.set_description("late");
      ADD_FAILURE();
    } catch (VornError& e) {
      // Once a stack is written, the description can no longer change; that attempt is refused
      // with id -1.
      EXPECT_EQ(e.get_id(), -1);
    }
    copy.close();  // closes the shared file for both
    // After close the file lists no stacks, yet the description stays readable.
    EXPECT_EQ(file.number_of_stacks(), 0u);
    EXPECT_EQ(file.description(), "desc");
    EXPECT_VORN_THROW(file.read(0), "Invalid stack index 0!");
    EXPECT_VORN_THROW(file.write(make_remote(Remote::UInt8, {1}, 2), 0), "File not open for writing!");
    file.close();
  }
  Remote::File file(path, Remote::File::Read);
  EXPECT_EQ(file.number_of_stacks(), 1u);
  EXPECT_EQ(file.description(), "desc");
  try {
    file.set_description("x");
    ADD_FAILURE();
  } catch (VornError& e) {
    // In read mode the description is refused with id -9.
    EXPECT_EQ(e.get_id(), -9);
  }
  EXPECT_VORN_THROW(file.write(make_remote(Remote::UInt8, {1}, 2), 0), "File not open for writing!");
  const Remote::Stack::Shared kept = file.read(0);
  file.close();
  EXPECT_EQ(kept->sizes(), (std::vector<uint64_t>{3, 3}));  // read stacks outlive the file
  EXPECT_THROW(Remote::File(folder.file("missing.vbf"), Remote::File::Read), VornError);
}

// The four sizes written to a .dbl file and the sizes the read stack shows.
struct DblShape {
  std::vector<int> sizes;
  std::vector<uint64_t> shown;
};

TEST(RemoteFile, DblFilesShowOneLockedStack) {
  TempFolder folder;
  // Trailing axes of 1 are dropped from the shown sizes, so {1,1,1,1} shows no axes at all for its
  // single value; leading and inner axes of 1 stay.
  const DblShape shapes[] = {
      {{3, 4, 5, 1}, {3, 4, 5}},
      {{1, 100, 100, 1}, {1, 100, 100}},  // the leading axis of 1 does not drop the rest
      {{100, 1, 50, 1}, {100, 1, 50}},
      {{64, 64, 8, 3}, {64, 64, 8, 3}},
      {{7, 1, 1, 1}, {7}},
      {{1, 1, 1, 1}, {}},
      {{5, 0, 1, 1}, {5, 0}},  // a size of 0 keeps the stack empty instead of showing absent values
      {{0, 1, 1, 1}, {0}},
  };
  const float lengths[4] = {1.5f, 2.5f, 3.5f, 4.5f};
  for (const DblShape& shape : shapes) {
    for (int as_float : {0, 1}) {
      SCOPED_TRACE(testing::Message() << shape.sizes[0] << "x" << shape.sizes[1] << "x" << shape.sizes[2]
                                      << "x" << shape.sizes[3] << (as_float ? " float" : " double"));
      const std::string path = folder.file("v.dbl");
      uint64_t count = 1;
      // The element count is the product of all four sizes, so any size of 0 makes the stack
      // empty.
      for (int s : shape.sizes) count *= s;
      std::vector<double> values(count);
      // Values 0.5*i are exact in float32 up to the largest count here (64*64*8*3 = 98304), so
      // float files still compare equal as double.
      for (uint64_t i = 0; i < count; ++i) values[i] = 0.5 * double(i);
      ASSERT_EQ(vorn_dbl_write(path.c_str(), shape.sizes.data(), lengths, values.data(), as_float), 1);
      Remote::File file(path, Remote::File::Read);
      ASSERT_EQ(file.number_of_stacks(), 1u);
      const Remote::Stack::Shared stack = file.read(0, VORN_DT_DOUBLE);
      EXPECT_EQ(stack->sizes(), shape.shown);
      EXPECT_EQ(stack->number_of_elements(), count);
      // Each shown axis keeps the length written for it.
      for (size_t d = 0; d < shape.shown.size(); ++d) EXPECT_EQ(stack->length(int(d)), lengths[d]);
      const auto* read = reinterpret_cast<const double*>(library_stack(stack).get_data_ptr());
      EXPECT_EQ(std::vector<double>(read, read + count), values);
      // Read without conversion, the stack reports the type the file stores.
      EXPECT_EQ(file.read(0)->type(), as_float ? VORN_DT_SINGLE : VORN_DT_DOUBLE);
    }
  }
  // The shown description is locked; a file shorter than its header says, or a ".DBL" path, is refused.
  const std::string path = folder.file("v.dbl");
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  EXPECT_VORN_THROW(file->get_stack(0)->set_name("x"), "Cannot set values. Object locked!");
  file->close();
  auto bytes = file_bytes(path);
  // One byte fewer leaves 127 bytes, less than the header.
  bytes.pop_back();
  put_file_bytes(path, bytes);
  EXPECT_VORN_THROW(Remote::File(path, Remote::File::Read), "Error reading .dbl file!");
  // The same bytes under an upper-case extension are not taken as .dbl and fail as a VBF file
  // instead.
  put_file_bytes(folder.file("V.DBL"), file_bytes(path));
  EXPECT_VORN_THROW(Remote::File(folder.file("V.DBL"), Remote::File::Read), "No VBF file header found!");
  EXPECT_VORN_THROW(Remote::File(folder.file("none.dbl"), Remote::File::Read), "Error reading .dbl file!");
  // Sizes whose byte count does not fit 64 bits; the file holds a few values only.
  auto huge = bytes;
  // Every size field becomes 0xFFFF, announcing 65535^4 values.
  for (int i = 0; i < 8; ++i) huge[i] = 0xFF;
  put_file_bytes(path, huge);
  EXPECT_VORN_THROW(Remote::File(path, Remote::File::Read), "Error reading .dbl file!");
}

// Opening a .dbl path on a VBFFile that is already open is refused and leaves the open file's one
// stack readable.
TEST(RemoteFile, DblPathOnAnOpenFileKeepsItsStacks) {
  TempFolder folder;
  const std::string vbf = folder.file("a.vbf"), dbl = folder.file("b.dbl");
  {
    Remote::File file(vbf, Remote::File::Write);
    file.write(make_remote(Remote::UInt8, {2, 2}, 1));
  }
  const int sizes[4] = {2, 1, 1, 1};
  const float lengths[4] = {1, 1, 1, 1};
  const double values[2] = {1, 2};
  ASSERT_EQ(vorn_dbl_write(dbl.c_str(), sizes, lengths, values, 0), 1);
  VBFFile file(VPropstring(vbf, VPropstring::utf8), VFile::mode_read);
  // The second open throws before touching the file already open.
  EXPECT_VORN_THROW(file->open(VPropstring(dbl, VPropstring::utf8), VFile::mode_read),
                    "File already open or attached!");
  ASSERT_EQ(file->get_num_stacks(), 1);
  EXPECT_NO_THROW(file->read(0, 0));
}

}  // namespace
