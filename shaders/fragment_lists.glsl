// Per-pixel lists of translucent fragments. This build keeps no lists yet: a
// collecting mesh writes its colour straight into the list target, as the
// drawing does on cards without them.
