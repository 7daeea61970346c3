// Table A's kernels for a Raster dst and Normal4 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal4_Raster;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal4_Raster = IrsMatteKernelRows<Irs::Raster, Irs::Normal4>();
