#pragma once
// Painting the area of a path into a raster view, row by row, from the
// spans of a scan converter. Only the first component of each pixel is
// written: fully covered pixels become full scale (0 for an inverted type);
// a partly covered pixel takes the union of its value a and the coverage c,
// a + c - a * c, in the integer scale of its map (the complement of that for
// an inverted type). Paths painted one after the other into one matte give
// the union of their areas.

class IrsRas;
class IgcScanConverter;

// Paints the converter's rows from the top of the view down to the view's
// bottom into the part of the view inside its buffer; the converter only
// moves forward. A buffer without contents is cleared to zero over the view
// first. A map without a fill (MapFloat, MapComplex, the indexed maps)
// raises IgcEx_Unsupported "Unexpected Irs::Map" before anything changes; a
// view that cannot be made writable raises "IrsBuf can't mutate".
void IrsPolygonFill(IrsRas& view, IgcScanConverter& converter);
