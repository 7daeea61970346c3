// Table B's kernels for Normal1 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 18> IrsMatteRowsB_Normal1;
constinit const std::array<IrsMatteKernel, 18> IrsMatteRowsB_Normal1 = IrsMatteKernelRowsB<Irs::Normal1>();
