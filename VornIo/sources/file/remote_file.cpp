// remote_file.cpp -- Remote::File: a VBF file read and written through Remote::Stack objects.
#include <boost/make_shared.hpp>

#include "VornRemoteFile.h"
#include "VornStacks.h"
#include "file/vbf_file.h"

namespace Remote {

File::File(const std::string& path, Mode mode)
    : file_(VPropstring(path, VPropstring::utf8), static_cast<VFile::mode>(mode)) {}

File::File(const File& other) = default;

File& File::operator=(const File& other) = default;

File::~File() {
  try {
    file_->close();
  } catch (...) {
    // The destructor reports nothing, as the file's own destructor.
  }
}

std::string File::description() const {
  std::string text;
  file_->get_file_desc(text);
  return text;
}

void File::set_description(const std::string& description) { file_->set_file_desc(description); }

std::uint64_t File::number_of_stacks() const { return static_cast<std::uint64_t>(file_->get_num_stacks()); }

Stack::Shared File::read(std::uint64_t index, int type, VStackPlacement placement) const {
  const auto* file = dynamic_cast<const VBFFileImp*>(static_cast<const VBFFileInterface*>(file_));
  if (!file) return Stack::Shared(new StackObject(file_->read(index, type)));
  return Stack::Shared(new StackObject(file->read(index, type, placement)));
}

void File::write(Stack::Shared stack, int type) {
  // The library's own stacks are written from their data where they are: no copy into shared memory.
  if (const auto* own = dynamic_cast<const StackObject*>(stack.get())) {
    file_->write(own->stack_.get(), type);
    return;
  }
  // Any other stack is mapped through its segment; the view refuses a segment smaller than the
  // stack's elements ("Shared data is smaller than the stack") before anything is appended.
  const VStackImp view(*stack);
  file_->write(&view, type);
}

void File::close() { file_->close(); }

}  // namespace Remote
