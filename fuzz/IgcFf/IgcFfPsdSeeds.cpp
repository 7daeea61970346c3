// Seeds of the PSD fuzz target written by our writer: 9 x 5 images of gray,
// RGB and CMYK, 8 and 16 bits, with and without alpha, into the folder named
// by the argument (make-seeds.sh runs it).
#include <cstdio>
#include <string>
#include <type_traits>

#include "IgcFf/IgcFfPsd.h"
#include "IgcIo/IgcFileRaw.h"
#include "IgcIo/IgcPathName.h"
#include "Irs/IrsBufAccess.h"
#include "Irs/IrsRas.h"
#include "Irs/IrsRasSpec.h"
#include "Irs/Irs_Grab.h"

namespace {

// Every sample of the plane (colour, or alpha) follows a ramp.
template <class Access>
void ramp(const IrsRas& ras, int comps, unsigned scale) {
  Access acc;
  acc.openWhole(ras);
  const IgcRect r = ras.rect();
  for (int y = 0; y < r.y1 - r.y0; ++y)
    for (int x = 0; x < r.x1 - r.x0; ++x)
      for (int k = 0; k < comps; ++k)
        acc.ptr()[y * acc.rowInc() + x * acc.pixelInc() + k] =
            static_cast<typename std::remove_reference<decltype(*acc.ptr())>::type>((x * 29 + y * 47 + k * 61) * scale);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: IgcFfPsdSeeds FOLDER\n");
    return 1;
  }
  Irs_Grab();
  struct Kind {
    const char* name;
    Irs::PixelTypeId type;
  };
  const Kind kinds[] = {{"gray-8", Irs::BW},   {"gray-16", Irs::BW16}, {"rgb-8", Irs::RGB},
                        {"rgb-16", Irs::RGB16}, {"cmyk-8", Irs::CMYK}, {"cmyk-16", Irs::CMYK16}};
  for (const Kind& k : kinds)
    for (bool alpha : {false, true}) {
      const IrsPixelType type(k.type);
      IrsRas ras = IrsCreateRas(IrsRasSpec(k.type, IgcRect(0, 0, 9, 5)), alpha);
      const bool sixteen = type.dataType() == IgcDtBit16Id;
      const int comps = type.numColorComponents();
      if (sixteen) {
        ramp<IrsBufWriteAccess<unsigned short>>(ras, comps, 0x0101);
        if (alpha) ramp<IrsBufAlphaWriteAccess<unsigned short>>(ras, 1, 0x0301);
      } else {
        ramp<IrsBufWriteAccess<unsigned char>>(ras, comps, 1);
        if (alpha) ramp<IrsBufAlphaWriteAccess<unsigned char>>(ras, 1, 3);
      }
      const std::string path = std::string(argv[1]) + "/ours-" + k.name + "-raw-" + (alpha ? "on" : "off") + ".psd";
      IgcSmartPointer<IgcFileRaw> f = IgcFileRaw::open(IgcPathName(path.c_str()), IgcFileRaw::ModeCreate);
      IgcFfPsd w;
      w.create(f.get(), IgcXY(9, 5), type, IgcFXY(150, 150), alpha);
      w.writeRows(ras);
    }
  return 0;
}
