/*
 * Explicitly instantiates IrsAffineRunRowsMap for K = 6 and the DS228 map.
 */
#include "Irs/IrsOpAffineRows.h"

template void IrsAffineRunRowsMap<6, Irs::DS228>(const IrsAffineRowJob&);
