// Table A's kernels for a RasterInv dst and Normal16 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal16_RasterInv;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal16_RasterInv = IrsMatteKernelRows<Irs::RasterInv, Irs::Normal16>();
