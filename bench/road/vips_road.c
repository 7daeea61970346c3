/*
 * vips-road: the benchmark's road on libvips, the nearest same work as
 * `pictavo-road --pipeline`: crop 100 pixels off each edge, rotate by 10
 * degrees onto white, unsharp mask, save as an LZW TIFF in strips.
 *
 *   vips-road IMAGE OUTPUT.tif
 */
#include <vips/vips.h>

#include <stdio.h>

int main(int argc, char** argv) {
  VipsImage *in, *crop, *rot, *sharp;
  double white[3] = {255, 255, 255};
  VipsArrayDouble* background;
  int w, h;

  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  if (argc != 3) {
    fprintf(stderr, "usage: vips-road IMAGE OUTPUT.tif\n");
    return 2;
  }
  if (!(in = vips_image_new_from_file(argv[1], "access", VIPS_ACCESS_RANDOM, NULL))) vips_error_exit(NULL);
  w = vips_image_get_width(in);
  h = vips_image_get_height(in);
  if (w <= 200 || h <= 200) {
    fprintf(stderr, "vips-road: the image is too small to crop 100 pixels a side: %s\n", argv[1]);
    return 1;
  }
  background = vips_array_double_new(white, 3);
  if (vips_crop(in, &crop, 100, 100, w - 200, h - 200, NULL) ||
      vips_rotate(crop, &rot, 10.0, "background", background, NULL) ||
      vips_sharpen(rot, &sharp, "sigma", 2.0, NULL) ||
      vips_tiffsave(sharp, argv[2], "compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW, NULL))
    vips_error_exit(NULL);
  vips_area_unref(VIPS_AREA(background));
  g_object_unref(sharp);
  g_object_unref(rot);
  g_object_unref(crop);
  g_object_unref(in);
  vips_shutdown();
  return 0;
}
