// Capture files for tests that read what they wrote back with an outside tool (tshark), and the
// running of that tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

namespace TestPcap
{
	// The global header of a pcap file (version 2.4, in this machine's byte order, no time zone,
	// 65535-byte snapshots) whose records are of the link type given.
	inline void WriteHeader(std::ostream& out, uint32_t link_type)
	{
		auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
		auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
		u32(0xA1B2C3D4);
		u16(2);
		u16(4);
		u32(0);
		u32(0);
		u32(65535);
		u32(link_type);
	}

	// What the shell command writes to its standard output; empty when it cannot be started.
	inline std::string RunCommand(const std::string& command)
	{
		std::string output;
		FILE* pipe = popen(command.c_str(), "r");
		if (!pipe)
			return output;
		char buffer[4096];
		size_t n;
		while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
			output.append(buffer, n);
		pclose(pipe);
		return output;
	}
} // namespace TestPcap
