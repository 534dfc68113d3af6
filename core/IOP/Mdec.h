// The PS1 motion decoder on the IOP side: run-length coded, quantised DCT macroblocks in through
// DMA channel 0, 16x16 pixel blocks (15- or 24-bit) out through DMA channel 1. The command port is
// 0x1F801820, the control port 0x1F801824. A whole decode runs inside the channel-1 transfer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace MdecLimits
{
	static constexpr size_t BUFFER_BYTES = 4 * 1024 * 1024; // each of the input and output buffers
	static constexpr uint32_t MACROBLOCK_WORDS_15 = 128;
	static constexpr uint32_t MACROBLOCK_WORDS_24 = 192;
} // namespace MdecLimits

// The JPEG zig-zag scan (the natural index of the k-th coded coefficient) and the 14-bit scale
// factors of the fast integer IDCT, in natural order.
extern const uint8_t mdecZigZag[64];
extern const int32_t mdecAanScales[64];

// Resets the decoder: run-length position at the start of the input, command word 0, clamp table
// built. Called by the IOP hardware reset.
void mdecInit();
void mdecWriteCommand(uint32_t value);
uint32_t mdecReadCommand();
// Bit 31 rebuilds the clamp table; nothing else happens.
void mdecWriteControl(uint32_t value);

// DMA channel 0 (coded data and quantisation tables in) and 1 (pixels out).
void psxDma0(uint32_t madr, uint32_t bcr, uint32_t chcr);
void psxDma1(uint32_t madr, uint32_t bcr, uint32_t chcr);

// The steps of a decode, open for the tests: one block's inverse transform in place, one
// macroblock's six blocks from the run-length position, and their colour conversion.
void mdecIdct(int32_t* block);
void mdecDecodeMacroblock(int32_t (*blocks)[64]);
void mdecToRgb15(const int32_t (*blocks)[64], uint16_t* pixels);
void mdecToRgb24(const int32_t (*blocks)[64], uint8_t* pixels);

// The run-length position as a byte offset into the input buffer.
size_t mdecInputPosition();
// The quantisation tables as loaded (luminance, chrominance).
const int32_t* mdecLuminanceTable();
const int32_t* mdecChrominanceTable();
