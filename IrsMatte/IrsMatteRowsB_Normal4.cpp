// Table B's kernels for Normal4 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 18> IrsMatteRowsB_Normal4;
constinit const std::array<IrsMatteKernel, 18> IrsMatteRowsB_Normal4 = IrsMatteKernelRowsB<Irs::Normal4>();
