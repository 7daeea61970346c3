/* A client of the installed library: opens the file named by its argument,
   reads its display at full resolution and at half of it, and prints what
   it got. */
#include <Pictavo.h>
#include <stdio.h>

static unsigned long sum(const uint8_t* p, int32_t n) {
  unsigned long s = 0;
  int32_t i;
  for (i = 0; i < n; ++i) s = s * 31u + p[i];
  return s;
}

int main(int argc, char** argv) {
  TwImageInfo info;
  TwClientView* view = NULL;
  int32_t status, w = 0, h = 0, bits = 0, size = 0;
  const uint8_t* px;
  if (argc != 2) return 2;
  Init();
  status = OpenImage(argv[1], &info);
  printf("open %d failed %d bits %d class %d\n", (int)status, (int)info.failed, (int)info.bitsPerSample,
         (int)info.pixelClass);
  status = CreateView(argv[1], -1.0, &view);
  printf("view %d\n", (int)status);
  if (view) {
    TwWidthHeight original = GetOriginalWidthHeight(view);
    TwDPI dpi = GetDPI(view);
    printf("size %d x %d at %g dpi\n", (int)original.width, (int)original.height, dpi.x);
    px = GetImageData(&w, &h, &bits, &size, &view);
    printf("display %d x %d, %d bits, %d bytes, sum %lu\n", (int)w, (int)h, (int)bits, (int)size, sum(px, size));
    ApplyZoom(view, dpi.x / 2);
    px = GetImageData(&w, &h, &bits, &size, &view);
    printf("half %d x %d, %d bytes\n", (int)w, (int)h, (int)size);
  }
  DeleteView(&view);
  DeInit();
  return view == NULL ? 0 : 1;
}
