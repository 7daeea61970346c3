// Table A's kernels for a Raster dst and Normal2 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal2_Raster;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal2_Raster = IrsMatteKernelRows<Irs::Raster, Irs::Normal2>();
