// vbf_planes_test.cpp -- stacks of a million planes open without building their OME plane lists.
#include <fstream>
#include <string>

#include "VBFFile.h"
#include "file_test_support.h"
#include "vorn_test.h"

namespace {

using vorn::test::TempFolder;

// Resident memory of the process, in bytes.
long long resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

// An empty stack of 1000 x 1000 planes, and a compressed one of a million planes of one byte: a
// few kilobytes of file. Opening them and reading their data costs about what is read; the
// plane lists (a kilobyte or more a plane) are built only when a caller asks for the OME record.
TEST(VbfPlanes, StacksOfAMillionPlanesOpenWithinBounds) {
  TempFolder folder;
  const std::string path = folder.file("planes.vbf");
  {
    VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_write);
    auto empty = file->add_stack(true);
    empty->create(std::vector<uint64_t>{1, 1, 1000, 1000}, VORN_DT_UINT16);
    empty->write(VORN_DT_UINT16);
    file->set_compression(1, 6);
    auto points = file->add_stack(false);
    points->create(std::vector<uint64_t>{1, 1, 1000000}, VORN_DT_UINT8);
    const std::vector<unsigned char> data(1000000, 7);
    points->write(VORN_DT_UINT8, data.data(), nullptr, data.size());
    file->close();
  }
  const long long before = resident_bytes();
  VBFFile file(VPropstring(path, VPropstring::utf8), VFile::mode_read);
  ASSERT_EQ(file->get_num_stacks(), 2);
  EXPECT_EQ(file->get_stack(0)->get_sizes(), (std::vector<uint64_t>{1, 1, 1000, 1000}));
  EXPECT_EQ(file->get_stack(1)->get_number_of_elements(), 1000000u);
  const auto points = file->read(1, 0);
  EXPECT_EQ(points->get_data_ptr()[999999], 7);
  EXPECT_LT(resident_bytes() - before, 200ll << 20);
}

}  // namespace
