/*
 * Serves a cached solid raster as a supplier that is done from construction, so reaching doWork is
 * an unrecoverable error.
 */
#include "ImfCore/ImfRasSupplierSolid.h"

#include "Igc/IgcExceptionQueue.h"

ImfRasSupplierSolid::ImfRasSupplierSolid(const ImfRasSolidAddr& key) : raster_(key.solidRaster()), key_(key) {
  markDone();
}

void ImfRasSupplierSolid::failed(IgcException* e) {
  if (e) IgcPostException(e);
}

void* ImfRasSupplierSolid::doWork(SupplierIter, SupplierIter) {
  IgcUnrecoverable(IgcNewWhere("ImfRasSupplierSolid", __LINE__));
}
