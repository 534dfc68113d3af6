#include "chd/chd.h"

#include "chd/ChdCodecs.h"
#include "chd/ChdHuffman.h"
#include "chd/ChdUtil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{
	// Kinds of a compressed map's entries. 0 to 3 name a compressor slot of the header.
	enum ChdMapType : uint8_t
	{
		kChdMapType0 = 0,
		kChdMapType3 = 3,
		kChdMapNone = 4, // stored as it is
		kChdMapSelf = 5, // a copy of an earlier hunk of this file
		kChdMapParent = 6, // a copy of units of the parent
		// Only in the coded map: repeats of the previous kind, and shorthands for self and parent
		// references relative to the previous ones.
		kChdMapRleSmall = 7,
		kChdMapRleLarge = 8,
		kChdMapSelf0 = 9,
		kChdMapSelf1 = 10,
		kChdMapParentSelf = 11,
		kChdMapParent0 = 12,
		kChdMapParent1 = 13,
	};

	constexpr char kChdMagic[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
	// Bytes of a decoded compressed-map entry: kind, 24-bit length, 48-bit offset, CRC-16.
	constexpr uint32_t kChdMapEntryBytes = 12;
	// Bytes of a metadata entry's header: tag, flags and 24-bit length, offset of the next entry.
	constexpr uint32_t kChdMetadataHeaderBytes = 16;
	// Limits no writer comes near, so that a lying header cannot make a reader allocate gigabytes:
	// the bytes of one hunk (every reader holds a few hunks in memory), the bytes of the decoded hunk
	// map (12 per hunk; a whole dual-layer DVD in 2 KiB hunks needs 50 MiB, in 512-byte hunks 200 MiB),
	// and the entries of the metadata chain (a CD has at most 99 tracks, one entry each).
	constexpr uint32_t kChdMaxHunkBytes = 16 * 1024 * 1024;
	constexpr uint64_t kChdMaxDecodedMapBytes = 256 * 1024 * 1024;
	constexpr size_t kChdMaxMetadataEntries = 4096;

	bool ChdAllZero(const uint8_t* data, size_t length)
	{
		return std::all_of(data, data + length, [](uint8_t b) { return b == 0; });
	}

	bool ChdCoreRead(core_file* file, uint64_t offset, void* dest, size_t length)
	{
		if (offset > uint64_t(INT64_MAX) || file->fseek(file, static_cast<int64_t>(offset), SEEK_SET) != 0)
			return false;
		return length == 0 || file->fread(dest, 1, length, file) == length;
	}

	// Checks the fixed header fields and fills `header` from the raw bytes (at least 16 of them are
	// there; `length` counts them).
	chd_error ChdParseHeader(const uint8_t* raw, size_t length, chd_header* header)
	{
		std::memset(header, 0, sizeof(*header));
		if (length < 16 || std::memcmp(raw, kChdMagic, sizeof(kChdMagic)) != 0)
			return CHDERR_INVALID_FILE;
		header->length = ChdReadBE32(raw + 8);
		header->version = ChdReadBE32(raw + 12);
		if (header->version != 5)
			return CHDERR_UNSUPPORTED_VERSION;
		if (header->length != CHD_V5_HEADER_SIZE || length < CHD_V5_HEADER_SIZE)
			return CHDERR_INVALID_DATA;
		for (uint32_t i = 0; i < 4; i++)
			header->compression[i] = ChdReadBE32(raw + 16 + i * 4);
		header->logicalbytes = ChdReadBE64(raw + 32);
		header->mapoffset = ChdReadBE64(raw + 40);
		header->metaoffset = ChdReadBE64(raw + 48);
		header->hunkbytes = ChdReadBE32(raw + 56);
		header->unitbytes = ChdReadBE32(raw + 60);
		std::memcpy(header->rawsha1, raw + 64, CHD_SHA1_BYTES);
		std::memcpy(header->sha1, raw + 84, CHD_SHA1_BYTES);
		std::memcpy(header->parentsha1, raw + 104, CHD_SHA1_BYTES);

		// Both sizes divide other numbers below and size the buffers: a unit lies within one hunk.
		if (header->hunkbytes == 0 || header->unitbytes == 0 || header->unitbytes > header->hunkbytes ||
			header->hunkbytes > kChdMaxHunkBytes)
			return CHDERR_INVALID_DATA;
		const uint64_t hunks = header->logicalbytes / header->hunkbytes + ((header->logicalbytes % header->hunkbytes) != 0);
		if (hunks > UINT32_MAX)
			return CHDERR_INVALID_DATA;
		header->hunkcount = static_cast<uint32_t>(hunks);
		header->unitcount = header->logicalbytes / header->unitbytes + ((header->logicalbytes % header->unitbytes) != 0);
		return CHDERR_NONE;
	}

	chd_error ChdReadHeaderCore(core_file* file, chd_header* header)
	{
		uint8_t raw[CHD_V5_HEADER_SIZE];
		if (!ChdCoreRead(file, 0, raw, 16))
			return CHDERR_READ_ERROR;
		const uint32_t version = ChdReadBE32(raw + 12);
		const size_t length = (version == 5) ? CHD_V5_HEADER_SIZE : 16;
		if (length > 16 && !ChdCoreRead(file, 16, raw + 16, length - 16))
			return CHDERR_READ_ERROR;
		return ChdParseHeader(raw, length, header);
	}
} // namespace

// One entry of the metadata chain: where its data lies and what it is.
struct ChdMetadataEntry
{
	uint64_t offset;
	uint32_t tag;
	uint32_t length;
	uint8_t flags;
};

struct chd_file
{
	core_file* file = nullptr;
	chd_file* parent = nullptr;
	chd_header header{};
	uint64_t fileSize = 0;
	bool compressed = false;
	// Decoded map: 12 bytes per hunk when compressed, else the file's 4-byte entries.
	std::vector<uint8_t> map;
	std::unique_ptr<ChdCodec> codecs[4];
	std::vector<uint8_t> compressedData;
	// One hunk, for reads that do not cover a whole hunk.
	std::unique_ptr<uint8_t[]> hunkScratch;
	uint32_t scratchHunk = UINT32_MAX;
	// The metadata chain, walked once at open.
	std::vector<ChdMetadataEntry> metadata;

	chd_error LoadMap();
	chd_error LoadMetadata();
	chd_error ReadHunk(uint32_t hunknum, uint8_t* dest);
	chd_error ReadBytes(uint64_t offset, uint8_t* dest, uint32_t length);
};

namespace
{
	// A compressed map: the kinds of every hunk, Huffman-coded with runs, then each hunk's fields in
	// the bit widths the map's header gives.
	chd_error ChdDecodeMap(chd_file* chd, const uint8_t* mapHeader, const uint8_t* data, uint32_t dataLength)
	{
		const chd_header& header = chd->header;
		const uint64_t firstOffset = ChdReadBE48(mapHeader + 4);
		const uint16_t mapCrc = ChdReadBE16(mapHeader + 10);
		const uint32_t lengthBits = mapHeader[12];
		const uint32_t selfBits = mapHeader[13];
		const uint32_t parentBits = mapHeader[14];
		if (lengthBits > 32 || selfBits > 32 || parentBits > 32)
			return CHDERR_INVALID_DATA;

		ChdBitReader bits(data, dataLength);
		ChdHuffmanDecoder decoder(16, 8);
		if (!decoder.ImportTreeRle(bits))
			return CHDERR_DECOMPRESSION_ERROR;

		uint8_t* const map = chd->map.data();
		uint32_t repeat = 0;
		uint8_t lastKind = 0;
		for (uint32_t hunk = 0; hunk < header.hunkcount; hunk++)
		{
			uint8_t* entry = map + size_t(hunk) * kChdMapEntryBytes;
			if (repeat > 0)
			{
				entry[0] = lastKind;
				repeat--;
				continue;
			}
			const uint32_t kind = decoder.DecodeOne(bits);
			if (kind == kChdMapRleSmall)
			{
				entry[0] = lastKind;
				repeat = 2 + decoder.DecodeOne(bits);
			}
			else if (kind == kChdMapRleLarge)
			{
				entry[0] = lastKind;
				repeat = 2 + 16 + (decoder.DecodeOne(bits) << 4);
				repeat += decoder.DecodeOne(bits);
			}
			else
			{
				entry[0] = lastKind = static_cast<uint8_t>(kind);
			}
			if (bits.Overflowed())
				return CHDERR_DECOMPRESSION_ERROR;
		}

		uint64_t offset = firstOffset;
		uint64_t lastSelf = 0;
		uint64_t lastParent = 0;
		const uint64_t unitsPerHunk = header.hunkbytes / header.unitbytes;
		for (uint32_t hunk = 0; hunk < header.hunkcount; hunk++)
		{
			uint8_t* entry = map + size_t(hunk) * kChdMapEntryBytes;
			uint64_t entryOffset = offset;
			uint32_t length = 0;
			uint16_t crc = 0;
			switch (entry[0])
			{
				case kChdMapType0:
				case kChdMapType0 + 1:
				case kChdMapType0 + 2:
				case kChdMapType3:
					length = bits.Read(lengthBits);
					offset += length;
					crc = static_cast<uint16_t>(bits.Read(16));
					break;
				case kChdMapNone:
					length = header.hunkbytes;
					offset += length;
					crc = static_cast<uint16_t>(bits.Read(16));
					break;
				case kChdMapSelf:
					entryOffset = lastSelf = bits.Read(selfBits);
					break;
				case kChdMapParent:
					entryOffset = lastParent = bits.Read(parentBits);
					break;
				case kChdMapSelf1:
					lastSelf++;
					[[fallthrough]];
				case kChdMapSelf0:
					entry[0] = kChdMapSelf;
					entryOffset = lastSelf;
					break;
				case kChdMapParentSelf:
					entry[0] = kChdMapParent;
					entryOffset = lastParent = (uint64_t(hunk) * header.hunkbytes) / header.unitbytes;
					break;
				case kChdMapParent1:
					lastParent += unitsPerHunk;
					[[fallthrough]];
				case kChdMapParent0:
					entry[0] = kChdMapParent;
					entryOffset = lastParent;
					break;
				default:
					return CHDERR_DECOMPRESSION_ERROR;
			}
			entry[1] = static_cast<uint8_t>(length >> 16);
			entry[2] = static_cast<uint8_t>(length >> 8);
			entry[3] = static_cast<uint8_t>(length);
			for (int i = 0; i < 6; i++)
				entry[4 + i] = static_cast<uint8_t>(entryOffset >> (40 - 8 * i));
			entry[10] = static_cast<uint8_t>(crc >> 8);
			entry[11] = static_cast<uint8_t>(crc);
		}
		if (bits.Overflowed())
			return CHDERR_DECOMPRESSION_ERROR;
		if (ChdCrc16(map, size_t(header.hunkcount) * kChdMapEntryBytes) != mapCrc)
			return CHDERR_DECOMPRESSION_ERROR;
		return CHDERR_NONE;
	}

	// Whether `value` can be the unit count of a hunk map entry's 48-bit offset field.
	bool ChdFits48(uint64_t value)
	{
		return value < (uint64_t(1) << 48);
	}
} // namespace

chd_error chd_file::LoadMap()
{
	if (!compressed)
	{
		// One big-endian 32-bit entry per hunk: the hunk's offset in hunks, 0 for none.
		const uint64_t bytes = uint64_t(header.hunkcount) * 4;
		if (header.mapoffset > fileSize || bytes > fileSize - header.mapoffset)
			return CHDERR_INVALID_DATA;
		map.resize(static_cast<size_t>(bytes));
		return ChdCoreRead(file, header.mapoffset, map.data(), map.size()) ? CHDERR_NONE : CHDERR_READ_ERROR;
	}

	uint8_t mapHeader[16];
	if (header.mapoffset > fileSize || fileSize - header.mapoffset < sizeof(mapHeader))
		return CHDERR_INVALID_DATA;
	if (!ChdCoreRead(file, header.mapoffset, mapHeader, sizeof(mapHeader)))
		return CHDERR_READ_ERROR;
	const uint32_t mapBytes = ChdReadBE32(mapHeader);
	if (mapBytes > fileSize - header.mapoffset - sizeof(mapHeader))
		return CHDERR_INVALID_DATA;
	// Every coded kind takes at least one bit and stands for at most 2 + 16 + 255 hunks: a map whose
	// bits cannot describe the hunk count lies about it (and would size the decoded map).
	if (header.hunkcount > uint64_t(mapBytes) * 8 * (2 + 16 + 255))
		return CHDERR_INVALID_DATA;
	// Runs of copies describe any number of hunks in a few bits, so the map's size alone does not
	// bound the decoded map: that takes a limit of its own.
	if (uint64_t(header.hunkcount) * kChdMapEntryBytes > kChdMaxDecodedMapBytes)
		return CHDERR_INVALID_DATA;
	std::vector<uint8_t> data(mapBytes);
	if (!ChdCoreRead(file, header.mapoffset + sizeof(mapHeader), data.data(), data.size()))
		return CHDERR_READ_ERROR;
	map.resize(size_t(header.hunkcount) * kChdMapEntryBytes);
	return ChdDecodeMap(this, mapHeader, data.data(), mapBytes);
}

chd_error chd_file::LoadMetadata()
{
	// Entries are followed from the header on; an entry met twice (a chain that loops), one that does
	// not lie in the file or more entries than any writer makes end the open.
	std::vector<uint64_t> seen;
	for (uint64_t offset = header.metaoffset; offset != 0;)
	{
		if (metadata.size() >= kChdMaxMetadataEntries || offset > fileSize || fileSize - offset < kChdMetadataHeaderBytes)
			return CHDERR_INVALID_METADATA;
		const auto at = std::lower_bound(seen.begin(), seen.end(), offset);
		if (at != seen.end() && *at == offset)
			return CHDERR_INVALID_METADATA;
		seen.insert(at, offset);

		uint8_t raw[kChdMetadataHeaderBytes];
		if (!ChdCoreRead(file, offset, raw, sizeof(raw)))
			return CHDERR_READ_ERROR;
		metadata.push_back({offset, ChdReadBE32(raw), ChdReadBE24(raw + 5), raw[4]});
		offset = ChdReadBE64(raw + 8);
	}
	return CHDERR_NONE;
}

chd_error chd_file::ReadHunk(uint32_t hunknum, uint8_t* dest)
{
	if (hunknum >= header.hunkcount)
		return CHDERR_HUNK_OUT_OF_RANGE;

	if (!compressed)
	{
		const uint64_t block = ChdReadBE32(map.data() + size_t(hunknum) * 4);
		if (block != 0)
			return ChdCoreRead(file, block * header.hunkbytes, dest, header.hunkbytes) ? CHDERR_NONE : CHDERR_READ_ERROR;
		if (parent)
			return parent->ReadBytes(uint64_t(hunknum) * header.hunkbytes, dest, header.hunkbytes);
		std::memset(dest, 0, header.hunkbytes);
		return CHDERR_NONE;
	}

	const uint8_t* entry = map.data() + size_t(hunknum) * kChdMapEntryBytes;
	const uint32_t length = ChdReadBE24(entry + 1);
	const uint64_t offset = ChdReadBE48(entry + 4);
	const uint16_t crc = ChdReadBE16(entry + 10);
	switch (entry[0])
	{
		case kChdMapType0:
		case kChdMapType0 + 1:
		case kChdMapType0 + 2:
		case kChdMapType3:
		{
			ChdCodec* codec = codecs[entry[0]].get();
			if (!codec)
				return CHDERR_DECOMPRESSION_ERROR;
			if (offset > fileSize || length > fileSize - offset)
				return CHDERR_READ_ERROR;
			compressedData.resize(length);
			if (!ChdCoreRead(file, offset, compressedData.data(), length))
				return CHDERR_READ_ERROR;
			if (!codec->Decompress(compressedData.data(), length, dest, header.hunkbytes))
				return CHDERR_DECOMPRESSION_ERROR;
			break;
		}
		case kChdMapNone:
			if (!ChdCoreRead(file, offset, dest, header.hunkbytes))
				return CHDERR_READ_ERROR;
			break;
		case kChdMapSelf:
			// The writer only refers back to hunks it wrote before; a reference forward (or to the hunk
			// itself) could chain without end.
			if (offset >= hunknum)
				return CHDERR_INVALID_DATA;
			return ReadHunk(static_cast<uint32_t>(offset), dest);
		case kChdMapParent:
			if (!parent)
				return CHDERR_REQUIRES_PARENT;
			if (!ChdFits48(offset))
				return CHDERR_INVALID_DATA;
			return parent->ReadBytes(offset * parent->header.unitbytes, dest, header.hunkbytes);
		default:
			return CHDERR_INVALID_DATA;
	}
	if (ChdCrc16(dest, header.hunkbytes) != crc)
		return CHDERR_DECOMPRESSION_ERROR;
	return CHDERR_NONE;
}

chd_error chd_file::ReadBytes(uint64_t offset, uint8_t* dest, uint32_t length)
{
	while (length > 0)
	{
		const uint64_t hunk = offset / header.hunkbytes;
		const uint32_t inner = static_cast<uint32_t>(offset % header.hunkbytes);
		const uint32_t take = std::min(length, header.hunkbytes - inner);
		if (hunk >= header.hunkcount)
			return CHDERR_HUNK_OUT_OF_RANGE;
		if (inner == 0 && take == header.hunkbytes)
		{
			const chd_error err = ReadHunk(static_cast<uint32_t>(hunk), dest);
			if (err != CHDERR_NONE)
				return err;
		}
		else
		{
			if (!hunkScratch)
			{
				hunkScratch.reset(new (std::nothrow) uint8_t[header.hunkbytes]);
				if (!hunkScratch)
					return CHDERR_OUT_OF_MEMORY;
			}
			if (scratchHunk != hunk)
			{
				scratchHunk = UINT32_MAX;
				const chd_error err = ReadHunk(static_cast<uint32_t>(hunk), hunkScratch.get());
				if (err != CHDERR_NONE)
					return err;
				scratchHunk = static_cast<uint32_t>(hunk);
			}
			std::memcpy(dest, hunkScratch.get() + inner, take);
		}
		offset += take;
		dest += take;
		length -= take;
	}
	return CHDERR_NONE;
}

chd_error chd_open_core_file(core_file* file, int mode, chd_file* parent, chd_file** chd)
{
	if (chd)
		*chd = nullptr;
	if (!file || !chd || mode != CHD_OPEN_READ)
	{
		if (file)
			file->fclose(file);
		chd_close(parent);
		return CHDERR_INVALID_PARAMETER;
	}

	std::unique_ptr<chd_file> result(new (std::nothrow) chd_file);
	if (!result)
	{
		file->fclose(file);
		chd_close(parent);
		return CHDERR_OUT_OF_MEMORY;
	}
	result->file = file;
	result->parent = parent;
	// From here every failure closes what was handed in through the new handle.
	auto fail = [&result](chd_error err) {
		chd_close(result.release());
		return err;
	};

	result->fileSize = file->fsize(file);
	chd_error err = ChdReadHeaderCore(file, &result->header);
	if (err != CHDERR_NONE)
		return fail(err);
	const chd_header& header = result->header;

	const bool needsParent = !ChdAllZero(header.parentsha1, CHD_SHA1_BYTES);
	if (needsParent && !parent)
		return fail(CHDERR_REQUIRES_PARENT);
	if (parent)
	{
		// The parent's digest must be the one the child was made against.
		if (needsParent && !ChdAllZero(parent->header.sha1, CHD_SHA1_BYTES) &&
			std::memcmp(parent->header.sha1, header.parentsha1, CHD_SHA1_BYTES) != 0)
		{
			return fail(CHDERR_INVALID_PARENT);
		}
	}

	result->compressed = header.compression[0] != CHD_CODEC_NONE;
	for (uint32_t i = 0; i < 4; i++)
	{
		if (header.compression[i] == CHD_CODEC_NONE)
			continue;
		result->codecs[i] = ChdCreateCodec(header.compression[i], header.hunkbytes);
		if (!result->codecs[i])
			return fail(CHDERR_UNSUPPORTED_FORMAT);
	}

	err = result->LoadMap();
	if (err != CHDERR_NONE)
		return fail(err);
	err = result->LoadMetadata();
	if (err != CHDERR_NONE)
		return fail(err);

	*chd = result.release();
	return CHDERR_NONE;
}

void chd_close(chd_file* chd)
{
	if (!chd)
		return;
	chd_close(chd->parent);
	if (chd->file)
		chd->file->fclose(chd->file);
	delete chd;
}

const chd_header* chd_get_header(chd_file* chd)
{
	return chd ? &chd->header : nullptr;
}

core_file* chd_core_file(chd_file* chd)
{
	return chd ? chd->file : nullptr;
}

chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer)
{
	if (!chd || !buffer)
		return CHDERR_INVALID_PARAMETER;
	return chd->ReadHunk(hunknum, static_cast<uint8_t*>(buffer));
}

chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output, uint32_t outputlen,
	uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags)
{
	if (!chd)
		return CHDERR_INVALID_PARAMETER;
	for (const ChdMetadataEntry& entry : chd->metadata)
	{
		if (searchtag != 0 && entry.tag != searchtag)
			continue;
		if (searchindex > 0)
		{
			searchindex--;
			continue;
		}
		if (entry.length > chd->fileSize - entry.offset - kChdMetadataHeaderBytes)
			return CHDERR_INVALID_METADATA;
		const uint32_t copy = std::min(entry.length, outputlen);
		if (copy > 0 && (!output || !ChdCoreRead(chd->file, entry.offset + kChdMetadataHeaderBytes, output, copy)))
			return output ? CHDERR_READ_ERROR : CHDERR_INVALID_PARAMETER;
		if (resultlen)
			*resultlen = entry.length;
		if (resulttag)
			*resulttag = entry.tag;
		if (resultflags)
			*resultflags = entry.flags;
		return CHDERR_NONE;
	}
	return CHDERR_METADATA_NOT_FOUND;
}

namespace
{
	uint64_t ChdStdioSize(core_file* file)
	{
		std::FILE* fp = static_cast<std::FILE*>(file->argp);
		const off_t position = ftello(fp);
		if (position < 0 || fseeko(fp, 0, SEEK_END) != 0)
			return 0;
		const off_t size = ftello(fp);
		fseeko(fp, position, SEEK_SET);
		return size < 0 ? 0 : static_cast<uint64_t>(size);
	}

	size_t ChdStdioRead(void* buffer, size_t size, size_t count, core_file* file)
	{
		return std::fread(buffer, size, count, static_cast<std::FILE*>(file->argp));
	}

	int ChdStdioSeek(core_file* file, int64_t offset, int origin)
	{
		return fseeko(static_cast<std::FILE*>(file->argp), static_cast<off_t>(offset), origin);
	}

	int ChdStdioClose(core_file*)
	{
		return 0;
	}
} // namespace

chd_error chd_read_header_file(std::FILE* file, chd_header* header)
{
	if (!file || !header)
		return CHDERR_INVALID_PARAMETER;
	core_file core = {file, &ChdStdioSize, &ChdStdioRead, &ChdStdioClose, &ChdStdioSeek};
	const off_t position = ftello(file);
	const chd_error err = ChdReadHeaderCore(&core, header);
	if (position >= 0)
		fseeko(file, position, SEEK_SET);
	return err;
}

const char* chd_error_string(chd_error err)
{
	switch (err)
	{
		case CHDERR_NONE: return "No error";
		case CHDERR_NO_INTERFACE: return "No interface to the file";
		case CHDERR_OUT_OF_MEMORY: return "Not enough memory";
		case CHDERR_INVALID_FILE: return "Not a CHD file";
		case CHDERR_INVALID_PARAMETER: return "Invalid parameter";
		case CHDERR_INVALID_DATA: return "The CHD file's header or hunk map is damaged";
		case CHDERR_FILE_NOT_FOUND: return "File not found";
		case CHDERR_REQUIRES_PARENT: return "The CHD file needs its parent file";
		case CHDERR_FILE_NOT_WRITEABLE: return "The file cannot be written";
		case CHDERR_READ_ERROR: return "The CHD file could not be read (it may be cut short)";
		case CHDERR_WRITE_ERROR: return "Write error";
		case CHDERR_CODEC_ERROR: return "Codec error";
		case CHDERR_INVALID_PARENT: return "The parent file does not match the CHD file";
		case CHDERR_HUNK_OUT_OF_RANGE: return "Hunk number past the end of the CHD file";
		case CHDERR_DECOMPRESSION_ERROR: return "A hunk or the hunk map of the CHD file failed to decompress or its checksum is wrong";
		case CHDERR_COMPRESSION_ERROR: return "Compression error";
		case CHDERR_CANT_CREATE_FILE: return "The file cannot be created";
		case CHDERR_CANT_VERIFY: return "The file cannot be verified";
		case CHDERR_NOT_SUPPORTED: return "Operation not supported";
		case CHDERR_METADATA_NOT_FOUND: return "Metadata entry not found";
		case CHDERR_INVALID_METADATA_SIZE: return "Invalid metadata size";
		case CHDERR_UNSUPPORTED_VERSION: return "Unsupported CHD version (only version 5 files can be read; convert older ones with a current CHD tool)";
		case CHDERR_VERIFY_INCOMPLETE: return "Verification incomplete";
		case CHDERR_INVALID_METADATA: return "The CHD file's metadata is damaged";
		case CHDERR_INVALID_STATE: return "Invalid state";
		case CHDERR_OPERATION_PENDING: return "Operation pending";
		case CHDERR_NO_ASYNC_OPERATION: return "No asynchronous operation";
		case CHDERR_UNSUPPORTED_FORMAT: return "The CHD file uses a compression format this build cannot decode";
	}
	return "Unknown error";
}

uint16_t ChdCrc16(const void* data, size_t length)
{
	static const auto table = [] {
		std::array<uint16_t, 256> t{};
		for (uint32_t i = 0; i < 256; i++)
		{
			uint32_t crc = i << 8;
			for (int bit = 0; bit < 8; bit++)
				crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
			t[i] = static_cast<uint16_t>(crc);
		}
		return t;
	}();
	const uint8_t* bytes = static_cast<const uint8_t*>(data);
	uint16_t crc = 0xffff;
	for (size_t i = 0; i < length; i++)
		crc = static_cast<uint16_t>((crc << 8) ^ table[(crc >> 8) ^ bytes[i]]);
	return crc;
}
