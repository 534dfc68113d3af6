// GSDumpZst: compresses the recording to a Zstandard frame in 1 MiB pieces as it is recorded.
#include "core/GSDumpWriter.h"

#include "common/Console.h"

#include <zstd.h>

#include <vector>

namespace
{
	struct CStreamFree
	{
		void operator()(ZSTD_CStream* s) const { ZSTD_freeCStream(s); }
	};

	// Appends gather in m_input, Compress passes them through the stream to the file, and
	// CompleteContainer ends the frame.
	class GSDumpZst final : public GSDumpBase
	{
	public:
		static constexpr size_t INPUT_CHUNK_SIZE = 1024 * 1024;
		static constexpr size_t OUTPUT_BUFFER_SIZE = 1024 * 1024;
		static constexpr int COMPRESSION_LEVEL = 6;

		explicit GSDumpZst(std::string filename)
			: GSDumpBase(std::move(filename))
		{
			m_strm.reset(ZSTD_createCStream());
			if (!m_strm ||
				ZSTD_isError(ZSTD_CCtx_setParameter(m_strm.get(), ZSTD_c_compressionLevel, COMPRESSION_LEVEL)) ||
				ZSTD_isError(ZSTD_CCtx_setParameter(m_strm.get(), ZSTD_c_checksumFlag, 1)))
			{
				Console::ErrorFmt("GSDumpZstd: Error {}", "could not create the compression stream");
				// With the recording marked failed, neither the appends nor Finish reach Compress,
				// so a null stream or the empty output buffer is never used.
				MarkFailed();
				return;
			}
			m_input.reserve(INPUT_CHUNK_SIZE);
			m_output.resize(OUTPUT_BUFFER_SIZE);
		}

		// The stream and both vectors must still exist when Finish ends the frame, so the call
		// belongs here and not in the base destructor.
		~GSDumpZst() override { Finish(nullptr); }

	protected:
		void AppendRawByte(uint8_t value) override
		{
			if (!IsWritable())
				return;
			m_input.push_back(value);
			if (m_input.size() >= INPUT_CHUNK_SIZE)
				Compress(ZSTD_e_continue);
		}

		void AppendRawData(const void* data, size_t size) override
		{
			if (!IsWritable())
				return;
			const uint8_t* bytes = static_cast<const uint8_t*>(data);
			// A large append is taken whole, so the vector can pass 1 MiB: 1000000 pending bytes
			// plus 500000 are compressed as one 1500000-byte piece.
			m_input.insert(m_input.end(), bytes, bytes + size);
			if (m_input.size() >= INPUT_CHUNK_SIZE)
				Compress(ZSTD_e_continue);
		}

		void CompleteContainer() override
		{
			// The frame is always ended, also with no input pending.
			Compress(ZSTD_e_end);
		}

	private:
		void Compress(ZSTD_EndDirective directive)
		{
			ZSTD_inBuffer in = {m_input.data(), m_input.size(), 0};
			for (;;)
			{
				ZSTD_outBuffer out = {m_output.data(), m_output.size(), 0};
				const size_t ret = ZSTD_compressStream2(m_strm.get(), &out, &in, directive);
				if (ZSTD_isError(ret))
				{
					Console::ErrorFmt("GSDumpZstd: Error {}", ZSTD_getErrorName(ret));
					MarkFailed();
					break;
				}

				if (out.pos > 0 && !WriteToFile(m_output.data(), out.pos))
					break;

				// While recording, the loop ends once all input is consumed, though zstd may still
				// hold some of it inside. When ending the frame, ret tells how much is left to
				// flush, so only 0 means the frame is complete.
				if (directive == ZSTD_e_continue ? (in.pos == in.size) : (ret == 0))
					break;
			}
			m_input.clear();
		}

		std::unique_ptr<ZSTD_CStream, CStreamFree> m_strm;
		std::vector<uint8_t> m_input;
		std::vector<uint8_t> m_output;
	};
} // namespace

std::unique_ptr<GSDumpBase> GSDumpBase::CreateZstWriter(std::string filename)
{
	return std::make_unique<GSDumpZst>(std::move(filename));
}
