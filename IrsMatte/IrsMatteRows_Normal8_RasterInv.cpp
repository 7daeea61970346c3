// Table A's kernels for a RasterInv dst and Normal8 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal8_RasterInv;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal8_RasterInv = IrsMatteKernelRows<Irs::RasterInv, Irs::Normal8>();
