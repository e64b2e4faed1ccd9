// VornCore.h -- export macro, element types and their codes, VornError, VCriticalSection.
#pragma once

#include <climits>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <string>
#include <type_traits>

/// Marks a symbol as part of the library's exported interface.
#define VORN_API __attribute__((visibility("default")))

// Some plain exported functions take or return C++ types: their names are undecorated for other
// binaries, and their callers are C++. clang warns of such C linkage; these brackets say it is meant.
#if defined(__clang__)
#define VORN_CXX_TYPES_IN_C_NAMES_BEGIN \
  _Pragma("clang diagnostic push") _Pragma("clang diagnostic ignored \"-Wreturn-type-c-linkage\"")
#define VORN_CXX_TYPES_IN_C_NAMES_END _Pragma("clang diagnostic pop")
#else
#define VORN_CXX_TYPES_IN_C_NAMES_BEGIN
#define VORN_CXX_TYPES_IN_C_NAMES_END
#endif

// ---------------------------------------------------------------------------
// Element value types: one alias per element type, used everywhere.
// ---------------------------------------------------------------------------

using vorn_uint8 = unsigned char;
using vorn_int8 = char;  ///< plain char, used as a signed 8-bit number
using vorn_uint16 = unsigned short;
using vorn_int16 = short;
using vorn_uint32 = unsigned int;
using vorn_int32 = int;
using vorn_uint64 = unsigned long long;
using vorn_int64 = long long;
using vorn_single = float;
using vorn_double = double;
using vorn_logical = bool;
using vorn_packed_rgb = unsigned int;
template <class T>
using vorn_cplx = std::complex<T>;

/// An RGB triple: three bytes in memory order, no padding.
struct VORN_API _s_vorn_RGB {
  unsigned char b0 = 0, b1 = 0, b2 = 0;

  _s_vorn_RGB() = default;
  constexpr _s_vorn_RGB(unsigned char c0, unsigned char c1, unsigned char c2) : b0(c0), b1(c1), b2(c2) {}
  /// byte 0 = bits 16..23, byte 1 = bits 8..15, byte 2 = bits 0..7; bits 24..31 are dropped.
  constexpr explicit _s_vorn_RGB(unsigned int v)
      : b0(static_cast<unsigned char>(v >> 16)),
        b1(static_cast<unsigned char>(v >> 8)),
        b2(static_cast<unsigned char>(v)) {}
  /// byte 0 + byte 1 * 256 + byte 2 * 65536 (the opposite byte order of the constructor).
  constexpr operator int() const { return b0 + b1 * 256 + b2 * 65536; }
};
using vorn_rgb = _s_vorn_RGB;

// Layout assumptions every file format and buffer conversion relies on.
static_assert(std::is_signed<char>::value, "int8 elements are plain char and must be signed");
static_assert(sizeof(vorn_int8) == 1 && sizeof(vorn_uint8) == 1, "8-bit elements");
static_assert(sizeof(vorn_int16) == 2 && sizeof(vorn_uint16) == 2, "16-bit elements");
static_assert(sizeof(vorn_int32) == 4 && sizeof(vorn_uint32) == 4, "32-bit elements");
static_assert(sizeof(vorn_int64) == 8 && sizeof(vorn_uint64) == 8, "64-bit elements");
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559, "IEEE single");
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559, "IEEE double");
static_assert(sizeof(bool) == 1, "logical elements are one byte");
static_assert(sizeof(_s_vorn_RGB) == 3 && alignof(_s_vorn_RGB) == 1, "RGB is three packed bytes");
static_assert(sizeof(std::complex<vorn_int8>) == 2 && sizeof(std::complex<double>) == 16 &&
                  sizeof(std::complex<vorn_int64>) == 16 && sizeof(std::complex<bool>) == 2,
              "complex elements are two parts, real first");
static_assert(sizeof(long) == 8 && sizeof(wchar_t) == 4, "LP64 Linux");
static_assert(CHAR_BIT == 8, "8-bit bytes");

// ---------------------------------------------------------------------------
// Element type codes.
// ---------------------------------------------------------------------------

/// Element type codes: one base code per element type; complex and array are flags.
enum vorn_dt : int {
  VORN_DT_NONE = 0,
  VORN_DT_UINT8 = 0x1,
  VORN_DT_INT8 = 0x2,
  VORN_DT_UINT16 = 0x4,
  VORN_DT_INT16 = 0x8,
  VORN_DT_UINT32 = 0x10,
  VORN_DT_INT32 = 0x20,
  VORN_DT_SINGLE = 0x40,
  VORN_DT_DOUBLE = 0x80,
  VORN_DT_RGB = 0x400,
  VORN_DT_PACKED_RGB = 0x800,
  VORN_DT_UINT64 = 0x1000,
  VORN_DT_INT64 = 0x2000,
  VORN_DT_CELL = 0x4000,
  VORN_DT_STRUCT = 0x8000,
  VORN_DT_LOGICAL = 0x10000,
  VORN_DT_CHAR = 0x20000,
  VORN_DT_COMPLEX = 0x40000000,
  VORN_DT_ARRAY = INT_MIN,  ///< 0x80000000, bit 31
};

/// The code of a real element value type; complex types add VORN_DT_COMPLEX.
template <class T>
struct vorn_dt_code;
template <>
struct vorn_dt_code<vorn_uint8> {
  static constexpr int value = VORN_DT_UINT8;
};
template <>
struct vorn_dt_code<vorn_int8> {
  static constexpr int value = VORN_DT_INT8;
};
template <>
struct vorn_dt_code<vorn_uint16> {
  static constexpr int value = VORN_DT_UINT16;
};
template <>
struct vorn_dt_code<vorn_int16> {
  static constexpr int value = VORN_DT_INT16;
};
template <>
struct vorn_dt_code<vorn_uint32> {
  static constexpr int value = VORN_DT_UINT32;
};
template <>
struct vorn_dt_code<vorn_int32> {
  static constexpr int value = VORN_DT_INT32;
};
template <>
struct vorn_dt_code<vorn_uint64> {
  static constexpr int value = VORN_DT_UINT64;
};
template <>
struct vorn_dt_code<vorn_int64> {
  static constexpr int value = VORN_DT_INT64;
};
template <>
struct vorn_dt_code<vorn_single> {
  static constexpr int value = VORN_DT_SINGLE;
};
template <>
struct vorn_dt_code<vorn_double> {
  static constexpr int value = VORN_DT_DOUBLE;
};
template <>
struct vorn_dt_code<vorn_logical> {
  static constexpr int value = VORN_DT_LOGICAL;
};
template <>
struct vorn_dt_code<_s_vorn_RGB> {
  static constexpr int value = VORN_DT_RGB;
};
template <class T>
struct vorn_dt_code<std::complex<T>> {
  static constexpr int value = VORN_DT_COMPLEX | vorn_dt_code<T>::value;
};

extern "C" {
/// Element size in bytes of a code; 0 for codes without one (none, cell, struct, char, arrays).
VORN_API size_t vorn_dt_get_size(int code);
/// Name of a code (the array flag is ignored); "none" for codes without a name.
/// The text stays valid until the library is unloaded.
VORN_API const char* vorn_dt_get_name(int code);
/// Code of an exact, case-sensitive name; 0 for an unknown name or a null pointer.
VORN_API int vorn_dt_from_name(const char* name);
/// Converts n elements between element types (plain, split or merge mode, chosen by which
/// imaginary pointer is set). Returns 0, or -1 for an unhandled combination without touching
/// any buffer. Never throws.
VORN_API int vorn_dt_convert(int src_dt, int dst_dt, const void* src, void* dst, size_t n,
                             const void* src_imag, void* dst_imag);
}

// ---------------------------------------------------------------------------
// Errors.
// ---------------------------------------------------------------------------

/// Error codes carried by VornError.
enum vorn_error_id : int {
  VORN_ERR_GENERAL = -1,
  VORN_ERR_FILE_IO = -3,
  VORN_ERR_FILE_FORMAT = -4,
  VORN_ERR_READ_ONLY = -9,
  VORN_ERR_COMPRESSION = -10,
  VORN_ERR_CANCELLED = -11,
  VORN_ERR_INVALID_ARGUMENT = -15,
  VORN_ERR_LASTERR = 1,
};

/// The library's exception. Also carries warnings (delivered when destroyed with the warning
/// flag) and reports (processed when destroyed with the processing flag).
///
/// Raising idiom:
///   throw VornError("VFile::read", __FILE__, __LINE__)("Could not read %zu bytes", n).do_oserr()(-3);
///
/// Processing builds the report
///   "<file>(<line>): ERROR\n    in function '<func>':\n    <message>[\n    os_error(<id>): <text>]"
/// (or "ERROR\n    <message>" without file or line), writes it and a line feed to the debug
/// output and stores it as the process-wide last error. what() processes and returns the report.
///
/// Each error holds its own report, rebuilt by the operations that change it; what() on one error
/// from several threads at once is safe, while changing an error is not.
class VORN_API VornError : public std::exception {
 public:
  explicit VornError(const char* func = nullptr, const char* file = nullptr, int line = 0);
  VornError(const std::string& msg, const char* func = nullptr, const char* file = nullptr, int line = 0);
  VornError(const VornError& other);
  VornError& operator=(const VornError& other);
  ~VornError() override;

  /// Replaces the message with the printf-formatted text, cut at 4095 bytes.
  VornError& operator()(const char* format, ...) __attribute__((format(printf, 2, 3)));
  /// Sets the error id.
  VornError& operator()(int id);
  VornError& do_warn();
  VornError& do_process();
  /// Captures errno of the calling thread and its text.
  VornError& do_oserr();

  /// Builds and delivers the report; returns the id.
  int process() const;
  /// Processes and returns this error's report; valid until this error is changed or destroyed.
  const char* what() const noexcept override;
  /// A heap copy that owns its file and function texts; the caller deletes it.
  virtual VornError* clone() const;
  /// Passes the report with the site to the warning sink.
  void do_warn_now() const;

  const char* get_file() { return file_; }
  const char* get_func() { return func_; }
  const char* get_msg() { return msg_.c_str(); }
  const char* get_oserr() { return oserr_text_.c_str(); }
  int get_line() { return line_; }
  int get_id() { return id_; }
  int get_oserr_id() { return oserr_id_; }
  operator int() { return id_; }

 private:
  void build_report();

  const char* file_ = nullptr;
  const char* func_ = nullptr;
  int line_ = 0;
  int id_ = -1;
  int oserr_id_ = 0;
  std::string msg_;
  std::string oserr_text_;
  bool warn_ = false;
  bool process_ = false;
  std::string report_;
  std::string file_copy_;
  std::string func_copy_;
};

/// Raises a VornError named after the enclosing function at this site.
#define VORN_ERROR VornError(__PRETTY_FUNCTION__, __FILE__, __LINE__)

extern "C" {
/// Throws a VornError (id -1). The message is caller text: "%%" becomes "%", nothing else is
/// interpreted, and it is cut at 4095 bytes.
[[noreturn]] VORN_API void vorn_err(const char* msg, const char* func, const char* file, int line);
/// As vorn_err, with id 1.
[[noreturn]] VORN_API void vorn_lasterr(const char* msg, const char* func, const char* file, int line);
/// Delivers a warning with the caller's text and returns.
VORN_API void vorn_warn(const char* msg, const char* func, const char* file, int line);
/// Id of the last processed error or warning; 0 before any.
VORN_API int vorn_get_last_error();
/// Report of the last processed error or warning, empty before any: a copy owned by the calling
/// thread, valid until that thread calls this function again or ends. Other threads processing
/// errors meanwhile do not change it.
VORN_API const char* vorn_get_last_error_string();
}

/// Reporter of the array-wrapping conversion interface: rewrites the message of err to
/// "Runtime error during type conversion: Flags: <words>" and throws it, or with warn_only
/// delivers it as a warning.
VORN_API void wrap_array_report_error(const VornError& err, int flags, int unused, bool warn_only);

/// Scope guard that pauses the debug heap's allocation tracking. Nothing tracks
/// allocations here, so it only keeps its state machine.
class VORN_API VMemDbgSuspend {
 public:
  VMemDbgSuspend();
  ~VMemDbgSuspend();
  VMemDbgSuspend(const VMemDbgSuspend&) = delete;
  VMemDbgSuspend& operator=(const VMemDbgSuspend&) = delete;
  /// Restores tracking once; later calls do nothing.
  void restore();

 private:
  int saved_ = -1;
};

// ---------------------------------------------------------------------------
// Critical section.
// ---------------------------------------------------------------------------

/// Base class for callers that guard their own data: a re-entrant lock owned by the object.
class VORN_API VCriticalSection {
 public:
  VCriticalSection();
  virtual ~VCriticalSection();
  VCriticalSection(const VCriticalSection&) = delete;
  VCriticalSection& operator=(const VCriticalSection&) = delete;

 protected:
  /// Blocks until the calling thread owns the section; the owner may lock again.
  void lock();
  /// Releases one lock of the owning thread.
  void unlock();

 private:
  struct Section;
  Section* section_;
};

// ---------------------------------------------------------------------------
// Two-way table between integer ids and values.
// ---------------------------------------------------------------------------

/// A two-way table between integer ids and values of T. Every id is masked with the key mask;
/// the id 0 is the default entry that answers lookups of ids the table does not hold.
template <class T>
class VTypemap {
 public:
  using fill_function = void (*)(VTypemap&);

  explicit VTypemap(int key_mask = -1, fill_function fill = nullptr) : mask_(key_mask) {
    if (fill) fill(*this);
    guard_.restore();
  }

  /// Enters the pair in both directions, replacing what either key held.
  void add(int id, const T& value) {
    VMemDbgSuspend suspend;
    const int key = id & mask_;
    by_id_[key] = value;
    by_value_[value] = key;
  }

  /// The value of an id, or of id 0 when the id is not held.
  /// Throws VornError "Map entry not found and no default specified!" when neither is held.
  const T& get(int id) const {
    auto it = by_id_.find(id & mask_);
    if (it == by_id_.end()) it = by_id_.find(0);
    if (it == by_id_.end())
      throw VornError(__PRETTY_FUNCTION__, __FILE__,
                      __LINE__)("Map entry not found and no default specified!");
    return it->second;
  }

  /// The id stored for a value, or 0.
  int get_id(const T& value) const {
    auto it = by_value_.find(value);
    return it == by_value_.end() ? 0 : it->second;
  }

 private:
  VMemDbgSuspend guard_;
  int mask_;
  std::map<int, T> by_id_;
  std::map<T, int> by_value_;
};
