// One 8 x 8 block of the bit-stream to samples: the DC and AC coefficient codes, inverse
// quantisation, saturation, the integer inverse transform and the store into a macroblock. A block
// that runs out of bits keeps its place in the command state (pos3 to pos5) and continues there.
#pragma once

#include <cstdint>

// Decodes an intra block of component 0 (Y), 1 (Cb) or 2 (Cr) into 8-bit samples at dest with the
// given row stride. False when the input ran dry; call again to continue.
bool ipuDecodeIntraBlock(uint32_t component, uint8_t* dest, uint32_t stride);
// Decodes a non-intra block into signed 16-bit samples at dest with the given row stride.
bool ipuDecodeNonIntraBlock(int16_t* dest, uint32_t stride);

// The inverse transform in place: coefficients in the storage order in, samples in natural order
// out, each saturated to 16 bits.
void ipuInverseTransform(int16_t block[64]);
