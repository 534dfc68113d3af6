// Disc images for the readers' tests: one ISO that genisoimage makes once per program (a boot file,
// a large file of varied bytes and a few small ones), turned into the other sector layouts by a small
// converter of ours, and the helpers that write, read and compress files.
#pragma once

#include "common/Error.h"
#include "common/MemorySettingsInterface.h"
#include "common/ProgressCallback.h"
#include "core/CDVD/CdvdAccess.h"
#include "core/Host.h"
#include "tests/TestTempDir.h"
#include "tests/core/CDVD/TestDiscTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace TestImages
{
	inline const TestTempDir& Dir()
	{
		static TestTempDir dir("disc_images");
		return dir;
	}

	inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	}

	inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t length)
	{
		return std::vector<uint8_t>(bytes.begin() + offset, bytes.begin() + offset + length);
	}

	// The ISO: about 450 sectors, every one of them different.
	inline const std::vector<uint8_t>& Iso()
	{
		static const std::vector<uint8_t> iso = []() {
			const std::filesystem::path folder = Dir().Path() / "disc";
			TestDisc::WriteText(folder / "SYSTEM.CNF", "BOOT2 = cdrom0:\\SLUS_123.45;1\r\nVER = 1.00\r\n");
			std::string big(800 * 1024, '\0');
			uint32_t x = 12345;
			for (char& c : big)
			{
				x = x * 1103515245u + 12345u;
				c = static_cast<char>(x >> 24);
			}
			TestDisc::WriteText(folder / "DATA" / "BIG.BIN", big);
			TestDisc::WriteText(folder / "SLUS_123.45", "ELF");
			return TestDisc::MakeImage(folder);
		}();
		return iso;
	}

	// The base settings layer (a blank one put in when there is none) without a gzip index template,
	// so that the gzip reader keeps its index beside the image.
	inline SettingsInterface* BaseLayerWithoutGzipIndexTemplate()
	{
		static MemorySettingsInterface s_base;
		auto lock = Host::GetSettingsLock();
		if (!Host::Internal::GetBaseSettingsLayer())
			Host::Internal::SetBaseSettingsLayer(&s_base);
		SettingsInterface* base = Host::Internal::GetBaseSettingsLayer();
		base->DeleteValue("DovOvad", "GzipIsoIndexTemplate");
		return base;
	}

	inline uint32_t IsoSectors()
	{
		return static_cast<uint32_t>(Iso().size() / 2048);
	}

	inline uint8_t ToBCD(uint32_t v)
	{
		return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
	}

	// One raw Mode 2 Form 1 frame of a 2048-byte sector: sync, header (address and mode), sub-header,
	// data and 280 bytes standing for EDC and ECC; with sub-channel data, 96 bytes more.
	inline void AppendRawSector(std::vector<uint8_t>& out, const uint8_t* data, uint32_t lsn, uint32_t block_size)
	{
		std::vector<uint8_t> raw(2448, 0);
		raw[0] = 0;
		for (int i = 1; i < 11; i++)
			raw[i] = 0xFF;
		const uint32_t address = lsn + 150;
		raw[12] = ToBCD(address / 4500);
		raw[13] = ToBCD(address / 75 % 60);
		raw[14] = ToBCD(address % 75);
		raw[15] = 2;
		raw[18] = raw[22] = 0x08;
		std::memcpy(raw.data() + 24, data, 2048);
		for (int i = 2072; i < 2448; i++)
			raw[i] = static_cast<uint8_t>(lsn * 3 + i);
		switch (block_size)
		{
			case 2336: out.insert(out.end(), raw.begin() + 16, raw.begin() + 2352); break;
			case 2352: out.insert(out.end(), raw.begin(), raw.begin() + 2352); break;
			case 2448: out.insert(out.end(), raw.begin(), raw.end()); break;
			default: out.insert(out.end(), data, data + 2048); break;
		}
	}

	// The ISO in another layout: blocks of block_size bytes after gap bytes of zeros.
	inline std::vector<uint8_t> Convert(const std::vector<uint8_t>& iso, uint32_t block_size, uint32_t gap)
	{
		std::vector<uint8_t> out(gap, 0);
		for (uint32_t lsn = 0; lsn < iso.size() / 2048; lsn++)
			AppendRawSector(out, iso.data() + lsn * 2048, lsn, block_size);
		return out;
	}

	// What a raw read (mode 0) of a sector in that layout holds: the frame (and sub-channel data).
	inline std::vector<uint8_t> RawSector(const std::vector<uint8_t>& iso, uint32_t lsn, uint32_t block_size)
	{
		std::vector<uint8_t> out;
		AppendRawSector(out, iso.data() + lsn * 2048, lsn, block_size);
		return out;
	}

	// Runs a command; its exit status.
	inline int Run(const std::string& command)
	{
		const int status = std::system(command.c_str());
		return (status == -1) ? -1 : WEXITSTATUS(status);
	}

	// Runs a Python program of the test with Debian's interpreter (which has the lz4 module).
	inline int RunPython(const std::string& program, const std::string& args)
	{
		const std::string script = Dir().File("script.py");
		TestDisc::WriteText(script, program);
		return Run("/usr/bin/python3 '" + script + "' " + args);
	}
	// The open image's sector count as the drive sees it: the lead-out of its table of contents.
	inline uint32_t OpenBlockCount()
	{
		CdvdTrackInfo info = {};
		EXPECT_EQ(cdvdImageTable.getTrackInfo(0, &info), 0);
		return info.lsn;
	}

	// Whether no disc image is open: the access table then refuses to precache, saying so.
	inline bool NoImageOpen()
	{
		auto progress = ProgressCallback::CreateNullProgressCallback();
		Error error;
		return !cdvdImageTable.precache(progress.get(), &error) && error.GetDescription() == "No disc image is open.";
	}
} // namespace TestImages
