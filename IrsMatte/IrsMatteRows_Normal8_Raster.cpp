// Table A's kernels for a Raster dst and Normal8 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal8_Raster;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal8_Raster = IrsMatteKernelRows<Irs::Raster, Irs::Normal8>();
