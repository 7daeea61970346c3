// Opens a large image under a small memory budget and shows it twice: the
// whole image at 1/64, then a 2000 x 2000 window at zoom 1 (a crop of the
// image's centre). Writes both displays as binary PPM files and prints the
// process's peak resident set in kilobytes.
//
//   PictavoGigapixelCheck IMAGE BUDGET_MIB OUTPUT_FOLDER
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Igc/IgcXY.h"
#include "IgcWork/IgcPurger.h"
#include "api/Pictavo.h"
#include "api/TwClientView.h"
#include "api/TwImageRecord.h"

namespace {

int fail(const char* what, long status, const std::string& file) {
  std::fprintf(stderr, "PictavoGigapixelCheck: %s failed (status %ld): %s\n", what, status, file.c_str());
  return 1;
}

bool writeDisplay(TwClientView** view, const std::string& path) {
  int32_t w = 0, h = 0, bits = 0, bytes = 0;
  const uint8_t* bgr = GetImageData(&w, &h, &bits, &bytes, view);
  if (!bgr || w <= 0 || h <= 0 || int64_t(bytes) != int64_t(w) * h * 3) {
    std::fprintf(stderr, "display %d x %d, %d bytes%s\n", int(w), int(h), int(bytes), bgr ? "" : ", no pixels");
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", int(w), int(h));
  for (int64_t i = 0; i < int64_t(w) * h; ++i) {
    const uint8_t rgb[3] = {bgr[3 * i + 2], bgr[3 * i + 1], bgr[3 * i]};
    std::fwrite(rgb, 1, 3, f);
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: PictavoGigapixelCheck IMAGE BUDGET_MIB OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string image = argv[1];
  const double budgetMiB = std::atof(argv[2]);
  const std::string out = argv[3];

  Init();
  IgcPurger_Static::instance().setBudget(budgetMiB * 1024.0);
  TwClientView* view = nullptr;
  const int32_t status = CreateView(image.c_str(), -1.0, &view);
  if (status != TW_OK || !view) return fail("CreateView", status, image);
  const TwWidthHeight size = GetOriginalWidthHeight(view);

  // The whole image at 1/64: below the exports' smallest zoom (1/8), so
  // the record is given the zoom and the rectangle that ApplyZoom would.
  TwImageRecord& record = view->rec();
  record.zoom = 1.0 / 64;
  record.displayRect = TwImageRecord::displayRectFor(IgcXY(size.width, size.height), record.zoom);
  view->showRecordGeometry();
  if (!writeDisplay(&view, out + "/whole-64.ppm")) return fail("the view at 1/64", 0, out + "/whole-64.ppm");

  {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kb_whole %ld\n", long(usage.ru_maxrss));
  }
  // A 2000 x 2000 window of the centre at zoom 1.
  const int32_t x0 = size.width / 2 - 1000, y0 = size.height / 2 - 1000;
  Crop(view, y0, x0, y0 + 2000, x0 + 2000);
  ApplyZoom(view, GetDPI(view).x);
  if (!writeDisplay(&view, out + "/window.ppm")) return fail("the window at zoom 1", 0, out + "/window.ppm");

  DeleteView(&view);
  DeInit();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("window %d %d\npeak_rss_kb %ld\n", int(x0), int(y0), long(usage.ru_maxrss));
  return 0;
}
