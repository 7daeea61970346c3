#pragma once
// The image-files layer's counted start and stop, under its own unnamed
// lock. The first grab grabs the core, math, I/O, work and raster layers,
// the TIFF library, the codec library and the image core, in that order;
// the last release releases the image core, the codec library, the TIFF
// library, the raster, work, math and I/O layers and the core, in that
// order. Grabs nest; a release without a grab does nothing (it is logged);
// a start that fails part-way undoes what it started and rethrows.

class ImfFileLayer {
 public:
  static void grab();
  static void release();
  static bool isGrabbed() noexcept;
};
