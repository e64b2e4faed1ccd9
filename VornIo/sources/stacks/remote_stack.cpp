// remote_stack.cpp -- a library stack behind the Remote::Stack interface, and get_stack.
#include "VornStacks.h"
#include "stacks/stacks_internal.h"

using vorn::stacks::widen_axis;

namespace Remote {

// Wraps a stack held by shared pointer; every accessor below forwards to that stack, so copies of
// the pointer elsewhere see the same changes.
StackObject::StackObject(boost::shared_ptr<VStackInterface> stack) : stack_(std::move(stack)) {}

StackObject::~StackObject() = default;

std::string StackObject::name() const { return stack_->get_name(); }
void StackObject::set_name(std::string const& to) { stack_->set_name(to); }
std::string StackObject::description() const { return stack_->get_description(); }
void StackObject::set_description(std::string const& to) { stack_->set_description(to); }
std::uint64_t StackObject::number_of_elements() const { return stack_->get_number_of_elements(); }
int StackObject::type() const { return stack_->get_dt(); }
std::uint64_t StackObject::number_of_dimensions() const { return stack_->get_rank(); }
std::uint64_t StackObject::size(int dimension) const {
  // Each per-axis accessor passes its int dimension through widen_axis before the stack sees it.
  return stack_->get_dimension_size(widen_axis(dimension));
}
std::vector<std::uint64_t> StackObject::sizes() const { return stack_->get_sizes(); }
std::string StackObject::label(int dimension) const { return stack_->get_label(widen_axis(dimension)); }
void StackObject::set_label(int dimension, std::string const& to) {
  stack_->set_label(widen_axis(dimension), to);
}
std::vector<std::string> StackObject::labels() const { return stack_->get_labels(); }
void StackObject::set_labels(std::vector<std::string> const& to) { stack_->set_labels(to); }
double StackObject::length(int dimension) const { return stack_->get_length(widen_axis(dimension)); }
// Per-axis and whole-vector length and offset setters map onto the stack's set_len and set_off
// overloads.
void StackObject::set_length(int dimension, double to) { stack_->set_len(widen_axis(dimension), to); }
std::vector<double> StackObject::lengths() const { return stack_->get_lengths(); }
void StackObject::set_lengths(std::vector<double> const& to) { stack_->set_len(to); }
double StackObject::offset(int dimension) const { return stack_->get_offset(widen_axis(dimension)); }
void StackObject::set_offset(int dimension, double to) { stack_->set_off(widen_axis(dimension), to); }
std::vector<double> StackObject::offsets() const { return stack_->get_offsets(); }
void StackObject::set_offsets(std::vector<double> const& to) { stack_->set_off(to); }

// Returns the stack's metadata Object, read as a Json::Map.
Json::Object StackObject::meta_data() const { return stack_->meta_data().Object.as<Json::Map>(); }

// For a VStackImp, the first call moves the elements from a private buffer into a new
// shared-memory segment; every call returns the segment's id.
std::string StackObject::share() const { return stack_->share(); }

// Builds a new stack in XYZTC order with the given placement; its elements start at zero, and the
// caller owns the returned object.
Stack* get_stack(Type type, const std::vector<std::uint64_t>& sizes, VStackPlacement placement) {
  // Every step that can fail runs before the next allocation is owned by nobody.
  const Ome::Type ome_type = Ome::get_type(static_cast<int>(type));
  // The shared pointer owns the stack at once, so a failing StackObject allocation still frees it.
  boost::shared_ptr<VStackInterface> stack(new VStackImp(ome_type, sizes, Ome::order_XYZTC, placement));
  return new StackObject(std::move(stack));
}

}  // namespace Remote
