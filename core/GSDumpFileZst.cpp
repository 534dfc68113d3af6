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
#include <zstd_errors.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
	struct AlignedFree
	{
		void operator()(uint8_t* p) const { std::free(p); }
	};
	using AlignedBuffer = std::unique_ptr<uint8_t, AlignedFree>;

	struct HashFree
	{
		void operator()(XXH64_state_t* s) const { XXH64_freeState(s); }
	};

	struct DStreamFree
	{
		void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
	};

	class GSDumpDecompressZst final : public GSDumpFile
	{
	public:
		static constexpr size_t INPUT_BUFFER_SIZE = 0x80000;
		static constexpr size_t OUTPUT_BUFFER_SIZE = 0x200000;
		// The input one decoder call takes at most: the decoder says only that a call's data were
		// damaged, so a failure is placed within this many bytes of the file, and what the calls
		// before it decoded is kept.
		static constexpr size_t DECODE_STEP_INPUT = 0x1000;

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
			// Frame checksums are checked here rather than by the decoder, which would report a
			// mismatch without the frame's data: they are kept, and the mismatch is damage.
			m_hash.reset(XXH64_createState());
			m_check_checksums = m_hash &&
								!ZSTD_isError(ZSTD_DCtx_setParameter(m_strm.get(), ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum));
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
				const bool all_data = m_frame.frameType == ZSTD_frame && m_frame.frameContentSize == m_frame_decoded;
				AddDamage(fmt::format("the Zstandard stream ends inside a frame, at byte offset {} of the file, after "
									  "{} bytes of the frame's data were decoded{}",
					std::max<int64_t>(size, 0), m_frame_decoded,
					all_data ? " (all of them: only the frame's checksum is cut off, so they cannot be checked)" : ""));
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

				if (m_failed || IsLoadStopRequested())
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
				m_in_file_offset += m_in.size;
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
			m_stable_output = true;

			ZSTD_outBuffer out = {dst, size, 0};
			size_t ret = 1;
			for (;;)
			{
				// A full buffer at the end of a frame ends the read; inside a frame the decoder may
				// still have the frame's checksum to take.
				if (out.pos == out.size && ret == 0)
					break;
				if (IsLoadStopRequested())
					break;
				if (!FillInput())
					break;
				if (m_in.pos == m_in.size && std::feof(m_fp.get()))
					break;
				const size_t in_before = m_in.pos;
				const size_t out_before = out.pos;
				ret = DecompressStep(&out);
				if (ZSTD_isError(ret))
				{
					DecoderFailed(ret, in_before);
					break;
				}
				if (m_in.pos != in_before || out.pos != out_before)
					NoteFrameProgress(ret, dst + out_before, out.pos - out_before, in_before);
				if (m_in.pos == in_before && out.pos == out_before)
					break;
				ReportDecoded(out.pos);
			}

			// Only possible between frames; when the buffer filled inside a frame, the data is
			// longer than any buffer we have and the next read fails on the decoder's check.
			if (ret == 0 && !ZSTD_isError(ZSTD_DCtx_setParameter(m_strm.get(), ZSTD_d_stableOutBuffer, 0)))
				m_stable_output = false;
			return out.pos;
		}

		// One decoding step into dst: returns the bytes produced, 0 at the end of the data or on an error.
		size_t Decode(uint8_t* dst, size_t size)
		{
			for (;;)
			{
				if (!FillInput())
					return 0;
				// Still bound to the direct read's buffer (the data ended inside a frame): with no
				// input left there is nothing more to decode, and asking would only be refused.
				if (m_stable_output && m_in.pos == m_in.size && std::feof(m_fp.get()))
					return 0;

				ZSTD_outBuffer out = {dst, size, 0};
				const size_t in_before = m_in.pos;
				const size_t ret = DecompressStep(&out);
				if (ZSTD_isError(ret))
				{
					DecoderFailed(ret, in_before);
					return 0;
				}
				if (m_in.pos != in_before || out.pos != 0)
					NoteFrameProgress(ret, dst, out.pos, in_before);

				if (out.pos > 0)
					return out.pos;

				if (m_in.pos == m_in.size && std::feof(m_fp.get()))
					return 0;
			}
		}

		// One decoder call on at most DECODE_STEP_INPUT bytes of the input buffer.
		size_t DecompressStep(ZSTD_outBuffer* out)
		{
			ZSTD_inBuffer in = {m_in.src, std::min(m_in.size, m_in.pos + DECODE_STEP_INPUT), m_in.pos};
			const size_t ret = ZSTD_decompressStream(m_strm.get(), out, &in);
			m_in.pos = in.pos;
			return ret;
		}

		// The decoder refused the data: the read ends there, and the failure says where.
		void DecoderFailed(size_t ret, size_t in_before)
		{
			Console::Error("Decoder error: (error code %s)", ZSTD_getErrorName(ret));
			// A frame asking for more memory than there is, or more than the format allows, is not
			// damage of its data.
			const ZSTD_ErrorCode code = ZSTD_getErrorCode(ret);
			if (code == ZSTD_error_memory_allocation || code == ZSTD_error_frameParameter_windowTooLarge)
				SetReadFailure(fmt::format("Zstandard decoder: {}", ZSTD_getErrorName(ret)));
			else
				SetReadFailure(fmt::format("the Zstandard data after byte offset {} of the file are damaged; Zstandard "
										   "decoder: {}",
					m_in_file_offset + in_before, ZSTD_getErrorName(ret)));
			m_failed = true;
		}

		// Reads file bytes at an offset without moving the stream; false when they are not all there.
		bool ReadFileAt(uint64_t offset, void* dst, size_t size)
		{
			const ssize_t got = ::pread(fileno(m_fp.get()), dst, size, static_cast<off_t>(offset));
			return got == static_cast<ssize_t>(size);
		}

		// After a decoding step that took input (from `in_before` in the input buffer) or gave
		// output: the decoder's hint is 0 only where a frame has ended. (A step without input at the
		// end of the data hints at the next frame.) A step of a new frame starts where the last one
		// ended, since the decoder stops at the end of each frame.
		void NoteFrameProgress(size_t hint, const uint8_t* produced_data, size_t produced, size_t in_before)
		{
			if (!m_frame_open)
			{
				m_frame_decoded = 0;
				m_frame_start = m_in_file_offset + in_before;
				uint8_t header[ZSTD_FRAMEHEADERSIZE_MAX] = {};
				const size_t got = ::pread(fileno(m_fp.get()), header, sizeof(header), static_cast<off_t>(m_frame_start));
				if (got == static_cast<size_t>(-1) || ZSTD_getFrameHeader(&m_frame, header, got) != 0)
					m_frame = {};
				if (m_check_checksums)
					XXH64_reset(m_hash.get(), 0);
			}
			m_frame_open = (hint != 0);
			m_frame_decoded += produced;
			if (m_check_checksums && produced > 0)
				XXH64_update(m_hash.get(), produced_data, produced);
			if (!m_frame_open && m_check_checksums && m_frame.frameType == ZSTD_frame && m_frame.checksumFlag)
				CheckFrameChecksum();
		}

		// The frame just ended: its last 4 bytes are the low 32 bits of its data's XXH64.
		void CheckFrameChecksum()
		{
			const uint64_t end = m_in_file_offset + m_in.pos;
			uint8_t stored[4];
			if (end < m_frame_start + 4 || !ReadFileAt(end - 4, stored, sizeof(stored)))
				return;
			const uint32_t expected = static_cast<uint32_t>(stored[0]) | (static_cast<uint32_t>(stored[1]) << 8) |
									  (static_cast<uint32_t>(stored[2]) << 16) | (static_cast<uint32_t>(stored[3]) << 24);
			if (static_cast<uint32_t>(XXH64_digest(m_hash.get())) == expected)
				return;
			AddDamage(fmt::format("the data of the Zstandard frame at byte offset {} of the file do not match the "
								  "frame's checksum: some of its {} bytes are damaged, where cannot be told",
							  m_frame_start, m_frame_decoded),
				false);
		}

		std::unique_ptr<ZSTD_DStream, DStreamFree> m_strm;
		AlignedBuffer m_inbuf;
		ZSTD_inBuffer m_in = {};
		AlignedBuffer m_outbuf;
		size_t m_output_pending = 0;
		size_t m_output_pos = 0;
		uint64_t m_stated_size = 0;
		bool m_started = false; // a read was made
		bool m_stable_output = false; // the decoder writes to the direct read's buffer
		bool m_failed = false;
		bool m_frame_open = false; // the decoder is inside a frame
		uint64_t m_frame_decoded = 0; // bytes the current (or last) frame gave
		uint64_t m_frame_start = 0; // its file offset
		ZSTD_frameHeader m_frame = {}; // its header (zeroed when it could not be read)
		uint64_t m_in_file_offset = 0; // file offset of the input buffer's first byte
		std::unique_ptr<XXH64_state_t, HashFree> m_hash; // the current frame's checksum so far
		bool m_check_checksums = false;
	};
} // namespace

std::unique_ptr<GSDumpFile> GSDumpFile::CreateZst()
{
	return std::make_unique<GSDumpDecompressZst>();
}
