// Table B's kernels for Normal8 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 18> IrsMatteRowsB_Normal8;
constinit const std::array<IrsMatteKernel, 18> IrsMatteRowsB_Normal8 = IrsMatteKernelRowsB<Irs::Normal8>();
