/*
 * Explicitly instantiates IrsAffineRunRowsMap for K = 6 and the Normal16 map.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRowsMap<6, Irs::Normal16>(const IrsAffineRowJob&);
