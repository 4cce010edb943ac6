// Placeholder: PPM blocks are not decoded yet.
#include "decode/decoder.h"
#include "decode/ppm_model.h"

bool Decoder::startPpmBlock() { return false; }
int Decoder::decodePpmSymbol() { return -1; }
