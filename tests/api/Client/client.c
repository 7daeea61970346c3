/* A client of the installed library: opens the file named by its argument,
   reads its display at full resolution and prints what it got. */
#include <Pictavo.h>
#include <stdio.h>

int main(int argc, char** argv) {
  TwImageInfo info;
  TwClientView* view = NULL;
  int32_t status;
  if (argc != 2) return 2;
  Init();
  status = OpenImage(argv[1], &info);
  printf("open %d failed %d bits %d class %d\n", (int)status, (int)info.failed, (int)info.bitsPerSample,
         (int)info.pixelClass);
  status = CreateView(argv[1], -1.0, &view);
  printf("view %d\n", (int)status);
  if (view) {
    TwWidthHeight size = GetOriginalWidthHeight(view);
    printf("size %d x %d\n", (int)size.width, (int)size.height);
  }
  DeleteView(&view);
  DeInit();
  return view == NULL ? 0 : 1;
}
