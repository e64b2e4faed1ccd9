// paths_internal.h -- path resolution with a nesting budget, for readers that build trees.
#pragma once

#include <cstddef>
#include <string>

#include "VornProps.h"

namespace vorn::props {

/// The most levels a path may go into a tree: a member or a cell is a level, and so is a
/// structure-array element with its member (the levels of VPropVisitor's cursor).
constexpr std::size_t max_path_levels = 512;

/// The member `path` of s, built as VPropstruct::operator[] builds it, but refused with the
/// path error "... is nested deeper than 512 levels!" when it would go more than `levels`
/// levels into s: a reader that already stands that deep in the tree it builds passes what is
/// left of the limit. `used` receives the levels the path went.
VProp& build_member(VPropstruct& s, const std::string& path, std::size_t levels, std::size_t& used);

}  // namespace vorn::props
