// prop_cast.cpp -- vorn_prop_cast: picks the kernel of a cast by block and pair, or refuses it.
#include "VornPropCast.h"
#include "cast/cast_kernels.h"
#include "core/element_dispatch.h"

namespace {

using namespace vorn::detail;

using Kernel = void (*)(const VProp& src, void* dst);

enum class Block { scalar_to_scalar, scalar_to_array, array_to_array };

// The lines that this function's errors have always reported, kept so that callers which match
// them keep working.
constexpr int kLineArrayToScalar = 609;
constexpr int kLineScalarToArray = 613;
constexpr int kLineArrayToArray = 617;
constexpr int kLineScalarToScalar = 621;

// The kernel of the block for the kinds d and s (array flags cleared), or null for a pair that
// is not cast.
template <Block block>
Kernel select_kernel(int d, int s) {
  Kernel kernel = nullptr;
  visit_numeric_code<true>(d, [&](auto dst_tag) {
    visit_numeric_code<true>(s, [&](auto src_tag) {
      using D = typename decltype(dst_tag)::type;
      using S = typename decltype(src_tag)::type;
      if constexpr (is_cast_pair<D, S>) {
        if constexpr (block == Block::scalar_to_scalar)
          kernel = &_s_cast_scalar_to_scalar<D, S>;
        else if constexpr (block == Block::scalar_to_array)
          kernel = &_s_cast_scalar_to_array<D, S>;
        else
          kernel = &_s_cast_array_to_array<D, S>;
      }
    });
  });
  return kernel;
}

}  // namespace

extern "C" void vorn_prop_cast(const VProp& src, void* dst, int dst_type) {
  const int src_type = src.get_id();
  const bool src_array = (src_type & VORN_DT_ARRAY) != 0, dst_array = (dst_type & VORN_DT_ARRAY) != 0;
  const int s = src_type & ~VORN_DT_ARRAY, d = dst_type & ~VORN_DT_ARRAY;
  if (src_array && !dst_array)
    throw VornError("vorn_prop_cast", __FILE__, kLineArrayToScalar)("Cannot cast from array to scalar!");

  Kernel kernel;
  int line;
  if (dst_array && !src_array) {
    kernel = select_kernel<Block::scalar_to_array>(d, s);
    line = kLineScalarToArray;
  } else if (dst_array) {
    kernel = select_kernel<Block::array_to_array>(d, s);
    line = kLineArrayToArray;
  } else {
    kernel = select_kernel<Block::scalar_to_scalar>(d, s);
    line = kLineScalarToScalar;
  }
  if (kernel == nullptr) throw VornError("vorn_prop_cast", __FILE__, line)("Invalid cast!");
  kernel(src, dst);
}
