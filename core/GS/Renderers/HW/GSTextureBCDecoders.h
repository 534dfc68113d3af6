// Block-compressed texture decoding (BC1, BC2, BC3 and BC7 as the Direct3D formats define them).
// Each decoder turns one block into 4 rows of 4 texels of 8-bit RGBA (red in byte 0, alpha in
// byte 3), the rows `pitch` bytes apart. They never fail and never allocate. Used to measure the
// alpha range of compressed replacement textures, which go to the GPU undecoded.
#pragma once

#include <cstddef>
#include <cstdint>

// A BC1/BC2 colour block (8 bytes); every texel takes its alpha from `alphas` (16 bytes).
void DecodeColorBlock(uint8_t* dst, size_t pitch, const uint8_t* block, const uint8_t* alphas);
// 8 bytes; every texel opaque, the three-colour mode's code 3 included (opaque black).
void DecodeBC1Block(uint8_t* dst, size_t pitch, const uint8_t* block);
// 16 bytes: explicit 4-bit alphas, then a colour block.
void DecodeBC2Block(uint8_t* dst, size_t pitch, const uint8_t* block);
// 16 bytes: interpolated alpha block, then a colour block always in its four-colour form.
void DecodeBC3Block(uint8_t* dst, size_t pitch, const uint8_t* block);
// 16 bytes, all eight modes; a block with no mode bit decodes to zero texels.
void DecodeBC7Block(uint8_t* dst, size_t pitch, const uint8_t* block);
