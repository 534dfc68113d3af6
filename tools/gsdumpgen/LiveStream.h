// Streams for live mode made from a GS dump: the dump's handshake and packets in the live stream's
// byte format, optionally with the sample VU1 program's triangles drawn over every frame - in the
// live stream as VIF1 data that runs the program (MPG, UNPACK, MSCAL), in a dump as the GIF packet
// the program builds, sent on PATH1 - so that both draw the same frames.
#pragma once

#include <string>

class Error;

namespace LiveStream
{
	enum class Output
	{
		LiveStream, // handshake and live packets
		Dump, // an uncompressed GS dump
	};

	// Reads the dump at `dump_path` and writes `out_path`. With `vu1`, every frame (before each
	// vertical sync) also draws the sample VU1 program's triangles for that frame.
	bool Convert(const std::string& dump_path, const std::string& out_path, Output output, bool vu1, Error* error);
} // namespace LiveStream
