// The bundled sample's two triangles drawn the way a game draws them: a hand-encoded VU1 micro
// program transforms the vertices with a matrix, converts them to GS fixed point (FTOI4), builds a
// GS packet behind a GIF tag in VU1 data memory and hands it to GIF path 1 with XGKICK. VIF1 data
// that loads the program (MPG) and its input (UNPACK) and starts it (MSCAL) comes with it.
//
// VU1 data memory, in quadwords: 0-3 the matrix columns, 4 the GIF tag, 5-16 the six vertices
// (each a colour of four integers, then a position x, y, z, 1 in pixels); the packet is built from
// quadword PACKET_ADDRESS on.
#pragma once

#include <cstdint>
#include <vector>

namespace SampleVU1Program
{
	// Where the packet is built (in quadwords) and its length: the tag and two quadwords per vertex.
	static constexpr uint32_t PACKET_ADDRESS = 0x80;
	static constexpr uint32_t VERTICES = 6;
	static constexpr uint32_t PACKET_QUADWORDS = 1 + 2 * VERTICES;
	// Quadwords of input data.
	static constexpr uint32_t INPUT_QUADWORDS = 5 + 2 * VERTICES;

	// The micro program as it lies in micro memory from address 0: (lower, upper) word pairs.
	std::vector<uint32_t> MicroCode();

	// The input for a frame of the sample (its triangles move from frame to frame as in the
	// synthetic dump), as 32-bit words from VU1 data address 0.
	std::vector<uint32_t> InputData(uint32_t frame);

	// The GS packet the program builds for the frame (the GIF tag, then colour and 12.4 fixed-point
	// position per vertex), as 32-bit words.
	std::vector<uint32_t> Packet(uint32_t frame);

	// VIF1 data: STCYCL 1,1, MPG of the program at 0, UNPACK V4-32 of the input at 0, MSCAL 0.
	std::vector<uint32_t> Vif1Stream(uint32_t frame);
} // namespace SampleVU1Program
