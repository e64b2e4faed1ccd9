// stack_info.cpp -- the stack description: type, sizes, per-axis values, lock rule, OME record.
#include <QDateTime>

#include <algorithm>
#include <stdexcept>

#include "VornStacks.h"
#include "stacks/ome_mirror.h"
#include "stacks/stacks_internal.h"

namespace vorn::stacks {

// Multiplies all sizes, refusing a product above UINT64_MAX before it happens; an empty list gives
// 1. Example: {3, 4} gives 12.
std::uint64_t get_product(const std::vector<std::uint64_t>& sizes) {
  std::uint64_t product = 1;
  for (std::uint64_t size : sizes) {
    // Once a zero size has made the product zero, later sizes cannot overflow it, so {0,
    // UINT64_MAX, 2} gives 0 instead of throwing.
    if (product == 0) return 0;
    if (size > UINT64_MAX / product) throw VORN_ERROR("The product exceeds the maximum size.");
    product *= size;
  }
  return product;
}

// Refuses any axis at or past the rank, so a rank-0 description refuses every axis.
void check_axis(std::uint64_t axis, std::uint64_t rank) {
  if (axis >= rank)
    throw VornError("_chk_ax", __FILE__, __LINE__)("Invalid axis specified!")(VORN_ERR_INVALID_ARGUMENT);
}

}  // namespace vorn::stacks

using vorn::stacks::check_axis;
using vorn::stacks::get_product;

VStackInfoInterface::~VStackInfoInterface() = default;

// ---------------------------------------------------------------------------
// Construction.
// ---------------------------------------------------------------------------

VStackInfoImp::VStackInfoImp(Ome::Type type, const std::vector<std::uint64_t>& sizes,
                             Ome::DimensionOrder order)
    : dt_(vorn::stacks::ome_type2dt(type)),
      meta_image_(meta_root_, Json::Value(), 0),
      ome_lists_(new vorn::stacks::OmeLists) {
  // Type and order go into the OME record before set_sizes, which hands that record to
  // check_ome_sizes and to the OME lists.
  meta_image_.Type.set(Json::Value(type));
  meta_image_.DimensionOrder.set(Json::Value(order));
  set_sizes(sizes);
}

// sizes_ starts as rank zeros, so the element count is 0 and set_sizes skips the OME size check
// and the OME lists.
VStackInfoImp::VStackInfoImp(std::uint64_t rank)
    : sizes_(rank, 0), meta_image_(meta_root_, Json::Value(), 0), ome_lists_(new vorn::stacks::OmeLists) {
  meta_image_.DimensionOrder.set(Json::Value(Ome::order_XYZTC));
  // set_sizes moves sizes_ out before it assigns its argument, so it gets a copy here; passing
  // sizes_ itself would assign the emptied vector.
  set_sizes(std::vector<std::uint64_t>(sizes_));
}

VStackInfoImp::VStackInfoImp(const Remote::Stack& stack)
    : meta_image_(meta_root_, Json::Value(), 0), ome_lists_(new vorn::stacks::OmeLists) {
  // The stack may be a proxy whose every call is a request: the order of the calls is fixed.
  labels_ = stack.labels();
  // dt_ is assigned directly, not through set_type, so the OME record's Type is not written here.
  dt_ = stack.type();
  meta_image_.DimensionOrder.set(Json::Value(Ome::order_XYZTC));
  // set_sizes resizes the labels read above to the rank, keeping those on axes that exist.
  set_sizes(stack.sizes());
  // Lengths and offsets follow the sizes, so entries past the rank are ignored.
  set_len(stack.lengths());
  set_off(stack.offsets());
  set_name(stack.name());
  set_description(stack.description());
}

// meta_image_ is rebuilt over this object's own copy of meta_root_ rather than copied, and the OME
// lists are copied into a new object, so the copy shares neither with other.
VStackInfoImp::VStackInfoImp(const VStackInfoImp& other)
    : VStackInfoInterface(other),
      col_positions_(other.col_positions_),
      lengths_(other.lengths_),
      offsets_(other.offsets_),
      col_labels_(other.col_labels_),
      equidistant_(other.equidistant_),
      labels_(other.labels_),
      units_(other.units_),
      data_units_(other.data_units_),
      stack_position_(other.stack_position_),
      meta_data_string_(other.meta_data_string_),
      locked_(other.locked_),
      dt_(other.dt_),
      sizes_(other.sizes_),
      number_of_elements_(other.number_of_elements_),
      meta_root_(other.meta_root_),
      meta_image_(meta_root_, Json::Value(), 0),
      ome_lists_(new vorn::stacks::OmeLists(*other.ome_lists_)) {}

VStackInfoImp::~VStackInfoImp() = default;

// ---------------------------------------------------------------------------
// Type and sizes.
// ---------------------------------------------------------------------------

void VStackInfoImp::check_unlocked(const char* func) const {
  // Setters call this first, so a locked description throws before any member changes.
  if (locked_) throw VornError(func, __FILE__, __LINE__)("Cannot set values. Object locked!");
}

void VStackInfoImp::check_source(const VStackInfoInterface* info) {
  // `create({0}, type)` selects the description overload with a null pointer: say so clearly.
  if (info == nullptr)
    throw VornError("VStackInfoImp::create", __FILE__, __LINE__)("Invalid source description!");
}

void VStackInfoImp::set_type(int type) {
  // A type of 0 leaves the OME Type as it was, while dt_ still becomes 0.
  if (type != 0) meta_image_.Type.set(Json::Value(Ome::get_type(type)));
  dt_ = type;
}

void VStackInfoImp::set_sizes(const std::vector<std::uint64_t>& sizes) {
  // Everything that can refuse the sizes runs before anything changes.
  const std::uint64_t count = get_product(sizes);
  if (count != 0) vorn::stacks::check_ome_sizes(meta_image_, sizes);
  // The old sizes are kept to find, below, the axes whose size changed.
  const std::vector<std::uint64_t> old_sizes = std::move(sizes_);
  sizes_ = sizes;
  number_of_elements_ = count;
  const std::size_t rank = sizes_.size();
  // Resizing keeps the values of surviving axes; new axes get length 1, offset 0, no labels and
  // the equidistant grid.
  col_positions_.resize(rank);
  lengths_.resize(rank, 1.0);
  offsets_.resize(rank, 0.0);
  col_labels_.resize(rank);
  equidistant_.resize(rank, true);
  labels_.resize(rank);
  units_.resize(rank);
  // Explicit positions no longer fit an axis whose size changed: the axis becomes equidistant.
  for (std::size_t axis = 0; axis < std::min(rank, old_sizes.size()); ++axis) {
    // e.g. going from {4, 5} to {4, 6} drops explicit positions on axis 1 only.
    if (old_sizes[axis] != sizes_[axis] && !equidistant_[axis]) {
      equidistant_[axis] = true;
      col_positions_[axis].clear();
    }
  }
  // With a zero count the OME lists keep their previous sizes, matching the skipped check above.
  if (count != 0) ome_lists_->set_sizes(meta_image_, sizes_);
}

void VStackInfoImp::check_create(const std::vector<std::uint64_t>& sizes, int type) const {
  check_unlocked("VStackInfoImp::create");
  // The result is discarded: the call only refuses an unknown type before set_type stores it in
  // the OME record.
  if (type != 0) Ome::get_type(type);
  if (get_product(sizes) != 0) vorn::stacks::check_ome_sizes(meta_image_, sizes);
}

void VStackInfoImp::create(const std::vector<std::uint64_t>& sizes, int type) {
  check_create(sizes, type);  // all checks first: a refused create changes nothing
  set_type(type);
  set_sizes(sizes);
}

void VStackInfoImp::create(const VStackInfoInterface* info, int type) {
  check_source(info);
  // A type of 0 takes the source's type.
  if (type == 0) type = info->get_dt();
  const std::vector<std::uint64_t> sizes = info->get_sizes();  // info may be this description
  create(sizes, type);
  // Once the sizes match, lengths, offsets, labels, name, description, per-index values and stack
  // position follow from the source.
  set_info(info);
}

void VStackInfoImp::set_variable_type(int type) {
  // The type can be chosen only once, while it is still 0.
  if (dt_ != 0)
    throw VornError("VStackInfoImp::set_variable_type", __FILE__, __LINE__)("The type is already set to %d.",
                                                                            dt_);
  if (type != 0) Ome::get_type(type);
  set_type(type);
}

void VStackInfoImp::set_variable_size(std::uint64_t size) {
  // Checking axis 0 against the rank refuses a rank-0 description, for which back() below would
  // have no element.
  check_axis(0, sizes_.size());
  std::vector<std::uint64_t> sizes = sizes_;
  // Only the last axis changes, e.g. {512, 512, 10} with 20 becomes {512, 512, 20}; if that axis
  // had explicit positions, set_sizes drops them.
  sizes.back() = size;
  set_sizes(sizes);
}

// ---------------------------------------------------------------------------
// Setters.
// ---------------------------------------------------------------------------

void VStackInfoImp::set_info(const VStackInfoInterface* info) {
  check_unlocked("VStackInfoImp::set_info");
  check_source(info);
  // Copies first: info may be this description.
  set_len(std::vector<double>(info->get_lengths()));
  set_off(std::vector<double>(info->get_offsets()));
  set_labels(std::vector<std::string>(info->get_labels()));
  set_description(std::string(info->get_description()));
  set_name(std::string(info->get_name()));
  // Per-axis values go over the axes both descriptions share; set_col_labels throws when the
  // source's labels do not hold one per index of this axis.
  const std::uint64_t common = std::min(get_rank(), info->get_rank());
  for (std::uint64_t axis = 0; axis < common; ++axis) {
    set_col_labels(axis, std::vector<std::string>(info->get_col_labels(axis)));
    // An equidistant source axis gives empty positions, which makes this axis equidistant too.
    if (info->is_equidistant(axis))
      set_col_positions(axis, {});
    else
      set_col_positions(axis, std::vector<double>(info->get_col_positions(axis)));
  }
  // set_stack_position throws unless the source position's projection has one column per axis of
  // this description.
  set_stack_position(VStackPosition(info->get_stack_position()));
}

void VStackInfoImp::set_name(const std::string& name) {
  check_unlocked("VStackInfoImp::set_name");
  meta_image_.Name.set(Json::Value(name));
}

void VStackInfoImp::set_acquisition_date() {
  check_unlocked("VStackInfoImp::set_acquisition_date");
  // The current time is converted to its own UTC offset so that the ISO text carries that offset.
  const QDateTime now = QDateTime::currentDateTime();
  const QDateTime local = now.toOffsetFromUtc(now.offsetFromUtc());
  meta_image_.AcquisitionDate.set(Json::Value(local.toString(Qt::ISODate).toStdString()));
}

void VStackInfoImp::set_description(const std::string& text) {
  check_unlocked("VStackInfoImp::set_description");
  meta_image_.Description.set(Json::Value(text));
}

// Shared by set_len and set_off; the axis check runs before the write, so an axis past the rank
// throws with all values untouched.
void VStackInfoImp::store_axis_value(std::vector<double>& values, std::uint64_t axis, double value) {
  check_axis(axis, sizes_.size());
  values[axis] = value;
  if (equidistant_[axis]) col_positions_[axis].clear();  // computed positions follow length and offset
}

void VStackInfoImp::store_axis_values(std::vector<double>& values, const std::vector<double>& given) {
  // Extra entries past the rank are ignored and a shorter list leaves the remaining axes as they
  // were; e.g. lengths {2, 3} on a rank-3 description change axes 0 and 1.
  for (std::size_t axis = 0; axis < std::min(given.size(), sizes_.size()); ++axis)
    store_axis_value(values, axis, given[axis]);
}

void VStackInfoImp::set_len(std::uint64_t axis, double length) {
  check_unlocked("VStackInfoImp::set_len");
  store_axis_value(lengths_, axis, length);
  // The OME record is updated only after the stored value, so a refused axis leaves it unchanged.
  vorn::stacks::set_ome_length(meta_image_, axis, length);
}

void VStackInfoImp::set_len(const std::vector<double>& lengths) {
  check_unlocked("VStackInfoImp::set_len");
  store_axis_values(lengths_, lengths);
  vorn::stacks::set_ome_lengths(meta_image_, lengths);
}

void VStackInfoImp::set_off(std::uint64_t axis, double offset) {
  check_unlocked("VStackInfoImp::set_off");
  store_axis_value(offsets_, axis, offset);
  ome_lists_->set_offset(meta_image_, axis, offset);
}

void VStackInfoImp::set_off(const std::vector<double>& offsets) {
  check_unlocked("VStackInfoImp::set_off");
  store_axis_values(offsets_, offsets);
  ome_lists_->set_offsets(meta_image_, offsets);
}

void VStackInfoImp::set_labels(const std::vector<std::string>& labels) {
  check_unlocked("VStackInfoImp::set_labels");
  // Copies only as many labels as both lists hold; a longer list does not change the rank.
  std::copy_n(labels.begin(), std::min(labels.size(), labels_.size()), labels_.begin());
}

void VStackInfoImp::set_stack_position(const VStackPosition& position) {
  // Does not check the lock; it only checks the position's shape against this description.
  if (!position.is_valid_for(this))
    throw VornError("VStackInfoImp::set_stack_position", __FILE__,
                    __LINE__)("Invalid global stack position!");
  stack_position_ = position;
}

void VStackInfoImp::set_col_labels(std::uint64_t axis, const std::vector<std::string>& labels) {
  check_unlocked("VStackInfoImp::set_col_labels");
  check_axis(axis, sizes_.size());
  // An empty list removes the labels; any other list needs exactly one label per index.
  if (!labels.empty() && labels.size() != sizes_[axis])
    throw VornError("VStackInfoImp::set_col_labels", __FILE__,
                    __LINE__)("Wrong number of labels!")(VORN_ERR_INVALID_ARGUMENT);
  col_labels_[axis] = labels;
}

void VStackInfoImp::set_col_positions(std::uint64_t axis, const std::vector<double>& positions) {
  check_unlocked("VStackInfoImp::set_col_positions");
  check_axis(axis, sizes_.size());
  if (!positions.empty() && positions.size() != sizes_[axis])
    throw VornError("VStackInfoImp::set_col_positions", __FILE__,
                    __LINE__)("Wrong number of positions!")(VORN_ERR_INVALID_ARGUMENT);
  col_positions_[axis] = positions;
  // Empty positions mean the equidistant grid; a full list makes the axis explicit.
  equidistant_[axis] = positions.empty();
}

void VStackInfoImp::set_label(std::uint64_t axis, const std::string& label) {
  check_unlocked("VStackInfoImp::set_label");
  check_axis(axis, sizes_.size());
  labels_[axis] = label;
}

void VStackInfoImp::set_units(std::uint64_t axis, const si::value& unit) {
  check_unlocked("VStackInfoImp::set_units");
  check_axis(axis, sizes_.size());
  units_[axis] = unit;
}

void VStackInfoImp::set_data_units(const si::value& unit) {
  check_unlocked("VStackInfoImp::set_data_units");
  data_units_ = unit;
}

// ---------------------------------------------------------------------------
// Getters.
// ---------------------------------------------------------------------------

std::uint64_t VStackInfoImp::get_size(int dt) const {
  // A dt of 0 means this description's own type; the product checks overflow, e.g. an element size
  // of 4 with 1000 elements gives 4000.
  const std::uint64_t element_size = vorn_dt_get_size(dt != 0 ? dt : dt_);
  return get_product({element_size, number_of_elements_});
}

std::uint64_t VStackInfoImp::get_number_of_elements() const { return number_of_elements_; }
std::uint64_t VStackInfoImp::get_rank() const { return sizes_.size(); }
const std::vector<std::uint64_t>& VStackInfoImp::get_sizes() const { return sizes_; }
int VStackInfoImp::get_dt() const { return dt_; }
const std::string& VStackInfoImp::get_description() const {
  return meta_image_.Description.as<std::string>();
}
const std::string& VStackInfoImp::get_name() const { return meta_image_.Name.as<std::string>(); }
const std::vector<double>& VStackInfoImp::get_lengths() const { return lengths_; }
const std::vector<double>& VStackInfoImp::get_offsets() const { return offsets_; }
const std::vector<std::string>& VStackInfoImp::get_labels() const { return labels_; }
const si::value& VStackInfoImp::get_data_units() const { return data_units_; }
const std::string& VStackInfoImp::get_meta_data_string() const { return meta_data_string_; }
Ome::Image<Json::SignalingReference>& VStackInfoImp::meta_data() {
  // The OME lists are written into the record only here, so the returned record holds them.
  ome_lists_->build(meta_image_);  // the caller may read them from now on
  return meta_image_;
}

const std::vector<std::string>& VStackInfoImp::get_col_labels(std::uint64_t axis) const {
  check_axis(axis, sizes_.size());
  return col_labels_[axis];
}

bool VStackInfoImp::is_equidistant(std::uint64_t axis) const {
  check_axis(axis, sizes_.size());
  // Explicit positions that do not hold one entry per index cannot be read: equidistant then.
  return equidistant_[axis] || col_positions_[axis].size() != sizes_[axis];
}

// Returns a reference into the description that is filled on demand: although the method is const,
// it fills the cache and may set the flag, so these members must be mutable.
std::vector<double>& VStackInfoImp::get_col_positions(std::uint64_t axis) const {
  check_axis(axis, sizes_.size());
  std::vector<double>& positions = col_positions_[axis];
  const std::uint64_t count = sizes_[axis];
  if (positions.size() != count) {
    // Explicit positions that do not hold one per index are read as equidistant from now on.
    equidistant_[axis] = true;
    // The centres of `count` equal cells that span the length around the offset.
    const double step = lengths_[axis] / static_cast<double>(count);
    // Length 10, offset 0 and 5 indices give step 2 and positions -4, -2, 0, 2, 4; a size of 0
    // leaves the list empty, since the loop never runs.
    double x = offsets_[axis] - lengths_[axis] / 2.0 + step / 2.0;
    positions.clear();
    positions.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i, x += step) positions.push_back(x);
  }
  return positions;
}

double VStackInfoImp::get_col_position(std::uint64_t axis, std::uint64_t index) const {
  check_axis(axis, sizes_.size());
  const std::uint64_t count = sizes_[axis];
  if (index >= count)
    throw VornError("VStackInfoImp::get_col_position", __FILE__,
                    __LINE__)("Invalid pixel position!")(VORN_ERR_INVALID_ARGUMENT);
  // Computes the same centre as get_col_positions without filling its cache; index 0 in that
  // example gives -5 + 2 * 0.5 = -4.
  if (!is_equidistant(axis)) return col_positions_[axis][index];
  const double length = lengths_[axis];
  return offsets_[axis] - length / 2.0 +
         (length / static_cast<double>(count)) * (static_cast<double>(index) + 0.5);
}

const VStackPosition& VStackInfoImp::get_stack_position() const {
  // An invalid position, e.g. after a rank change, is replaced by one with as many global axes as
  // the rank, an identity projection and the axis labels as names.
  if (!stack_position_.is_valid_for(this)) stack_position_.create(this, 0);
  return stack_position_;
}

std::uint64_t VStackInfoImp::get_dimension_size(std::uint64_t axis) const {
  check_axis(axis, sizes_.size());
  return sizes_[axis];
}

double VStackInfoImp::get_length(std::uint64_t axis) const {
  check_axis(axis, sizes_.size());
  return lengths_[axis];
}

double VStackInfoImp::get_offset(std::uint64_t axis) const {
  check_axis(axis, sizes_.size());
  return offsets_[axis];
}

const std::string& VStackInfoImp::get_label(std::uint64_t axis) const {
  check_axis(axis, sizes_.size());
  return labels_[axis];
}

const si::value VStackInfoImp::get_units(std::uint64_t axis) const {
  check_axis(axis, sizes_.size());
  // The copy is cleared when invalid, so the checks below see a cleared unit.
  si::value unit = units_[axis];
  if (!unit.is_valid()) unit.clear();
  // A unit with dimensions is returned as stored.
  if (!unit.is_dimensionless()) return units_[axis];
  const std::string& label = labels_[axis];
  if (label.empty()) return units_[axis];
  // A spatial axis without a unit of its own: what the OME record shows for its length.
  const char last = label.back();
  if (last == 'X' || last == 'Y' || last == 'Z') {
    unit.set_value("m", 1.0);
    // Lengths above 0.01 read as micrometres, smaller ones as metres: label "PosX" with length 500
    // gives 1e-6 m, with length 0.005 gives m.
    if (lengths_[axis] > 0.01) unit *= 1e-6;
  }
  // A dimensionless unit on any other axis returns the copy, cleared if it was invalid.
  return unit;
}

// ---------------------------------------------------------------------------
// Shared handle.
// ---------------------------------------------------------------------------

namespace {
/// Descriptions are deleted as their concrete type: the interface's destructor is protected.
boost::shared_ptr<VStackInfoInterface> new_description() {
  // Rank 0: the description starts with no axes and type 0.
  return boost::shared_ptr<VStackInfoImp>(new VStackInfoImp(0));
}
}  // namespace

// A default handle owns a fresh rank-0 description.
VStackInfo::VStackInfo() : info_(new_description()) {}
VStackInfo::VStackInfo(boost::shared_ptr<VStackInfoInterface> info) : info_(std::move(info)) {}
VStackInfo::~VStackInfo() = default;
