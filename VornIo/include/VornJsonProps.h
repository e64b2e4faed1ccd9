// VornJsonProps.h -- property trees as JSON values, and JSON values written into property trees.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "VornJson.h"
#include "VornProps.h"

namespace Json {

/// The JSON value of a property:
/// - int8 ... int64 and uint64: int64 (a uint64 above 9223372036854775807 throws std::bad_cast);
/// - single, double: double; logical: bool; text: string in the local 8-bit code page;
/// - structure: object (members by key, so the member order of the structure is not kept);
/// - arrays of numbers, logicals, texts, cells and structures: nested arrays of the array's JSON
///   shape (its sizes with every size 1 left out; {} without elements, {1} for one element),
///   filled from the stored elements in storage order, so the innermost arrays hold runs of
///   consecutive stored elements.
/// Any other type (empty, RGB, complex, arrays of these) anywhere in the tree throws
/// std::invalid_argument "Property has <type name> type"; a tree deeper than a path can build
/// (512 levels: a member or a cell is a level, and so is a structure-array element with its
/// member) throws
/// std::invalid_argument "Property nested deeper than 512 levels".
VORN_API Value get_value(const VProp& prop);

/// get_value of a structure; an empty object for a property of any other type.
VORN_API Map get_parameters(const VProp& prop);

/// Adds the members of `from` that `to` lacks; members that are objects on both sides are merged
/// the same way; every other member of `to` is kept as it is.
VORN_API void merge(const Map& from, Map& to);

/// Follows a path of member names and indices separated by '/' through structures, cell arrays
/// and structure arrays. Returns the property reached and the part of the path not consumed: a
/// typed array, or a structure array without a further '/', hands the rest back; a missing
/// name, an unreadable index or one out of range gives (nullptr, ""). Never throws for a path.
/// The non-const form un-shares the containers it passes, so writes through the result never
/// show in other copies.
VORN_API std::pair<VProp*, std::string> find_property(VProp& prop, const std::string& path);
VORN_API std::pair<const VProp*, std::string> find_property(const VProp& prop, const std::string& path);

/// Writes a JSON value into an existing property whose type (and, for arrays, shape) decides
/// what is accepted; each stored value is written only when it differs. Returns true when
/// anything was written. Errors (std::invalid_argument): "Property has <type name> type" for a
/// value the property does not accept; "No property '<key>'" for an object member the structure
/// lacks; "Invalid argument for property '<key>'\n<inner text>" around an error inside a member.
/// There is no rollback: what was written before an error stays.
VORN_API bool set_value(const Value& value, VProp& prop);

/// For programs that look up named parameters: "No parameter '<name>'".
class VORN_API NoParameterError : public std::invalid_argument {
 public:
  explicit NoParameterError(const std::string& name);
  ~NoParameterError() override;
};

}  // namespace Json
