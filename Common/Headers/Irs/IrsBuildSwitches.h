#pragma once
// Which sample data types have per-type code in the buffers, copies,
// conversions, resamplers and compositing kernels. The pixel type table, the
// names and the sample-block helpers cover all eight data types regardless.

#define IGC_IRS_BIT1_ON 1
#define IGC_IRS_BIT2_ON 1
#define IGC_IRS_BIT4_ON 1
#define IGC_IRS_BIT8_ON 1
#define IGC_IRS_BIT16_ON 1
#define IGC_IRS_FLOAT_ON 0
#define IGC_IRS_DOUBLE_ON 1
#define IGC_IRS_COMPLEX_ON 0

struct IrsBuildSwitch {
  const char* name_;
  int value_;
};

// The switches by name, in data type order.
inline constexpr IrsBuildSwitch kIrsBuildSwitches[] = {
    {"IGC_IRS_BIT1_ON", IGC_IRS_BIT1_ON},     {"IGC_IRS_BIT2_ON", IGC_IRS_BIT2_ON},
    {"IGC_IRS_BIT4_ON", IGC_IRS_BIT4_ON},     {"IGC_IRS_BIT8_ON", IGC_IRS_BIT8_ON},
    {"IGC_IRS_BIT16_ON", IGC_IRS_BIT16_ON},   {"IGC_IRS_FLOAT_ON", IGC_IRS_FLOAT_ON},
    {"IGC_IRS_DOUBLE_ON", IGC_IRS_DOUBLE_ON}, {"IGC_IRS_COMPLEX_ON", IGC_IRS_COMPLEX_ON},
};
