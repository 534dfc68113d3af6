/*
 * Turns a compressed image into numbered chunks of plain data. OpenFile first gets an index, from
 * disk or by one pass of BuildIndex, and the reads depend on it: its span is the chunk size and
 * its uncompressed size sets the end. ReadChunk either continues the inflate state left by the
 * previous chunk or restarts it at an access point and throws away output up to the chunk.
 * m_running tells whether that state can be continued, from m_outPosition and m_inPosition; it is
 * shared, so reads must come one at a time.
 */
#include "core/CDVD/GzippedFileReader.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"
#include "core/EmuFolders.h"
#include "core/Host.h"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
	constexpr const char* PLACEHOLDER = "$(f)";
	// The scan prints its progress every this many compressed bytes.
	constexpr int64_t PROGRESS_STEP = 52428800;
	constexpr uint32_t FIRST_POINT_CAPACITY = 8;

	void LogIndexError(std::string_view format, std::string_view value)
	{
		Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed, fmt::runtime(format), value);
	}
} // namespace

GzippedFileReader::GzippedFileReader() = default;

GzippedFileReader::~GzippedFileReader()
{
	Close();
}

std::string GzippedFileReader::GetIndexPath(std::string_view image_path, std::string_view index_template, Error* error)
{
	const std::string_view tmpl = StringUtil::StripWhitespace(index_template);
	const size_t first = tmpl.find(PLACEHOLDER);
	const size_t last = tmpl.rfind(PLACEHOLDER);
	// The placeholder is four characters long. It must occur once, so the first and last match
	// agree, and something must follow it: a bare "$(f)" would make the index path the image
	// itself, and saving would rename the index over the image.
	if (tmpl.size() < 4 || first == std::string_view::npos || first != last || last + 4 == tmpl.size())
	{
		const std::string message = fmt::format(
			"Invalid {} template '{}'.\nTemplate must contain exactly one '%s' and must not end with it. Aborting.",
			"gzip index", tmpl);
		Console::Error("%s", message.c_str());
		Error::SetString(error, message);
		return {};
	}

	// A template that starts with the placeholder names a file beside the image; otherwise the
	// image's file name goes where the placeholder is.
	const std::string_view replacement = (first == 0) ? image_path : Path::GetFileName(image_path);
	std::string path = StringUtil::ReplaceAll(tmpl, PLACEHOLDER, replacement);
	if (!Path::IsAbsolute(path))
		path = Path::Combine(EmuFolders::DataRoot, path);
	return path;
}

bool GzippedFileReader::OpenFile(std::string filename, Error* error)
{
	Close();
	m_fileName = std::move(filename);
	m_src = FileSystem::OpenFile(m_fileName, "rb", error);
	if (!m_src || !LoadOrBuildIndex(error))
	{
		Close();
		return false;
	}
	return true;
}

bool GzippedFileReader::LoadOrBuildIndex(Error* error)
{
	const std::string index_template =
		Host::GetBaseStringSettingValue("DovOvad", "GzipIsoIndexTemplate", DEFAULT_INDEX_TEMPLATE);
	const std::string index_path = GetIndexPath(m_fileName, index_template, error);
	if (index_path.empty())
		return false;

	const int64_t file_size = FileSystem::FileSize(m_src);
	// Must be set before LoadIndex, which checks every point's input position against it.
	m_fileSize = (file_size > 0) ? static_cast<uint64_t>(file_size) : 0;

	m_index = LoadIndex(index_path);
	if (m_index)
	{
		Console::WriteLnFmt("Gzip quick access index read from disk: '{}'", index_path);
		return true;
	}

	Console::Warning("This may take a while (but only once). Scanning compressed file to generate a quick access index...");
	const int64_t start = FileSystem::FTell64(m_src);
	auto index = std::make_unique<Index>();
	const int result = BuildIndex(index.get());
	std::printf("\n");
	std::fflush(stdout);
	FileSystem::FSeek64(m_src, start, SEEK_SET);
	if (result != Z_OK)
	{
		Error::SetStringFmt(error, "ERROR ({}): Index could not be generated for file '{}'", result, m_fileName);
		return false;
	}

	// Saving may fail without spoiling this open: the index in memory is used either way.
	SaveIndex(*index, index_path);
	m_index = std::move(index);
	return true;
}

std::unique_ptr<GzippedFileReader::Index> GzippedFileReader::LoadIndex(const std::string& index_path)
{
	FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(index_path, "rb");
	if (!fp)
		return nullptr;

	const int64_t size = FileSystem::FileSize(fp.get());
	if (size < 1)
	{
		Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed, "Invalid gzip index size: {}", size);
		return nullptr;
	}

	char magic[INDEX_MAGIC_SIZE];
	if (std::fread(magic, sizeof(magic), 1, fp.get()) != 1 || std::memcmp(magic, INDEX_MAGIC, 4) != 0)
	{
		LogIndexError("Incompatible gzip index: '{}'", index_path);
		return nullptr;
	}

	GzipAccessIndexHeader header;
	// The file must be exactly as long as its header promises: 20 bytes of magic and 28 of header
	// make the 48, so 3 points need 98412 bytes. The check comes before the resize, so a wrong
	// count cannot ask for a huge buffer.
	if (std::fread(&header, sizeof(header), 1, fp.get()) != 1 || header.have < 0 ||
		static_cast<int64_t>(header.have) * static_cast<int64_t>(sizeof(GzipAccessPoint)) + 48 != size)
	{
		LogIndexError("Unexpected size of gzip index: '{}'.", index_path);
		return nullptr;
	}

	auto index = std::make_unique<Index>();
	index->points.resize(static_cast<size_t>(header.have));
	if (header.have > 0 &&
		std::fread(index->points.data(), sizeof(GzipAccessPoint), index->points.size(), fp.get()) != index->points.size())
	{
		LogIndexError("Failed read of gzip index: '{}'.", index_path);
		return nullptr;
	}
	index->span = header.span;
	index->uncompressed_size = header.uncompressed_size;

	// An index is only as good as its numbers: every one of them steers a seek, a division or the size
	// of a buffer (a span is one chunk). Points start at the beginning of the output and follow each
	// other in both streams, inside the file.
	bool valid = index->span > 0 && index->span <= static_cast<int32_t>(MAX_CHUNK_SIZE) && index->uncompressed_size >= 0 && !index->points.empty() &&
				 index->points.front().out == 0;
	for (size_t i = 0; valid && i < index->points.size(); i++)
	{
		const GzipAccessPoint& point = index->points[i];
		// ReadChunk seeks to in - 1 when bits is not 0, so such a point needs an in of at least 1.
		// Output offsets must grow strictly, as the search for a point relies on their order.
		valid = point.bits >= 0 && point.bits <= 7 && point.in >= ((point.bits != 0) ? 1 : 0) &&
				static_cast<uint64_t>(point.in) <= m_fileSize && point.out >= 0 &&
				point.out <= index->uncompressed_size &&
				(i == 0 || (point.out > index->points[i - 1].out && point.in >= index->points[i - 1].in));
	}
	if (!valid)
	{
		LogIndexError("Incompatible gzip index: '{}'", index_path);
		return nullptr;
	}
	return index;
}

// Inflates the stream block by block, keeping the last 32 KiB of output in a ring. A point is
// recorded right after the header and then at the first block boundary more than SPAN output bytes
// past the last point, so points need not fall on a chunk's start.
int GzippedFileReader::BuildIndex(Index* index)
{
	z_stream strm = {};
	// 47 is 15 + 32: the full 32 KiB window, with a gzip or zlib header detected automatically.
	if (inflateInit2(&strm, 47) != Z_OK)
		return Z_MEM_ERROR;

	std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[INPUT_SIZE]);
	// Zeroed, because a point within the first 32 KiB of output copies parts of the window that
	// were never written.
	std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[WINDOW_SIZE]());
	if (!input || !window)
	{
		inflateEnd(&strm);
		return Z_MEM_ERROR;
	}

	std::vector<GzipAccessPoint>& points = index->points;
	int64_t total_in = 0;
	int64_t total_out = 0;
	int64_t last = 0;
	int64_t last_print = 0;
	int ret = Z_OK;
	strm.avail_out = 0;
	do
	{
		strm.avail_in = static_cast<uInt>(std::fread(input.get(), 1, INPUT_SIZE, m_src));
		if (std::ferror(m_src))
		{
			ret = Z_ERRNO;
			break;
		}
		if (strm.avail_in == 0)
		{
			ret = Z_DATA_ERROR;
			break;
		}
		strm.next_in = input.get();

		do
		{
			if (strm.avail_out == 0)
			{
				strm.avail_out = WINDOW_SIZE;
				strm.next_out = window.get();
			}

			// Both counts are kept in 64 bits here: the amount on offer is added before the call
			// and what is left is taken away after it. With 65536 bytes offered and 65000 left,
			// total_in grows by 536.
			total_in += strm.avail_in;
			total_out += strm.avail_out;
			ret = inflate(&strm, Z_BLOCK);
			total_in -= strm.avail_in;
			total_out -= strm.avail_out;
			if (ret == Z_NEED_DICT)
				ret = Z_DATA_ERROR;
			if (ret == Z_MEM_ERROR || ret == Z_DATA_ERROR)
				break;
			if (ret == Z_STREAM_END)
				break;

			// At a block boundary, not after the last block.
			if ((strm.data_type & 128) && !(strm.data_type & 64) && (total_out == 0 || total_out - last > SPAN))
			{
				if (points.size() == points.capacity())
				{
					const size_t capacity = points.empty() ? FIRST_POINT_CAPACITY : points.capacity() * 2;
					if (capacity > points.max_size())
					{
						ret = Z_MEM_ERROR;
						break;
					}
					points.reserve(capacity);
				}
				GzipAccessPoint& point = points.emplace_back();
				// The low three bits of data_type count the unused bits in the last byte taken
				// from the input.
				point.bits = strm.data_type & 7;
				point.in = total_in;
				point.out = total_out;
				// The window is a ring whose last avail_out bytes are the oldest. With 10000 left,
				// bytes 22768 to 32767 are copied first and 0 to 22767 after them, which puts the
				// history in order.
				const uint32_t left = strm.avail_out;
				if (left)
					std::memcpy(point.window, window.get() + WINDOW_SIZE - left, left);
				if (left < WINDOW_SIZE)
					std::memcpy(point.window + left, window.get(), WINDOW_SIZE - left);
				last = total_out;
			}
		} while (strm.avail_in != 0);

		if (ret == Z_MEM_ERROR || ret == Z_DATA_ERROR)
			break;
		if (total_in / PROGRESS_STEP != last_print)
		{
			last_print = total_in / PROGRESS_STEP;
			std::printf("%dMB ", static_cast<int>(total_in / 1048576));
			std::fflush(stdout);
		}
	} while (ret != Z_STREAM_END);
	inflateEnd(&strm);

	if (ret != Z_STREAM_END)
	{
		points.clear();
		return ret;
	}
	// Every well-formed stream has a point right after its header; without one nothing can be read.
	if (points.empty())
		return Z_DATA_ERROR;

	points.shrink_to_fit();
	index->span = SPAN;
	index->uncompressed_size = total_out;
	return Z_OK;
}

void GzippedFileReader::SaveIndex(const Index& index, const std::string& index_path)
{
	// Written under another name and renamed, so that no reader ever finds half an index.
	const std::string temp_path = index_path + ".part";
	std::FILE* fp = FileSystem::OpenFile(temp_path, "wb");
	if (!fp)
		return;

	GzipAccessIndexHeader header = {};
	header.have = static_cast<int32_t>(index.points.size());
	header.size = header.have;
	header.list = 0;
	header.span = index.span;
	header.uncompressed_size = index.uncompressed_size;

	bool ok = std::fwrite(INDEX_MAGIC, INDEX_MAGIC_SIZE, 1, fp) == 1;
	ok = ok && std::fwrite(&header, sizeof(header), 1, fp) == 1;
	ok = ok && std::fwrite(index.points.data(), sizeof(GzipAccessPoint), index.points.size(), fp) == index.points.size();
	// fclose stands first so that the file is closed even after a failed write. Its result counts
	// too, as it flushes the last data.
	ok = (std::fclose(fp) == 0) && ok;
	ok = ok && FileSystem::RenamePath(temp_path, index_path);
	if (ok)
	{
		Console::WriteLnFmt("Gzip quick access index file saved to disk: '{}'", index_path);
	}
	else
	{
		FileSystem::DeleteFile(temp_path);
		LogIndexError("Warning: Can't write index file to disk: '{}'", index_path);
	}
}

ThreadedFileReader::ChunkDescriptor GzippedFileReader::GetChunk(uint64_t offset)
{
	ChunkDescriptor chunk;
	if (!m_index || static_cast<int64_t>(offset) < 0 || static_cast<int64_t>(offset) >= m_index->uncompressed_size)
		return chunk;
	chunk.id = static_cast<int64_t>(offset / static_cast<uint64_t>(m_index->span));
	chunk.offset = static_cast<uint64_t>(chunk.id) * static_cast<uint64_t>(m_index->span);
	// The full span even for the last chunk; ReadChunk's result tells how much of it holds data.
	chunk.length = static_cast<uint32_t>(m_index->span);
	return chunk;
}

void GzippedFileReader::EndDecoder()
{
	if (m_running)
	{
		inflateEnd(m_zStream.get());
		m_running = false;
	}
}

// Refills m_input as needed and keeps m_inPosition at the first compressed byte inflate has not
// taken, where a sequential read later resumes. Running out of file before the stream's own end is
// a data error. Callers must set *stream_end to false first.
int GzippedFileReader::Decode(uint8_t* dst, uint32_t length, uint32_t* produced, bool* stream_end)
{
	z_stream& strm = *m_zStream;
	strm.next_out = dst;
	strm.avail_out = length;
	*produced = 0;
	while (strm.avail_out != 0)
	{
		if (strm.avail_in == 0)
		{
			m_inPosition = static_cast<uint64_t>(FileSystem::FTell64(m_src));
			strm.avail_in = static_cast<uInt>(std::fread(m_input.get(), 1, INPUT_SIZE, m_src));
			if (std::ferror(m_src))
				return Z_ERRNO;
			if (strm.avail_in == 0)
				return Z_DATA_ERROR;
			strm.next_in = m_input.get();
		}

		const uInt in_before = strm.avail_in;
		const uInt out_before = strm.avail_out;
		int ret = inflate(&strm, Z_NO_FLUSH);
		m_inPosition += in_before - strm.avail_in;
		*produced += out_before - strm.avail_out;
		if (ret == Z_NEED_DICT)
			ret = Z_DATA_ERROR;
		if (ret == Z_MEM_ERROR || ret == Z_DATA_ERROR)
			return ret;
		if (ret == Z_STREAM_END)
		{
			*stream_end = true;
			return Z_OK;
		}
	}
	return Z_OK;
}

// Gives the number of bytes decoded, 0 when there is nothing to give, or a negative value: -1 or a
// zlib error code. m_running is off while a chunk is decoded, so the failing paths below end the
// inflate state themselves.
int GzippedFileReader::ReadChunk(void* dst, int64_t chunk_id)
{
	if (chunk_id < 0)
		return -1;
	if (!m_index || !m_src)
		return 0;

	const int64_t offset = chunk_id * m_index->span;
	const int64_t wanted = std::min<int64_t>(m_index->span, m_index->uncompressed_size - offset);
	if (wanted < 0)
		return 0;

	if (!m_zStream)
		m_zStream = std::make_unique<z_stream>();
	if (!m_input)
		m_input.reset(new (std::nothrow) uint8_t[INPUT_SIZE]);
	if (!m_input)
		return Z_MEM_ERROR;

	uint64_t skip = 0;
	if (m_running && m_outPosition == static_cast<uint64_t>(offset))
	{
		// The next chunk of a sequential read: go on where the decoder stopped.
		m_running = false;
		if (FileSystem::FSeek64(m_src, static_cast<int64_t>(m_inPosition), SEEK_SET) != 0)
		{
			inflateEnd(m_zStream.get());
			return -1;
		}
		// Input left in m_input is dropped, so Decode reads again from m_inPosition; bits inflate
		// has already taken stay inside its state.
		m_zStream->avail_in = 0;
	}
	else
	{
		EndDecoder();
		m_outPosition = static_cast<uint64_t>(offset);

		// The last point at or before the offset.
		const std::vector<GzipAccessPoint>& points = m_index->points;
		// The first point has out 0, so there is one for any offset. With points at 0 and 4200000,
		// chunk 1 starts at 4194304, so it decodes from the point at 0 and skips 4194304 bytes.
		size_t found = 0;
		while (found + 1 < points.size() && points[found + 1].out <= offset)
			found++;
		const GzipAccessPoint& point = points[found];

		std::memset(m_zStream.get(), 0, sizeof(z_stream));
		// Negative window bits mean raw deflate: a point lies behind the gzip or zlib header,
		// which inflate would otherwise look for.
		const int init = inflateInit2(m_zStream.get(), -15);
		if (init != Z_OK)
			return init;

		const int64_t seek_to = point.in - (point.bits ? 1 : 0);
		if (FileSystem::FSeek64(m_src, seek_to, SEEK_SET) != 0)
		{
			inflateEnd(m_zStream.get());
			return -1;
		}
		m_inPosition = static_cast<uint64_t>(seek_to);
		if (point.bits)
		{
			const int c = std::fgetc(m_src);
			if (c == EOF)
			{
				const int code = std::ferror(m_src) ? -1 : Z_DATA_ERROR;
				inflateEnd(m_zStream.get());
				return code;
			}
			m_inPosition++;
			// Deflate fills bytes from the low bit up, so the unused bits are the high ones: with
			// bits at 3, c >> 5 hands over the top three.
			inflatePrime(m_zStream.get(), point.bits, c >> (8 - point.bits));
		}
		// The data ahead may refer back up to 32 KiB, to output this decoder has not produced; the
		// dictionary supplies it.
		inflateSetDictionary(m_zStream.get(), point.window, WINDOW_SIZE);
		skip = static_cast<uint64_t>(offset - point.out);
	}

	bool stream_end = false;
	uint8_t discard[WINDOW_SIZE];
	while (skip > 0)
	{
		const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(skip, WINDOW_SIZE));
		uint32_t produced = 0;
		const int ret = Decode(discard, piece, &produced, &stream_end);
		if (ret != Z_OK)
		{
			inflateEnd(m_zStream.get());
			return ret;
		}
		skip -= produced;
		if (stream_end && skip > 0)
		{
			inflateEnd(m_zStream.get());
			return 0;
		}
	}

	uint32_t produced = 0;
	if (!stream_end && wanted > 0)
	{
		const int ret = Decode(static_cast<uint8_t*>(dst), static_cast<uint32_t>(wanted), &produced, &stream_end);
		if (ret != Z_OK)
		{
			inflateEnd(m_zStream.get());
			return ret;
		}
	}

	// The decoder is kept only after a full chunk with no stream end seen; otherwise it is ended
	// and the next read starts from a point.
	if (produced == static_cast<uint32_t>(wanted) && !stream_end)
	{
		m_outPosition += static_cast<uint64_t>(wanted);
		m_running = true;
		return static_cast<int>(wanted);
	}
	inflateEnd(m_zStream.get());
	return static_cast<int>(produced);
}

void GzippedFileReader::CloseFile()
{
	EndDecoder();
	m_outPosition = 0;
	m_inPosition = 0;
	if (m_src)
	{
		std::fclose(m_src);
		m_src = nullptr;
	}
	m_index.reset();
	m_fileSize = 0;
}

uint32_t GzippedFileReader::GetBlockCount() const
{
	if (!m_index)
		return 0;
	// Rounds up, so a last partial sector counts: at 2048 bytes a sector, 4097 bytes are 3 blocks.
	return static_cast<uint32_t>(
		(static_cast<uint64_t>(m_index->uncompressed_size) + m_sectorSize - 1) / m_sectorSize);
}
