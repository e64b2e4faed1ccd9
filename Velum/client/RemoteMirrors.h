// RemoteMirrors.h -- the remote interfaces implemented by forwarding every operation to a function object.
#pragma once

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>

#include <tuple>

#include "client/RemoteInterfaces.h"

// One table per interface: every operation in declaration order, as
//   OP<arity>(function object, operation name, result, const or nothing, argument type, argument name...)
// The mirrors' members, overrides and `describe` are all generated from these tables, so the
// three cannot drift apart; `override` ties each row to the interface's declaration.

#define VORN_REMOTE_ORRERY(OP0, OP1, OP2)                                                             \
  OP0(call_version, version, std::string, const)                                                      \
  OP0(call_device_drivers, device_drivers, Json::Object, const)                                       \
  OP1(call_parameter, parameter, Json::Value, const, std::string const&, path)                        \
  OP2(call_set_parameter, set_parameter, void, , std::string const&, path, Json::Value const&, value) \
  OP0(call_parameters, parameters, Json::Object, const)                                               \
  OP1(call_set_parameters, set_parameters, void, , Json::Object const&, parameters)                   \
  OP0(call_measurement_names, measurement_names, std::vector<std::string>, const)                     \
  OP0(call_active_measurement, active_measurement, Measurement::Shared, const)                        \
  OP1(call_measurement, measurement, Measurement::Shared, const, std::string const&, name)            \
  OP0(call_create_measurement, create_measurement, Measurement::Shared, )                             \
  OP1(call_open, open, Measurement::Shared, , std::string const&, path)                               \
  OP1(call_activate, activate, void, , Measurement::Shared, that)                                     \
  OP1(call_start, start, void, , Measurement::Shared, that)                                           \
  OP1(call_pause, pause, void, , Measurement::Shared, that)                                           \
  OP1(call_stop, stop, void, , Measurement::Shared, that)                                             \
  OP1(call_close, close, void, , Measurement::Shared, that)                                           \
  OP0(call_active_stack, active_stack, Stack::Shared, const)                                          \
  OP2(call_connect_begin, connect_begin, void, , Vorn::Slot<void()>::Shared, to, int, flag)           \
  OP2(call_disconnect_begin, disconnect_begin, void, , Vorn::Slot<void()>::Shared, to, int, flag)     \
  OP2(call_connect_end, connect_end, void, , Vorn::Slot<void()>::Shared, to, int, flag)               \
  OP2(call_disconnect_end, disconnect_end, void, , Vorn::Slot<void()>::Shared, to, int, flag)

// Rows whose operations share a name (configuration by index or by name, stack by index or by
// name) get distinct function object members, so each overload has its own slot while `describe`
// still reports the same operation name for both. The default of `compression` lives only in
// Measurement's declaration, because a default argument goes by the static type: a call that
// leaves it out must be made through a Measurement reference, not through MeasurementMirror.
#define VORN_REMOTE_MEASUREMENT(OP0, OP1, OP2)                                                             \
  OP0(call_name, name, std::string, const)                                                                 \
  OP0(call_number_of_configurations, number_of_configurations, int, const)                                 \
  OP0(call_configuration_names, configuration_names, std::vector<std::string>, const)                      \
  OP0(call_active_configuration, active_configuration, Configuration::Shared, const)                       \
  OP1(call_configuration_index, configuration, Configuration::Shared, const, int, index)                   \
  OP1(call_configuration_name, configuration, Configuration::Shared, const, std::string const&, name)      \
  OP1(call_activate, activate, void, , Configuration::Shared, that)                                        \
  OP1(call_clone, clone, Configuration::Shared, , Configuration::Shared, that)                             \
  OP1(call_remove, remove, void, , Configuration::Shared, that)                                            \
  OP1(call_parameter, parameter, Json::Value, const, std::string const&, at)                               \
  OP2(call_set_parameter, set_parameter, void, , std::string const&, at, Json::Value const&, value)        \
  OP0(call_parameters, parameters, Json::Object, const)                                                    \
  OP1(call_set_parameters, set_parameters, void, , Json::Object const&, parameters)                        \
  OP0(call_number_of_stacks, number_of_stacks, std::size_t, const)                                         \
  OP0(call_stack_names, stack_names, std::vector<std::string>, const)                                      \
  OP1(call_stack_index, stack, Stack::Shared, const, std::size_t, index)                                   \
  OP1(call_stack_name, stack, Stack::Shared, const, std::string const&, name)                              \
  OP2(call_create_stack, create_stack, Stack::Shared, , int, type, std::vector<std::size_t> const&, sizes) \
  OP0(call_update, update, void, )                                                                         \
  OP2(call_save_as, save_as, void, , std::string const&, path, bool, compression)

// Same rows as the matching ones in the Measurement table, with the same member names; each mirror
// class has its own members, so the shared names cannot clash.
#define VORN_REMOTE_CONFIGURATION(OP0, OP1, OP2)                                                    \
  OP0(call_name, name, std::string, const)                                                          \
  OP1(call_parameter, parameter, Json::Value, const, std::string const&, at)                        \
  OP2(call_set_parameter, set_parameter, void, , std::string const&, at, Json::Value const&, value) \
  OP0(call_parameters, parameters, Json::Object, const)                                             \
  OP1(call_set_parameters, set_parameters, void, , Json::Object const&, parameters)                 \
  OP0(call_number_of_stacks, number_of_stacks, std::size_t, const)                                  \
  OP0(call_stack_names, stack_names, std::vector<std::string>, const)                               \
  OP1(call_stack_index, stack, Stack::Shared, const, std::size_t, index)                            \
  OP1(call_stack_name, stack, Stack::Shared, const, std::string const&, name)

// The rows follow the Stack interface from VornRemoteStack.h. `override` makes a row whose name,
// constness or argument types match no virtual of Stack fail to compile. Dimension arguments are
// int here while sizes and counts are std::size_t.
#define VORN_REMOTE_STACK(OP0, OP1, OP2)                                         \
  OP0(call_name, name, std::string, const)                                       \
  OP1(call_set_name, set_name, void, , std::string const&, to)                   \
  OP0(call_description, description, std::string, const)                         \
  OP1(call_set_description, set_description, void, , std::string const&, to)     \
  OP0(call_number_of_elements, number_of_elements, std::size_t, const)           \
  OP0(call_type, type, int, const)                                               \
  OP0(call_number_of_dimensions, number_of_dimensions, std::size_t, const)       \
  OP1(call_size, size, std::size_t, const, int, dimension)                       \
  OP0(call_sizes, sizes, std::vector<std::size_t>, const)                        \
  OP1(call_label, label, std::string, const, int, dimension)                     \
  OP2(call_set_label, set_label, void, , int, dimension, std::string const&, to) \
  OP0(call_labels, labels, std::vector<std::string>, const)                      \
  OP1(call_set_labels, set_labels, void, , std::vector<std::string> const&, to)  \
  OP1(call_length, length, double, const, int, dimension)                        \
  OP2(call_set_length, set_length, void, , int, dimension, double, to)           \
  OP0(call_lengths, lengths, std::vector<double>, const)                         \
  OP1(call_set_lengths, set_lengths, void, , std::vector<double> const&, to)     \
  OP1(call_offset, offset, double, const, int, dimension)                        \
  OP2(call_set_offset, set_offset, void, , int, dimension, double, to)           \
  OP0(call_offsets, offsets, std::vector<double>, const)                         \
  OP1(call_set_offsets, set_offsets, void, , std::vector<double> const&, to)     \
  OP0(call_meta_data, meta_data, Json::Object, const)                            \
  OP0(call_share, share, std::string, const)

namespace Remote {

/// The arguments of one call, gathered as references in argument order; they live for the call.
template <class... A>
using MirrorArguments = std::tuple<A const&...>;

/// The function object that carries one operation of a mirror.
template <class R, class... A>
using MirrorFunction = boost::function<R(MirrorArguments<A...> const&)>;

}  // namespace Remote

// Expands to a boost::function member that takes an empty tuple; the operation name and cv are
// unused. For example, the row (call_version, version, std::string, const) gives
// `MirrorFunction<std::string> call_version;`.
#define VORN_MIRROR_MEMBER0(member, name, R, cv) ::Remote::MirrorFunction<R> member;
// The argument type goes into MirrorArguments as `T1 const&`, and reference collapsing leaves an
// already-referenced type as it is. For example, `std::string const&` stays `std::string const&`,
// while `int` becomes `int const&`.
#define VORN_MIRROR_MEMBER1(member, name, R, cv, T1, a1) ::Remote::MirrorFunction<R, T1> member;
// Two argument types; the tuple keeps their order, so the function object reads arguments with
// std::get<0> and std::get<1>.
#define VORN_MIRROR_MEMBER2(member, name, R, cv, T1, a1, T2, a2) ::Remote::MirrorFunction<R, T1, T2> member;

// `cv` is either `const` or empty and lands after the empty parameter list. An empty function
// object throws boost::bad_function_call here instead of returning.
#define VORN_MIRROR_OVERRIDE0(member, name, R, cv) \
  R name() cv override { return member(::Remote::MirrorArguments<>()); }
// The tuple holds a reference to the parameter `a1`, which lives only until the override returns,
// so a function object must not keep the tuple past the call. For example, stack(std::size_t
// index) calls call_stack_index with a tuple holding `std::size_t const&` to `index`.
#define VORN_MIRROR_OVERRIDE1(member, name, R, cv, T1, a1) \
  R name(T1 a1) cv override { return member(::Remote::MirrorArguments<T1>(a1)); }
// Both parameters are bound by reference in declaration order. For save_as this gives a tuple of
// `std::string const&` and `bool const&`.
#define VORN_MIRROR_OVERRIDE2(member, name, R, cv, T1, a1, T2, a2) \
  R name(T1 a1, T2 a2) cv override { return member(::Remote::MirrorArguments<T1, T2>(a1, a2)); }

// Uses only the member and the operation name; the variadic tail swallows the result, cv and
// argument columns. `#name` stringizes the operation, not the member, so the visitor sees
// "configuration" twice but with two different member pointers.
#define VORN_MIRROR_VISIT0(member, name, ...) visitor(&Self::member, #name);
// Visiting needs no arity, so the one- and two-argument forms are the zero-argument form.
#define VORN_MIRROR_VISIT1 VORN_MIRROR_VISIT0
// Each expansion ends in its own semicolon, so the rows of a table become consecutive statements
// inside `describe`'s braces.
#define VORN_MIRROR_VISIT2 VORN_MIRROR_VISIT0

/// The body of a mirror over `interface` with the operations of `TABLE`.
#define VORN_MIRROR_BODY(Mirror, TABLE, wire_name)                                                          \
 public:                                                                                                    \
  typedef Mirror Self;                                                                                      \
  /** The interface's name on the wire. */                                                                  \
  static const char* class_name() { return wire_name; }                                                     \
  /** Calls visitor(&Mirror::function_object, "operation") per operation, in order. */                      \
  template <class Visitor>                                                                                  \
  void describe(Visitor& visitor){TABLE(VORN_MIRROR_VISIT0, VORN_MIRROR_VISIT1, VORN_MIRROR_VISIT2)} TABLE( \
      VORN_MIRROR_OVERRIDE0, VORN_MIRROR_OVERRIDE1, VORN_MIRROR_OVERRIDE2)                                  \
      TABLE(VORN_MIRROR_MEMBER0, VORN_MIRROR_MEMBER1, VORN_MIRROR_MEMBER2)

namespace Remote {

/// An implementation of an interface that forwards every operation, with its arguments as a
/// tuple of references, to a function object of its own, and returns what that returns. The
/// function objects are empty after construction (an operation then throws
/// boost::bad_function_call); Proxy::Adapter fills them all through `describe`. A mirror checks,
/// converts, caches and locks nothing.
struct OrreryMirror : Orrery, boost::noncopyable {
  // Expands, in order, to `Self`, class_name, describe, one override per row and one function
  // object per row. The inline overrides may name members declared after them because class scope
  // is complete inside member bodies. host() and set_host come from Orrery itself, are in no table
  // and are never visited, so they stay local.
  VORN_MIRROR_BODY(OrreryMirror, VORN_REMOTE_ORRERY, "Orrery")
};

// `Self` in the generated describe names this class, so the visitor gets pointers to
// MeasurementMirror's own function objects.
struct MeasurementMirror : Measurement, boost::noncopyable {
  // The wire name is passed as a literal, so class_name returns a pointer to static storage that
  // stays valid for the whole run.
  VORN_MIRROR_BODY(MeasurementMirror, VORN_REMOTE_MEASUREMENT, "Measurement")
};

// The configuration mirror has only the Configuration rows; Measurement-only operations such as
// clone or save_as do not exist here.
struct ConfigurationMirror : Configuration, boost::noncopyable {
  // The rows must match Configuration's pure virtuals one for one, or the class stays abstract and
  // cannot be instantiated.
  VORN_MIRROR_BODY(ConfigurationMirror, VORN_REMOTE_CONFIGURATION, "Configuration")
};

// boost::noncopyable makes every mirror uncopyable, so each object keeps its own function objects,
// the ones that describe filled.
struct StackMirror : Stack, boost::noncopyable {
  // Stack's operations come from VORN_REMOTE_STACK; the visitor walks them in table order,
  // starting with name and ending with share.
  VORN_MIRROR_BODY(StackMirror, VORN_REMOTE_STACK, "Stack")
};

}  // namespace Remote
