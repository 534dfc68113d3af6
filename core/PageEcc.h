// The error-correcting code of the NAND pages behind memory cards and the expansion bay's flash:
// three bytes for each 128-byte quarter of a page's 512 data bytes, kept in the page's spare area.
#pragma once

#include <cstdint>

// How the first line-parity byte is stored. Its seven low bits are the line parity of the byte
// indices; bit 7 is the parity of the number of odd bytes, which the flash and folder cards clear and
// the card files built from raw images keep.
enum class PageEccLineParity : uint8_t
{
	SevenBits,
	FullByte,
};

// The three bytes of a quarter into ecc: the column parities (bits 0-2 and 4-6 of 0x77 flipped by
// the bytes' parities over the masks 0x55, 0x33, 0x0F, 0xAA, 0xCC, 0xF0), then the two line
// parities (0x7F flipped by the index, and by its complement, of every byte with an odd number of
// set bits).
void CalculatePageEcc(const uint8_t* quarter, uint8_t* ecc, PageEccLineParity form);
