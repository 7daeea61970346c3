// Table A's kernels for a Raster dst and Normal16 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal16_Raster;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal16_Raster = IrsMatteKernelRows<Irs::Raster, Irs::Normal16>();
