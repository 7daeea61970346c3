/*
 * Explicitly instantiates IrsAffineRunRowsMap for K = 4 and the MapDouble map.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRowsMap<4, Irs::MapDouble>(const IrsAffineRowJob&);
