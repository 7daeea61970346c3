// Table B's kernels for DS228 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 18> IrsMatteRowsB_DS228;
constinit const std::array<IrsMatteKernel, 18> IrsMatteRowsB_DS228 = IrsMatteKernelRowsB<Irs::DS228>();
