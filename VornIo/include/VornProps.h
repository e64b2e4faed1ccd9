// VornProps.h -- the property tree: copy-on-write values, strings, structures, arrays, paths, visitor.
#pragma once

#include <complex>
#include <cstdarg>
#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "VornCore.h"

class VProp;
class VPropstruct;
class VProparrayBase;
template <class T>
class VProparray;
/// Caller-defined information attached to a value; the library only stores the pointer.
class VPropInfo;

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------

/// The text value of the property tree: a wide string of UTF-32 code points (wchar_t is
/// 32-bit here), converting to and from 8-bit text in an encoding named on every conversion.
///
/// Conversions drop malformed input and unrepresentable characters instead of failing.
/// Every conversion throws std::invalid_argument "Unknown encoding '<n>' found" for an
/// encoding other than 0, 1, 2, and every conversion in `local` throws
/// std::invalid_argument "Unknown codepage <n>" when the local code page has no charset
/// name; the target keeps its previous content in both cases.
class VORN_API VPropstring : public std::wstring {
 public:
  /// 8-bit encodings.
  enum encoding : int {
    utf8 = 0,         ///< UTF-8
    local = 1,        ///< the process's local 8-bit code page (UTF-8 on this platform)
    windows1252 = 2,  ///< "windows-1252"
  };

  VPropstring() = default;
  VPropstring(const VPropstring&) = default;
  VPropstring(VPropstring&&) = default;
  VPropstring(const std::wstring& s) : std::wstring(s) {}
  /// Copies up to the terminating zero; a null pointer is the empty text.
  VPropstring(const wchar_t* s) : std::wstring(s ? s : L"") {}
  /// Converts all bytes of s (zero bytes included) from enc.
  VPropstring(const std::string& s, encoding enc);
  /// Converts s up to its terminating zero from enc; a null pointer is the empty text.
  VPropstring(const char* s, encoding enc);
  ~VPropstring();

  VPropstring& operator=(const VPropstring&) = default;
  VPropstring& operator=(VPropstring&&) = default;
  /// from(s, local).
  VPropstring& operator=(const std::string& s);
  /// from(s, local, npos); a null pointer is the empty text.
  VPropstring& operator=(const char* s);

  /// Code-point equality of the wide texts.
  bool operator==(const std::wstring& s) const;
  /// Code-point equality up to the terminating zero of s (null: the empty text).
  bool operator==(const wchar_t* s) const;
  /// Compares to(local) with s byte for byte.
  bool operator==(const std::string& s) const;
  /// Compares to(local) with s up to its terminating zero (null: the empty text).
  bool operator==(const char* s) const;

  /// to(local).
  operator std::string() const;

  /// Replaces the text by the conversion of all bytes of s from enc; returns *this.
  VPropstring& from(const std::string& s, encoding enc);
  /// As above with len bytes of s (zeros included), or up to the terminating zero when len is
  /// the largest size_t. A null pointer is the empty text.
  VPropstring& from(const char* s, encoding enc, size_t len);
  /// The whole text (zero code points included) converted to enc.
  std::string to(encoding enc) const;
  /// Replaces out by the text converted to enc; out is unchanged when this throws.
  void to(std::string& out, encoding enc) const;
  /// Converts into buf of len bytes. With n converted bytes: n >= len sets len = n, returns false
  /// and writes nothing; otherwise copies the n bytes (no terminating zero) and returns true.
  bool to(char* buf, size_t& len, encoding enc) const;
  /// Bytes of the text up to its first zero code point once converted to enc.
  size_t size_in(encoding enc) const;
  /// Bytes of the wide text s (len code points, or up to its zero when len is the largest size_t)
  /// once converted to enc. A null pointer counts 0.
  static size_t size_in(const wchar_t* s, encoding enc, size_t len);
  /// Code points of the 8-bit text s (len bytes, or up to its zero when len is the largest
  /// size_t) once converted from enc. A null pointer counts 0.
  static size_t length_of(const char* s, encoding enc, size_t len);

  /// Number of UTF-16 code units of the text: a code point above U+FFFF counts 2. This is the
  /// length that stored formats record for a string.
  size_t utf16_length() const { return utf16_length(data(), size()); }
  static size_t utf16_length(const wchar_t* s, size_t n);
};

/// printf-style formatting without a length limit; "" when formatting fails. A literal 0 as the
/// only argument (a null pointer constant, so it selects the va_list form) formats that 0.
VORN_API std::string format_string(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
VORN_API std::string format_string(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));
/// wprintf-style formatting without a length limit; L"" when formatting fails.
VORN_API std::wstring format_string(const wchar_t* fmt, ...);
VORN_API std::wstring format_string(const wchar_t* fmt, va_list args);

// ---------------------------------------------------------------------------
// Type identities: the element type code of each held type, complex and array flags included.
// ---------------------------------------------------------------------------

constexpr int vorn_dt_get_id(unsigned char*) { return VORN_DT_UINT8; }
constexpr int vorn_dt_get_id(char*) { return VORN_DT_INT8; }
constexpr int vorn_dt_get_id(unsigned short*) { return VORN_DT_UINT16; }
constexpr int vorn_dt_get_id(short*) { return VORN_DT_INT16; }
constexpr int vorn_dt_get_id(unsigned int*) { return VORN_DT_UINT32; }
constexpr int vorn_dt_get_id(int*) { return VORN_DT_INT32; }
constexpr int vorn_dt_get_id(unsigned long long*) { return VORN_DT_UINT64; }
constexpr int vorn_dt_get_id(long long*) { return VORN_DT_INT64; }
constexpr int vorn_dt_get_id(float*) { return VORN_DT_SINGLE; }
constexpr int vorn_dt_get_id(double*) { return VORN_DT_DOUBLE; }
constexpr int vorn_dt_get_id(bool*) { return VORN_DT_LOGICAL; }
constexpr int vorn_dt_get_id(_s_vorn_RGB*) { return VORN_DT_RGB; }
constexpr int vorn_dt_get_id(VProp*) { return VORN_DT_CELL; }
constexpr int vorn_dt_get_id(VPropstruct*) { return VORN_DT_STRUCT; }
constexpr int vorn_dt_get_id(VPropstring*) { return VORN_DT_CHAR; }
/// Complex forms of the eleven numeric and logical types.
template <class T>
constexpr int vorn_dt_get_id(std::complex<T>*) {
  return VORN_DT_COMPLEX | vorn_dt_get_id(static_cast<T*>(nullptr));
}
/// Arrays: the element identity with bit 31 set.
template <class E>
constexpr int vorn_dt_get_id(VProparray<E>*) {
  return VORN_DT_ARRAY | vorn_dt_get_id(static_cast<E*>(nullptr));
}
/// The identity of T, where only the type is at hand. A type without an identity (long, for
/// instance) does not compile.
template <class T>
constexpr int vorn_dt_get_id() {
  return vorn_dt_get_id(static_cast<T*>(nullptr));
}

extern "C" {
/// The type information of the type that holds a value of the code (array flag included):
/// typeid(VProparray<T>) with bit 31, else typeid(T); typeid(void) for codes without one.
/// Packed RGB (2048) answers typeid(unsigned int). Never throws.
VORN_CXX_TYPES_IN_C_NAMES_BEGIN
VORN_API const std::type_info& vorn_dt_get_type(int code);
VORN_CXX_TYPES_IN_C_NAMES_END
}

/// True for the 48 types a VProp can hold.
template <class T>
struct vorn_prop_is_held : std::false_type {};

// Held types: 12 scalars, 10 complex numbers, string, structure and 24 array types.
// VORN_PROP_HELD_NUMERIC(X) applies X to each of the ten numeric element types.
#define VORN_PROP_HELD_NUMERIC(X) \
  X(unsigned char)                \
  X(char)                         \
  X(unsigned short)               \
  X(short)                        \
  X(unsigned int)                 \
  X(int)                          \
  X(unsigned long long)           \
  X(long long)                    \
  X(float)                        \
  X(double)
#define VORN_PROP_HELD_DECLARE(T)                                \
  template <>                                                    \
  struct vorn_prop_is_held<T> : std::true_type {};               \
  template <>                                                    \
  struct vorn_prop_is_held<std::complex<T>> : std::true_type {}; \
  template <>                                                    \
  struct vorn_prop_is_held<VProparray<T>> : std::true_type {};   \
  template <>                                                    \
  struct vorn_prop_is_held<VProparray<std::complex<T>>> : std::true_type {};
VORN_PROP_HELD_NUMERIC(VORN_PROP_HELD_DECLARE)
#undef VORN_PROP_HELD_DECLARE
template <>
struct vorn_prop_is_held<bool> : std::true_type {};
template <>
struct vorn_prop_is_held<_s_vorn_RGB> : std::true_type {};
template <>
struct vorn_prop_is_held<VPropstring> : std::true_type {};
template <>
struct vorn_prop_is_held<VPropstruct> : std::true_type {};
template <>
struct vorn_prop_is_held<VProparray<bool>> : std::true_type {};
template <>
struct vorn_prop_is_held<VProparray<VPropstring>> : std::true_type {};
template <>
struct vorn_prop_is_held<VProparray<VProp>> : std::true_type {};
template <>
struct vorn_prop_is_held<VProparray<VPropstruct>> : std::true_type {};

// ---------------------------------------------------------------------------
// Arrays: the element-type independent part.
// ---------------------------------------------------------------------------

/// Size vectors and index arithmetic of an n-dimensional array, first index fastest.
///
/// A size vector has one extent per dimension; an array without a stored one reads as {1, n},
/// or {0, 0} without elements. In the four-index forms -1 (the largest size_t) marks an index
/// that is not given. Errors are VornError (id -1) with these messages:
///   "Invalid size vector in property array!"  a stored size vector that does not count the
///       elements and cannot be repaired, or whose product overflows 64 bits;
///   "Invalid size set!"                        reshape to another element count;
///   "Input rank '%d' too high (> '%d')!" / "Input rank '%d' too low (< '%d')!";
///   "Index %d out of bounds! (%d >= %d)!"      dimension, index, extent.
/// After any of them the array is unchanged.
class VORN_API VProparrayBase {
 public:
  /// How set_size treats the elements.
  enum set_mode : int {
    size_only = 0,         ///< stores the size vector, elements untouched
    reshape = 1,           ///< stores it only when it counts the elements (or is empty)
    resize_on_change = 2,  ///< resizes the elements without zero fill when the count changes
    resize_always = 3,     ///< resizes the elements with zero fill, also to the same count
  };

  /// Free-form bits of the array's user; copied with the array, never interpreted.
  unsigned long long userbits = 0;

  VProparrayBase() = default;
  VProparrayBase(const VProparrayBase&) = default;
  VProparrayBase& operator=(const VProparrayBase&) = default;
  ~VProparrayBase() = default;

  /// Number of stored elements.
  virtual size_t size() const = 0;
  /// Sets the number of stored elements to n. Elements below min(old, n) keep their values and
  /// places; new ones are zero. zero_fill clear reserves exactly n first.
  virtual void resize(size_t n, bool zero_fill) = 0;

  /// The size vector; with fix, {0, 0} and {1, x} are repaired to {1, n} and {x} to {n}, and
  /// any other vector that does not count the elements throws.
  std::vector<size_t> get_size(bool fix) const;
  /// Stores the size vector and treats the elements per mode. Resizing happens before the
  /// vector is stored, so a failed allocation leaves the array as it was.
  void set_size(const std::vector<size_t>& s, set_mode mode);
  void set_size(size_t i, size_t j, size_t k, size_t l, set_mode mode);

  /// Linear index of a position; with grow, a position beyond the array enlarges it (in every
  /// dimension when the stored size counts zero elements, else along the last one only).
  size_t get_idx(const std::vector<size_t>& pos, bool grow);
  size_t get_idx(const std::vector<size_t>& pos) const;
  size_t get_idx(size_t i, size_t j, size_t k, size_t l, bool grow);
  size_t get_idx(size_t i, size_t j, size_t k, size_t l) const;
  /// Position of a linear index by the stored size vector (not repaired, not range-checked).
  std::vector<size_t> get_pos(size_t idx) const;
  /// Number of entries of get_size(true).
  size_t get_rank() const;

  /// Number of elements a size vector counts: 0 for an empty one. Throws "Invalid size vector
  /// in property array!" when the product overflows.
  static size_t size(const std::vector<size_t>& s);
  /// Size vector of up to four extents: (-1, ...) and (0, -1, ...) give {0, 0}, (n, -1, ...)
  /// gives {1, n}, more values give themselves up to the first -1.
  static std::vector<size_t> val2size(size_t i, size_t j = size_t(-1), size_t k = size_t(-1),
                                      size_t l = size_t(-1));
  /// Position of up to four indices: (-1, ...) gives {0, 0}, (i, -1, ...) gives {0, i}.
  static std::vector<size_t> val2pos(size_t i, size_t j = size_t(-1), size_t k = size_t(-1),
                                     size_t l = size_t(-1));
  static std::vector<size_t> ptr2size(size_t n, const size_t* p);
  static std::vector<size_t> ptr2pos(size_t n, const size_t* p);

 protected:
  /// The stored size vector; empty when none is stored.
  std::vector<size_t> dims;
};

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

/// A dynamically typed, copy-on-write property value: empty, or holding one value of one of the
/// 48 held types (numbers, logical, RGB, complex numbers, VPropstring, VPropstruct and
/// VProparray<E> of the numeric, logical, complex, string, VProp (cell) and VPropstruct
/// element types).
///
/// Copies share the value's holder and count themselves in it without synchronisation, so a
/// value and its copies belong to one thread at a time. Writers (mutable typed access, paths)
/// first take a private copy of a shared holder. A copy never carries the info pointer.
///
/// Typed reads are exact: any other type throws VornError from "VProp::get", line 734:
///   "Type mismatch: found <name>[[]], expected <name>[[]]".
class VORN_API VProp final {
 public:
  /// A holder of one value; shared by the VProp objects that point at it.
  class placeholder {
   public:
    /// Number of VProp objects pointing here; plain, unsynchronised.
    unsigned long long ref_count = 1;
    /// Set once by lock(); a locked holder is never shared.
    bool locked = false;

    virtual ~placeholder() = default;
    virtual const std::type_info& type() const = 0;
    virtual const void* value_ptr() const = 0;
    virtual void* value_ptr() = 0;
    /// A new sole holder with a copy of the value.
    virtual placeholder* clone() const = 0;
    /// Type identity of the held type.
    virtual int get_id() const = 0;

    /// For a copy: a clone when locked, else this holder with one more count.
    placeholder* share() {
      if (locked) return clone();
      ++ref_count;
      return this;
    }
    /// For a writer: this holder when sole, else a clone for the caller (this one counts one less).
    placeholder* own() {
      if (ref_count == 1) return this;
      placeholder* copy = clone();
      --ref_count;
      return copy;
    }
    /// Locks a sole holder (true); a shared one stays unchanged (false).
    bool lock() {
      if (ref_count != 1) return false;
      locked = true;
      return true;
    }
    /// Drops one count of p (null: nothing); deletes it at zero.
    static void release(placeholder* p) {
      if (p && --p->ref_count == 0) destroy(p);
    }
    /// Deletes p. The holders that p's value releases on the way are deleted after p, not from
    /// inside its destructor, so that destroying a tree takes the same stack at any depth.
    static void destroy(placeholder* p) noexcept;

   private:
    /// The next holder waiting for its deletion on this thread (see destroy).
    placeholder* next_to_delete = nullptr;
  };

  template <class T>
  class holder final : public placeholder {
   public:
    explicit holder(const T& value) : held(value) {}
    const std::type_info& type() const override { return typeid(T); }
    const void* value_ptr() const override { return &held; }
    void* value_ptr() override { return &held; }
    placeholder* clone() const override { return new holder(held); }
    int get_id() const override { return vorn_dt_get_id<T>(); }
    T held;
  };

  /// The empty value.
  VProp() = default;
  /// Shares other's holder (a locked one is cloned); the info is not copied.
  VProp(const VProp& other) {
    if (other.content && other.content->locked)
      copy_locked(other.content);
    else
      content = other.content ? other.content->share() : nullptr;
  }
  /// Holds a copy of value; T is one of the 48 held types. A char makes an int8 number.
  template <class T, std::enable_if_t<vorn_prop_is_held<T>::value, int> = 0>
  VProp(const T& value) : content(new holder<T>(value)) {}
  /// long and unsigned long (int64_t, uint64_t, size_t here) are stored as 64-bit elements.
  VProp(long value) : VProp(static_cast<long long>(value)) {}
  VProp(unsigned long value) : VProp(static_cast<unsigned long long>(value)) {}
  /// 8-bit text, converted from the local code page; a null pointer is the empty text.
  VProp(std::string& s);
  VProp(const std::string& s);
  VProp(char* s);
  VProp(const char* s);
  /// Wide text, taken unchanged; a null pointer is the empty text.
  VProp(std::wstring& s);
  VProp(const std::wstring& s);
  VProp(wchar_t* s);
  VProp(const wchar_t* s);
  ~VProp() { clear(); }

  /// Copy and swap: this value shares other's holder and its info becomes empty.
  VProp& operator=(const VProp& other) {
    VProp tmp(other);
    swap(tmp);
    return *this;
  }
  /// Replaces the held value by a new holder made from value (a held type or text); the info
  /// stays.
  template <class T,
            std::enable_if_t<!std::is_same<T, VProp>::value && std::is_constructible<VProp, const T&>::value,
                             int> = 0>
  VProp& operator=(const T& value) {
    VProp tmp(value);
    swap_value(tmp);
    return *this;
  }

  bool empty() const { return content == nullptr; }
  /// Type identity of the held type; 0 when empty.
  int get_id() const { return content ? content->get_id() : 0; }
  /// Type information of the held type; typeid(void) when empty.
  const std::type_info& type() const { return content ? content->type() : typeid(void); }
  /// Address of the held value (null when empty). Does not un-share: call own() before writing.
  virtual const void* value_ptr() const { return content ? content->value_ptr() : nullptr; }
  virtual void* value_ptr() { return content ? content->value_ptr() : nullptr; }
  boost::shared_ptr<VPropInfo> get_info() const { return info; }
  void set_info(boost::shared_ptr<VPropInfo> p) const { info = std::move(p); }

  /// Makes this value the only one pointing at its holder (clones a shared one).
  void own() {
    if (content) content = content->own();
  }
  /// Locks a sole holder so it is never shared again; false when shared. True when empty.
  bool lock() const { return content ? content->lock() : true; }
  /// Releases the holder; the value becomes empty. The info stays.
  void clear() {
    placeholder::release(content);
    content = nullptr;
  }
  /// Exchanges holders and infos.
  VProp& swap(VProp& other) {
    std::swap(content, other.content);
    info.swap(other.info);
    return *this;
  }
  /// Exchanges holders only.
  VProp& swap_value(VProp& other) {
    std::swap(content, other.content);
    return *this;
  }

  // --- Typed access ----------------------------------------------------------

  /// The held T; throws the type-mismatch error unless the value holds exactly a T.
  template <class T>
  const T& get() const {
    if (type() != typeid(T)) throw_type_mismatch(get_id(), vorn_dt_get_id<T>());
    return static_cast<const holder<T>*>(content)->held;
  }
  /// Un-shares, then as the const form; the result may be written.
  template <class T>
  T& get() {
    own();
    if (type() != typeid(T)) throw_type_mismatch(get_id(), vorn_dt_get_id<T>());
    return static_cast<holder<T>*>(content)->held;
  }
  /// Copies the held T into out (untouched on a mismatch).
  template <class T>
  void get(T& out) const {
    out = get<T>();
  }
  /// Points out at the held T without copying or un-sharing (untouched on a mismatch).
  template <class T>
  void get(const T*& out) const {
    out = &get<T>();
  }
  template <class E>
  const VProparray<E>& get_array() const {
    return get<VProparray<E>>();
  }
  template <class E>
  VProparray<E>& get_array() {
    return get<VProparray<E>>();
  }
  /// An empty value becomes an empty VProparray<E>; then the mutable read of it.
  template <class E>
  VProparray<E>& init_array();
  /// An empty value becomes a VProparray<E> of n zero elements (no size vector); a value that is
  /// not empty is never resized.
  template <class E>
  VProparray<E>& init_array(size_t n);
  /// An empty value becomes an empty structure; then the mutable read of VPropstruct.
  VPropstruct& init_struct();

  /// The cell at position (i, j, k, l) (-1: not given; a single index i is (0, i)). An empty
  /// value becomes a cell array; the array grows to hold the position.
  VProp& operator()(size_t i, size_t j = size_t(-1), size_t k = size_t(-1), size_t l = size_t(-1));
  /// The cell at the position; never grows.
  const VProp& operator()(size_t i, size_t j = size_t(-1), size_t k = size_t(-1),
                          size_t l = size_t(-1)) const;
  /// The structure-array element at the position, as operator() for cells.
  VPropstruct& s(size_t i, size_t j = size_t(-1), size_t k = size_t(-1), size_t l = size_t(-1));
  const VPropstruct& s(size_t i, size_t j = size_t(-1), size_t k = size_t(-1), size_t l = size_t(-1)) const;

  // --- Paths -------------------------------------------------------------------

  /// Resolves a path (members joined by ".", cell indices in {}, structure-array indices in
  /// ()); with create, missing members, cells and elements are built. Even the const forms
  /// un-share what they pass through. What was built before an error stays. A member or a cell is
  /// a level of the tree, and so is a structure-array element with its member: a path goes at
  /// most 512 levels deep.
  /// Errors (VornError): "Error parsing prop path: empty path!",
  /// "Error parsing prop path: '%s' is nested deeper than 512 levels!" (from the 513th level on),
  /// "Error parsing prop path: '%s' starts with an empty segment!",
  /// "Error parsing prop path: '%s' is not a valid name!", "Brackets not matched in '%s'!",
  /// "Invalid index '%s' specified in segment '%s'!",
  /// "Path ...'%s' references cell content from a non-cell array!",
  /// "Path ...'%s' references struct from a non-struct array!", "Path ...'%s' ends in struct array!",
  /// "Expected path ...'%s' to start with struct member!", "Struct member '%s' does not exist!",
  /// the type-mismatch error and the array index errors.
  VProp& getp(const std::string& path, bool create);
  const VProp& getp(const std::string& path) const;
  /// getp(path, true).
  VProp& operator[](const std::string& path);
  /// Builds what is missing, like the non-const form.
  const VProp& operator[](const std::string& path) const;
  /// The held array viewed as its base (not a copy, not un-shared); null for a non-array, or
  /// with throw_if_not VornError "Type mismatch: expected 'array' type!".
  VProparrayBase* get_arr(bool throw_if_not) const;

  /// Deep equality: same held type, then equal contents; NaN equals NaN; array shapes, user
  /// bits and infos take no part.
  bool operator==(const VProp& other) const;

 private:
  [[noreturn]] __attribute__((cold)) static void throw_type_mismatch(int found, int expected);
  /// Makes content a clone of the locked holder source. The locked holders inside the clone are
  /// cloned after it, not from inside its copy, so that the copy takes the same stack at any depth.
  void copy_locked(const placeholder* source);

  placeholder* content = nullptr;
  mutable boost::shared_ptr<VPropInfo> info;
};

/// Exchanges holders and infos of a and b.
inline void swap(VProp& a, VProp& b) { a.swap(b); }

/// Grows the capacity of a vector of values to n without copying a value: the values move by
/// swapping (no holder cloned, no count changed, infos kept). Nothing happens when n is below
/// the capacity.
VORN_API void vorn_prop_reserve(std::vector<VProp>& values, size_t n);
VORN_API void vorn_prop_reserve(std::vector<std::pair<std::string, VProp>>& members, size_t n);

// ---------------------------------------------------------------------------
// Structures
// ---------------------------------------------------------------------------

/// An ordered list of (key, value) members; keys are compared byte for byte.
class VORN_API VPropstruct : public std::vector<std::pair<std::string, VProp>> {
 public:
  using base = std::vector<std::pair<std::string, VProp>>;
  using base::erase;
  using base::operator[];

  VPropstruct() = default;
  VPropstruct(const VPropstruct&) = default;
  VPropstruct(VPropstruct&&) = default;
  VPropstruct& operator=(const VPropstruct&) = default;
  VPropstruct& operator=(VPropstruct&&) = default;
  ~VPropstruct();

  /// The first member whose key equals key exactly (not a path), else end().
  iterator find(const std::string& key);
  const_iterator find(const std::string& key) const;
  bool has_key(const std::string& key) const;
  /// Removes the member find() finds; false when there is none.
  bool erase(const std::string& key);

  /// Resolves a path that begins with a member inside this structure (see VProp::getp); with
  /// create, a missing member is appended.
  VProp& getp(const std::string& key, bool create);
  const VProp& getp(const std::string& key) const;
  /// getp(key, true).
  VProp& operator[](const std::string& key);
  /// getp(key): never builds.
  const VProp& operator[](const std::string& key) const;
};

/// A name: a letter or "_", then letters, digits, "_" or "-".
VORN_API bool vorn_prop_is_valid_name(const std::string& name);
/// True when the path can be built on an empty value.
VORN_API bool vorn_prop_is_valid_path(const std::string& path);

// ---------------------------------------------------------------------------
// Arrays
// ---------------------------------------------------------------------------

namespace vorn::detail {
/// The zero value of new array elements.
template <class T>
inline T zero_element() {
  return T();
}
template <class T>
inline void reserve_exactly(std::vector<T>& v, size_t n) {
  v.reserve(n);
}
inline void reserve_exactly(std::vector<VProp>& v, size_t n) { vorn_prop_reserve(v, n); }
}  // namespace vorn::detail

/// An n-dimensional array of elements of T in storage order, first index fastest. The element
/// vector is public; changing it directly leaves the size vector alone. Logical arrays use the
/// packed std::vector<bool>.
template <class T>
class VProparray : public VProparrayBase, public std::vector<T> {
 public:
  using elements = std::vector<T>;
  using VProparrayBase::size;

  VProparray() = default;
  /// val2size(i, j, k, l) zero elements with that size vector.
  explicit VProparray(size_t i, size_t j = size_t(-1), size_t k = size_t(-1), size_t l = size_t(-1))
      : elements(VProparrayBase::size(val2size(i, j, k, l))) {
    set_size(i, j, k, l, reshape);
  }

  size_t size() const override { return elements::size(); }
  void resize(size_t n, bool zero_fill) override {
    if (zero_fill) {
      elements::resize(n, vorn::detail::zero_element<T>());
    } else {
      vorn::detail::reserve_exactly(static_cast<elements&>(*this), n);
      elements::resize(n);
    }
  }
  /// std::vector's own resize.
  void resize(size_t n) { elements::resize(n); }

  /// The element at get_idx(pos, grow), range-checked (std::out_of_range).
  typename elements::reference operator()(const std::vector<size_t>& pos, bool grow) {
    return this->at(get_idx(pos, grow));
  }
  typename elements::const_reference operator()(const std::vector<size_t>& pos) const {
    return this->at(get_idx(pos));
  }
  /// The element at (i, j, k, l) (-1: not given), growing the array to hold it.
  typename elements::reference operator()(size_t i, size_t j = size_t(-1), size_t k = size_t(-1),
                                          size_t l = size_t(-1)) {
    return (*this)(val2pos(i, j, k, l), true);
  }
  typename elements::const_reference operator()(size_t i, size_t j = size_t(-1), size_t k = size_t(-1),
                                                size_t l = size_t(-1)) const {
    return (*this)(val2pos(i, j, k, l));
  }
};

inline void VProp::throw_type_mismatch(int found, int expected) {
  // Line 734 is the line this error has always reported; callers that match it keep working.
  throw VornError("VProp::get", __FILE__, 734)("Type mismatch: found %s%s, expected %s%s",
                                               vorn_dt_get_name(found), found < 0 ? "[]" : "",
                                               vorn_dt_get_name(expected), expected < 0 ? "[]" : "");
}

template <class E>
VProparray<E>& VProp::init_array() {
  if (empty()) {
    VProp made{VProparray<E>()};
    swap_value(made);
  }
  return get<VProparray<E>>();
}

template <class E>
VProparray<E>& VProp::init_array(size_t n) {
  if (empty()) {
    init_array<E>().resize(n, false);
  }
  return get<VProparray<E>>();
}

// ---------------------------------------------------------------------------
// Tree walking
// ---------------------------------------------------------------------------

/// A cursor of open levels: per level the member key (empty for an element level) and the
/// element's linear index (-1 for a member level).
class VORN_API VPropPos {
 public:
  VPropPos() = default;
  VPropPos(const VPropPos&) = default;
  VPropPos(VPropPos&&) = default;
  VPropPos& operator=(const VPropPos&) = default;
  VPropPos& operator=(VPropPos&&) = default;
  ~VPropPos() = default;

  /// Closes every level.
  virtual void reset();
  /// Opens a member level with key; returns true.
  virtual bool decend(const std::string& key);
  /// Opens an element level with index i; returns true.
  virtual bool decend(size_t i);
  /// Replaces the innermost level's key; false when no level is open.
  virtual bool set_key(const std::string& key);
  /// Closes the innermost level (one must be open).
  virtual void ascend();

  /// Index of the innermost level; -1 when none is open.
  size_t get_cur_idx() const;
  /// Key of the innermost level; "" when none is open.
  std::string get_cur_key() const;

 protected:
  std::vector<std::string> keys;
  std::vector<size_t> idx;
};

/// Walks a property tree depth first, calling the visits for every node. Visit results: an int
/// 0 stops the walk, 1 descends into the children, 2 skips them; a bool false stops.
/// process() throws VornError "Invalid return value from visit()!" for any other result of
/// visit(const VProp&). A stopped walk leaves the cursor and the node stack as they were at
/// that moment.
class VORN_API VPropVisitor : public VPropPos {
 public:
  VPropVisitor() = default;
  VPropVisitor(const VPropVisitor&) = default;
  VPropVisitor(VPropVisitor&&) = default;
  VPropVisitor& operator=(const VPropVisitor&) = default;
  VPropVisitor& operator=(VPropVisitor&&) = default;
  ~VPropVisitor() = default;

  /// Walks the tree below root; false when stopped, else the result of visit_exit(root).
  bool process(const VProp& root);
  /// The path text of the first depth open levels (-1: all), e.g. "a.b{2}" or "s(1,0)".
  std::string get_cur_path(size_t depth) const;

 protected:
  virtual bool visit(const VPropstring& s);
  virtual int visit(const VPropstruct& s);
  virtual int visit(const VProp& node);
  virtual int visit_exit(const VPropstruct& s);
  virtual bool visit_exit(const VProp& node);

  bool process(const VPropstruct& s);
  static bool is_container(const VProp& node);

  /// Index of the string-array element being visited; -1 otherwise.
  size_t str_idx = size_t(-1);
  /// The containers the walk is inside, outermost first (not owned).
  std::vector<const VProp*> nodes;

 private:
  /// A container whose children are being walked; the walk keeps these on the heap, not on the
  /// call stack, so that it takes the same stack at any depth of the tree.
  struct Frame;
  /// visit(node), and a frame for its children when the walk is to descend into them; -1 when
  /// the walk stops, 0 when node is done (result: visit_exit's), 1 when a frame was pushed.
  int enter(const VProp& node, std::vector<Frame>& frames, bool& result);
  /// Walks the frames to the end; false when the walk stops.
  bool walk(std::vector<Frame>& frames);
};
