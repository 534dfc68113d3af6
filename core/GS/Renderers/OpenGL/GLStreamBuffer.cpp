/*
 * Streams CPU data into GL buffers through one of three strategies behind a common Map and Unmap
 * pair. Create tries a persistently mapped ring first and otherwise falls back to a CPU copy that
 * Unmap sends to GL. In the ring, Unmap only moves the write position on; the next Map fences the
 * blocks that were passed and waits for those it is about to hand out. The GPU may read a block
 * until its fence signals, so fencing has to come before the position wraps.
 */
#include "core/GS/Renderers/OpenGL/GLStreamBuffer.h"

#include "common/Assertions.h"

#include <array>
#include <cstdlib>
#include <cstring>

GLStreamBuffer::GLStreamBuffer(GLenum target, GLuint buffer_id, uint32_t size)
	: m_target(target)
	, m_buffer_id(buffer_id)
	, m_size(size)
{
}

GLStreamBuffer::~GLStreamBuffer()
{
	// Derived destructors have run by now, so the ring has already unmapped its memory.
	glDeleteBuffers(1, &m_buffer_id);
}

void GLStreamBuffer::Bind()
{
	glBindBuffer(m_target, m_buffer_id);
}

void GLStreamBuffer::Unbind()
{
	glBindBuffer(m_target, 0);
}

namespace
{
	constexpr uint32_t NUM_SYNC_POINTS = 16;

	// A ring of 16 blocks; a block is fenced once writing has moved past it and reused only after
	// its fence has signalled.
	class SyncingStreamBuffer : public GLStreamBuffer
	{
	public:
		~SyncingStreamBuffer() override
		{
			// Every fence still held (waited ones are cleared).
			for (GLsync sync : m_sync_objects)
			{
				if (sync)
					glDeleteSync(sync);
			}
		}

		uint32_t GetChunkSize() const override { return m_size / NUM_SYNC_POINTS; }

	protected:
		// The block size is rounded up so that an offset inside the buffer gives an index below
		// 16: for 100 bytes, (100 + 15) / 16 = 7, and offset 99 falls in block 14.
		SyncingStreamBuffer(GLenum target, GLuint buffer_id, uint32_t size)
			: GLStreamBuffer(target, buffer_id, size)
			, m_bytes_per_block((size + (NUM_SYNC_POINTS - 1)) / NUM_SYNC_POINTS)
		{
		}

		uint32_t GetSyncIndexForOffset(uint32_t offset) const { return offset / m_bytes_per_block; }

		// Fences the blocks that lie wholly before the offset; the block holding it may still be
		// written and is left open. With 100-byte blocks and offset 250, the end is 2, so blocks 0
		// and 1 are fenced. This runs at the next Map and not at Unmap, because the draws that
		// read the data are issued after Unmap and the fence must follow them.
		void AddSyncsForOffset(uint32_t offset)
		{
			const uint32_t end = GetSyncIndexForOffset(offset);
			for (; m_used_block_index < end && m_used_block_index < NUM_SYNC_POINTS; m_used_block_index++)
			{
				if (m_sync_objects[m_used_block_index])
					glDeleteSync(m_sync_objects[m_used_block_index]);
				m_sync_objects[m_used_block_index] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
			}
		}

		void WaitForSync(GLsync& sync)
		{
			if (!sync)
				return;
			// The flush bit makes sure the fence itself reaches the GPU; without it this wait
			// could be for a command that was never submitted.
			glClientWaitSync(sync, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
			glDeleteSync(sync);
			sync = nullptr;
		}

		// Waits up to and including the block that holds the offset. With 100-byte blocks, offset
		// 350 gives an end of 4, so blocks up to 3 are waited for. The clamp to 16 covers a
		// request that runs past the buffer's end, which AllocateSpace then wraps.
		void EnsureSyncsWaitedForOffset(uint32_t offset)
		{
			const uint32_t end = std::min(GetSyncIndexForOffset(offset) + 1, NUM_SYNC_POINTS);
			for (; m_available_block_index < end; m_available_block_index++)
				WaitForSync(m_sync_objects[m_available_block_index]);
		}

		void AllocateSpace(uint32_t size)
		{
			AddSyncsForOffset(m_position);
			EnsureSyncsWaitedForOffset(m_position + size);

			if ((static_cast<uint64_t>(m_position) + size) > m_size)
			{
				// Wrap: fence what is left, start again at 0 and wait for the blocks this write needs.
				AddSyncsForOffset(m_size);
				m_position = 0;
				// Block 0 is waited for by hand because the available index restarts at 1, and the
				// call after it covers the rest of the request.
				WaitForSync(m_sync_objects[0]);
				m_available_block_index = 1;
				EnsureSyncsWaitedForOffset(size);
				// Reset only after the old lap's blocks were fenced above, since fencing starts
				// from this index.
				m_used_block_index = 0;
			}
		}

		// Writable bytes from the position: the blocks free for writing, never past the buffer's end.
		uint32_t GetAvailableSpace() const
		{
			// Rounded-up blocks can add up to more than the buffer, such as 16 * 7 = 112 for 100
			// bytes, hence the limit to m_size.
			const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(m_bytes_per_block) * m_available_block_index, m_size);
			return (end > m_position) ? static_cast<uint32_t>(end - m_position) : 0;
		}

		uint32_t m_position = 0;
		uint32_t m_used_block_index = 0;
		// Starts at the full count: on the first lap nothing has been fenced, so there is nothing
		// to wait for.
		uint32_t m_available_block_index = NUM_SYNC_POINTS;
		uint32_t m_bytes_per_block;
		std::array<GLsync, NUM_SYNC_POINTS> m_sync_objects = {};
	};

	class BufferStorageStreamBuffer final : public SyncingStreamBuffer
	{
	public:
		BufferStorageStreamBuffer(GLenum target, GLuint buffer_id, uint32_t size, uint8_t* mapped)
			: SyncingStreamBuffer(target, buffer_id, size)
			, m_mapped_ptr(mapped)
		{
		}

		~BufferStorageStreamBuffer() override
		{
			// glUnmapBuffer works on whatever the target has bound, so this buffer must be bound
			// first.
			Bind();
			glUnmapBuffer(m_target);
			Unbind();
		}

		static std::unique_ptr<GLStreamBuffer> Create(GLenum target, uint32_t size)
		{
			// Takes an error left by earlier calls, so that the check below speaks for the storage
			// call.
			glGetError();
			GLuint buffer_id = 0;
			glGenBuffers(1, &buffer_id);
			glBindBuffer(target, buffer_id);

			// The persistent bit lets the buffer stay mapped while GL reads from it, which is why
			// one mapping serves the object's whole life.
			constexpr GLbitfield storage_flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
			glBufferStorage(target, size, nullptr, storage_flags);
			if (glGetError() != GL_NO_ERROR)
			{
				glBindBuffer(target, 0);
				glDeleteBuffers(1, &buffer_id);
				return nullptr;
			}

			constexpr GLbitfield map_flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT;
			uint8_t* mapped = static_cast<uint8_t*>(glMapBufferRange(target, 0, size, map_flags));
			GSR_ASSERT_MSG(mapped, "Persistent buffer was mapped");
			if (!mapped)
			{
				glBindBuffer(target, 0);
				glDeleteBuffers(1, &buffer_id);
				return nullptr;
			}
			return std::unique_ptr<GLStreamBuffer>(new BufferStorageStreamBuffer(target, buffer_id, size, mapped));
		}

		MapResult Map(uint32_t alignment, uint32_t min_size) override
		{
			if (min_size > m_size || alignment == 0)
				return {};

			if (m_position > 0)
			{
				// Rounds up by division, so the alignment may be any stride and not just a power
				// of two: position 100 with alignment 24 becomes 120. The limit to m_size makes a
				// non-empty request at the end wrap to 0, which suits every alignment.
				const uint64_t aligned = ((static_cast<uint64_t>(m_position) + alignment - 1) / alignment) * alignment;
				m_position = static_cast<uint32_t>(std::min<uint64_t>(aligned, m_size));
			}

			AllocateSpace(min_size);
			MapResult res;
			res.pointer = m_mapped_ptr + m_position;
			res.buffer_offset = m_position;
			res.index_aligned = m_position / alignment;
			res.space_aligned = GetAvailableSpace() / alignment;
			return res;
		}

		void Unmap(uint32_t used_size) override { m_position += used_size; }

	private:
		uint8_t* m_mapped_ptr;
	};

	// A CPU copy of the whole buffer, sent at Unmap; every map starts at the beginning.
	class CPUCopyStreamBuffer : public GLStreamBuffer
	{
	public:
		~CPUCopyStreamBuffer() override { std::free(m_cpu_buffer); }

		// The offset and index in the result stay 0, as each map starts over and overwrites the
		// copy.
		MapResult Map(uint32_t alignment, uint32_t min_size) override
		{
			if (min_size > m_size || alignment == 0 || !m_cpu_buffer)
				return {};
			MapResult res;
			res.pointer = m_cpu_buffer;
			res.space_aligned = m_size / alignment;
			return res;
		}

		uint32_t GetChunkSize() const override { return m_size; }

	protected:
		// aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 128.
		CPUCopyStreamBuffer(GLenum target, GLuint buffer_id, uint32_t size)
			: GLStreamBuffer(target, buffer_id, size)
			, m_cpu_buffer(static_cast<uint8_t*>(std::aligned_alloc(32, (static_cast<size_t>(size) + 31) & ~size_t(31))))
		{
			GSR_ASSERT_MSG(m_cpu_buffer, "Failed to allocate CPU storage for GL buffer");
		}

		uint8_t* m_cpu_buffer;
	};

	class BufferSubDataStreamBuffer final : public CPUCopyStreamBuffer
	{
	public:
		BufferSubDataStreamBuffer(GLenum target, GLuint buffer_id, uint32_t size)
			: CPUCopyStreamBuffer(target, buffer_id, size)
		{
		}

		void Unmap(uint32_t used_size) override
		{
			if (used_size == 0)
				return;
			Bind();
			glBufferSubData(m_target, 0, used_size, m_cpu_buffer);
		}
	};

	class BufferDataStreamBuffer final : public CPUCopyStreamBuffer
	{
	public:
		BufferDataStreamBuffer(GLenum target, GLuint buffer_id, uint32_t size)
			: CPUCopyStreamBuffer(target, buffer_id, size)
		{
		}

		void Unmap(uint32_t used_size) override
		{
			if (used_size == 0)
				return;
			Bind();
			// Respecifies the store at just the used size, so draws already issued keep the old
			// contents. m_size remains the capacity of the CPU copy.
			glBufferData(m_target, used_size, m_cpu_buffer, GL_STREAM_DRAW);
		}
	};
} // namespace

std::unique_ptr<GLStreamBuffer> GLStreamBuffer::Create(GLenum target, uint32_t size)
{
	if (GLLoader::IsAtLeast(4, 4) || GLLoader::GetExtensions().ARB_buffer_storage)
	{
		std::unique_ptr<GLStreamBuffer> buffer = BufferStorageStreamBuffer::Create(target, size);
		if (buffer)
			return buffer;
	}

	glGetError();
	GLuint buffer_id = 0;
	glGenBuffers(1, &buffer_id);
	glBindBuffer(target, buffer_id);
	// Allocates the full size up front, because glBufferSubData can only write inside an existing
	// store.
	glBufferData(target, size, nullptr, GL_STREAM_DRAW);
	if (glGetError() != GL_NO_ERROR)
	{
		glBindBuffer(target, 0);
		glDeleteBuffers(1, &buffer_id);
		return nullptr;
	}

	const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
	if (vendor && std::strstr(vendor, "NVIDIA"))
		return std::make_unique<BufferSubDataStreamBuffer>(target, buffer_id, size);
	return std::make_unique<BufferDataStreamBuffer>(target, buffer_id, size);
}
