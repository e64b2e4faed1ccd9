// File.i -- the class File: a VBF stack file opened through the library's Remote::File.
%{
#include "VornRemoteFile.h"
%}

VELUM_INT_TYPE(Remote::File::Mode)
VELUM_FILE_PATH(Remote::File::File, arg1)
// Writing a host stack asks the host for its description and data: the file's state must not be
// touched by another thread meanwhile.
%exception Remote::File::write {
  Velum::HoldInterpreter hold;
  VELUM_GUARD($action)
}

namespace Remote {

%feature("docstring") File "Remote::File";

class File {
 public:
  enum Mode { Read = 0, Write = 1, Append = 2 };

  File(std::string const& path, Remote::File::Mode mode);
  ~File();

  std::string description() const;
  void set_description(std::string const& description);
  std::size_t number_of_stacks() const;
  // Stacks read for a script keep large data in shared memory from the start: data() moves nothing.
  %extend {
    Remote::Stack::Shared read(std::size_t position, int type) const {
      return $self->read(position, type, VStackPlacement::shared_when_large);
    }
    Remote::Stack::Shared read(std::size_t position) const {
      return $self->read(position, 0, VStackPlacement::shared_when_large);
    }
  }
  void write(Remote::Stack::Shared stack, int type);
  void close();
};

%extend File {
  void write(Remote::Stack::Shared stack) { $self->write(stack, 0); }
}

}  // namespace Remote
