// SIMD kernel of painting last to first: a row of pixels painted under the taken bits kept per column.
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/masked.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "render/render.h"

HWY_BEFORE_NAMESPACE();
namespace kivra {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

int FillByColumnsKernel(uint32_t *columns, uint32_t *row, int x1, int x2, uint32_t bit, uint32_t colour) {
  int x = x1, painted = 0;
#if HWY_TARGET != HWY_SCALAR
  const hn::ScalableTag<uint32_t> d;
  const int n = static_cast<int>(hn::Lanes(d));
  const auto b = hn::Set(d, bit);
  const auto c = hn::Set(d, colour);
  for (; x + n <= x2 + 1; x += n) {
    const auto taken = hn::LoadU(d, columns + x);
    const auto free = hn::Not(hn::TestBit(taken, b));
    painted += static_cast<int>(hn::CountTrue(d, free));
    hn::BlendedStore(c, free, d, row + x);
    hn::StoreU(hn::Or(taken, b), d, columns + x);
  }
#endif
  for (; x <= x2; x++) {
    if ((columns[x] & bit) == 0) {
      row[x] = colour;
      painted++;
    }
    columns[x] |= bit;
  }
  return painted;
}

}  // namespace HWY_NAMESPACE
}  // namespace kivra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kivra {
HWY_EXPORT(FillByColumnsKernel);
}  // namespace kivra

int FillByColumns(uint32_t *columns, uint32_t *row, int x1, int x2, uint32_t bit, uint32_t colour) {
  return HWY_DYNAMIC_DISPATCH(kivra::FillByColumnsKernel)(columns, row, x1, x2, bit, colour);
}
#endif
