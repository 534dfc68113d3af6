// GSDumpDecompressZst: a Zstandard-compressed dump, decoded as a stream.
#include "core/GSDumpFile.h"

#include "common/Console.h"
#include "common/Error.h"
#include "core/Host.h"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
	struct AlignedFree
	{
		void operator()(uint8_t* p) const { std::free(p); }
	};
	using AlignedBuffer = std::unique_ptr<uint8_t, AlignedFree>;

	struct DStreamFree
	{
		void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
	};

	class GSDumpDecompressZst final : public GSDumpFile
	{
	public:
		static constexpr size_t INPUT_BUFFER_SIZE = 0x80000;
		static constexpr size_t OUTPUT_BUFFER_SIZE = 0x200000;

		bool Open(FileSystem::ManagedCFilePtr fp, Error* error) override
		{
			m_fp = std::move(fp);
			m_strm.reset(ZSTD_createDStream());
			m_inbuf.reset(static_cast<uint8_t*>(std::aligned_alloc(32, INPUT_BUFFER_SIZE)));
			m_outbuf.reset(static_cast<uint8_t*>(std::aligned_alloc(32, OUTPUT_BUFFER_SIZE)));
			if (!m_strm || !m_inbuf || !m_outbuf)
			{
				Error::SetString(error, Host::TranslateToStringView("GSDumpFile", "Failed to create the decompression stream."));
				return false;
			}

			// Frames may use any window the format allows (a dump compressed with a long window
			// does); the decoder's default limit is far smaller. The window is allocated when a frame
			// asks for it, so a machine without the memory gets the decoder's allocation error.
			const ZSTD_bounds window = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
			if (!ZSTD_isError(window.error))
				ZSTD_DCtx_setParameter(m_strm.get(), ZSTD_d_windowLogMax, window.upperBound);
			m_in = {m_inbuf.get(), 0, 0};
			m_output_pending = 0;
			m_output_pos = 0;
			return true;
		}

		bool IsEof() override
		{
			// Data the decoder rejected never counts as a complete dump.
			return !m_failed && std::feof(m_fp.get()) && m_output_pending == m_output_pos && m_in.pos == m_in.size;
		}

		size_t Read(void* ptr, size_t size) override
		{
			uint8_t* dst = static_cast<uint8_t*>(ptr);
			size_t done = 0;
			while (done < size)
			{
				if (m_output_pos < m_output_pending)
				{
					const size_t copy = std::min(m_output_pending - m_output_pos, size - done);
					std::memcpy(dst + done, m_outbuf.get() + m_output_pos, copy);
					m_output_pos += copy;
					done += copy;
					continue;
				}

				if (m_failed)
					break;

				// Large reads are decoded in place; small ones through the output buffer.
				const size_t wanted = size - done;
				if (wanted >= OUTPUT_BUFFER_SIZE)
				{
					const size_t produced = Decode(dst + done, wanted);
					if (produced == 0)
						break;
					done += produced;
				}
				else
				{
					m_output_pending = Decode(m_outbuf.get(), OUTPUT_BUFFER_SIZE);
					m_output_pos = 0;
					if (m_output_pending == 0)
						break;
				}
			}
			return done;
		}

	private:
		// One decoding step into dst: returns the bytes produced, 0 at the end of the data or on an error.
		size_t Decode(uint8_t* dst, size_t size)
		{
			for (;;)
			{
				if (m_in.pos == m_in.size && !std::feof(m_fp.get()))
				{
					m_in.size = std::fread(m_inbuf.get(), 1, INPUT_BUFFER_SIZE, m_fp.get());
					m_in.pos = 0;
					if (std::ferror(m_fp.get()))
					{
						const int err = errno;
						Console::Error("Zst read error: %s", std::strerror(err));
						SetReadFailure(fmt::format("read error: {}", std::strerror(err)));
						m_failed = true;
						return 0;
					}
				}

				ZSTD_outBuffer out = {dst, size, 0};
				const size_t ret = ZSTD_decompressStream(m_strm.get(), &out, &m_in);
				if (ZSTD_isError(ret))
				{
					Console::Error("Decoder error: (error code %s)", ZSTD_getErrorName(ret));
					SetReadFailure(fmt::format("Zstandard decoder: {}", ZSTD_getErrorName(ret)));
					m_failed = true;
					return 0;
				}

				if (out.pos > 0)
					return out.pos;

				if (m_in.pos == m_in.size && std::feof(m_fp.get()))
					return 0;
			}
		}

		std::unique_ptr<ZSTD_DStream, DStreamFree> m_strm;
		AlignedBuffer m_inbuf;
		ZSTD_inBuffer m_in = {};
		AlignedBuffer m_outbuf;
		size_t m_output_pending = 0;
		size_t m_output_pos = 0;
		bool m_failed = false;
	};
} // namespace

std::unique_ptr<GSDumpFile> GSDumpFile::CreateZst()
{
	return std::make_unique<GSDumpDecompressZst>();
}
