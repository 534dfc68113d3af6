// GLStreamBuffer: a GL buffer the device writes once-read data into (vertices, indices, uniform
// blocks, texture uploads). Map a range, fill it, Unmap with the bytes used; the GPU reads by
// offset. The strategy (persistent ring with fences, or a CPU copy sent with glBufferSubData or
// glBufferData) is chosen by Create from the driver.
#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstdint>
#include <memory>

class GLStreamBuffer
{
public:
	struct MapResult
	{
		void* pointer = nullptr; // null: the request cannot be met (larger than the buffer)
		uint32_t buffer_offset = 0;
		uint32_t index_aligned = 0; // buffer_offset / alignment
		uint32_t space_aligned = 0; // writable bytes from buffer_offset / alignment
	};

	virtual ~GLStreamBuffer();

	// Null when the buffer cannot be created.
	static std::unique_ptr<GLStreamBuffer> Create(GLenum target, uint32_t size);

	GLuint GetGLBufferId() const { return m_buffer_id; }
	uint32_t GetSize() const { return m_size; }

	void Bind();
	void Unbind();

	// At least `min_size` writable bytes at an offset that is a multiple of `alignment`. A request
	// larger than the buffer returns a null pointer: the caller drops that upload.
	virtual MapResult Map(uint32_t alignment, uint32_t min_size) = 0;
	virtual void Unmap(uint32_t used_size) = 0;
	// Largest piece one upload should take.
	virtual uint32_t GetChunkSize() const = 0;

protected:
	GLStreamBuffer(GLenum target, GLuint buffer_id, uint32_t size);

	GLenum m_target;
	GLuint m_buffer_id;
	uint32_t m_size;
};
