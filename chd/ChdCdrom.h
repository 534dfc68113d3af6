// CD sectors in CD CHDs: the sync pattern and the two layers of error correction (P and Q parity)
// that the CD codecs leave out of the compressed data and rebuild.
#pragma once

#include <cstdint>

// The 12 bytes that start every data sector.
extern const uint8_t ChdCdSyncHeader[12];

// Computes the P and Q parity bytes of a 2352-byte data sector (offsets 2076 to 2351) from its
// header and data. In a Mode 2 sector the four header bytes count as zero, as the format says.
void ChdCdGenerateEcc(uint8_t* sector);
