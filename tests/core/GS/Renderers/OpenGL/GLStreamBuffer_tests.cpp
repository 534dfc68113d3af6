#include "core/GS/Renderers/OpenGL/GLStreamBuffer.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using GLStreamBufferTest = GLTestSupport::GLContextTest;

namespace
{
	// What the buffer holds, read through `target`, the binding it was made for (which Bind() sets).
	std::vector<uint8_t> ReadBack(GLStreamBuffer& buffer, GLenum target, uint32_t offset, uint32_t size)
	{
		std::vector<uint8_t> data(size);
		glFinish();
		buffer.Bind();
		glGetBufferSubData(target, offset, size, data.data());
		return data;
	}
} // namespace

TEST_F(GLStreamBufferTest, RingPlacesAlignedWritesAndWrapsToTheStart)
{
	// 100 bytes: 16 blocks of 7 bytes, the last one short.
	std::unique_ptr<GLStreamBuffer> buffer = GLStreamBuffer::Create(GL_ARRAY_BUFFER, 100);
	ASSERT_TRUE(buffer);
	EXPECT_EQ(buffer->GetSize(), 100u);
	EXPECT_EQ(buffer->GetChunkSize(), 6u);

	GLStreamBuffer::MapResult map = buffer->Map(20, 30);
	ASSERT_NE(map.pointer, nullptr);
	EXPECT_EQ(map.buffer_offset, 0u);
	// The room reported ends at the buffer's end, not at the end of the sixteenth block (112).
	EXPECT_EQ(map.space_aligned, 100u / 20u);
	std::memset(map.pointer, 0xA5, 30);
	buffer->Unmap(30);

	map = buffer->Map(20, 10);
	ASSERT_NE(map.pointer, nullptr);
	EXPECT_EQ(map.buffer_offset, 40u);
	EXPECT_EQ(map.index_aligned, 2u);
	EXPECT_EQ(map.space_aligned, 3u);
	std::memset(map.pointer, 0x5A, 10);
	buffer->Unmap(10);

	const std::vector<uint8_t> data = ReadBack(*buffer, GL_ARRAY_BUFFER, 0, 50);
	EXPECT_EQ(data[0], 0xA5);
	EXPECT_EQ(data[29], 0xA5);
	EXPECT_EQ(data[40], 0x5A);
	EXPECT_EQ(data[49], 0x5A);

	// 60 more bytes do not fit behind offset 50: the write starts over at 0.
	map = buffer->Map(1, 60);
	ASSERT_NE(map.pointer, nullptr);
	EXPECT_EQ(map.buffer_offset, 0u);
	EXPECT_GE(map.space_aligned, 60u);
	EXPECT_LE(map.space_aligned, 100u);
	buffer->Unmap(60);

	// The largest request that fits is the whole buffer.
	map = buffer->Map(4, 100);
	ASSERT_NE(map.pointer, nullptr);
	EXPECT_EQ(map.buffer_offset, 0u);
	EXPECT_EQ(map.space_aligned, 25u);
	buffer->Unmap(0);
}

TEST_F(GLStreamBufferTest, RequestLargerThanTheBufferFailsInsteadOfReturningLessRoom)
{
	for (const uint32_t size : {100u, 16u * 1024u * 1024u})
	{
		std::unique_ptr<GLStreamBuffer> buffer = GLStreamBuffer::Create(GL_UNIFORM_BUFFER, size);
		ASSERT_TRUE(buffer);
		if (size == 16u * 1024u * 1024u)
		{
			EXPECT_EQ(buffer->GetChunkSize(), 1024u * 1024u);
		}

		GLStreamBuffer::MapResult map = buffer->Map(16, size + 1);
		EXPECT_EQ(map.pointer, nullptr) << size;
		EXPECT_EQ(map.space_aligned, 0u);

		// The buffer still serves requests that fit, from where it was.
		map = buffer->Map(16, 16);
		ASSERT_NE(map.pointer, nullptr);
		EXPECT_EQ(map.buffer_offset, 0u);
		buffer->Unmap(16);
		map = buffer->Map(16, 16);
		EXPECT_EQ(map.buffer_offset, 16u);
		EXPECT_EQ(map.index_aligned, 1u);
		buffer->Unmap(16);
	}
}
