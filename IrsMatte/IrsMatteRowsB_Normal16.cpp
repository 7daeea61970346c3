// Table B's kernels for Normal16 samples.
#include "IrsMatte/IrsMatteKernelTemplate.h"

extern const std::array<IrsMatteKernel, 18> IrsMatteRowsB_Normal16;
constinit const std::array<IrsMatteKernel, 18> IrsMatteRowsB_Normal16 = IrsMatteKernelRowsB<Irs::Normal16>();
