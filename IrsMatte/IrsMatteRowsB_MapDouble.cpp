// Table B's kernels for MapDouble samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 18> IrsMatteRowsB_MapDouble;
constinit const std::array<IrsMatteKernel, 18> IrsMatteRowsB_MapDouble = IrsMatteKernelRowsB<Irs::MapDouble>();
