// Random GS dumps for the dump fuzzer: well-formed dumps (header, GS state block, privileged
// registers, packets, written through the dump writer) whose contents come from a seed number.
// The state block holds random registers, random local memory and at times a GIF path or an
// image transfer left half done; every frame brings random register writes, draws of every
// primitive type and flag set in PACKED, REGLIST and A+D form, host-to-local, local-to-local and
// local-to-host transfers of odd sizes, raw GIF tags with random NLOOP, NREG and EOP, and new
// display circuits with each vertical sync. Values are mostly plausible (frame buffers that fit
// the memory, vertices in the scissor, a few pages shared by frames, depth buffers and
// textures) and otherwise extreme: every PSM (invalid ones too), TW and TH up to 15, every CLUT
// load mode, region clamp and repeat, inverted and huge scissors, Q of 0, NaN and infinity.
// The same seed number gives the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Error;

namespace RandomDump
{
	struct Summary
	{
		uint32_t frames = 0;
		uint32_t transfers = 0; // Transfer packets
		uint32_t fifo_reads = 0; // ReadFIFO2 packets
		uint32_t vertices = 0; // drawing kicks written (XYZ2 and XYZF2 in any form)
		uint64_t bytes = 0; // the uncompressed dump
	};

	// Writes the dump of `seed` to `path`, which ends in ".gs" (an uncompressed dump). False with
	// the error set when the name is wrong or writing failed.
	//
	// A `plain` dump is one whose frames the hardware renderers must draw as the software renderer
	// does. It draws into one 640 x 448 PSMCT32 frame buffer at page 0, which both circuits keep
	// showing as the start's registers do, with its depth buffer after it in one format and the
	// scissor inside both; its textures (32 to 256 texels a side, in colour and palette formats),
	// colour tables and transfers lie on the pages after both buffers, so that nothing reads or
	// writes a buffer as another. Its register values are defined ones (valid formats, no reserved
	// blend operand, filter or scan mask), no raw tag or half-done transfer or GIF packet writes
	// registers at random, and Q and texture coordinates are finite. It leaves out what the
	// hardware renderer draws otherwise by design: anti-aliased edges (AA1), blends by an alpha
	// above 1.0 (no texture alpha, vertex alpha and FIX at most 0x80, never the frame's alpha as the
	// factor), depth above what the depth format holds, depth spreads of a unit a vertex (they
	// step by 1/4096 of the range), region ranges past the texture (they stay inside its first 32
	// texels), frame masks that keep part of a channel (a mask keeps or writes whole channels),
	// and depth tests that depend on the primitives' order under an alpha test whose failing pixels
	// write colour (they test ALWAYS). The same seed gives another dump than the one that is not
	// plain.
	bool Write(uint64_t seed, const std::string& path, Error* error, Summary* summary = nullptr, bool plain = false);

	// The options the hardware renderers play the dump of `seed` with: an upscale of 1, 2 or 3
	// and any set of the -renderhacks tokens (gsrunner's arguments, each option then its value).
	std::vector<std::string> HardwareOptions(uint64_t seed);
} // namespace RandomDump
