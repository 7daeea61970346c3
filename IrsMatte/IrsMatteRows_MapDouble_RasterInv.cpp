// Table A's kernels for a RasterInv dst and MapDouble samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 288> IrsMatteRows_MapDouble_RasterInv;
constinit const std::array<IrsMatteKernel, 288> IrsMatteRows_MapDouble_RasterInv = IrsMatteKernelRows<Irs::RasterInv, Irs::MapDouble>();
