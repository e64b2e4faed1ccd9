// VornStacks.h -- image stacks: description, position, regions, data, typed cursors, copy, remote facade.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "VornCore.h"
#include "VornJson.h"
#include "VornOme.h"
#include "VornProps.h"
#include "VornRemoteStack.h"
#include "VornUnits.h"

class VStackInfoInterface;
class VStackInterface;
class VStackRegion;
namespace vorn::stacks {
class OmeLists;
}  // namespace vorn::stacks

/// The stack element types, in the slot order of the typed accessors of a cursor. X is called
/// once per type; the typed members of the cursors and the type switches are generated from it.
// clang-format off
#define VORN_STACK_ELEMENT_TYPES(X)                     \
  X(vorn_uint64) X(vorn_cplx<vorn_uint64>)              \
  X(vorn_uint32) X(vorn_cplx<vorn_uint32>)              \
  X(vorn_uint16) X(vorn_cplx<vorn_uint16>)              \
  X(vorn_uint8)  X(vorn_cplx<vorn_uint8>)               \
  X(vorn_int64)  X(vorn_cplx<vorn_int64>)               \
  X(vorn_int32)  X(vorn_cplx<vorn_int32>)               \
  X(vorn_int16)  X(vorn_cplx<vorn_int16>)               \
  X(vorn_int8)   X(vorn_cplx<vorn_int8>)                \
  X(vorn_double) X(vorn_cplx<vorn_double>)              \
  X(vorn_single) X(vorn_cplx<vorn_single>)
// clang-format on

// ---------------------------------------------------------------------------
// Stack position.
// ---------------------------------------------------------------------------

/// Places a stack in a global coordinate system of G named axes. A point whose physical
/// coordinate along local axis a is c_a lies along global axis g at
/// offset[g] + sum over a of projection(g, a) * c_a.
class VORN_API VStackPosition {
 public:
  /// Names of the global axes, size vector {G}.
  VProparray<VPropstring> axes;
  /// Offset of the stack along each global axis, size vector {G}.
  VProparray<double> offset;
  /// G x rank; element (g, a) at linear index g + G * a relates local axis a to global axis g.
  VProparray<double> projection;

  /// An empty position ({0, 0} arrays) that fits no stack.
  VStackPosition();
  VStackPosition(const VStackPosition& other);
  /// Copies: the source keeps its contents.
  VStackPosition(VStackPosition&& other);
  VStackPosition& operator=(const VStackPosition& other);
  /// Copies: the source keeps its contents.
  VStackPosition& operator=(VStackPosition&& other);
  ~VStackPosition();

  /// Shapes the position for a stack of these sizes and G global axes (0: one per stack axis):
  /// elements already present keep their linear places, new ones are empty names and 0.0, and
  /// the diagonal (i, i) of the projection becomes 1.0.
  /// Throws VornError "Rank cannot be larger than the number of global axes!" (nothing changed).
  void create(const std::vector<std::uint64_t>& sizes, std::uint64_t global_axes);
  /// As above for the stack's sizes; the first rank axis names become the stack's labels.
  void create(const VStackInfoInterface* info, std::uint64_t global_axes);
  /// Whether axes and offset are one-dimensional of one length G and projection is G x rank.
  bool is_valid_for(const VStackInfoInterface* info) const;
};

// ---------------------------------------------------------------------------
// Stack description.
// ---------------------------------------------------------------------------

/// The description of a stack, kept apart from its data. Every implementation derives from it
/// virtually. Objects are never destroyed through this interface.
///
/// Axis arguments are checked: an axis not below `get_rank()` throws VornError
/// "Invalid axis specified!" (-15) before anything changes.
class VORN_API VStackInfoInterface {
 public:
  VStackInfoInterface() = default;
  VStackInfoInterface(const VStackInfoInterface&) = default;
  VStackInfoInterface& operator=(const VStackInfoInterface&) = default;

  /// Sets element type (0 or one of the ten OME pixel type codes) and sizes; per-axis values of
  /// the remaining axes are kept, new axes get defaults.
  virtual void create(const std::vector<std::uint64_t>& sizes, int type) = 0;
  /// Becomes a copy of another description (type 0: the other's type). A null `info` (what
  /// `create({0}, type)` selects) throws VornError "Invalid source description!".
  virtual void create(const VStackInfoInterface* info, int type) = 0;
  /// Becomes the description of a stack that holds `region` of `info`'s stack.
  virtual void create(const VStackInfoInterface* info, const VStackRegion& region) = 0;
  /// Takes over lengths, offsets, labels, description, name, per-index labels and positions and
  /// the position of another description.
  virtual void set_info(const VStackInfoInterface* info) = 0;
  virtual void set_name(const std::string& name) = 0;
  /// Stores the current local date and time, with its UTC offset, as the acquisition date.
  virtual void set_acquisition_date() = 0;
  virtual void set_description(const std::string& text) = 0;
  /// Physical length of the whole axis.
  virtual void set_len(std::uint64_t axis, double length) = 0;
  /// Lengths of the leading axes; values beyond the rank are ignored.
  virtual void set_len(const std::vector<double>& lengths) = 0;
  /// Physical position of the centre of the axis.
  virtual void set_off(std::uint64_t axis, double offset) = 0;
  virtual void set_off(const std::vector<double>& offsets) = 0;
  virtual void set_labels(const std::vector<std::string>& labels) = 0;
  /// Throws VornError "Invalid global stack position!" when the position does not fit.
  virtual void set_stack_position(const VStackPosition& position) = 0;
  /// One label per index, or none (empty list); else VornError "Wrong number of labels!" (-15).
  virtual void set_col_labels(std::uint64_t axis, const std::vector<std::string>& labels) = 0;
  /// One position per index (the axis becomes non-equidistant), or none (equidistant again);
  /// else VornError "Wrong number of positions!" (-15).
  virtual void set_col_positions(std::uint64_t axis, const std::vector<double>& positions) = 0;
  virtual void set_label(std::uint64_t axis, const std::string& label) = 0;
  virtual void set_units(std::uint64_t axis, const si::value& unit) = 0;
  virtual void set_data_units(const si::value& unit) = 0;
  /// Bytes of the data in element type `dt` (0: the stack's own type); 0 for a type without a
  /// size. Throws VornError "The product exceeds the maximum size." when it does not fit 64 bits.
  virtual std::uint64_t get_size(int dt) const = 0;
  virtual std::uint64_t get_number_of_elements() const = 0;
  virtual std::uint64_t get_rank() const = 0;
  virtual const std::vector<std::uint64_t>& get_sizes() const = 0;
  /// The element type code, 0 when not set.
  virtual int get_dt() const = 0;
  virtual const std::string& get_description() const = 0;
  virtual const std::string& get_name() const = 0;
  virtual const std::vector<double>& get_lengths() const = 0;
  virtual const std::vector<double>& get_offsets() const = 0;
  virtual const std::vector<std::string>& get_labels() const = 0;
  virtual const std::vector<std::string>& get_col_labels(std::uint64_t axis) const = 0;
  /// The positions of the indices: the explicit ones, or for an equidistant axis the centres of
  /// equal cells spanning the length around the offset (computed and kept on first use).
  virtual std::vector<double>& get_col_positions(std::uint64_t axis) const = 0;
  /// Throws VornError "Invalid pixel position!" (-15) for an index not below the axis size.
  virtual double get_col_position(std::uint64_t axis, std::uint64_t index) const = 0;
  virtual bool is_equidistant(std::uint64_t axis) const = 0;
  /// The position, first re-made for the current shape when it no longer fits.
  virtual const VStackPosition& get_stack_position() const = 0;
  virtual std::uint64_t get_dimension_size(std::uint64_t axis) const = 0;
  virtual double get_length(std::uint64_t axis) const = 0;
  virtual double get_offset(std::uint64_t axis) const = 0;
  virtual const std::string& get_label(std::uint64_t axis) const = 0;
  /// The axis unit; a dimensionless one on an axis labelled ...X, ...Y or ...Z reads as a
  /// micrometre (length above 0.01) or a metre.
  virtual const si::value get_units(std::uint64_t axis) const = 0;
  virtual const si::value& get_data_units() const = 0;
  virtual const std::string& get_meta_data_string() const = 0;
  /// The OME Image record; writes through it are not subject to the lock.
  virtual Ome::Image<Json::SignalingReference>& meta_data() = 0;

 protected:
  virtual ~VStackInfoInterface();
};

/// The one implementation of the description. Setters of a locked description throw VornError
/// "Cannot set values. Object locked!" and change nothing. Some const getters fill caches
/// (positions, the stack position, empty name and description): one thread at a time.
class VORN_API VStackInfoImp : public virtual VStackInfoInterface {
 public:
  /// A description of an OME pixel type (bit: std::invalid_argument "Unsupported stack type"),
  /// sizes and dimension order.
  VStackInfoImp(Ome::Type type, const std::vector<std::uint64_t>& sizes, Ome::DimensionOrder order);
  /// `rank` sizes of 0, no element type, dimension order XYZTC.
  explicit VStackInfoImp(std::uint64_t rank = 0);
  /// Reads labels, type, sizes, lengths, offsets, name and description of the stack, in this order.
  explicit VStackInfoImp(const Remote::Stack& stack);
  /// A deep copy, independent of its source (the lock state included).
  VStackInfoImp(const VStackInfoImp& other);
  VStackInfoImp& operator=(const VStackInfoImp&) = delete;
  ~VStackInfoImp() override;

  void create(const std::vector<std::uint64_t>& sizes, int type) override;
  void create(const VStackInfoInterface* info, int type) override;
  void create(const VStackInfoInterface* info, const VStackRegion& region) override;
  void set_info(const VStackInfoInterface* info) override;
  void set_name(const std::string& name) override;
  void set_acquisition_date() override;
  void set_description(const std::string& text) override;
  void set_len(std::uint64_t axis, double length) override;
  void set_len(const std::vector<double>& lengths) override;
  void set_off(std::uint64_t axis, double offset) override;
  void set_off(const std::vector<double>& offsets) override;
  void set_labels(const std::vector<std::string>& labels) override;
  void set_stack_position(const VStackPosition& position) override;
  void set_col_labels(std::uint64_t axis, const std::vector<std::string>& labels) override;
  void set_col_positions(std::uint64_t axis, const std::vector<double>& positions) override;
  void set_label(std::uint64_t axis, const std::string& label) override;
  void set_units(std::uint64_t axis, const si::value& unit) override;
  void set_data_units(const si::value& unit) override;
  std::uint64_t get_size(int dt) const override;
  std::uint64_t get_number_of_elements() const override;
  std::uint64_t get_rank() const override;
  const std::vector<std::uint64_t>& get_sizes() const override;
  int get_dt() const override;
  const std::string& get_description() const override;
  const std::string& get_name() const override;
  const std::vector<double>& get_lengths() const override;
  const std::vector<double>& get_offsets() const override;
  const std::vector<std::string>& get_labels() const override;
  const std::vector<std::string>& get_col_labels(std::uint64_t axis) const override;
  std::vector<double>& get_col_positions(std::uint64_t axis) const override;
  double get_col_position(std::uint64_t axis, std::uint64_t index) const override;
  bool is_equidistant(std::uint64_t axis) const override;
  const VStackPosition& get_stack_position() const override;
  std::uint64_t get_dimension_size(std::uint64_t axis) const override;
  double get_length(std::uint64_t axis) const override;
  double get_offset(std::uint64_t axis) const override;
  const std::string& get_label(std::uint64_t axis) const override;
  const si::value get_units(std::uint64_t axis) const override;
  const si::value& get_data_units() const override;
  const std::string& get_meta_data_string() const override;
  Ome::Image<Json::SignalingReference>& meta_data() override;

 protected:
  /// Sets the type when none is set; else VornError "The type is already set to <code>.".
  void set_variable_type(int type);
  /// Replaces the last size. On rank 0 VornError "Invalid axis specified!".
  void set_variable_size(std::uint64_t size);
  /// Throws what create(sizes, type) would throw, changing nothing.
  void check_create(const std::vector<std::uint64_t>& sizes, int type) const;

  mutable std::vector<std::vector<double>> col_positions_;
  std::vector<double> lengths_;
  std::vector<double> offsets_;
  std::vector<std::vector<std::string>> col_labels_;
  mutable std::vector<bool> equidistant_;
  std::vector<std::string> labels_;
  std::vector<si::value> units_;
  si::value data_units_;
  mutable VStackPosition stack_position_;
  std::string meta_data_string_;
  bool locked_ = false;
  int dt_ = 0;
  std::vector<std::uint64_t> sizes_;
  std::uint64_t number_of_elements_ = 1;
  Json::Value meta_root_;
  mutable Ome::Image<Json::SignalingReference> meta_image_;
  /// The channel and plane lists of meta_image_, built when meta_data() is first called.
  std::unique_ptr<vorn::stacks::OmeLists> ome_lists_;

 private:
  void set_type(int type);
  void set_sizes(const std::vector<std::uint64_t>& sizes);
  void check_unlocked(const char* func) const;
  static void check_source(const VStackInfoInterface* info);
  /// Stores a length or offset of one axis, or of the leading axes.
  void store_axis_value(std::vector<double>& values, std::uint64_t axis, double value);
  void store_axis_values(std::vector<double>& values, const std::vector<double>& given);
};

/// A shared handle to a description; copies share it.
class VORN_API VStackInfo {
 public:
  /// A new description of rank 0.
  VStackInfo();
  VStackInfo(boost::shared_ptr<VStackInfoInterface> info);
  VStackInfo(const VStackInfo&) = default;
  VStackInfo(VStackInfo&&) = default;
  VStackInfo& operator=(const VStackInfo&) = default;
  VStackInfo& operator=(VStackInfo&&) = default;
  ~VStackInfo();

  VStackInfoInterface* operator->() { return info_.get(); }
  const VStackInfoInterface* operator->() const { return info_.get(); }
  operator VStackInfoInterface*() { return info_.get(); }
  operator const VStackInfoInterface*() const { return info_.get(); }

 private:
  boost::shared_ptr<VStackInfoInterface> info_;
};

// ---------------------------------------------------------------------------
// Regions.
// ---------------------------------------------------------------------------

/// A rectangular block of a stack's elements with an order of its axes. begin and end are
/// indexed by stack axis (entries beyond the stack's rank are axes along which the stack has
/// the one index 0); end is exclusive, and INT64_MAX marks the end of the axis. axis_order lists
/// the block's axes, first fastest; a stack axis it leaves out contributes the plane at begin.
class VORN_API VStackRegion {
 public:
  /// Element type of a stack made from the region; 0: the type of the source stack.
  int dt = 0;
  std::vector<std::int64_t> begin;
  std::vector<std::int64_t> end;
  std::vector<std::uint64_t> axis_order;

  /// The end marker: up to the last index of the axis.
  static constexpr std::int64_t end_of_axis = INT64_MAX;

  VStackRegion();
  VStackRegion(const VStackRegion&);
  VStackRegion(VStackRegion&&);
  VStackRegion& operator=(const VStackRegion&);
  VStackRegion& operator=(VStackRegion&&);
  ~VStackRegion();

  /// The whole stack in its own order; dt 0 takes the stack's type.
  void create(const VStackInfoInterface* info, int dt);
  /// begin 0, end `sizes`, identity order; dt stored as given.
  void create(std::vector<std::uint64_t> sizes, int dt);
  /// Whether some axis has begin >= end (the end marker is not resolved).
  bool is_empty() const;
  /// The product of the extents; VornError "Invalid region!" for an axis with begin > end.
  std::uint64_t get_num_pixels() const;
  /// Fits the region to the stack: returns the block's extent per entry of axis_order; `fits`
  /// tells whether the region lies wholly inside the stack; `rgn_src` receives the part of the
  /// stack the block covers (stack coordinates, stack axes in storage order), `rgn_dst` where
  /// that part lies in the block. Throws VornError "Called on invalid region!" (begin and end of
  /// different lengths, fewer axes than the stack, an end below its begin) or
  /// "Invalid permutation!" (-15).
  std::vector<std::uint64_t> validate(const VStackInfoInterface* info, bool& fits, VStackRegion& rgn_src,
                                      VStackRegion& rgn_dst) const;
  std::vector<std::uint64_t> validate(const VStackInfoInterface* info, bool& fits) const;
};

/// A region in physical coordinates; a plain container.
class VORN_API VStackPhysicalRegion {
 public:
  int dt = 0;
  std::vector<double> begin;
  std::vector<double> end;
  VProparray<double> matrix;

  /// n zeros for begin and end, the n x n identity matrix.
  explicit VStackPhysicalRegion(std::uint64_t n);
  VStackPhysicalRegion(const VStackPhysicalRegion&);
  VStackPhysicalRegion(VStackPhysicalRegion&&);
  VStackPhysicalRegion& operator=(const VStackPhysicalRegion&);
  VStackPhysicalRegion& operator=(VStackPhysicalRegion&&);
  ~VStackPhysicalRegion();
};

// ---------------------------------------------------------------------------
// Stack data.
// ---------------------------------------------------------------------------

/// A stack: a description with its elements, stored contiguously, first axis fastest.
class VORN_API VStackInterface : public virtual VStackInfoInterface {
 public:
  class iterator_base;
  template <class T>
  class iterator;
  template <class T>
  class const_iterator;

  VStackInterface() = default;
  VStackInterface(const VStackInterface&) = default;

  /// Makes this stack a copy of `region` of `src`, converted to the region's element type:
  /// sizes are the region's extents in its axis order, and every position of the block outside
  /// `src` is zero. Throws the region's errors ("Called on invalid region!", "Invalid
  /// permutation!"), the description's and the data's.
  virtual void copy(const VStackInterface* src, const VStackRegion& region) = 0;
  /// Makes this stack a copy of all of `src`, converted to `type` (0: the type of `src`).
  virtual void copy(const VStackInterface* src, int type) = 0;
  /// Empties the stack: rank 0, no type, no data bytes.
  virtual void destroy() = 0;
  /// Address of element 0; null without data bytes.
  virtual const unsigned char* get_data_ptr() const = 0;
  virtual unsigned char* get_data_ptr() = 0;
  /// Name of a shared-memory segment that holds the data: the bytes move there once, on the
  /// first call, and the same name comes back after that; valid while the stack holds the
  /// segment. A stack without data bytes cannot be shared (the segment library's exception).
  virtual const char* share() const = 0;

  /// A read cursor of the stack's own element type over `region`. Throws VornError
  /// "Invalid type!" when the element type is none of the twenty, and the cursor's errors.
  boost::shared_ptr<iterator_base> get_iterator(const VStackRegion& region) const;
};

/// A cursor over a region of a stack that reads and writes the current element as any of the
/// twenty element types. It keeps the address of the stack's data: the stack must outlive it
/// and must not be re-created, resized or shared while it exists.
class VORN_API VStackInterface::iterator_base {
 public:
  /// Throws VornError "Cannot create iterator over region exceeding the stack!" (-15) for a
  /// non-empty region that does not lie inside the stack (a fixed plane outside included), and
  /// the errors of VStackRegion::validate. An empty region gives a cursor at its end.
  iterator_base(const VStackInterface* stack, const VStackRegion& region);
  iterator_base(const iterator_base&) = delete;
  iterator_base& operator=(const iterator_base&) = delete;

  /// Moves to the next element, walked axis 0 fastest; sets the end flag after the last one.
  iterator_base& operator++();
  bool is_end() const { return at_end_; }

#define VORN_ITERATOR_SET(U) virtual void set(const U& value) = 0;
  VORN_STACK_ELEMENT_TYPES(VORN_ITERATOR_SET)
#undef VORN_ITERATOR_SET
#define VORN_ITERATOR_GET(U) virtual void get(U& value) const = 0;
  VORN_STACK_ELEMENT_TYPES(VORN_ITERATOR_GET)
#undef VORN_ITERATOR_GET

  virtual ~iterator_base();

 protected:
  std::uint64_t rank_ = 0;
  std::uint64_t* pos_ = nullptr;
  std::uint64_t* extent_ = nullptr;
  std::int64_t* stride_ = nullptr;
  unsigned char* cur_ = nullptr;
  bool at_end_ = true;
};

/// A cursor over a stack of element type T; adds the post-increment.
template <class T>
class VORN_API VStackInterface::iterator : public VStackInterface::iterator_base {
 public:
  /// Also throws VornError "Invalid iterator type!" when the stack's type is not T.
  iterator(const VStackInterface* stack, const VStackRegion& region) : iterator_base(stack, region) {
    if (stack->get_dt() != vorn_dt_code<T>::value) throw VORN_ERROR("Invalid iterator type!");
  }

  using iterator_base::operator++;
  /// The current element, then moves on.
  T& operator++(int) {
    T* element = reinterpret_cast<T*>(cur_);
    ++*this;
    return *element;
  }

#define VORN_ITERATOR_SET(U) void set(const U& value) override;
  VORN_STACK_ELEMENT_TYPES(VORN_ITERATOR_SET)
#undef VORN_ITERATOR_SET
#define VORN_ITERATOR_GET(U) void get(U& value) const override;
  VORN_STACK_ELEMENT_TYPES(VORN_ITERATOR_GET)
#undef VORN_ITERATOR_GET

  ~iterator() override;
};

/// The cursor kind that get_iterator hands out; its accessors are those of iterator<T>.
template <class T>
class VORN_API VStackInterface::const_iterator : public VStackInterface::iterator_base {
 public:
  /// Also throws VornError "Invalid iterator type!" when the stack's type is not T.
  const_iterator(const VStackInterface* stack, const VStackRegion& region) : iterator_base(stack, region) {
    if (stack->get_dt() != vorn_dt_code<T>::value) throw VORN_ERROR("Invalid iterator type!");
  }

#define VORN_ITERATOR_SET(U) void set(const U& value) override;
  VORN_STACK_ELEMENT_TYPES(VORN_ITERATOR_SET)
#undef VORN_ITERATOR_SET
#define VORN_ITERATOR_GET(U) void get(U& value) const override;
  VORN_STACK_ELEMENT_TYPES(VORN_ITERATOR_GET)
#undef VORN_ITERATOR_GET

  ~const_iterator() override;
};

// The typed cursors are compiled once, in the library.
#define VORN_EXTERN_ITERATORS(T)                      \
  extern template class VStackInterface::iterator<T>; \
  extern template class VStackInterface::const_iterator<T>;
VORN_STACK_ELEMENT_TYPES(VORN_EXTERN_ITERATORS)
#undef VORN_EXTERN_ITERATORS

/// Where a stack keeps data that it sizes itself.
enum class VStackPlacement {
  /// A private buffer until the data is shared: what stacks made by C++ code get, so that a killed
  /// program leaves nothing in shared memory.
  private_memory,
  /// From VStackData::shared_threshold bytes up, a shared-memory segment from the start (a smaller
  /// stack is private until shared): for stacks made to be handed out by name, whose first share
  /// then moves nothing.
  shared_when_large,
};

/// The elements of a stack: a private buffer, or a shared-memory segment. Copies share the
/// buffer or segment; exactly one of the two is held.
///
/// Fresh memory is zero already and is never zero-filled again; large private buffers have their
/// own mapping that asks for transparent huge pages.
class VORN_API VStackData {
 public:
  /// Data of at least this many bytes starts in a segment under VStackPlacement::shared_when_large.
  static constexpr std::uint64_t shared_threshold = std::uint64_t(1) << 20;

  /// An empty private buffer.
  explicit VStackData(VStackPlacement placement = VStackPlacement::private_memory);
  /// The existing segment `name`, not owned.
  explicit VStackData(const std::string& name);
  VStackData(const VStackData&) = default;
  VStackData& operator=(const VStackData&) = default;
  ~VStackData();

  bool is_shared() const { return !local_; }
  std::uint64_t size() const;
  void* data() const;
  /// Back to an empty private buffer; a segment, or a buffer that another holder shares, is let go.
  void clear();
  /// Resizes the private buffer, keeping its leading bytes and zero-filling new ones; throws
  /// std::runtime_error "Cannot resize shared data" when the data is shared. An empty holder whose
  /// placement asks for it takes a new segment of n bytes instead (all 0).
  void resize(std::uint64_t n);
  /// As resize, leaving new bytes unset, and faulting fresh pages in at once: for a caller that
  /// writes every byte next.
  void resize_for_overwrite(std::uint64_t n);
  /// Makes room for n bytes without changing the data, so that a later resize to n cannot fail.
  /// A buffer that another holder shares is first copied: resizing it in place would leave the
  /// other holder's description larger than its bytes. An empty holder whose placement asks for
  /// a segment takes it here already (the data then is shared, of n bytes, all 0).
  void reserve(std::uint64_t n);
  /// Moves a private buffer once into a new segment this holder owns; returns its name.
  const char* share();
  /// Gives this holder a private copy of the bytes, so that it no longer shares them.
  void make_private();
  /// Whether both hold the same buffer or segment.
  bool same_storage(const VStackData& other) const;
  /// The segment that holds the data (faulted in first, see fault_in); empty while the data is
  /// private.
  const boost::shared_ptr<Vorn::SharedMemory>& segment() const;
  /// Reserves and faults in the pages of a segment this holder made, once, before they are first
  /// used through this process's mapping; data() and segment() do it themselves. A segment that a
  /// fill wrote whole through its file needs neither: it is never zeroed only to be overwritten,
  /// and its pages reach the mapping as they are touched.
  void fault_in() const;

  /// A run of elements handed to or from the data: `count` elements from element `first` on.
  using FillPiece = std::function<void(void* buffer, std::uint64_t first, std::uint64_t count)>;
  using DrainPiece = std::function<void(const void* buffer, std::uint64_t first, std::uint64_t count)>;
  /// Fills the first count elements of `element` bytes with what `produce` writes into its
  /// buffer, in order (see VStackImp::fill).
  void fill(std::uint64_t count, std::uint64_t element, const FillPiece& produce);
  /// Hands the first count elements of `element` bytes to `consume`, in order.
  void drain(std::uint64_t count, std::uint64_t element, const DrainPiece& consume) const;

 private:
  struct Buffer;
  /// Whether sizing an empty private holder to n bytes makes a segment instead.
  bool takes_segment(std::uint64_t n) const;
  void take_segment(std::uint64_t n);

  boost::shared_ptr<Buffer> local_;
  boost::shared_ptr<Vorn::SharedMemory> shared_;
  VStackPlacement placement_ = VStackPlacement::private_memory;
  /// A segment this holder made whose pages are not reserved and faulted in yet.
  mutable bool fault_in_ = false;
};

/// The library's stack: a description and its data.
///
/// `create` is all or nothing: when the data cannot be fitted (shared data, memory, sizes) or
/// the description refuses, description and data stay as they were. Errors of fitting the data
/// are VornError "Unknown type of elements", "The size increases the maximum size",
/// "Out of memory", and std::runtime_error "Cannot resize shared data" once the data is shared.
class VORN_API VStackImp : public VStackInterface, public VStackInfoImp {
 public:
  /// A stack of zero elements of this OME type, sizes and order, its data placed as asked.
  VStackImp(Ome::Type type, const std::vector<std::uint64_t>& sizes, Ome::DimensionOrder order,
            VStackPlacement placement = VStackPlacement::private_memory);
  /// `rank` sizes of 0, no type, no data.
  explicit VStackImp(std::uint64_t rank = 0);
  /// The same, with the data that later `create` calls size placed as asked.
  VStackImp(std::uint64_t rank, VStackPlacement placement);
  /// A view of a remote stack's data in place, through the segment its share() names. Throws
  /// VornError "Shared data is smaller than the stack: <segment bytes> bytes for <needed bytes>"
  /// when the segment holds fewer bytes than the stack's elements.
  explicit VStackImp(const Remote::Stack& stack);
  /// Shares the data of `other`.
  VStackImp(const VStackImp& other);
  VStackImp& operator=(const VStackImp&) = delete;
  ~VStackImp() override;

  void create(const std::vector<std::uint64_t>& sizes, int type) override;
  void create(const VStackInfoInterface* info, int type) override;
  void create(const VStackInfoInterface* info, const VStackRegion& region) override;

  /// Also works when `src` is this stack or shares its data. A null `src` throws VornError
  /// "Invalid source stack!".
  void copy(const VStackInterface* src, const VStackRegion& region) override;
  void copy(const VStackInterface* src, int type) override;
  void destroy() override;
  const unsigned char* get_data_ptr() const override;
  unsigned char* get_data_ptr() override;
  const char* share() const override;

  /// The segment that holds the data (the one share() names); empty while the data is private.
  boost::shared_ptr<Vorn::SharedMemory> get_shared_memory() const { return data_.segment(); }

  using FillPiece = VStackData::FillPiece;
  using DrainPiece = VStackData::DrainPiece;
  /// Fills every element with what `produce` writes into its buffer, in order. Private data is
  /// handed over in one piece, its fresh pages faulted in first. A segment is filled in small
  /// pieces through its file: the first touch of each page of a fresh mapping costs a fault,
  /// which on virtual machines costs more than the extra copy. Errors of `produce` pass.
  void fill(const FillPiece& produce);
  /// Hands every element to `consume`, in order: private data in one piece, a segment in small
  /// pieces read through its file (for the same reason as fill).
  void drain(const DrainPiece& consume) const;

 private:
  void resize();
  /// Checks that n elements of type dt fit and returns their byte count.
  static std::uint64_t byte_count(std::uint64_t n, int dt);

  mutable VStackData data_;
};

// ---------------------------------------------------------------------------
// Remote facade.
// ---------------------------------------------------------------------------

namespace Remote {

/// Element types of stacks made by get_stack; the values are the element type codes.
enum Type : int {
  Int8 = VORN_DT_INT8,
  UInt8 = VORN_DT_UINT8,
  Int16 = VORN_DT_INT16,
  UInt16 = VORN_DT_UINT16,
  Int32 = VORN_DT_INT32,
  UInt32 = VORN_DT_UINT32,
  Float32 = VORN_DT_SINGLE,
  Float64 = VORN_DT_DOUBLE,
  ComplexFloat32 = VORN_DT_COMPLEX | VORN_DT_SINGLE,
  ComplexFloat64 = VORN_DT_COMPLEX | VORN_DT_DOUBLE,
};

/// A library stack behind the Remote::Stack interface. Copies are views of the same stack.
struct VORN_API StackObject : public Stack {
  /// `stack` must not be empty.
  explicit StackObject(boost::shared_ptr<VStackInterface> stack);
  StackObject(const StackObject&) = default;
  StackObject(StackObject&&) = default;
  StackObject& operator=(const StackObject&) = default;
  StackObject& operator=(StackObject&&) = default;
  ~StackObject() override;

  std::string name() const override;
  void set_name(std::string const& to) override;
  std::string description() const override;
  void set_description(std::string const& to) override;
  std::uint64_t number_of_elements() const override;
  int type() const override;
  std::uint64_t number_of_dimensions() const override;
  std::uint64_t size(int dimension) const override;
  std::vector<std::uint64_t> sizes() const override;
  std::string label(int dimension) const override;
  void set_label(int dimension, std::string const& to) override;
  std::vector<std::string> labels() const override;
  void set_labels(std::vector<std::string> const& to) override;
  double length(int dimension) const override;
  void set_length(int dimension, double to) override;
  std::vector<double> lengths() const override;
  void set_lengths(std::vector<double> const& to) override;
  double offset(int dimension) const override;
  void set_offset(int dimension, double to) override;
  std::vector<double> offsets() const override;
  void set_offsets(std::vector<double> const& to) override;
  Json::Object meta_data() const override;
  std::string share() const override;

  boost::shared_ptr<VStackInterface> stack_;
};

/// A new library stack of this type and sizes (order XYZTC), all elements 0, its data placed as
/// asked; the caller owns the result. Throws std::invalid_argument "Unsupported data type" for a
/// value that is no Type, and the size errors of the stack.
VORN_API Stack* get_stack(Type type, const std::vector<std::uint64_t>& sizes,
                          VStackPlacement placement = VStackPlacement::private_memory);

}  // namespace Remote
