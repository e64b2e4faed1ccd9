// propvisitor.cpp -- the depth-first walk over a property tree and its cursor.
#include "VornProps.h"

namespace {
constexpr size_t k_no_index = size_t(-1);
}  // namespace

// ---------------------------------------------------------------------------
// VPropPos
// ---------------------------------------------------------------------------

void VPropPos::reset() {
  keys.clear();
  idx.clear();
}

bool VPropPos::decend(const std::string& key) {
  idx.push_back(k_no_index);
  keys.push_back(key);
  return true;
}

bool VPropPos::decend(size_t i) {
  idx.push_back(i);
  keys.emplace_back();
  return true;
}

bool VPropPos::set_key(const std::string& key) {
  if (keys.empty()) return false;
  keys.back() = key;
  return true;
}

void VPropPos::ascend() {
  idx.pop_back();
  keys.pop_back();
}

size_t VPropPos::get_cur_idx() const { return idx.empty() ? k_no_index : idx.back(); }

std::string VPropPos::get_cur_key() const { return keys.empty() ? std::string() : keys.back(); }

// ---------------------------------------------------------------------------
// VPropVisitor
// ---------------------------------------------------------------------------

bool VPropVisitor::visit(const VPropstring&) { return true; }
int VPropVisitor::visit(const VPropstruct&) { return 1; }
int VPropVisitor::visit(const VProp&) { return 1; }
int VPropVisitor::visit_exit(const VPropstruct&) { return 1; }
bool VPropVisitor::visit_exit(const VProp&) { return true; }

bool VPropVisitor::is_container(const VProp& node) {
  switch (node.get_id()) {
    case VORN_DT_ARRAY | VORN_DT_CELL:
    case VORN_DT_ARRAY | VORN_DT_STRUCT:
    case VORN_DT_ARRAY | VORN_DT_CHAR:
    case VORN_DT_STRUCT:
      return true;
    default:
      return false;
  }
}

struct VPropVisitor::Frame {
  const VProp* node;           // a container value, or null for the members of `members`
  const VPropstruct* members;  // the structure whose members are walked (node null)
  size_t next;                 // the child to walk next
  bool open;                   // a level was opened for the child before `next`
};

int VPropVisitor::enter(const VProp& node, std::vector<Frame>& frames, bool& result) {
  const int r = visit(node);
  if (r == 0) return -1;
  if (r == 1) {
    if (is_container(node)) {
      nodes.push_back(&node);
      frames.push_back({&node, nullptr, 0, false});
      return 1;
    }
  } else if (r != 2) {
    // Line 128 is the line this error has always reported; callers that match it keep working.
    throw VornError("VPropVisitor::process", __FILE__, 128)("Invalid return value from visit()!");
  }
  result = visit_exit(node);
  return 0;
}

bool VPropVisitor::walk(std::vector<Frame>& frames) {
  // Children are entered in order; a child that is a container pushes a frame, which is walked
  // before its parent goes on. A frame is changed before anything is pushed: pushing may move it.
  const auto child = [&](const VProp& value) {
    bool result = true;
    return enter(value, frames, result) >= 0 && result;
  };
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (!frame.node) {  // structure members
      if (frame.next == frame.members->size()) {
        frames.pop_back();
        continue;
      }
      const auto& member = (*frame.members)[frame.next++];
      set_key(member.first);
      if (!child(member.second)) return false;
      continue;
    }
    const VProp& node = *frame.node;
    bool done = false;
    switch (node.get_id()) {
      case VORN_DT_ARRAY | VORN_DT_CELL: {
        const VProparray<VProp>& cells = node.get_array<VProp>();
        if (frame.open) ascend();
        frame.open = frame.next < cells.size();
        if (!frame.open) {
          done = true;
          break;
        }
        const size_t i = frame.next++;
        decend(i);
        if (!child(cells[i])) return false;
        break;
      }
      case VORN_DT_ARRAY | VORN_DT_STRUCT: {
        const VProparray<VPropstruct>& elements = node.get_array<VPropstruct>();
        if (frame.open) {
          visit_exit(elements[frame.next - 1]);
          ascend();
        }
        frame.open = frame.next < elements.size();
        if (!frame.open) {
          done = true;
          break;
        }
        const size_t i = frame.next++;
        decend(i);
        const int r = visit(elements[i]);
        if (r == 0) return false;
        if (r == 1) frames.push_back({nullptr, &elements[i], 0, false});
        break;
      }
      case VORN_DT_ARRAY | VORN_DT_CHAR: {
        const VProparray<VPropstring>& strings = node.get_array<VPropstring>();
        for (size_t i = 0; i < strings.size(); ++i) {
          str_idx = i;
          if (!visit(strings[i])) return false;
          str_idx = k_no_index;
        }
        done = true;
        break;
      }
      default:  // structure
        if (frame.next == 0) {
          frame.next = 1;
          decend(k_no_index);
          frames.push_back({nullptr, &node.get<VPropstruct>(), 0, false});
        } else {
          ascend();
          done = true;
        }
        break;
    }
    if (done) {
      frames.pop_back();
      nodes.pop_back();
      if (!visit_exit(node)) return false;
    }
  }
  return true;
}

bool VPropVisitor::process(const VProp& node) {
  std::vector<Frame> frames;
  bool result = true;
  const int entered = enter(node, frames, result);
  if (entered < 0) return false;
  return entered == 0 ? result : walk(frames);
}

bool VPropVisitor::process(const VPropstruct& s) {
  std::vector<Frame> frames{{nullptr, &s, 0, false}};
  return walk(frames);
}

std::string VPropVisitor::get_cur_path(size_t depth) const {
  const size_t levels = depth < idx.size() ? depth : idx.size();
  std::string path;
  for (size_t k = 0; k < levels; ++k) {
    if (idx[k] == k_no_index) {
      if (!path.empty()) path += '.';
      path += keys[k];
      continue;
    }
    // An element level was opened by the array at the same depth of the node stack; after a
    // walk that stopped or threw the stacks may disagree, and the text ends where they do.
    const VProparrayBase* array = k < nodes.size() ? nodes[k]->get_arr(false) : nullptr;
    if (!array) break;
    const std::vector<size_t> pos = array->get_pos(idx[k]);
    const std::vector<size_t> dims = array->get_size(false);
    const bool cell = (nodes[k]->get_id() & VORN_DT_CELL) != 0;
    path += cell ? '{' : '(';
    if (dims.size() == 2 && dims[0] == 1) {
      path += std::to_string(pos[1]);
    } else {
      for (size_t d = 0; d < pos.size(); ++d) {
        if (d) path += ',';
        path += std::to_string(pos[d]);
      }
    }
    path += cell ? '}' : ')';
  }
  return path;
}
