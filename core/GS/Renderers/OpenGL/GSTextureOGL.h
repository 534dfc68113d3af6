// GSTextureOGL: a texture of the OpenGL device (immutable storage, direct state access), uploaded
// through the device's texture upload buffer when it fits. GSDownloadTextureOGL: a read-back
// buffer, persistently mapped pixel-pack storage with a fence, or plain memory.
#pragma once

#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstdint>
#include <memory>

class GSTextureOGL final : public GSTexture
{
public:
	// The GL formats of a texture format; the depth format follows the device's framebuffer fetch.
	struct GLFormat
	{
		GLenum internal_format = 0;
		GLenum pixel_format = 0;
		GLenum pixel_type = 0;
		uint8_t shift = 0;
	};
	static GLFormat GetGLFormat(Format format, bool framebuffer_fetch);

	// The bytes the storage of a texture of this format, size and level count takes (every level).
	static uint64_t GetMemoryUsage(Format format, bool framebuffer_fetch, int width, int height, int levels);

	// A texture with its storage; null when the driver refuses the storage (out of memory, a size
	// beyond its limits), with the refusal logged.
	static std::unique_ptr<GSTextureOGL> Create(Type type, int width, int height, int levels, Format format);
	~GSTextureOGL() override;

	// The bytes the device counts against its texture memory budget for this texture, handed back
	// to it when the texture is destroyed.
	void SetCountedMemory(uint64_t bytes) { m_counted_memory = bytes; }

	void* GetNativeHandle() const override;
	bool Update(const GSRect& rect, const void* data, int pitch, int level = 0) override;
	bool Map(void** data, int* pitch, const GSRect* rect = nullptr, int level = 0) override;
	void Unmap() override;
	void GenerateMipmap() override;

	GLuint GetID() const { return m_texture_id; }
	GLenum GetPixelFormat() const { return m_pixel_format; }
	GLenum GetPixelType() const { return m_pixel_type; }
	uint8_t GetShift() const { return m_int_shift; }
	bool IsIntegerFormat() const { return m_pixel_format == GL_RED_INTEGER || m_pixel_format == GL_RGBA_INTEGER; }
	bool IsUnsignedFormat() const
	{
		return m_pixel_type == GL_UNSIGNED_BYTE || m_pixel_type == GL_UNSIGNED_SHORT || m_pixel_type == GL_UNSIGNED_INT;
	}

private:
	GSTextureOGL(Type type, int width, int height, int levels, Format format);

	GLuint m_texture_id = 0;
	uint64_t m_counted_memory = 0;
	uint32_t m_r_x = 0;
	uint32_t m_r_y = 0;
	uint32_t m_r_w = 0;
	uint32_t m_r_h = 0;
	int m_layer = 0;
	uint32_t m_map_offset = 0;
	GLenum m_int_format = 0;
	GLenum m_pixel_format = 0;
	GLenum m_pixel_type = 0;
	uint8_t m_int_shift = 0;
};

class GSDownloadTextureOGL final : public GSDownloadTexture
{
public:
	~GSDownloadTextureOGL() override;

	// Null when the persistent mapping or the memory cannot be had.
	static std::unique_ptr<GSDownloadTextureOGL> Create(uint32_t width, uint32_t height, GSTexture::Format format,
		bool use_buffer);

	void CopyFromTexture(const GSRect& drc, GSTexture* stex, const GSRect& src, uint32_t src_level,
		bool use_transfer_pitch = true) override;
	bool Map(const GSRect& read_rc) override;
	void Unmap() override;
	void Flush() override;

private:
	GSDownloadTextureOGL(uint32_t width, uint32_t height, GSTexture::Format format);

	GLuint m_buffer_id = 0;
	uint32_t m_buffer_size = 0;
	GLsync m_sync = nullptr;
	uint8_t* m_cpu_buffer = nullptr;
};
