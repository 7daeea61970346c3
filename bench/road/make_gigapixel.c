/*
 * make-gigapixel: writes an N x N 8-bit RGB tiled TIFF (tiles of 256, no
 * reduced levels) through libvips, streamed: red x mod 256, green y mod 256,
 * blue (x + y) mod 256. Uncompressed unless a compression is named: above
 * 4 GB uncompressed libvips writes BigTIFF, which the engine does not read,
 * so the 40000 x 40000 form is written with deflate.
 *
 *   make-gigapixel N OUTPUT.tif [none|deflate|lzw]
 */
#include <vips/vips.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  VipsImage *xyz, *sum, *three, *mod, *out, *srgb;
  VipsImage* bands[2];
  int n;
  VipsForeignTiffCompression compression = VIPS_FOREIGN_TIFF_COMPRESSION_NONE;
  if (VIPS_INIT(argv[0])) vips_error_exit(NULL);
  if (argc == 4 && strcmp(argv[3], "deflate") == 0)
    compression = VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE;
  else if (argc == 4 && strcmp(argv[3], "lzw") == 0)
    compression = VIPS_FOREIGN_TIFF_COMPRESSION_LZW;
  else if (argc == 4 && strcmp(argv[3], "none") != 0)
    argc = 0;
  if ((argc != 3 && argc != 4) || (n = atoi(argv[1])) <= 0) {
    fprintf(stderr, "usage: make-gigapixel N OUTPUT.tif [none|deflate|lzw]\n");
    return 2;
  }
  if (vips_xyz(&xyz, n, n, NULL) ||
      vips_extract_band(xyz, &bands[0], 0, NULL) || vips_extract_band(xyz, &bands[1], 1, NULL) ||
      vips_add(bands[0], bands[1], &sum, NULL))
    vips_error_exit(NULL);
  {
    VipsImage* parts[3] = {bands[0], bands[1], sum};
    if (vips_bandjoin(parts, &three, 3, NULL) || vips_remainder_const1(three, &mod, 256, NULL) ||
        vips_cast_uchar(mod, &out, NULL) ||
        vips_copy(out, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, NULL) ||
        vips_tiffsave(srgb, argv[2], "tile", TRUE, "tile_width", 256, "tile_height", 256,
                      "compression", compression, NULL))
      vips_error_exit(NULL);
  }
  g_object_unref(srgb);
  g_object_unref(three);
  g_object_unref(out);
  g_object_unref(mod);
  g_object_unref(sum);
  g_object_unref(bands[0]);
  g_object_unref(bands[1]);
  g_object_unref(xyz);
  vips_shutdown();
  return 0;
}
