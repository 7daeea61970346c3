// Table A's kernels for a RasterInv dst and Normal4 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal4_RasterInv;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal4_RasterInv = IrsMatteKernelRows<Irs::RasterInv, Irs::Normal4>();
