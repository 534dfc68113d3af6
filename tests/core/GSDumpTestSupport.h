// Helpers of the dump reader and writer tests: hand-built dump bytes, the packets they should
// read back as, the xz and zstd command-line tools, and a capture of the log.
#pragma once

#include "tests/TestLogCapture.h"
#include "common/Console.h"
#include "common/Error.h"
#include "core/GSDumpFile.h"
#include "tests/TestTempDir.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace GSDumpTestSupport
{
	using Bytes = std::vector<uint8_t>;

	// A packet as the reader should report it.
	struct ExpectedPacket
	{
		uint8_t type;
		uint8_t path;
		Bytes payload;
	};

	// Deterministic filler: a linear congruential sequence, incompressible enough for the codecs
	// to produce real blocks.
	inline Bytes Noise(size_t size, uint32_t seed)
	{
		Bytes out(size);
		uint32_t x = seed * 2654435761u + 1;
		for (size_t i = 0; i < size; i++)
		{
			x = x * 1664525u + 1013904223u;
			out[i] = static_cast<uint8_t>(x >> 24);
		}
		return out;
	}

	// Byte stream of a dump, built field by field.
	class DumpBuilder
	{
	public:
		DumpBuilder& U8(uint8_t v)
		{
			m_bytes.push_back(v);
			return *this;
		}
		DumpBuilder& U32(uint32_t v)
		{
			const uint8_t* p = reinterpret_cast<const uint8_t*>(&v);
			m_bytes.insert(m_bytes.end(), p, p + 4);
			return *this;
		}
		DumpBuilder& Raw(const Bytes& b)
		{
			m_bytes.insert(m_bytes.end(), b.begin(), b.end());
			return *this;
		}

		// Current layout: marker, block size, 36-byte header, serial; then state and registers.
		DumpBuilder& Header(const std::string& serial, uint32_t crc, const Bytes& state, const Bytes& regs)
		{
			U32(0xFFFFFFFFu).U32(36 + static_cast<uint32_t>(serial.size()));
			U32(9).U32(static_cast<uint32_t>(state.size())).U32(36).U32(static_cast<uint32_t>(serial.size()));
			U32(crc).U32(0).U32(0).U32(36 + static_cast<uint32_t>(serial.size())).U32(0);
			Raw(Bytes(serial.begin(), serial.end()));
			Raw(state);
			return Raw(regs);
		}

		DumpBuilder& Transfer(uint8_t path, const Bytes& data)
		{
			U8(0).U8(path).U32(static_cast<uint32_t>(data.size())).Raw(data);
			m_expected.push_back({0, path, data});
			return *this;
		}
		DumpBuilder& VSync(uint8_t field)
		{
			U8(1).U8(field);
			m_expected.push_back({1, 4, Bytes{field}});
			return *this;
		}
		DumpBuilder& ReadFIFO2(uint32_t qwc)
		{
			U8(2).U32(qwc);
			m_expected.push_back({2, 4, Bytes{static_cast<uint8_t>(qwc), static_cast<uint8_t>(qwc >> 8),
											static_cast<uint8_t>(qwc >> 16), static_cast<uint8_t>(qwc >> 24)}});
			return *this;
		}
		DumpBuilder& Registers(const Bytes& regs)
		{
			U8(3).Raw(regs);
			m_expected.push_back({3, 4, regs});
			return *this;
		}

		const Bytes& bytes() const { return m_bytes; }
		Bytes& bytes() { return m_bytes; }
		const std::vector<ExpectedPacket>& expected() const { return m_expected; }

	private:
		Bytes m_bytes;
		std::vector<ExpectedPacket> m_expected;
	};

	inline void WriteWholeFile(const std::string& path, const Bytes& data)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
	}

	// A MiB a read: dumps run to tens of megabytes, which a byte-wise stream iterator takes seconds
	// over in the sanitized tree. A missing file reads as empty.
	inline Bytes ReadWholeFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		Bytes bytes;
		// In pieces until the end: files of /proc state no size.
		for (size_t got = 0; in; got = bytes.size())
		{
			bytes.resize(got + (1 << 20));
			in.read(reinterpret_cast<char*>(bytes.data() + got), 1 << 20);
			bytes.resize(got + static_cast<size_t>(in.gcount()));
		}
		return bytes;
	}

	// Runs a program found on PATH with standard output sent to out_path (and standard input read
	// from in_path); returns its exit status.
	inline int RunTool(const std::vector<std::string>& args, const std::string& out_path,
		const std::string& in_path = "/dev/null")
	{
		std::vector<char*> argv;
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		pid_t pid;
		const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		if (rc != 0)
			return -1;
		int status = 0;
		if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
			return -1;
		return WEXITSTATUS(status);
	}

	using LogCapture = TestLogCapture;

	// Opens and reads a dump; null with the error's text in *message when either step fails.
	inline std::unique_ptr<GSDumpFile> LoadDump(const std::string& path, std::string* message = nullptr)
	{
		Error error;
		std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(path, &error);
		if (dump && !dump->ReadFile(&error))
			dump.reset();
		if (message)
			*message = dump ? std::string() : error.GetDescription();
		return dump;
	}

	inline void ExpectPackets(const GSDumpFile& dump, const std::vector<ExpectedPacket>& expected)
	{
		const GSDumpPacketList& packets = dump.GetPackets();
		ASSERT_EQ(packets.size(), expected.size());
		for (size_t i = 0; i < packets.size(); i++)
		{
			SCOPED_TRACE(testing::Message() << "packet " << i);
			EXPECT_EQ(packets[i].type, expected[i].type);
			EXPECT_EQ(packets[i].path, expected[i].path);
			ASSERT_EQ(packets[i].length, expected[i].payload.size());
			if (expected[i].payload.empty())
				EXPECT_EQ(packets[i].data, nullptr);
			else
				EXPECT_EQ(0, std::memcmp(packets[i].data, expected[i].payload.data(), expected[i].payload.size()));
		}
	}
} // namespace GSDumpTestSupport
