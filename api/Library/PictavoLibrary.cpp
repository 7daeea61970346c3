// The Pictavo shared library. The layers are linked in whole; the exported C
// functions are the only visible symbols.
