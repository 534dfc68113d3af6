// Capture files for tests that read what they wrote back with an outside tool (tshark), the
// running of that tool and the lines it prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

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

	// The lines of a tool's output (one a record when tshark prints fields), without their line ends.
	inline std::vector<std::string> Lines(const std::string& output)
	{
		std::istringstream in(output);
		std::vector<std::string> lines;
		for (std::string line; std::getline(in, line);)
			lines.push_back(line);
		return lines;
	}
} // namespace TestPcap
