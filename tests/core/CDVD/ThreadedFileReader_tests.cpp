#include "common/Error.h"
#include "common/ProgressCallback.h"
#include "core/CDVD/ThreadedFileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ThreadedFileReaderTests
{
	// A data stream in memory, cut into chunks of a fixed size. It records the chunks read, fails
	// the chunks it is told to, and can hold one chunk's read until the test lets it go on.
	class MemoryReader final : public ThreadedFileReader
	{
	public:
		MemoryReader(std::vector<uint8_t> data, uint32_t chunk_size)
			: m_data(std::move(data))
			, m_chunk(chunk_size)
		{
		}

		~MemoryReader() override { Close(); }

		ChunkDescriptor GetChunk(uint64_t offset) override
		{
			ChunkDescriptor chunk;
			if (offset >= m_data.size())
				return chunk;
			chunk.id = static_cast<int64_t>(offset / m_chunk);
			chunk.offset = static_cast<uint64_t>(chunk.id) * m_chunk;
			chunk.length = static_cast<uint32_t>(std::min<uint64_t>(m_chunk, m_data.size() - chunk.offset));
			return chunk;
		}

		int ReadChunk(void* dst, int64_t chunk_id) override
		{
			if (chunk_id < 0)
				return -1;
			std::unique_lock lock(m_lock);
			m_reads.push_back(chunk_id);
			m_changed.notify_all();
			if (chunk_id == m_hold)
			{
				m_held = true;
				m_changed.notify_all();
				m_changed.wait(lock, [this]() { return m_hold < 0; });
			}
			if (m_failing.count(chunk_id))
				return 0;
			const uint64_t offset = static_cast<uint64_t>(chunk_id) * m_chunk;
			const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(m_chunk, m_data.size() - offset));
			std::memcpy(dst, m_data.data() + offset, length);
			return static_cast<int>(length);
		}

		uint32_t GetBlockCount() const override { return static_cast<uint32_t>(m_data.size() / m_sectorSize); }

		void SetUnitSize(uint32_t unit) { m_unitSize = unit; }
		void Fail(int64_t chunk) { m_failing.insert(chunk); }

		// Waits until the worker is idle (a stop does that), with the buffers left as they are.
		void WaitIdle() { EXPECT_TRUE(Precache(nullptr, nullptr)); }

		// Waits until the worker started reading that many chunks since the last take.
		void WaitForReads(size_t count)
		{
			std::unique_lock lock(m_lock);
			m_changed.wait(lock, [this, count]() { return m_reads.size() >= count; });
		}

		std::vector<int64_t> TakeReads()
		{
			std::lock_guard lock(m_lock);
			return std::exchange(m_reads, {});
		}

		void Hold(int64_t chunk)
		{
			std::lock_guard lock(m_lock);
			m_hold = chunk;
			m_held = false;
		}
		void WaitHeld()
		{
			std::unique_lock lock(m_lock);
			m_changed.wait(lock, [this]() { return m_held; });
		}
		void Release()
		{
			std::lock_guard lock(m_lock);
			m_hold = -1;
			m_changed.notify_all();
		}

		// The memory check as a subclass asks it.
		static bool Fits(uint64_t bytes, Error* error) { return HasMemoryForPrecache(bytes, error); }
		static bool Fits(uint64_t bytes, uint64_t available, Error* error)
		{
			return HasMemoryForPrecache(bytes, available, error);
		}

	protected:
		bool OpenFile(std::string filename, Error*) override
		{
			m_fileName = std::move(filename);
			return true;
		}
		bool PrecacheFile(ProgressCallback*, Error*) override { return true; }
		void CloseFile() override {}

	private:
		std::vector<uint8_t> m_data;
		uint32_t m_chunk;
		std::set<int64_t> m_failing;
		std::mutex m_lock;
		std::condition_variable m_changed;
		std::vector<int64_t> m_reads;
		int64_t m_hold = -1;
		bool m_held = false;
	};

	// Bytes that tell every position apart.
	std::vector<uint8_t> Pattern(size_t size)
	{
		std::vector<uint8_t> data(size);
		for (size_t i = 0; i < size; i++)
			data[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
		return data;
	}

	// A reader with no precaching of its own, for the base's answer.
	class PlainReader final : public ThreadedFileReader
	{
	public:
		~PlainReader() override { Close(); }
		ChunkDescriptor GetChunk(uint64_t) override { return {}; }
		int ReadChunk(void*, int64_t) override { return -1; }
		uint32_t GetBlockCount() const override { return 0; }

	protected:
		bool OpenFile(std::string, Error*) override { return true; }
		void CloseFile() override {}
	};

	TEST(ThreadedFileReader, ReadsDeliverTheSectorsAsked)
	{
		// 40 sectors of 2048 bytes (or of 2448-byte units) in 64 KiB chunks, so that requests cross
		// chunks and buffers.
		const std::vector<uint8_t> data = Pattern(40 * 2448 + 100);
		const struct
		{
			uint32_t unit;
			uint32_t data_start;
			uint32_t sector;
			uint32_t count;
			uint32_t expected;
		} cases[] = {
			{0, 0, 0, 1, 2048},
			{0, 0, 31, 2, 4096}, // across the first chunk's end
			{0, 0, 10, 30, 61440}, // a request longer than a chunk
			{0, 300, 5, 3, 6144}, // data before sector 0
			{0, 0, 46, 1, 2048}, // the last whole sector
			{0, 0, 60, 1, 0}, // past the end
			{0, 0, 3, 0, 0}, // nothing asked
			{2448, 0, 0, 3, 6144}, // units: the first 2048 bytes of each 2448
			{2448, 0, 26, 2, 4096}, // units across a chunk's end
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "unit " << c.unit << " start " << c.data_start << " sector " << c.sector
											<< " count " << c.count);
			for (const bool queued : {false, true})
			{
				MemoryReader reader(data, 65536);
				reader.SetUnitSize(c.unit);
				reader.SetDataStart(c.data_start);
				ASSERT_TRUE(reader.Open("memory", nullptr));
				std::vector<uint8_t> out(c.count * 2048 + 16, 0xEE);
				int delivered;
				if (queued)
				{
					reader.QueueBlocksRead(out.data(), c.sector, c.count);
					delivered = reader.WaitForRead();
				}
				else
				{
					delivered = reader.ReadBlocksNow(out.data(), c.sector, c.count);
				}
				ASSERT_EQ(delivered, static_cast<int>(c.expected));
				const uint32_t unit = c.unit ? c.unit : 2048;
				for (uint32_t i = 0; i < c.expected; i++)
				{
					const size_t src = c.data_start + static_cast<size_t>(c.sector) * unit + (i / 2048) * unit + i % 2048;
					ASSERT_EQ(out[i], data[src]) << "byte " << i;
				}
				// Nothing past what was delivered is touched.
				EXPECT_EQ(out[c.expected], 0xEE);
			}
		}
	}

	TEST(ThreadedFileReader, ReadAheadFillsBothBuffersAndLaterReadsHitThem)
	{
		// 64 KiB chunks in buffers of 128 KiB: a read of chunk 0 leaves chunks 0 and 1 in one buffer
		// and chunks 2 and 3 in the other.
		const std::vector<uint8_t> data = Pattern(16 * 65536);
		MemoryReader reader(data, 65536);
		ASSERT_TRUE(reader.Open("memory", nullptr));
		std::vector<uint8_t> out(8 * 2048);
		ASSERT_EQ(reader.ReadBlocksNow(out.data(), 0, 1), 2048);
		reader.WaitForReads(4);
		reader.WaitIdle();
		EXPECT_EQ(reader.TakeReads(), (std::vector<int64_t>{0, 1, 2, 3}));

		// Within one buffer: served, and the chunk after the request is cached already.
		ASSERT_EQ(reader.ReadBlocksNow(out.data(), 5, 2), 4096);
		EXPECT_EQ(std::memcmp(out.data(), data.data() + 5 * 2048, 4096), 0);
		reader.WaitIdle();
		EXPECT_TRUE(reader.TakeReads().empty());

		// Across the two buffers: served from them; the worker then reads the two chunks after them
		// into the buffer the request left first.
		ASSERT_EQ(reader.ReadBlocksNow(out.data(), 63, 2), 4096);
		EXPECT_EQ(std::memcmp(out.data(), data.data() + 63 * 2048, 4096), 0);
		reader.WaitForReads(2);
		reader.WaitIdle();
		EXPECT_EQ(reader.TakeReads(), (std::vector<int64_t>{4, 5}));

		ASSERT_EQ(reader.ReadBlocksNow(out.data(), 127, 1), 2048);
		EXPECT_EQ(std::memcmp(out.data(), data.data() + 127 * 2048, 2048), 0);
		reader.WaitIdle();
		EXPECT_TRUE(reader.TakeReads().empty());
	}

	TEST(ThreadedFileReader, ARequestPastTheEndCountsWhatTheCacheServed)
	{
		// 47 whole sectors and 1764 bytes of a 48th.
		const std::vector<uint8_t> data = Pattern(47 * 2048 + 1764);
		MemoryReader reader(data, 65536);
		ASSERT_TRUE(reader.Open("memory", nullptr));
		std::vector<uint8_t> out(3 * 2048);
		ASSERT_EQ(reader.ReadBlocksNow(out.data(), 46, 1), 2048);
		reader.WaitIdle();
		EXPECT_EQ(reader.ReadBlocksNow(out.data(), 46, 3), 2048 + 1764);
		EXPECT_EQ(std::memcmp(out.data(), data.data() + 46 * 2048, 2048 + 1764), 0);
		reader.QueueBlocksRead(out.data(), 47, 2);
		EXPECT_EQ(reader.WaitForRead(), 1764);
	}

	TEST(ThreadedFileReader, ARequestStartingInTheSecondBufferAndEndingInTheFirstIsServedFromThem)
	{
		// Two 128 KiB chunks and nothing after them: reading chunk 1 first puts it in buffer 0, then
		// chunk 0 goes into buffer 1.
		const std::vector<uint8_t> data = Pattern(2 * 131072);
		MemoryReader reader(data, 131072);
		ASSERT_TRUE(reader.Open("memory", nullptr));
		std::vector<uint8_t> out(4 * 2048);
		ASSERT_EQ(reader.ReadBlocksNow(out.data(), 70, 1), 2048);
		reader.WaitIdle();
		ASSERT_EQ(reader.ReadBlocksNow(out.data(), 0, 1), 2048);
		reader.WaitForReads(2);
		reader.WaitIdle();
		EXPECT_EQ(reader.TakeReads(), (std::vector<int64_t>{1, 0}));

		ASSERT_EQ(reader.ReadBlocksNow(out.data(), 62, 4), 8192);
		EXPECT_EQ(std::memcmp(out.data(), data.data() + 62 * 2048, 8192), 0);
		EXPECT_TRUE(reader.TakeReads().empty());
	}

	TEST(ThreadedFileReader, AFailedChunkDeliversOnlyWhatCameBeforeIt)
	{
		const std::vector<uint8_t> data = Pattern(8 * 65536);
		MemoryReader reader(data, 65536);
		reader.Fail(1);
		ASSERT_TRUE(reader.Open("memory", nullptr));
		std::vector<uint8_t> out(64 * 2048);
		// Chunk 0 is read into a buffer and served, chunk 1 fails: the request comes back short.
		EXPECT_LT(reader.ReadBlocksNow(out.data(), 30, 4), 4 * 2048);
		EXPECT_EQ(reader.ReadBlocksNow(out.data(), 32, 1), 0);
		reader.QueueBlocksRead(out.data(), 33, 1);
		EXPECT_EQ(reader.WaitForRead(), 0);
		// Other chunks still read.
		ASSERT_EQ(reader.ReadBlocksNow(out.data(), 64, 1), 2048);
		EXPECT_EQ(std::memcmp(out.data(), data.data() + 64 * 2048, 2048), 0);
	}

	TEST(ThreadedFileReader, CloseDuringAQueuedReadAbandonsIt)
	{
		const std::vector<uint8_t> data = Pattern(8 * 65536);
		for (const bool second_request : {false, true})
		{
			MemoryReader reader(data, 65536);
			ASSERT_TRUE(reader.Open("memory", nullptr));
			std::vector<uint8_t> out(64 * 2048);
			// The worker is made busy: a read-ahead that holds in chunk 2.
			reader.Hold(2);
			ASSERT_EQ(reader.ReadBlocksNow(out.data(), 0, 1), 2048);
			reader.WaitHeld();
			// Requests queued for it meanwhile; one may replace the other.
			reader.QueueBlocksRead(out.data(), 100, 20);
			if (second_request)
				reader.QueueBlocksRead(out.data(), 200, 20);
			std::thread closer([&reader]() { reader.Close(); });
			reader.Release();
			closer.join();
			// The request is given up: waiting for it returns.
			EXPECT_LE(reader.WaitForRead(), 20 * 2048);

			// The reader opens again and reads.
			ASSERT_TRUE(reader.Open("memory", nullptr));
			ASSERT_EQ(reader.ReadBlocksNow(out.data(), 200, 2), 4096);
			EXPECT_EQ(std::memcmp(out.data(), data.data() + 200 * 2048, 4096), 0);
		}
	}

	TEST(ThreadedFileReader, PrecachingAnswers)
	{
		PlainReader plain;
		Error error;
		EXPECT_FALSE(plain.Precache(ProgressCallback::CreateNullProgressCallback().get(), &error));
		EXPECT_EQ(error.GetDescription(), "Precaching is not supported for this file format.");

		// The 2 GiB kept for everything else are part of what is asked for, whatever this machine has.
		EXPECT_FALSE(MemoryReader::Fits(1ull << 60, &error));
		EXPECT_EQ(error.GetDescription(), "Not enough memory available for precaching (1073741826.00 GB required).");

		// Against a given amount of memory: what fits beside the 2 GiB kept, and what does not.
		constexpr uint64_t GiB = 1ull << 30;
		EXPECT_TRUE(MemoryReader::Fits(1, 3 * GiB, nullptr));
		EXPECT_TRUE(MemoryReader::Fits(GiB, 3 * GiB, nullptr));
		EXPECT_FALSE(MemoryReader::Fits(GiB + 1, 3 * GiB, nullptr));
		Error small;
		EXPECT_FALSE(MemoryReader::Fits(1, GiB, &small));
		EXPECT_EQ(small.GetDescription(), "Not enough memory available for precaching (2.00 GB required).");
	}
} // namespace ThreadedFileReaderTests
