#include "core/GS/Renderers/Vulkan/VKStreamBuffer.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

using VKTest::LavapipeDeviceTest;
using Wait = VKCommandBuffers::CompletionWait;

namespace
{
	constexpr uint32_t BUFFER_SIZE = 1024;

	// The suite's tests share one instance and device; the allocator, the command frames and the
	// stream buffer are each test's own.
	class VKStreamBufferTest : public LavapipeDeviceTest
	{
	protected:
		VKStreamBufferTest()
			: LavapipeDeviceTest(&s_shared_context)
		{
		}

		static void TearDownTestSuite() { s_shared_context.Release(); }

		static inline VKTest::LavapipeSharedContext s_shared_context;

		void SetUp() override
		{
			LavapipeDeviceTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			ASSERT_TRUE(CreateCommandFrames());
			m_stream.emplace(*m_frames);
			ASSERT_TRUE(m_stream->Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, BUFFER_SIZE));
		}

		void TearDown() override
		{
			if (m_stream)
				m_stream->Destroy(false);
			m_stream.reset();
			LavapipeDeviceTest::TearDown();
		}

		// Reserves and commits `n` bytes of `value`; returns the offset written at.
		uint32_t Write(uint32_t n, uint32_t alignment, uint8_t value)
		{
			EXPECT_TRUE(m_stream->ReserveMemory(n, alignment));
			const uint32_t offset = m_stream->GetCurrentOffset();
			std::memset(m_stream->GetCurrentHostPointer(), value, n);
			m_stream->Commit(n);
			return offset;
		}

		// Commits more than any reservation holds: the commit stops at the end of the space reserved
		// (and says so). The offset it reaches is where that space ends.
		uint32_t CommitBeyondTheSpace()
		{
			TestLogCapture log;
			m_stream->Commit(2 * m_stream->GetCurrentSize());
			EXPECT_TRUE(log.Contains("Committing more than was reserved")) << log.Text();
			return m_stream->GetCurrentOffset();
		}

		// Frame A fills [0, 300) and has completed; frame B (still recording) fills [300, 800). A
		// reservation of 250 + 4 bytes then does not fit in the 224-byte tail and wraps to 0.
		void WrapBehindARecordingFrame()
		{
			Write(300, 4, 1);
			const uint64_t frame_a = m_frames->GetCurrentFenceCounter();
			m_frames->ExecuteCommandBuffer(Wait::None);
			Write(500, 4, 2);
			EXPECT_EQ(m_stream->GetCurrentOffset(), 800u);
			m_frames->WaitForSubmission(frame_a);
			ASSERT_TRUE(m_stream->ReserveMemory(250, 4));
			EXPECT_EQ(m_stream->GetCurrentOffset(), 0u);
		}

		std::optional<VKStreamBuffer> m_stream;
	};
} // namespace

TEST_F(VKStreamBufferTest, ReserveAlignsAndCommitAdvances)
{
	VKStreamBuffer& sb = *m_stream;
	EXPECT_EQ(sb.GetCurrentSize(), BUFFER_SIZE);
	EXPECT_NE(sb.GetBuffer(), VK_NULL_HANDLE);
	EXPECT_EQ(sb.GetCurrentOffset(), 0u);
	ASSERT_NE(sb.GetCurrentHostPointer(), nullptr);

	// Offsets are rounded up to the alignment, which need not be a power of two (vertex strides).
	const struct
	{
		uint32_t bytes;
		uint32_t alignment;
		uint32_t offset;
	} cases[] = {
		{10, 4, 0}, // empty buffer
		{32, 32, 32}, // 10 rounded up to 32
		{20, 20, 80}, // 64 rounded up to 80
		{1, 1, 100},
		{8, 0, 101}, // no alignment
	};
	for (const auto& c : cases)
	{
		ASSERT_TRUE(sb.ReserveMemory(c.bytes, c.alignment)) << c.bytes;
		EXPECT_EQ(sb.GetCurrentOffset(), c.offset) << c.bytes;
		sb.Commit(c.bytes);
		EXPECT_EQ(sb.GetCurrentOffset(), c.offset + c.bytes);
	}

	// The next frame's writes are its own: once the first frame has completed they are still held
	// (the frame being recorded cannot be waited for), and nothing wraps over them.
	const uint64_t first_frame = m_frames->GetCurrentFenceCounter();
	m_frames->ExecuteCommandBuffer(Wait::None);
	Write(4, 4, 0);
	m_frames->WaitForSubmission(first_frame);
	EXPECT_FALSE(sb.ReserveMemory(950, 4));
	EXPECT_EQ(sb.GetCurrentOffset(), 116u);

	// The space of an aligned reservation runs from the aligned offset to the end of the buffer.
	ASSERT_TRUE(sb.ReserveMemory(8, 16));
	EXPECT_EQ(sb.GetCurrentOffset(), 128u);
	EXPECT_EQ(CommitBeyondTheSpace(), BUFFER_SIZE);
}

TEST_F(VKStreamBufferTest, OversizedReservationFails)
{
	VKStreamBuffer& sb = *m_stream;

	// The reservation counts the alignment in full: size - alignment bytes just fit.
	EXPECT_TRUE(sb.ReserveMemory(BUFFER_SIZE - 16, 16));

	TestLogCapture log;
	EXPECT_FALSE(sb.ReserveMemory(BUFFER_SIZE - 15, 16));
	EXPECT_FALSE(sb.ReserveMemory(0xFFFFFFFFu, 16)); // no wrap in the size arithmetic
	EXPECT_TRUE(log.Contains("Attempting to allocate 1009 bytes from a 1024 byte stream buffer\n"));
	EXPECT_TRUE(log.Contains("Stream buffer overflow"));
}

TEST_F(VKStreamBufferTest, DrainedBufferStartsAgainAtZero)
{
	VKStreamBuffer& sb = *m_stream;
	Write(300, 4, 1);
	Write(100, 4, 2);
	m_frames->ExecuteCommandBuffer(Wait::Sleep);

	// Everything written has been read: the whole buffer is free from offset 0.
	ASSERT_TRUE(sb.ReserveMemory(8, 4));
	EXPECT_EQ(sb.GetCurrentOffset(), 0u);
	EXPECT_EQ(CommitBeyondTheSpace(), BUFFER_SIZE);
}

TEST_F(VKStreamBufferTest, WrappedSpaceEndsOneByteBeforeTheGPU)
{
	// The space ends one byte before the GPU position (300), where frame B's bytes begin.
	WrapBehindARecordingFrame();
	ASSERT_FALSE(HasFatalFailure());
	EXPECT_EQ(CommitBeyondTheSpace(), 299u);
}

TEST_F(VKStreamBufferTest, WrapsToTheHeadLeavingOneByteBeforeTheGPU)
{
	VKStreamBuffer& sb = *m_stream;
	WrapBehindARecordingFrame();
	ASSERT_FALSE(HasFatalFailure());
	sb.Commit(250);

	// Between the write offset and the GPU position: fits only while smaller than the gap, and
	// ends where the wrapped space ended.
	ASSERT_TRUE(sb.ReserveMemory(40, 4));
	EXPECT_EQ(sb.GetCurrentOffset(), 252u);
	EXPECT_EQ(CommitBeyondTheSpace(), 299u);
	EXPECT_FALSE(sb.ReserveMemory(1, 0));
}

TEST_F(VKStreamBufferTest, WaitsForSubmittedFramesButNeverForTheCurrentOne)
{
	VKStreamBuffer& sb = *m_stream;

	// Everything is held by the frame being recorded: no room without submitting it first.
	Write(900, 4, 1);
	EXPECT_FALSE(sb.ReserveMemory(200, 4));
	EXPECT_EQ(sb.GetCurrentOffset(), 900u);

	// Once submitted, the reservation waits for that frame and starts again at 0.
	const uint64_t submitted = m_frames->GetCurrentFenceCounter();
	m_frames->ExecuteCommandBuffer(Wait::None);
	ASSERT_TRUE(sb.ReserveMemory(200, 4));
	EXPECT_EQ(sb.GetCurrentOffset(), 0u);
	EXPECT_GE(m_frames->GetCompletedFenceCounter(), submitted);
	sb.Commit(200);

	// Two older frames: [200, 600) and [600, 1000), then a request that only the first one frees.
	m_frames->ExecuteCommandBuffer(Wait::None);
	Write(400, 4, 2);
	const uint64_t first = m_frames->GetCurrentFenceCounter();
	m_frames->ExecuteCommandBuffer(Wait::None);
	Write(400, 4, 3);
	EXPECT_EQ(sb.GetCurrentOffset(), 1000u);
	m_frames->ExecuteCommandBuffer(Wait::None);
	ASSERT_TRUE(sb.ReserveMemory(300, 4));
	EXPECT_GE(m_frames->GetCompletedFenceCounter(), first);
	EXPECT_LT(sb.GetCurrentOffset() + 300u, BUFFER_SIZE);
	EXPECT_FALSE(m_frames->IsDeviceLost());
}

TEST_F(VKStreamBufferTest, GPUReadsWhatWasWrittenAcrossAWrap)
{
	VKStreamBuffer& sb = *m_stream;
	VKAllocation* readback = nullptr;
	const VkBuffer readback_buffer = CreateHostBuffer(BUFFER_SIZE, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &readback);
	ASSERT_NE(readback_buffer, VK_NULL_HANDLE);

	// Round after round of writes that the GPU copies out; the ring wraps several times and each
	// copy must see its own bytes, not a later round's.
	std::vector<uint8_t> pattern(384);
	uint32_t dst = 0;
	std::vector<std::pair<uint32_t, uint8_t>> expected;
	for (uint8_t round = 1; round <= 8; round++)
	{
		std::iota(pattern.begin(), pattern.end(), static_cast<uint8_t>(round * 16));
		if (!sb.ReserveMemory(static_cast<uint32_t>(pattern.size()), 16))
		{
			m_frames->ExecuteCommandBuffer(Wait::None);
			ASSERT_TRUE(sb.ReserveMemory(static_cast<uint32_t>(pattern.size()), 16)) << int(round);
		}
		const uint32_t src = sb.GetCurrentOffset();
		EXPECT_EQ(src % 16, 0u);
		std::memcpy(sb.GetCurrentHostPointer(), pattern.data(), pattern.size());
		sb.Commit(static_cast<uint32_t>(pattern.size()));

		const VkBufferCopy regions[] = {{src, dst, 64}, {src + 320, dst + 64, 64}};
		vkCmdCopyBuffer(m_frames->GetCurrentCommandBuffer(), sb.GetBuffer(), readback_buffer, 2, regions);
		expected.emplace_back(dst, static_cast<uint8_t>(round * 16));
		dst += 128;
		if (round % 2 == 0)
			m_frames->ExecuteCommandBuffer(Wait::None);
	}
	m_frames->ExecuteCommandBuffer(Wait::Sleep);

	ASSERT_EQ(m_allocator.Invalidate(readback, 0, VK_WHOLE_SIZE), VK_SUCCESS);
	const uint8_t* out = static_cast<const uint8_t*>(readback->mapped);
	for (const auto& [at, base] : expected)
	{
		for (uint32_t i = 0; i < 64; i++)
		{
			ASSERT_EQ(out[at + i], static_cast<uint8_t>(base + i)) << at << "+" << i;
			ASSERT_EQ(out[at + 64 + i], static_cast<uint8_t>(base + 320 + i)) << at << "+64+" << i;
		}
	}
	m_allocator.DestroyBuffer(readback_buffer, readback);
}

TEST_F(VKStreamBufferTest, RecreateAndDestroyReleaseTheOldBufferDeferred)
{
	VKStreamBuffer& sb = *m_stream;
	VKTest::ScopedDeviceMemoryCount memory;
	Write(64, 4, 1);
	const uint64_t written = m_frames->GetCurrentFenceCounter();
	m_frames->ExecuteCommandBuffer(Wait::None);

	// The old buffer may still be read by a frame in flight: it goes once the current frame completes.
	ASSERT_TRUE(sb.Create(VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 2048));
	EXPECT_EQ(sb.GetCurrentSize(), 2048u);
	EXPECT_EQ(sb.GetCurrentOffset(), 0u);
	EXPECT_EQ(memory.Live(), 1);
	// The old buffer's frames are forgotten: when the frame that wrote into it completes, the new
	// buffer's bytes of the frame being recorded stay held.
	Write(64, 4, 2);
	m_frames->WaitForSubmission(written);
	ASSERT_TRUE(sb.ReserveMemory(8, 4));
	EXPECT_EQ(sb.GetCurrentOffset(), 64u);
	m_frames->ExecuteCommandBuffer(Wait::Sleep);
	EXPECT_EQ(memory.Live(), 0);

	sb.Destroy(true);
	EXPECT_FALSE(sb.IsValid());
	EXPECT_EQ(sb.GetCurrentSize(), 0u);
	EXPECT_EQ(memory.Live(), 0);
	m_frames->ExecuteCommandBuffer(Wait::Sleep);
	EXPECT_EQ(memory.Live(), -1);
}
