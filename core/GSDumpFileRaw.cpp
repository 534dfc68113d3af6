// GSDumpRaw: an uncompressed dump, read straight from the file.
#include "core/GSDumpFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace
{
	// A read is made in pieces of this size, so that a load can be stopped between them.
	constexpr size_t READ_PIECE_SIZE = 0x1000000;

	class GSDumpRaw final : public GSDumpFile
	{
	public:
		bool Open(FileSystem::ManagedCFilePtr fp, Error* error) override
		{
			m_fp = std::move(fp);
			return true;
		}

		uint64_t GetStatedSize() override
		{
			const int64_t size = FileSystem::FileSize(m_fp.get());
			const int64_t pos = FileSystem::FTell64(m_fp.get());
			return (size > 0 && pos >= 0 && pos < size) ? static_cast<uint64_t>(size - pos) : 0;
		}

		bool IsEof() override { return std::feof(m_fp.get()) != 0; }

		size_t Read(void* ptr, size_t size) override
		{
			uint8_t* const dst = static_cast<uint8_t*>(ptr);
			size_t ret = 0;
			while (ret < size && !IsLoadStopRequested())
			{
				const size_t piece = std::min(size - ret, READ_PIECE_SIZE);
				const size_t got = std::fread(dst + ret, 1, piece, m_fp.get());
				ret += got;
				if (got != piece)
					break;
			}
			if (ret != size && std::ferror(m_fp.get()))
				std::fprintf(stderr, "GSDumpRaw:: Read error (%zu/%zu)\n", ret, size);
			return ret;
		}
	};
} // namespace

std::unique_ptr<GSDumpFile> GSDumpFile::CreateRaw()
{
	return std::make_unique<GSDumpRaw>();
}
