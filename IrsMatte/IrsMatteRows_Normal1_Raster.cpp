// Table A's kernels for a Raster dst and Normal1 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal1_Raster;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_Normal1_Raster = IrsMatteKernelRows<Irs::Raster, Irs::Normal1>();
