/*
 * Explicitly instantiates IrsAffineRunRowsMap for K = 4 and the DS228 map.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRowsMap<4, Irs::DS228>(const IrsAffineRowJob&);
