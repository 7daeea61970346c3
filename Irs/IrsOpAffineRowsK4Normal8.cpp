/*
 * Explicitly instantiates IrsAffineRunRowsMap for K = 4 and the Normal8 map.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRowsMap<4, Irs::Normal8>(const IrsAffineRowJob&);
