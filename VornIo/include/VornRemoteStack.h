// VornRemoteStack.h -- Remote::Stack, the stack interface shared by the library, the scripting
// module and the remote-control client.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "VornCore.h"
#include "VornJson.h"

namespace Vorn {
// Held only through a shared pointer here; VornSharedMemory.h defines it (over Boost.Interprocess,
// which this header keeps out of its includers and out of the layout of the types below).
class SharedMemory;
}  // namespace Vorn

namespace Remote {

/// One image stack as the scripting module and the remote-control protocol see it.
///
/// Implemented by the library's `Remote::StackObject` (a library stack behind this interface) and
/// by the remote-control client's mirror of a host stack; callers cannot tell them apart. The
/// order of the virtual operations is fixed: both sides compile this header.
///
/// Dimensions are `int` axis numbers, 0 for the first axis; a negative one is an invalid axis.
/// Every result is a copy that does not refer into the stack.
struct VORN_API Stack {
  /// The form in which stacks are passed around.
  using Shared = boost::shared_ptr<Stack>;

  Stack() = default;
  /// Copies share the segment object held in `shared_data_`.
  Stack(Stack const&) = default;
  Stack& operator=(Stack const&) = default;
  virtual ~Stack() = default;

  virtual std::string name() const = 0;
  virtual void set_name(std::string const& to) = 0;
  virtual std::string description() const = 0;
  virtual void set_description(std::string const& to) = 0;
  /// The product of the sizes (1 for rank 0).
  virtual std::uint64_t number_of_elements() const = 0;
  /// The element type code (VORN_DT_*, complex ones with VORN_DT_COMPLEX), 0 when not set.
  virtual int type() const = 0;
  /// The rank.
  virtual std::uint64_t number_of_dimensions() const = 0;
  virtual std::uint64_t size(int dimension) const = 0;
  virtual std::vector<std::uint64_t> sizes() const = 0;
  virtual std::string label(int dimension) const = 0;
  virtual void set_label(int dimension, std::string const& to) = 0;
  virtual std::vector<std::string> labels() const = 0;
  /// Sets the labels of the leading axes; labels beyond the rank are ignored.
  virtual void set_labels(std::vector<std::string> const& to) = 0;
  /// Physical length of the whole axis.
  virtual double length(int dimension) const = 0;
  virtual void set_length(int dimension, double to) = 0;
  virtual std::vector<double> lengths() const = 0;
  virtual void set_lengths(std::vector<double> const& to) = 0;
  /// Physical position of the centre of the axis.
  virtual double offset(int dimension) const = 0;
  virtual void set_offset(int dimension, double to) = 0;
  virtual std::vector<double> offsets() const = 0;
  virtual void set_offsets(std::vector<double> const& to) = 0;
  /// A copy of the stack's OME Image record.
  virtual Json::Object meta_data() const = 0;
  /// The name of a shared-memory segment holding the stack's elements: `number_of_elements()`
  /// elements of `type()`, first axis fastest, no gaps. Opening it gives the stack's own bytes,
  /// not a copy. The name stays valid at least as long as this stack; a library stack returns
  /// the same name every time.
  virtual std::string share() const = 0;

  /// The segment that the scripting module opened for this stack's data, so that its mapping
  /// lives as long as the stack object. The library never sets it.
  boost::shared_ptr<Vorn::SharedMemory> shared_data_;
};

}  // namespace Remote
