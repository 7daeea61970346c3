// Table A's kernels for a Raster dst and MapDouble samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_MapDouble_Raster;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_MapDouble_Raster = IrsMatteKernelRows<Irs::Raster, Irs::MapDouble>();
