// paths.cpp -- property paths: parsing, resolution with and without building, name checks.
#include <algorithm>
#include <cctype>
#include <climits>
#include <string_view>

#include "VornProps.h"
#include "props/dispatch.h"
#include "props/paths_internal.h"

namespace {

enum _s_segment_kind : int { k_member = 1, k_cell = 2, k_struct_array = 3 };

// The source lines that the path errors have always reported, kept so that callers which match
// them keep working.
constexpr int k_line_empty_path = 158;
constexpr int k_line_empty_segment = 172;
constexpr int k_line_invalid_name = 190;
constexpr int k_line_unmatched_paren = 100;
constexpr int k_line_unmatched_brace = 106;
constexpr int k_line_invalid_index = 128;
constexpr int k_line_not_cell_array = 258;
constexpr int k_line_not_struct_array = 277;
constexpr int k_line_ends_in_struct_array = 283;
constexpr int k_line_not_member = 355;
constexpr int k_line_no_member = 364;
constexpr int k_line_not_array = 77;

bool _s_is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool _s_is_digit(char c) { return c >= '0' && c <= '9'; }

bool _s_is_valid_name(std::string_view name) {
  if (name.empty()) return false;
  if (!_s_is_letter(name[0]) && name[0] != '_') return false;
  for (size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (!_s_is_letter(c) && !_s_is_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

/// Reads an index the way atoi does (blanks, a sign, digits up to the first other character;
/// no digits read as 0), refusing values outside 0..2147483647.
bool _s_read_index(std::string_view piece, size_t& value) {
  size_t i = 0;
  while (i < piece.size() && std::isspace(static_cast<unsigned char>(piece[i]))) ++i;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) negative = piece[i++] == '-';
  unsigned long long number = 0;
  for (; i < piece.size() && _s_is_digit(piece[i]); ++i) {
    number = number * 10 + static_cast<unsigned>(piece[i] - '0');
    if (number > static_cast<unsigned long long>(INT_MAX)) return false;
  }
  if (negative && number != 0) return false;
  value = static_cast<size_t>(number);
  return true;
}

/// Parses one bracket segment, "{i,j,...}" or "(i,j,...)", into positions.
int _s_getpos(std::string_view segment, std::vector<size_t>* positions) {
  const char open = segment[0];
  const char close = open == '(' ? ')' : '}';
  if (segment.size() < 2 || segment.back() != close)
    throw VornError("_s_getpos", __FILE__, open == '(' ? k_line_unmatched_paren : k_line_unmatched_brace)(
        "Brackets not matched in '%s'!", std::string(segment).c_str());

  std::vector<size_t> scratch;
  std::vector<size_t>& out = positions ? *positions : scratch;
  out.clear();
  const std::string_view inner = segment.substr(1, segment.size() - 2);
  size_t start = 0;
  for (;;) {
    const size_t comma = inner.find(',', start);
    const std::string_view piece =
        inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    size_t value = 0;
    if (!_s_read_index(piece, value))
      throw VornError("_s_getpos", __FILE__, k_line_invalid_index)(
          "Invalid index '%s' specified in segment '%s'!", std::string(piece).c_str(),
          std::string(segment).c_str());
    out.push_back(value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out.size() == 1) out.insert(out.begin(), 0);
  return open == '(' ? k_struct_array : k_cell;
}

/// Splits the first segment off path: name gets its text, rest what follows (a "." separator
/// is dropped, a bracket stays), positions the indices of a bracket segment. name and rest view
/// the caller's text, so that resolving a path costs its length once, not once per segment.
int _s_split(std::string_view path, std::string_view& name, std::string_view& rest,
             std::vector<size_t>* positions) {
  name = rest = std::string_view();
  if (path.empty())
    throw VornError("_s_split", __FILE__, k_line_empty_path)("Error parsing prop path: empty path!");
  const bool bracket = path[0] == '(' || path[0] == '{';
  const size_t end = path.find_first_of(".{(", bracket ? 1 : 0);
  name = path.substr(0, end);
  if (name.empty())
    throw VornError("_s_split", __FILE__, k_line_empty_segment)(
        "Error parsing prop path: '%s' starts with an empty segment!", std::string(path).c_str());
  if (end != std::string_view::npos) rest = path.substr(path[end] == '.' ? end + 1 : end);
  if (bracket) return _s_getpos(name, positions);
  if (!_s_is_valid_name(name))
    throw VornError("_s_split", __FILE__, k_line_invalid_name)(
        "Error parsing prop path: '%s' is not a valid name!", std::string(name).c_str());
  return k_member;
}

/// The member name of s; a missing one is appended when create is set.
VProp& _s_member(VPropstruct& s, std::string_view name, bool create) {
  const auto found =
      std::find_if(s.begin(), s.end(), [name](const VPropstruct::value_type& m) { return m.first == name; });
  if (found != s.end()) return found->second;
  if (!create)
    throw VornError("VPropstruct::getp", __FILE__, k_line_no_member)("Struct member '%s' does not exist!",
                                                                     std::string(name).c_str());
  vorn_prop_reserve(s, s.size() + 1);
  s.emplace_back(std::string(name), VProp());
  return s.back().second;
}

/// Resolves path from a value (in_struct null) or from inside the structure in_struct, one
/// segment at a time, so that a long path does not deepen the call stack. A member or a cell is
/// one level of the tree, and so is an element of a structure array with the member after it; a
/// path that goes more than `levels` levels deep is refused at the segment that passes the
/// limit, so that no path builds a tree deeper than the nesting limit. `used` receives the levels
/// gone.
VProp& _s_resolve(VProp* value, VPropstruct* in_struct, std::string_view path, bool create, size_t levels,
                  size_t* used) {
  std::string_view name, rest;
  std::vector<size_t> positions;
  size_t level = 0;
  const auto descend = [&] {
    if (++level > levels)
      throw VornError("_s_split", __FILE__, __LINE__)(
          "Error parsing prop path: '%s' is nested deeper than %zu levels!", std::string(name).c_str(),
          vorn::props::max_path_levels);
  };
  for (;;) {
    if (in_struct) {
      if (_s_split(path, name, rest, nullptr) != k_member)
        throw VornError("VPropstruct::getp", __FILE__, k_line_not_member)(
            "Expected path ...'%s' to start with struct member!", std::string(path).c_str());
      descend();
      value = &_s_member(*in_struct, name, create);
      in_struct = nullptr;
      path = rest;
      continue;
    }
    if (path.empty()) {
      if (used) *used = level;
      return *value;
    }

    switch (_s_split(path, name, rest, &positions)) {
      case k_member:
        descend();
        if (value->empty() && create) value->init_struct();
        value = &_s_member(value->get<VPropstruct>(), name, create);
        break;
      case k_cell:
        descend();
        if (value->empty() && create) value->init_array<VProp>();
        if (value->get_id() != (VORN_DT_ARRAY | VORN_DT_CELL))
          throw VornError("VProp::getp", __FILE__, k_line_not_cell_array)(
              "Path ...'%s' references cell content from a non-cell array!", std::string(path).c_str());
        value = &value->get<VProparray<VProp>>()(positions, create);
        break;
      default:  // structure-array element: a member segment must follow
        if (value->empty() && create) value->init_array<VPropstruct>();
        if (value->get_id() != (VORN_DT_ARRAY | VORN_DT_STRUCT))
          throw VornError("VProp::getp", __FILE__, k_line_not_struct_array)(
              "Path ...'%s' references struct from a non-struct array!", std::string(path).c_str());
        if (rest.empty())
          throw VornError("VProp::getp", __FILE__, k_line_ends_in_struct_array)(
              "Path ...'%s' ends in struct array!", std::string(path).c_str());
        in_struct = &value->get<VProparray<VPropstruct>>()(positions, create);
        break;
    }
    path = rest;
  }
}

}  // namespace

VProp& VProp::getp(const std::string& path, bool create) {
  return _s_resolve(this, nullptr, path, create, vorn::props::max_path_levels, nullptr);
}

const VProp& VProp::getp(const std::string& path) const {
  return const_cast<VProp*>(this)->getp(path, false);
}

VProp& VProp::operator[](const std::string& path) { return getp(path, true); }

const VProp& VProp::operator[](const std::string& path) const {
  return const_cast<VProp*>(this)->getp(path, true);
}

VProparrayBase* VProp::get_arr(bool throw_if_not) const {
  const int code = get_id();
  VProparrayBase* array = nullptr;
  if (code < 0) {
    void* held = content->value_ptr();
    vorn::props::dispatch_base_code(code & ~VORN_DT_ARRAY, [&](auto tag) {
      using T = typename decltype(tag)::type;
      array = static_cast<VProparray<T>*>(held);
    });
  }
  if (!array && throw_if_not)
    throw VornError("VProp::get_arr", __FILE__, k_line_not_array)("Type mismatch: expected 'array' type!");
  return array;
}

VProp& VPropstruct::getp(const std::string& key, bool create) {
  return _s_resolve(nullptr, this, key, create, vorn::props::max_path_levels, nullptr);
}

const VProp& VPropstruct::getp(const std::string& key) const {
  return const_cast<VPropstruct*>(this)->getp(key, false);
}

VProp& VPropstruct::operator[](const std::string& key) { return getp(key, true); }

const VProp& VPropstruct::operator[](const std::string& key) const { return getp(key); }

bool vorn_prop_is_valid_name(const std::string& name) { return _s_is_valid_name(name); }

bool vorn_prop_is_valid_path(const std::string& path) {
  try {
    VProp scratch;
    scratch[path] = 1;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

VProp& vorn::props::build_member(VPropstruct& s, const std::string& path, size_t levels, size_t& used) {
  return _s_resolve(nullptr, &s, path, true, levels, &used);
}
