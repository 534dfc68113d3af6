// The IPU's colour conversions, all in fixed point: YCbCr 4:2:0 macroblocks to RGB32, the two
// alpha thresholds, RGB32 to 16-bit RGB with an optional ordered dither, 16-bit RGB to 4-bit
// indices into the colour table, and the CSC and PACK commands built on them.
#pragma once

#include <cstdint>

// The 8-bit macroblock of ipuDecoder into its RGB32 macroblock.
void ipuConvertYcbcrToRgb32();
// TH0/TH1 over the RGB32 macroblock.
void ipuApplyThresholds();
// R, G and B of the RGB32 macroblock XORed with 0x80.
void ipuConvertSigned();
// 256 RGB32 pixels (R, G, B, A bytes) to 16-bit pixels.
void ipuConvertRgb32ToRgb16(const uint8_t* rgb32, uint16_t* rgb16, bool dither);
// 256 RGB16 pixels to 128 bytes of 4-bit colour-table indices (even pixel in the low nibble).
void ipuConvertRgb16ToIndex4(const uint16_t* rgb16, uint8_t* indices);

// The steps of the CSC and PACK commands; true when the command is complete.
bool ipuRunCsc();
bool ipuRunPack();
