// The CHD module: reads version 5 CHD files (compressed hunks of data): the header, the hunk map
// (plain or compressed, with its CRC), hunks stored in the file, copied from an earlier hunk of the
// same file or from a parent file, the metadata chain, and the codecs zlib, lzma, huff, flac and zstd
// with their CD forms cdzl, cdlz, cdfl and cdzs. It links no library of ours: failures are reported
// through the error codes below, and it logs nothing.
//
// A CHD is opened over a core file: a record of callbacks the caller provides (size, read, seek,
// close), so that the caller decides where the bytes come from (a stream, a copy in memory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum chd_error
{
	CHDERR_NONE = 0,
	CHDERR_NO_INTERFACE = 1,
	CHDERR_OUT_OF_MEMORY = 2,
	CHDERR_INVALID_FILE = 3,
	CHDERR_INVALID_PARAMETER = 4,
	CHDERR_INVALID_DATA = 5,
	CHDERR_FILE_NOT_FOUND = 6,
	CHDERR_REQUIRES_PARENT = 7,
	CHDERR_FILE_NOT_WRITEABLE = 8,
	CHDERR_READ_ERROR = 9,
	CHDERR_WRITE_ERROR = 10,
	CHDERR_CODEC_ERROR = 11,
	CHDERR_INVALID_PARENT = 12,
	CHDERR_HUNK_OUT_OF_RANGE = 13,
	CHDERR_DECOMPRESSION_ERROR = 14,
	CHDERR_COMPRESSION_ERROR = 15,
	CHDERR_CANT_CREATE_FILE = 16,
	CHDERR_CANT_VERIFY = 17,
	CHDERR_NOT_SUPPORTED = 18,
	CHDERR_METADATA_NOT_FOUND = 19,
	CHDERR_INVALID_METADATA_SIZE = 20,
	CHDERR_UNSUPPORTED_VERSION = 21,
	CHDERR_VERIFY_INCOMPLETE = 22,
	CHDERR_INVALID_METADATA = 23,
	CHDERR_INVALID_STATE = 24,
	CHDERR_OPERATION_PENDING = 25,
	CHDERR_NO_ASYNC_OPERATION = 26,
	CHDERR_UNSUPPORTED_FORMAT = 27,
};

// Open modes (only reading exists).
constexpr int CHD_OPEN_READ = 1;

constexpr uint32_t CHD_MD5_BYTES = 16;
constexpr uint32_t CHD_SHA1_BYTES = 20;
// Bytes of a version 5 header.
constexpr uint32_t CHD_V5_HEADER_SIZE = 124;

constexpr uint32_t ChdFourCC(char a, char b, char c, char d)
{
	return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}

// Codec tags of the header's compressor slots.
constexpr uint32_t CHD_CODEC_NONE = 0;
constexpr uint32_t CHD_CODEC_ZLIB = ChdFourCC('z', 'l', 'i', 'b');
constexpr uint32_t CHD_CODEC_LZMA = ChdFourCC('l', 'z', 'm', 'a');
constexpr uint32_t CHD_CODEC_HUFFMAN = ChdFourCC('h', 'u', 'f', 'f');
constexpr uint32_t CHD_CODEC_FLAC = ChdFourCC('f', 'l', 'a', 'c');
constexpr uint32_t CHD_CODEC_ZSTD = ChdFourCC('z', 's', 't', 'd');
constexpr uint32_t CHD_CODEC_CD_ZLIB = ChdFourCC('c', 'd', 'z', 'l');
constexpr uint32_t CHD_CODEC_CD_LZMA = ChdFourCC('c', 'd', 'l', 'z');
constexpr uint32_t CHD_CODEC_CD_FLAC = ChdFourCC('c', 'd', 'f', 'l');
constexpr uint32_t CHD_CODEC_CD_ZSTD = ChdFourCC('c', 'd', 'z', 's');

// Metadata tags of CD track descriptions (text), the newer form first.
constexpr uint32_t CDROM_TRACK_METADATA2_TAG = ChdFourCC('C', 'H', 'T', '2');
constexpr uint32_t CDROM_TRACK_METADATA_TAG = ChdFourCC('C', 'H', 'T', 'R');

// Bytes of a CD frame in a CD CHD: the 2352-byte sector followed by 96 bytes of sub-channel data.
constexpr uint32_t CD_MAX_SECTOR_DATA = 2352;
constexpr uint32_t CD_MAX_SUBCODE_DATA = 96;
constexpr uint32_t CD_FRAME_SIZE = CD_MAX_SECTOR_DATA + CD_MAX_SUBCODE_DATA;

// The header of a CHD file, as read. Version 5 files carry no MD5 digests (both stay zero).
struct chd_header
{
	uint32_t length;
	uint32_t version;
	uint32_t compression[4];
	uint64_t logicalbytes;
	uint64_t mapoffset;
	uint64_t metaoffset;
	uint32_t hunkbytes;
	uint32_t hunkcount;
	uint32_t unitbytes;
	uint64_t unitcount;
	uint8_t md5[CHD_MD5_BYTES];
	uint8_t parentmd5[CHD_MD5_BYTES];
	uint8_t rawsha1[CHD_SHA1_BYTES];
	uint8_t sha1[CHD_SHA1_BYTES];
	uint8_t parentsha1[CHD_SHA1_BYTES];
};

// The file a CHD is read from. `argp` is the caller's; the callbacks behave like their C library
// namesakes: fsize gives the byte count, fread returns whole elements read, fseek returns 0 on
// success (origins SEEK_SET, SEEK_CUR, SEEK_END), fclose releases the record.
typedef struct chd_core_file
{
	void* argp;
	uint64_t (*fsize)(struct chd_core_file* file);
	size_t (*fread)(void* buffer, size_t size, size_t count, struct chd_core_file* file);
	int (*fclose)(struct chd_core_file* file);
	int (*fseek)(struct chd_core_file* file, int64_t offset, int origin);
} core_file;

struct chd_file;

// Opens the CHD held by `file`. On success the handle owns the core file and the parent handle
// (both are closed by chd_close). On failure the core file's fclose is called and the parent, when
// one was given, is closed: nothing passed in stays with the caller. A file that needs a parent and
// was given none fails with CHDERR_REQUIRES_PARENT; a parent whose digest does not match fails with
// CHDERR_INVALID_PARENT. Hunks above 16 MiB and hunk maps that would decode to more than 256 MiB
// fail with CHDERR_INVALID_DATA, a metadata chain that loops or leaves the file (it is walked once,
// here) with CHDERR_INVALID_METADATA.
chd_error chd_open_core_file(core_file* file, int mode, chd_file* parent, chd_file** chd);

// Closes the CHD, its core file and its parent chain. A null handle is ignored.
void chd_close(chd_file* chd);

const chd_header* chd_get_header(chd_file* chd);

// The core file the CHD reads from.
core_file* chd_core_file(chd_file* chd);

// Reads hunk `hunknum` whole (header hunkbytes) into `buffer`.
chd_error chd_read(chd_file* chd, uint32_t hunknum, void* buffer);

// Finds entry `searchindex` with tag `searchtag` (0 matches every tag) in the metadata chain and
// copies at most `outputlen` bytes of it to `output`; `resultlen` receives its whole length,
// `resulttag` and `resultflags` (each may be null) its tag and flags.
chd_error chd_get_metadata(chd_file* chd, uint32_t searchtag, uint32_t searchindex, void* output, uint32_t outputlen,
	uint32_t* resultlen, uint32_t* resulttag, uint8_t* resultflags);

// Reads and checks the header of the CHD file at the stream's start. The stream's position is
// restored afterwards.
chd_error chd_read_header_file(std::FILE* file, chd_header* header);

// The text of an error code.
const char* chd_error_string(chd_error err);
