// proparr.cpp -- size vectors and index arithmetic of property arrays.
#include "VornProps.h"

namespace {

// Stands for an index argument left out. The value forms read their arguments up to the first one,
// so val2size(4) means the same as val2size(4, k_not_given, k_not_given, k_not_given).
constexpr size_t k_not_given = size_t(-1);

// Every bad size vector and every overflowing size or index product ends here, so callers see one
// error. Being noreturn lets get_size end on this call without a return.
[[noreturn]] void _s_invalid_size_vector() {
  // Line 136 is the line this error has always reported; callers that match it keep working.
  throw VornError("VProparrayBase::get_size", __FILE__, 136)("Invalid size vector in property array!");
}

/// a * b, or the invalid-size error when it does not fit in 64 bits.
size_t _s_checked_mul(size_t a, size_t b) {
  size_t product;
  // The builtin reports a product that wraps, e.g. 2^32 * 2^32, instead of handing back its low 64
  // bits.
  if (__builtin_mul_overflow(a, b, &product)) _s_invalid_size_vector();
  return product;
}

/// The values before the first -1; a single value i makes {first_of_one, i}.
std::vector<size_t> _s_from_values(size_t i, size_t j, size_t k, size_t l, size_t first_of_one) {
  if (i == k_not_given) return {0, 0};
  // A single value makes a row. val2size(5) gives {1,5} and val2pos(3) gives {0,3}, while a zero
  // alone gives {0,0} in both forms, as no value at all does.
  if (j == k_not_given) return i == 0 ? std::vector<size_t>{0, 0} : std::vector<size_t>{first_of_one, i};
  if (k == k_not_given) return {i, j};
  if (l == k_not_given) return {i, j, k};
  return {i, j, k, l};
}

}  // namespace

size_t VProparrayBase::size(const std::vector<size_t>& s) {
  // An empty size vector counts no elements, not the empty product 1. Any zero extent, as in
  // {2,0,4}, also gives 0.
  if (s.empty()) return 0;
  size_t product = 1;
  for (size_t extent : s) product = _s_checked_mul(product, extent);
  return product;
}

std::vector<size_t> VProparrayBase::val2size(size_t i, size_t j, size_t k, size_t l) {
  return _s_from_values(i, j, k, l, 1);
}

std::vector<size_t> VProparrayBase::val2pos(size_t i, size_t j, size_t k, size_t l) {
  return _s_from_values(i, j, k, l, 0);
}

std::vector<size_t> VProparrayBase::ptr2size(size_t n, const size_t* p) {
  return std::vector<size_t>(p, p + n);
}

std::vector<size_t> VProparrayBase::ptr2pos(size_t n, const size_t* p) {
  return std::vector<size_t>(p, p + n);
}

// With fix set, stored extents that disagree with the element count are mended. With 5 elements,
// {0,0} or {1,3} become {1,5} and {7} becomes {5}, while {2,3} raises the invalid-size error.
std::vector<size_t> VProparrayBase::get_size(bool fix) const {
  const size_t n = size();
  if (dims.empty()) return val2size(n);
  if (!fix) return dims;
  bool counts_elements = true;
  try {
    counts_elements = size(dims) == n;
  } catch (const VornError&) {
    counts_elements = false;  // an overflowing product counts no real element count
  }
  if (counts_elements) return dims;
  if ((dims.size() == 2 && dims[0] == 0 && dims[1] == 0) || (dims.size() == 2 && dims[0] == 1))
    return val2size(n);
  if (dims.size() == 1) return {n};
  _s_invalid_size_vector();
}

void VProparrayBase::set_size(const std::vector<size_t>& s, set_mode mode) {
  const size_t n = size(s);
  if (mode == resize_always) {
    resize(n, true);
    dims = s;
    return;
  }
  if (s.empty() || n == size() || mode == size_only) {
    dims = s;
    return;
  }
  if (mode == reshape) throw VornError("VProparrayBase::set_size", __FILE__, __LINE__)("Invalid size set!");
  // Called only for its error: a stored shape that no longer matches the element count stops the
  // change before any storage moves.
  get_size(true);
  // Allocate before storing, so that a failed allocation leaves the array as it was.
  std::vector<size_t> stored = s;
  resize(n, false);
  dims.swap(stored);
}

void VProparrayBase::set_size(size_t i, size_t j, size_t k, size_t l, set_mode mode) {
  set_size(val2size(i, j, k, l), mode);
}

// Positions are column-major, with the first dimension fastest: for extents {2,3}, position {1,2}
// gives 1*1 + 2*2 = 5. Growing extends only the last existing dimension, or any dimension of an
// array that holds no element.
size_t VProparrayBase::get_idx(const std::vector<size_t>& pos, bool grow) {
  const bool grows_everywhere = size(dims) == 0;
  std::vector<size_t> cur = get_size(true);
  const size_t rank = cur.size();
  const size_t given = pos.size();
  if (given > rank) {
    if (!grow)
      throw VornError("VProparrayBase::get_idx", __FILE__, __LINE__)(
          "Input rank '%d' too high (> '%d')!", static_cast<int>(given), static_cast<int>(rank));
    // Indices beyond the rank add dimensions of extent 1.
    cur.resize(given, 1);
  } else if (given < rank) {
    throw VornError("VProparrayBase::get_idx", __FILE__, __LINE__)(
        "Input rank '%d' too low (< '%d')!", static_cast<int>(given), static_cast<int>(rank));
  }

  size_t index = 0;
  size_t stride = 1;
  bool changed = false;
  for (size_t d = 0; d < given; ++d) {
    if (pos[d] >= cur[d]) {
      if (!(grow && (grows_everywhere || d == rank - 1)))
        throw VornError("VProparrayBase::get_idx", __FILE__, __LINE__)(
            "Index %d out of bounds! (%d >= %d)!", static_cast<int>(d), static_cast<int>(pos[d]),
            static_cast<int>(cur[d]));
      // An index of size_t(-1) would make the new extent wrap to 0.
      if (pos[d] == k_not_given) _s_invalid_size_vector();
      cur[d] = pos[d] + 1;
      changed = true;
    }
    index += _s_checked_mul(pos[d], stride);
    // The stride uses the extent after any growth, so a grown dimension already counts in the
    // indices of the later ones.
    stride = _s_checked_mul(stride, cur[d]);
  }
  if (changed) set_size(cur, resize_on_change);
  return index;
}

size_t VProparrayBase::get_idx(const std::vector<size_t>& pos) const {
  // The call passes no growth, the only path that changes the array, so casting away const alters
  // nothing.
  return const_cast<VProparrayBase*>(this)->get_idx(pos, false);
}

size_t VProparrayBase::get_idx(size_t i, size_t j, size_t k, size_t l, bool grow) {
  return get_idx(val2pos(i, j, k, l), grow);
}

size_t VProparrayBase::get_idx(size_t i, size_t j, size_t k, size_t l) const {
  return get_idx(val2pos(i, j, k, l));
}

// Reverses get_idx: for extents {2,3}, index 5 gives 5 % 2 = 1, then 5 / 2 = 2, so {1,2}; the last
// dimension takes the whole remaining quotient. Without stored extents the index reads as the row
// position {0, idx}.
std::vector<size_t> VProparrayBase::get_pos(size_t idx) const {
  if (dims.empty()) return val2pos(idx);
  std::vector<size_t> pos;
  pos.reserve(dims.size());
  for (size_t d = 0; d + 1 < dims.size(); ++d) {
    // A zero extent holds no element; the remaining index stays whole in that dimension.
    if (dims[d] == 0) {
      pos.push_back(idx);
      idx = 0;
      continue;
    }
    pos.push_back(idx % dims[d]);
    idx /= dims[d];
  }
  pos.push_back(idx);
  return pos;
}

// An array without stored extents reports rank 2, since val2size makes a two-element vector.
size_t VProparrayBase::get_rank() const { return get_size(true).size(); }
