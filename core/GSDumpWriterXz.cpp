// GsDumpBuffered keeps the whole recording in memory; GSDumpXz compresses it to xz once, when the
// recording is finished.
#include "core/GSDumpWriter.h"

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/HostProcessors.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
	// Appends go to one growing block, and nothing reaches the file before Finish. The block moves
	// whenever it grows, so a pointer from GetBuffer holds only until the next append.
	class GsDumpBuffered : public GSDumpBase
	{
	public:
		static constexpr size_t INITIAL_CAPACITY = 1024 * 1024;
		// Must stay a power of two, because Reserve rounds with a mask.
		static constexpr size_t ALIGNMENT = 64;

		explicit GsDumpBuffered(std::string filename)
			: GSDumpBase(std::move(filename))
		{
			Reserve(INITIAL_CAPACITY);
		}

		~GsDumpBuffered() override { std::free(m_buffer); }

	protected:
		void AppendRawByte(uint8_t value) override
		{
			if (m_buffer_size == m_buffer_capacity && !Reserve(m_buffer_size + 1))
				return;
			m_buffer[m_buffer_size++] = value;
		}

		void AppendRawData(const void* data, size_t size) override
		{
			// The free space is found by subtraction, which cannot wrap because the size never
			// exceeds the capacity.
			if (size == 0 || (m_buffer_capacity - m_buffer_size < size && !Reserve(m_buffer_size + size)))
				return;
			std::memcpy(m_buffer + m_buffer_size, data, size);
			m_buffer_size += size;
		}

		const uint8_t* GetBuffer() const { return m_buffer; }
		size_t GetBufferSize() const { return m_buffer_size; }

	private:
		bool Reserve(size_t needed)
		{
			if (HasFailed())
				return false;

			// Doubling keeps copying rare, while one large append still gets what it needs: with 1
			// MiB full, adding 5 MiB reserves 6 MiB, not 2. The size is then rounded up to a
			// multiple of 64 for aligned_alloc, so 2097153 becomes 2097216.
			size_t new_capacity = std::max(m_buffer_capacity * 2, needed);
			new_capacity = (new_capacity + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
			uint8_t* new_buffer = static_cast<uint8_t*>(std::aligned_alloc(ALIGNMENT, new_capacity));
			GSR_ASSERT_MSG(new_buffer, "Memory allocation failed.");
			if (!new_buffer)
			{
				// Execution went on past the assertion: the recording is lost.
				MarkFailed();
				return false;
			}

			if (m_buffer_size > 0)
				std::memcpy(new_buffer, m_buffer, m_buffer_size);
			std::free(m_buffer);
			m_buffer = new_buffer;
			m_buffer_capacity = new_capacity;
			return true;
		}

		uint8_t* m_buffer = nullptr;
		size_t m_buffer_capacity = 0;
		size_t m_buffer_size = 0;
	};

	class GSDumpXz final : public GsDumpBuffered
	{
	public:
		static constexpr size_t OUTPUT_CHUNK_SIZE = 1024 * 1024;
		static constexpr uint32_t MAX_THREADS = 4;

		explicit GSDumpXz(std::string filename)
			: GsDumpBuffered(std::move(filename))
		{
		}

		// Finish must run before the base class destructor, which frees the buffer that
		// CompleteContainer reads.
		~GSDumpXz() override { Finish(nullptr); }

	protected:
		void CompleteContainer() override
		{
			// The default preset and check; blocks of the encoder's default size, so that a reader
			// can decode the dump block by block. The output does not depend on the thread count.
			lzma_mt mt = {};
			mt.flags = 0;
			mt.threads = std::clamp<uint32_t>(HostProcessors::GetUsableCount(), 1, MAX_THREADS);
			mt.block_size = 0;
			mt.timeout = 0;
			mt.preset = LZMA_PRESET_DEFAULT;
			mt.check = LZMA_CHECK_CRC64;

			// This initialiser keeps lzma_end valid even when creating the encoder failed.
			lzma_stream strm = LZMA_STREAM_INIT;
			lzma_ret ret = lzma_stream_encoder_mt(&strm, &mt);
			if (ret == LZMA_OK)
			{
				std::unique_ptr<uint8_t[]> out(new uint8_t[OUTPUT_CHUNK_SIZE]);
				strm.next_in = GetBuffer();
				strm.avail_in = GetBufferSize();
				do
				{
					strm.next_out = out.get();
					strm.avail_out = OUTPUT_CHUNK_SIZE;
					// All input is handed over at once, so LZMA_FINISH is right from the first
					// call. LZMA_OK means the encoder has to be called again, LZMA_STREAM_END that
					// the xz stream is complete.
					ret = lzma_code(&strm, LZMA_FINISH);
					const size_t produced = OUTPUT_CHUNK_SIZE - strm.avail_out;
					if ((ret == LZMA_OK || ret == LZMA_STREAM_END) && produced > 0)
						WriteToFile(out.get(), produced);
				} while (ret == LZMA_OK && !HasFailed());
			}
			lzma_end(&strm);

			// A failed write can leave ret at LZMA_OK, but WriteToFile has already logged and
			// marked it, so only encoder errors are reported here.
			if (ret != LZMA_STREAM_END && !HasFailed())
			{
				Console::ErrorFmt("Xz_Encode() failed: {}", static_cast<int>(ret));
				MarkFailed();
			}
		}
	};
} // namespace

std::unique_ptr<GSDumpBase> GSDumpBase::CreateXzWriter(std::string filename)
{
	return std::make_unique<GSDumpXz>(std::move(filename));
}
