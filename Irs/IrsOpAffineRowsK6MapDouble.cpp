/*
 * Explicitly instantiates IrsAffineRunRowsMap for K = 6 and the MapDouble map.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRowsMap<6, Irs::MapDouble>(const IrsAffineRowJob&);
