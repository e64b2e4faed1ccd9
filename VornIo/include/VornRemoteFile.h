// VornRemoteFile.h -- Remote::File: VBF stack files as the remote-control side and Python see them.
#pragma once

#include <cstdint>
#include <string>

#include "VBFFile.h"
#include "VornRemoteStack.h"
#include "VornStacks.h"

namespace Remote {

/// A VBF stack file opened by path: stored stacks are read as new library stacks, and any
/// Remote::Stack (the library's own or a mirror of a host stack) is appended as a new stack.
/// Copies share one file; close() (or the destruction of a copy) closes it for all of them.
/// Every error is a VornError of the file or stack code, passed through unchanged.
class VORN_API File {
 public:
  /// The opening mode; the values are those of VFile::mode.
  enum Mode { Read = 0, Write = 1, Append = 2 };

  /// Opens the file at path (UTF-8): Read an existing file (a path ending in ".dbl" shows a legacy
  /// file as one stack), Write a new one, Append to an existing one. Errors: "Could not open
  /// file!", "No VBF file header found!" (-4), "Invalid stack position specified in header!"
  /// (-4), "Error reading .dbl file!" (-4), ...
  File(const std::string& path, Mode mode);
  File(const File& other);
  File& operator=(const File& other);
  /// Closes the file; errors are dropped (close() explicitly to see them).
  ~File();

  /// The file description: stored (Read, Append) or set so far (Write).
  std::string description() const;
  /// Only in Write mode before the first stack: -9 in Read mode, -1 afterwards.
  void set_description(const std::string& description);
  /// The stacks of the file, those written through this object included; 0 after close().
  std::uint64_t number_of_stacks() const;
  /// A new, independent library stack holding stored stack `index` converted to `type` (0: the
  /// stored type), its data placed as asked. It stays valid after close().
  /// "Invalid stack index %d!" (-4).
  Stack::Shared read(std::uint64_t index, int type = 0,
                     VStackPlacement placement = VStackPlacement::private_memory) const;
  /// Appends the stack, converted to `type` (0: its own type), as a new complete stack. The
  /// library's own stacks are written from their data in place; any other stack through the
  /// shared-memory segment its share() names, and a segment smaller than the stack's elements is
  /// refused before anything is appended ("Shared data is smaller than the stack").
  /// "File not open for writing!" (-1).
  void write(Stack::Shared stack, int type = 0);
  /// Completes the last stack, writes the tag block and closes; later calls do nothing.
  void close();

 private:
  VBFFile file_;
};

}  // namespace Remote
