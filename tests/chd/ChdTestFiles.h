// What the CHD module's tests share: files in and out, chdman runs, opening a CHD over a stream,
// and a small writer of version 5 files whose hunks the test compressed itself (for the codecs and
// damage chdman does not produce).
#pragma once

#include "chd/chd.h"
#include "chd/ChdUtil.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ChdTestFiles
{
	// The data deflated at `level`: raw (as hunks hold it) with -MAX_WBITS, a gzip stream with 31.
	inline std::vector<uint8_t> Deflate(const uint8_t* data, size_t size, int window_bits, int level)
	{
		z_stream stream{};
		deflateInit2(&stream, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
		std::vector<uint8_t> out(deflateBound(&stream, size));
		stream.next_in = const_cast<uint8_t*>(data);
		stream.avail_in = static_cast<uInt>(size);
		stream.next_out = out.data();
		stream.avail_out = static_cast<uInt>(out.size());
		deflate(&stream, Z_FINISH);
		out.resize(stream.total_out);
		deflateEnd(&stream);
		return out;
	}

	inline std::vector<uint8_t> ReadFile(const std::string& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
	}

	inline void WriteText(const std::string& path, const std::string& text)
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out << text;
	}

	// Runs chdman (package mame-tools) with the arguments; true on success. Its compressing runs use
	// one thread (-np 1): with several, chdman now and then never ends. It still hangs now and then
	// (a run on these small files takes a second or two), so a run is stopped after a minute and
	// started again, three times at most; the output is written over with -f.
	inline bool Chdman(const std::string& args)
	{
		const std::string command = "timeout -k 5 60 chdman " + args + " >/dev/null 2>&1";
		int status = -1;
		for (int attempt = 0; attempt < 3; attempt++)
		{
			status = std::system(command.c_str());
			const bool timed_out = WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137);
			if (!timed_out)
				break;
		}
		EXPECT_EQ(status, 0) << "chdman (package mame-tools) failed or is missing: " << command;
		return status == 0;
	}

	// A core file over a stream it owns.
	inline core_file* OpenCoreFile(const std::string& path)
	{
		std::FILE* fp = std::fopen(path.c_str(), "rb");
		if (!fp)
			return nullptr;
		core_file* file = new core_file;
		file->argp = fp;
		file->fsize = [](core_file* f) -> uint64_t {
			std::FILE* s = static_cast<std::FILE*>(f->argp);
			const long position = std::ftell(s);
			std::fseek(s, 0, SEEK_END);
			const long size = std::ftell(s);
			std::fseek(s, position, SEEK_SET);
			return static_cast<uint64_t>(size);
		};
		file->fread = [](void* buffer, size_t size, size_t count, core_file* f) {
			return std::fread(buffer, size, count, static_cast<std::FILE*>(f->argp));
		};
		file->fseek = [](core_file* f, int64_t offset, int origin) {
			return std::fseek(static_cast<std::FILE*>(f->argp), static_cast<long>(offset), origin);
		};
		file->fclose = [](core_file* f) {
			std::fclose(static_cast<std::FILE*>(f->argp));
			delete f;
			return 0;
		};
		return file;
	}

	inline chd_error Open(const std::string& path, chd_file* parent, chd_file** chd)
	{
		core_file* file = OpenCoreFile(path);
		if (!file)
		{
			chd_close(parent);
			return CHDERR_FILE_NOT_FOUND;
		}
		return chd_open_core_file(file, CHD_OPEN_READ, parent, chd);
	}

	// Every hunk of an open CHD, cut to its logical size; the first failing read's code in `err`.
	inline std::vector<uint8_t> ReadAll(chd_file* chd, chd_error* err)
	{
		const chd_header* header = chd_get_header(chd);
		std::vector<uint8_t> data(size_t(header->hunkcount) * header->hunkbytes);
		*err = CHDERR_NONE;
		for (uint32_t hunk = 0; hunk < header->hunkcount; hunk++)
		{
			*err = chd_read(chd, hunk, data.data() + size_t(hunk) * header->hunkbytes);
			if (*err != CHDERR_NONE)
				return {};
		}
		data.resize(header->logicalbytes);
		return data;
	}

	// One hunk of a file the writer makes: its map kind (0 to 3: compressor slot; 4: stored; 5: a
	// copy of hunk `reference`; 6: a copy of parent unit `reference`), its stored bytes and the CRC of
	// its decoded bytes.
	struct Hunk
	{
		uint8_t kind = 4;
		std::vector<uint8_t> stored;
		uint16_t crc = 0;
		uint64_t reference = 0;
	};

	struct Metadata
	{
		uint32_t tag;
		std::string text; // written with its closing zero
	};

	struct Layout
	{
		uint32_t compression[4] = {};
		uint32_t hunkbytes = 0;
		uint32_t unitbytes = 0;
		uint64_t logicalbytes = 0;
		uint8_t sha1[20] = {};
		uint8_t parentsha1[20] = {};
	};

	class BitWriter
	{
	public:
		void Write(uint64_t value, uint32_t bits)
		{
			for (uint32_t i = bits; i > 0; i--)
			{
				if ((m_bits % 8) == 0)
					m_data.push_back(0);
				if ((value >> (i - 1)) & 1)
					m_data.back() |= static_cast<uint8_t>(0x80 >> (m_bits % 8));
				m_bits++;
			}
		}
		const std::vector<uint8_t>& Data() const { return m_data; }

	private:
		std::vector<uint8_t> m_data;
		uint64_t m_bits = 0;
	};

	inline void PutBE(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes)
	{
		for (int i = 0; i < bytes; i++)
			out[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
	}

	// A version 5 file with a compressed map: every kind coded in 4 bits (all 16 codes of length 4),
	// lengths in 24 bits, references in 32 bits. Returns the offset of the map (for damage tests).
	inline size_t WriteChd(const std::string& path, const Layout& layout, const std::vector<Hunk>& hunks,
		const std::vector<Metadata>& metadata = {})
	{
		std::vector<uint8_t> out(CHD_V5_HEADER_SIZE, 0);
		std::memcpy(out.data(), "MComprHD", 8);
		PutBE(out, 8, CHD_V5_HEADER_SIZE, 4);
		PutBE(out, 12, 5, 4);
		for (int i = 0; i < 4; i++)
			PutBE(out, 16 + i * 4, layout.compression[i], 4);
		PutBE(out, 32, layout.logicalbytes, 8);
		PutBE(out, 56, layout.hunkbytes, 4);
		PutBE(out, 60, layout.unitbytes, 4);
		std::memcpy(&out[84], layout.sha1, 20);
		std::memcpy(&out[104], layout.parentsha1, 20);

		const uint64_t first = out.size();
		std::vector<uint8_t> rawmap;
		BitWriter bits;
		for (int i = 0; i < 16; i++)
			bits.Write(4, 4);
		for (const Hunk& h : hunks)
			bits.Write(h.kind, 4);
		for (const Hunk& h : hunks)
		{
			std::vector<uint8_t> entry(12, 0);
			entry[0] = h.kind;
			if (h.kind <= 4)
			{
				PutBE(entry, 1, h.stored.size(), 3);
				PutBE(entry, 4, out.size(), 6);
				PutBE(entry, 10, h.crc, 2);
				if (h.kind < 4)
					bits.Write(h.stored.size(), 24);
				bits.Write(h.crc, 16);
				out.insert(out.end(), h.stored.begin(), h.stored.end());
			}
			else
			{
				PutBE(entry, 4, h.reference, 6);
				bits.Write(h.reference, 32);
			}
			rawmap.insert(rawmap.end(), entry.begin(), entry.end());
		}
		const size_t mapOffset = out.size();
		std::vector<uint8_t> mapHeader(16, 0);
		PutBE(mapHeader, 0, bits.Data().size(), 4);
		PutBE(mapHeader, 4, first, 6);
		PutBE(mapHeader, 10, ChdCrc16(rawmap.data(), rawmap.size()), 2);
		mapHeader[12] = 24;
		mapHeader[13] = 32;
		mapHeader[14] = 32;
		out.insert(out.end(), mapHeader.begin(), mapHeader.end());
		out.insert(out.end(), bits.Data().begin(), bits.Data().end());
		PutBE(out, 40, mapOffset, 8);

		uint64_t previous = 0;
		for (const Metadata& m : metadata)
		{
			const size_t at = out.size();
			if (previous)
				PutBE(out, previous + 8, at, 8);
			else
				PutBE(out, 48, at, 8);
			std::vector<uint8_t> entry(16, 0);
			PutBE(entry, 0, m.tag, 4);
			PutBE(entry, 4, (uint64_t(1) << 24) | (m.text.size() + 1), 4);
			out.insert(out.end(), entry.begin(), entry.end());
			out.insert(out.end(), m.text.begin(), m.text.end());
			out.push_back(0);
			previous = at;
		}
		WriteFile(path, out);
		return mapOffset;
	}
} // namespace ChdTestFiles
