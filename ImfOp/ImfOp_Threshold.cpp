/*
 * Reduces 8-bit pixels to full or zero by comparing one brightness value per pixel with the level;
 * other depths pass unchanged. How that value is formed depends on the number of components.
 * Freezing hands the same rule to the colour map helper before the base class freezes.
 */
#include "ImfOp/ImfOp_Threshold.h"

#include "ImfOp/ImfOpColorMap.h"
#include "ImfOp/ImfOpPointKernels.h"

void ImfOp_Threshold::computeRect(IrsRas& work) const {
  const IrsPixelType t = work.pixelType();
  if (t.dataType() != IgcDtBit8Id) return;
  const int64_t level = level_;
  switch (t.numComponents()) {
    case 1:
      ImfOpApplyPixelRule<unsigned char>(work, [level](unsigned char* s) { s[0] = s[0] > level ? 255 : 0; });
      break;
    case 2:
      ImfOpApplyPixelRule<unsigned char>(work, [level](unsigned char* s) {
        // The integer mean decides for both samples: 10 and 13 give 11, which does not pass a
        // level of 11.
        s[0] = s[1] = (s[0] + s[1]) / 2 > level ? 255 : 0;
      });
      break;
    case 3: {
      // Red, green and blue by kind in RGB types, else in storage order.
      int r = 0, g = 1, b = 2;
      if (t.colorGroup() == Irs::CG_RGB) {
        r = IrsComponentIndex(t.id(), Irs::SemRGB_R);
        g = IrsComponentIndex(t.id(), Irs::SemRGB_G);
        b = IrsComponentIndex(t.id(), Irs::SemRGB_B);
      }
      ImfOpApplyPixelRule<unsigned char>(work, [level, r, g, b](unsigned char* s) {
        // The weights add up to 1024, so the shift by 10 brings the sum back to 0..255 and white
        // stays 255.
        const int lum = (306 * s[r] + 601 * s[g] + 117 * s[b]) >> 10;
        s[0] = s[1] = s[2] = lum > level ? 255 : 0;
      });
      break;
    }
    case 4:
      ImfOpApplyPixelRule<unsigned char>(work, [level](unsigned char* s) {
        const int c = (s[0] != 0) + (s[1] != 0) + (s[2] != 0) + (s[3] != 0);
        // The mean is over the nonzero samples: 0, 0, 90, 30 gives 60, which sets the last sample
        // when the level is 195 or more. Testing c avoids dividing by zero.
        const int a = c ? (s[0] + s[1] + s[2] + s[3]) / c : 0;
        s[0] = s[1] = s[2] = 0;
        s[3] = a >= 255 - level ? 255 : 0;
      });
      break;
    default: break;
  }
}

void ImfOp_Threshold::freeze() {
  ImfOpFreezeColorMap(*this, [this](IrsRas& map) { computeRect(map); });
  ImfOp_Filter1x1::freeze();
}

IgcSmartPointer<ImfNode> ImfOp_Threshold::clone() const {
  IgcSmartPointer<ImfNode> n(new ImfOp_Threshold(area(), level_));
  return n;
}
