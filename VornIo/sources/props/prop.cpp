// prop.cpp -- VProp's text constructors and element access, structures, vorn_prop_reserve.
#include <algorithm>

#include "VornProps.h"

// ---------------------------------------------------------------------------
// Text constructors: the holder is complete before it becomes the content.
// ---------------------------------------------------------------------------

VProp::VProp(std::string& s) : VProp(VPropstring(s, VPropstring::local)) {}
VProp::VProp(const std::string& s) : VProp(VPropstring(s, VPropstring::local)) {}
VProp::VProp(char* s) : VProp(VPropstring(s, VPropstring::local)) {}
VProp::VProp(const char* s) : VProp(VPropstring(s, VPropstring::local)) {}
VProp::VProp(std::wstring& s) : VProp(VPropstring(s)) {}
VProp::VProp(const std::wstring& s) : VProp(VPropstring(s)) {}
VProp::VProp(wchar_t* s) : VProp(VPropstring(s)) {}
VProp::VProp(const wchar_t* s) : VProp(VPropstring(s)) {}

// ---------------------------------------------------------------------------
// Deleting and copying holders at any depth of the tree
// ---------------------------------------------------------------------------

namespace {
// The holders of this thread waiting for deletion, and whether a deletion is under way.
thread_local VProp::placeholder* _s_to_delete = nullptr;
thread_local bool _s_deleting = false;

// While a locked holder is cloned on this thread: the copies inside it that still have to be
// made, each a value of the clone and the locked holder it is to be a clone of.
using _s_pending_copies = std::vector<std::pair<VProp*, const VProp::placeholder*>>;
thread_local _s_pending_copies* _s_copies = nullptr;
}  // namespace

void VProp::placeholder::destroy(placeholder* p) noexcept {
  p->next_to_delete = _s_to_delete;
  _s_to_delete = p;
  if (_s_deleting) return;  // an enclosing call deletes it once the current holder is gone
  _s_deleting = true;
  while (placeholder* next = _s_to_delete) {
    _s_to_delete = next->next_to_delete;
    delete next;
  }
  _s_deleting = false;
}

void VProp::copy_locked(const placeholder* source) {
  if (_s_copies) {
    _s_copies->emplace_back(this, source);  // made by the enclosing call; empty until then
    return;
  }
  _s_pending_copies pending;
  _s_copies = &pending;
  try {
    content = source->clone();
    while (!pending.empty()) {
      const auto [target, locked] = pending.back();
      pending.pop_back();
      target->content = locked->clone();
    }
  } catch (...) {
    _s_copies = nullptr;
    clear();
    throw;
  }
  _s_copies = nullptr;
}

// ---------------------------------------------------------------------------
// Initialising and element access
// ---------------------------------------------------------------------------

VPropstruct& VProp::init_struct() {
  if (empty()) {
    VProp made{VPropstruct()};
    swap_value(made);
  }
  return get<VPropstruct>();
}

VProp& VProp::operator()(size_t i, size_t j, size_t k, size_t l) {
  return init_array<VProp>(0)(VProparrayBase::val2pos(i, j, k, l), true);
}

const VProp& VProp::operator()(size_t i, size_t j, size_t k, size_t l) const {
  return get_array<VProp>()(VProparrayBase::val2pos(i, j, k, l));
}

VPropstruct& VProp::s(size_t i, size_t j, size_t k, size_t l) {
  return init_array<VPropstruct>(0)(VProparrayBase::val2pos(i, j, k, l), true);
}

const VPropstruct& VProp::s(size_t i, size_t j, size_t k, size_t l) const {
  return get_array<VPropstruct>()(VProparrayBase::val2pos(i, j, k, l));
}

// ---------------------------------------------------------------------------
// Growing vectors of values by swapping
// ---------------------------------------------------------------------------

namespace {

VProp& _s_value_of(VProp& value) { return value; }
VProp& _s_value_of(std::pair<std::string, VProp>& member) { return member.second; }

void _s_take_key(VProp&, VProp&) {}
void _s_take_key(std::pair<std::string, VProp>& to, std::pair<std::string, VProp>& from) {
  to.first = from.first;
}

template <class Element>
void _s_reserve_by_swapping(std::vector<Element>& elements, size_t n) {
  if (n < elements.capacity()) return;
  std::vector<Element> moved;
  moved.reserve(n);
  moved.resize(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    _s_take_key(moved[i], elements[i]);
    swap(_s_value_of(moved[i]), _s_value_of(elements[i]));
  }
  elements.swap(moved);
}

}  // namespace

void vorn_prop_reserve(std::vector<VProp>& values, size_t n) { _s_reserve_by_swapping(values, n); }

void vorn_prop_reserve(std::vector<std::pair<std::string, VProp>>& members, size_t n) {
  _s_reserve_by_swapping(members, n);
}

// ---------------------------------------------------------------------------
// Structures
// ---------------------------------------------------------------------------

VPropstruct::~VPropstruct() = default;

VPropstruct::iterator VPropstruct::find(const std::string& key) {
  return std::find_if(begin(), end(), [&key](const value_type& member) { return member.first == key; });
}

VPropstruct::const_iterator VPropstruct::find(const std::string& key) const {
  return std::find_if(begin(), end(), [&key](const value_type& member) { return member.first == key; });
}

bool VPropstruct::has_key(const std::string& key) const { return find(key) != end(); }

bool VPropstruct::erase(const std::string& key) {
  const iterator found = find(key);
  if (found == end()) return false;
  // Close the gap by swapping, so the later members keep their holders and infos (a copy
  // assignment would drop the infos).
  for (iterator it = found; it + 1 != end(); ++it) {
    it->first.swap((it + 1)->first);
    ::swap(it->second, (it + 1)->second);
  }
  pop_back();
  return true;
}
