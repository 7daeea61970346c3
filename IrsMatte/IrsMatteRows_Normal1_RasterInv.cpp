// Table A's kernels for a RasterInv dst and Normal1 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal1_RasterInv;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal1_RasterInv = IrsMatteKernelRows<Irs::RasterInv, Irs::Normal1>();
