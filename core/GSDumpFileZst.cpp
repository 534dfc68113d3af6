// GSDumpDecompressZst: a Zstandard-compressed dump, decoded as a stream. A large first read (the
// reader's read of the whole dump) is decoded straight into the caller's memory, which then also
// serves as the decoder's window: nothing is copied out of a buffer of the decoder's own.
#include "core/GSDumpFile.h"

#include "common/Console.h"
#include "common/Error.h"
#include "core/Host.h"

#include <fmt/format.h>
// For the stable output buffer parameter, which the shared library understands.
#define ZSTD_STATIC_LINKING_ONLY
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

			// The first frame's header may state its decompressed size.
			if (!FillInput())
				return true;
			const unsigned long long size = ZSTD_getFrameContentSize(m_inbuf.get(), m_in.size);
			if (size != ZSTD_CONTENTSIZE_UNKNOWN && size != ZSTD_CONTENTSIZE_ERROR)
				m_stated_size = size;
			return true;
		}

		uint64_t GetStatedSize() override { return m_stated_size; }

		void ReleaseDecoder() override
		{
			// Whatever was left unread can no longer be, so the end is decided here.
			if (!IsEof())
				m_failed = true;
			else if (m_frame_open)
			{
				// The file ended where the decoder still expected more of a frame: what came before
				// is kept, and the dump is marked as damaged.
				const int64_t size = FileSystem::FTell64(m_fp.get());
				AddDamage(fmt::format("the Zstandard stream ends inside a frame, at byte offset {} of the file, after "
									  "{} bytes of the frame's data were decoded",
					std::max<int64_t>(size, 0), m_frame_decoded));
			}
			m_strm.reset();
			m_inbuf.reset();
			m_outbuf.reset();
			m_in = {};
			m_output_pending = m_output_pos = 0;
		}

		bool IsEof() override
		{
			// Data the decoder rejected never counts as a complete dump.
			return !m_failed && std::feof(m_fp.get()) && m_output_pending == m_output_pos && m_in.pos == m_in.size;
		}

		size_t Read(void* ptr, size_t size) override
		{
			uint8_t* dst = static_cast<uint8_t*>(ptr);
			if (!m_strm)
				return 0;
			if (!m_started && size >= OUTPUT_BUFFER_SIZE)
				return DecodeDirect(dst, size);
			m_started = true;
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
		// Refills the input buffer once it is used up; false after a read error (logged, and
		// recorded as the read failure).
		bool FillInput()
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
					return false;
				}
			}
			return true;
		}

		// Decodes every frame into dst, which stays the decoder's output from the first byte to
		// the last, until dst is full, the data ends or the decoder fails. Returns the bytes
		// produced. Afterwards the decoder works through its own buffer again.
		size_t DecodeDirect(uint8_t* dst, size_t size)
		{
			m_started = true;
			if (ZSTD_isError(ZSTD_DCtx_setParameter(m_strm.get(), ZSTD_d_stableOutBuffer, 1)))
				return Read(dst, size);

			ZSTD_outBuffer out = {dst, size, 0};
			size_t ret = 1;
			for (;;)
			{
				// A full buffer at the end of a frame ends the read; inside a frame the decoder may
				// still have the frame's checksum to take.
				if (out.pos == out.size && ret == 0)
					break;
				if (!FillInput())
					break;
				if (m_in.pos == m_in.size && std::feof(m_fp.get()))
					break;
				const size_t in_before = m_in.pos;
				const size_t out_before = out.pos;
				ret = ZSTD_decompressStream(m_strm.get(), &out, &m_in);
				if (ZSTD_isError(ret))
				{
					Console::Error("Decoder error: (error code %s)", ZSTD_getErrorName(ret));
					SetReadFailure(fmt::format("Zstandard decoder: {}", ZSTD_getErrorName(ret)));
					m_failed = true;
					break;
				}
				if (m_in.pos != in_before || out.pos != out_before)
					NoteFrameProgress(ret, out.pos - out_before);
				if (m_in.pos == in_before && out.pos == out_before)
					break;
				ReportDecoded(out.pos);
			}

			// Only possible between frames; when the buffer filled inside a frame, the data is
			// longer than any buffer we have and the next read fails on the decoder's check.
			if (ret == 0)
				ZSTD_DCtx_setParameter(m_strm.get(), ZSTD_d_stableOutBuffer, 0);
			return out.pos;
		}

		// One decoding step into dst: returns the bytes produced, 0 at the end of the data or on an error.
		size_t Decode(uint8_t* dst, size_t size)
		{
			for (;;)
			{
				if (!FillInput())
					return 0;

				ZSTD_outBuffer out = {dst, size, 0};
				const size_t in_before = m_in.pos;
				const size_t ret = ZSTD_decompressStream(m_strm.get(), &out, &m_in);
				if (ZSTD_isError(ret))
				{
					Console::Error("Decoder error: (error code %s)", ZSTD_getErrorName(ret));
					SetReadFailure(fmt::format("Zstandard decoder: {}", ZSTD_getErrorName(ret)));
					m_failed = true;
					return 0;
				}
				if (m_in.pos != in_before || out.pos != 0)
					NoteFrameProgress(ret, out.pos);

				if (out.pos > 0)
					return out.pos;

				if (m_in.pos == m_in.size && std::feof(m_fp.get()))
					return 0;
			}
		}

		// After a decoding step that took input or gave output: the decoder's hint is 0 only where a
		// frame has ended. (A step without input at the end of the data hints at the next frame.)
		void NoteFrameProgress(size_t hint, size_t produced)
		{
			if (!m_frame_open)
				m_frame_decoded = 0;
			m_frame_open = (hint != 0);
			m_frame_decoded += produced;
		}

		std::unique_ptr<ZSTD_DStream, DStreamFree> m_strm;
		AlignedBuffer m_inbuf;
		ZSTD_inBuffer m_in = {};
		AlignedBuffer m_outbuf;
		size_t m_output_pending = 0;
		size_t m_output_pos = 0;
		uint64_t m_stated_size = 0;
		bool m_started = false; // a read was made
		bool m_failed = false;
		bool m_frame_open = false; // the decoder is inside a frame
		uint64_t m_frame_decoded = 0; // bytes the current (or last) frame gave
	};
} // namespace

std::unique_ptr<GSDumpFile> GSDumpFile::CreateZst()
{
	return std::make_unique<GSDumpDecompressZst>();
}
