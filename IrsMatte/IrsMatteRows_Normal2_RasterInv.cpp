// Table A's kernels for a RasterInv dst and Normal2 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal2_RasterInv;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal2_RasterInv = IrsMatteKernelRows<Irs::RasterInv, Irs::Normal2>();
