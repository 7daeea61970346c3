/*
 * Explicitly instantiates IrsAffineRunRowsMap for K = 6 and the Normal8 map.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRowsMap<6, Irs::Normal8>(const IrsAffineRowJob&);
