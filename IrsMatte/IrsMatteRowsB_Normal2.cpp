// Table B's kernels for Normal2 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 18> IrsMatteRowsB_Normal2;
constinit const std::array<IrsMatteKernel, 18> IrsMatteRowsB_Normal2 = IrsMatteKernelRowsB<Irs::Normal2>();
