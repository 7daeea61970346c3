/*
 * Explicitly instantiates IrsAffineRunRowsMap for K = 4 and the Normal16 map.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRowsMap<4, Irs::Normal16>(const IrsAffineRowJob&);
