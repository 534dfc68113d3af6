/*
 * Creates OpenGL textures, fills them and reads pixels back to the CPU. Uploads are staged in the
 * stream buffer the device shares out, with pixel rows padded to a common pitch. An upload either
 * happens in one call to Update or is split into Map, where the caller writes, and Unmap, which
 * issues the GL copy from the rectangle Map stored. Readbacks run the other way: CopyFromTexture
 * queues or performs the copy, Flush waits on its fence, and only then is the mapped memory ready
 * to read. Pixel-store settings and buffer bindings are context-wide, so the code resets row
 * lengths and unbinds after use.
 */
#include "core/GS/Renderers/OpenGL/GSTextureOGL.h"

#include "common/Console.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/GS/Renderers/OpenGL/GLState.h"
#include "core/GS/Renderers/OpenGL/GLStreamBuffer.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{
	// Serves as both the row pitch granularity and the offset alignment requested from the stream
	// buffer. It has to stay a power of two, because AlignUp masks with it.
	constexpr uint32_t UPLOAD_PITCH_ALIGN = 64;

	// Adds align - 1, then clears the low bits, so align must be a power of two. With 64, 100
	// becomes 163 and then 128, while 128 and 0 stay as they are.
	uint32_t AlignUp(uint32_t value, uint32_t align)
	{
		return (value + align - 1) & ~(align - 1);
	}

	// The process's device, when it is the OpenGL one.
	GSDeviceOGL* Device()
	{
		GSDevice* dev = g_render_device;
		// The API check is what makes the downcast valid. Callers must handle null, which also
		// covers the time when no device exists.
		return (dev && dev->GetRenderAPI() == RenderAPI::OpenGL) ? static_cast<GSDeviceOGL*>(dev) : nullptr;
	}

	void CommitClearOf(GSTexture* tex)
	{
		if (GSDeviceOGL* dev = Device())
			dev->CommitClear(tex, true);
	}

	// Null without an OpenGL device; Update then uploads from client memory, while Map refuses.
	GLStreamBuffer* UploadBuffer()
	{
		GSDeviceOGL* dev = Device();
		return dev ? dev->GetTextureUploadBuffer() : nullptr;
	}
} // namespace

// For uncompressed formats shift is log2 of the bytes per pixel, so width << shift gives the row
// size: 640 pixels at shift 2 are 2560 bytes. Block-compressed sizes are worked out from blocks
// instead, not from shift.
GSTextureOGL::GLFormat GSTextureOGL::GetGLFormat(Format format, bool framebuffer_fetch)
{
	switch (format)
	{
		case Format::Color:
		case Format::ColorHQ:
			return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 2};
		case Format::ColorHDR:
			// Eight bytes a pixel, as everywhere else: RGBA8 storage would take half of each row.
			return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 3};
		case Format::ColorClip:
			return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 3};
		case Format::DepthStencil:
			// The flag changes the pixel size as well as the format: four bytes of depth alone
			// with framebuffer fetch, eight with stencil without it. GetMemoryUsage must be given
			// the same flag the constructor uses, or its total won't match the storage.
			if (framebuffer_fetch)
				return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 2};
			return {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 3};
		case Format::DepthColor:
			return {GL_R32F, GL_RED, GL_FLOAT, 2};
		case Format::UNorm8:
			return {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0};
		case Format::UInt16:
			return {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 1};
		case Format::UInt32:
			return {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 2};
		case Format::PrimID:
			return {GL_R32F, GL_RED, GL_INT, 2};
		case Format::BC1:
			return {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE, 1};
		case Format::BC2:
			return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_UNSIGNED_BYTE, 1};
		case Format::BC3:
			return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_UNSIGNED_BYTE, 1};
		case Format::BC7:
			return {GL_COMPRESSED_RGBA_BPTC_UNORM, GL_COMPRESSED_RGBA_BPTC_UNORM, GL_UNSIGNED_BYTE, 1};
		case Format::Invalid:
		default:
			// All zeros. Zero is no valid internal format, so the storage call raises a GL error
			// and Create returns null.
			return {};
	}
}

uint64_t GSTextureOGL::GetMemoryUsage(Format format, bool framebuffer_fetch, int width, int height, int levels)
{
	uint64_t total = 0;
	// Sizes are widened to 64 bits before multiplying, so large textures don't overflow, and
	// anything below 1 counts as 1.
	uint64_t w = static_cast<uint64_t>(std::max(width, 1));
	uint64_t h = static_cast<uint64_t>(std::max(height, 1));
	const bool compressed = IsCompressedFormat(format);
	const uint64_t block_bytes = compressed ? GetCompressedBytesPerBlock(format) : 0;
	const uint8_t shift = compressed ? 0 : GetGLFormat(format, framebuffer_fetch).shift;
	for (int level = 0; level < std::max(levels, 1); level++)
	{
		// Partial blocks round up: 5x5 texels at 16 bytes a block take 2 * 2 * 16 = 64 bytes.
		// Uncompressed, a 4x4 texture at shift 2 with three levels adds 64 + 16 + 4 = 84.
		total += compressed ? (((w + 3) / 4) * ((h + 3) / 4) * block_bytes) : ((w * h) << shift);
		w = std::max<uint64_t>(w / 2, 1);
		h = std::max<uint64_t>(h / 2, 1);
	}
	return total;
}

std::unique_ptr<GSTextureOGL> GSTextureOGL::Create(Type type, int width, int height, int levels, Format format)
{
	// Errors left by earlier calls must not be taken for this texture's (bounded: a lost context
	// may keep reporting).
	for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++)
	{
	}

	std::unique_ptr<GSTextureOGL> tex(new GSTextureOGL(type, width, height, levels, format));
	// The constructor can't return a failure, so its GL errors are picked up here. On refusal the
	// unique_ptr destroys the object, which deletes the texture name; the counted memory is still
	// 0 at that point.
	const GLenum error = glGetError();
	if (error != GL_NO_ERROR)
	{
		Console::Warning("GL: The driver refused storage for a %dx%d texture with %d level(s) (error 0x%04X)",
			tex->GetWidth(), tex->GetHeight(), tex->GetMipmapLevels(), static_cast<unsigned>(error));
		return {};
	}
	return tex;
}

GSTextureOGL::GSTextureOGL(Type type, int width, int height, int levels, Format format)
{
	m_type = type;
	m_format = format;
	m_size.width = (width < 2) ? 1 : width;
	m_size.height = (height < 2) ? 1 : height;
	// Only Type::Texture keeps a mip chain; other types get one level, so Update and Map refuse
	// any level but 0 for them.
	m_mipmap_levels = (type == Type::Texture) ? std::max(levels, 1) : 1;

	const GLFormat glf = GetGLFormat(format, Device() && Device()->Features().framebuffer_fetch);
	m_int_format = glf.internal_format;
	m_pixel_format = glf.pixel_format;
	m_pixel_type = glf.pixel_type;
	m_int_shift = glf.shift;

	glCreateTextures(GL_TEXTURE_2D, 1, &m_texture_id);
	// Alpha samples return the red channel, so shaders can read the single stored value through
	// either component.
	if (format == Format::UNorm8)
		glTextureParameteri(m_texture_id, GL_TEXTURE_SWIZZLE_A, GL_RED);
	// Immutable storage fixes size, format and level count for the texture's life; later uploads
	// can only replace contents.
	glTextureStorage2D(m_texture_id, m_mipmap_levels, m_int_format, m_size.width, m_size.height);
}

GSTextureOGL::~GSTextureOGL()
{
	if (GSDeviceOGL* dev = Device())
	{
		// Runs while the texture name is still valid, before the deletion below.
		dev->DetachTexture(this);
		dev->ReleaseTextureMemory(m_counted_memory);
	}
	// GL may hand a deleted name out again. A stale entry in this cache would make a new texture
	// with the same name look already bound, so entries holding it are zeroed.
	for (GLuint& unit : GLState::tex_unit)
	{
		if (unit == m_texture_id)
			unit = 0;
	}
	glDeleteTextures(1, &m_texture_id);
}

void* GSTextureOGL::GetNativeHandle() const
{
	return reinterpret_cast<void*>(static_cast<uintptr_t>(m_texture_id));
}

bool GSTextureOGL::Update(const GSRect& r, const void* data, int pitch, int layer)
{
	// A level the texture does not have is refused: nothing was written.
	if (layer < 0 || layer >= m_mipmap_levels)
		return false;

	CommitClearOf(this);
	g_perfmon.Put(GSPerfMon::TextureUploads, 1);

	const uint32_t width = static_cast<uint32_t>(r.Width());
	const uint32_t height = static_cast<uint32_t>(r.Height());

	if (IsCompressedFormat())
	{
		// Compressed data skips the stream buffer and is read straight from the caller's memory.
		glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(CalcUploadRowLengthFromPitch(static_cast<uint32_t>(pitch))));
		glCompressedTextureSubImage2D(m_texture_id, layer, r.left, r.top, r.Width(), r.Height(), m_pixel_format,
			static_cast<GLsizei>(CalcUploadSize(height, static_cast<uint32_t>(pitch))), data);
		glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
		m_needs_mipmaps_generated = true;
		return true;
	}

	GLStreamBuffer* sb = UploadBuffer();
	const uint32_t row_bytes = width << m_int_shift;
	// Ten pixels at shift 2 give 40 row bytes and a 64-byte pitch; four such rows need 256 bytes
	// of the stream buffer.
	const uint32_t upload_pitch = AlignUp(row_bytes, UPLOAD_PITCH_ALIGN);
	const uint32_t upload_size = upload_pitch * height;
	GLStreamBuffer::MapResult map;
	if (sb && upload_size <= sb->GetChunkSize())
		map = sb->Map(UPLOAD_PITCH_ALIGN, upload_size);

	if (map.pointer)
	{
		const uint8_t* src = static_cast<const uint8_t*>(data);
		uint8_t* dst = static_cast<uint8_t*>(map.pointer);
		// One block copy is used only if source rows carry no padding and already have the upload
		// pitch. Otherwise rows are copied singly and only row_bytes each, so nothing past the end
		// of the last source row is read.
		if (static_cast<uint32_t>(pitch) == upload_pitch && static_cast<uint32_t>(pitch) == row_bytes)
		{
			std::memcpy(dst, src, static_cast<size_t>(height) * static_cast<uint32_t>(pitch));
		}
		else
		{
			for (uint32_t y = 0; y < height; y++, src += pitch, dst += upload_pitch)
				std::memcpy(dst, src, row_bytes);
		}
		sb->Unmap(upload_size);
		sb->Bind();
		// Row length is counted in pixels, not bytes. Without it GL would take the rows as packed
		// by width and read padding as texels.
		glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(CalcUploadRowLengthFromPitch(upload_pitch)));
		// With a buffer bound for unpacking, GL treats the last argument as an offset into that
		// buffer, not as a pointer.
		glTextureSubImage2D(m_texture_id, layer, r.left, r.top, r.Width(), r.Height(), m_pixel_format, m_pixel_type,
			reinterpret_cast<void*>(static_cast<uintptr_t>(map.buffer_offset)));
		glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
		sb->Unbind();
	}
	else
	{
		// Reached when there is no device, the data exceeds a chunk, or mapping yields no pointer.
		// GL reads the caller's memory before returning; pitch should be a whole number of pixels,
		// since the shift drops any remainder.
		glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch >> m_int_shift);
		glTextureSubImage2D(m_texture_id, layer, r.left, r.top, r.Width(), r.Height(), m_pixel_format, m_pixel_type, data);
		glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	}

	m_needs_mipmaps_generated = true;
	return true;
}

// Hands out stream buffer memory for the caller to fill at the returned pitch; the texture itself
// changes only in Unmap. A null r means the full level 0 size, whichever level is chosen. On some
// false returns *pitch has already been written, but *data has not.
bool GSTextureOGL::Map(void** data, int* pitch, const GSRect* r, int layer)
{
	if (layer < 0 || layer >= m_mipmap_levels || IsCompressedFormat())
		return false;

	CommitClearOf(this);

	const GSRect rect = r ? *r : GSRect{0, 0, m_size.width, m_size.height};
	const uint32_t upload_pitch = AlignUp(static_cast<uint32_t>(rect.Width()) << m_int_shift, UPLOAD_PITCH_ALIGN);
	*pitch = static_cast<int>(upload_pitch);

	if (m_type != Type::Texture && !HasType(Type::RenderTarget))
		return false;

	GLStreamBuffer* sb = UploadBuffer();
	const size_t size = CalcUploadSize(static_cast<uint32_t>(rect.Height()), upload_pitch);
	if (!sb || size > sb->GetChunkSize())
		return false;

	const GLStreamBuffer::MapResult map = sb->Map(UPLOAD_PITCH_ALIGN, static_cast<uint32_t>(size));
	if (!map.pointer)
		return false;

	g_perfmon.Put(GSPerfMon::TextureUploads, 1);
	*data = map.pointer;
	// Unmap takes its rectangle, level and offset from these fields, so only one mapping per
	// texture can be outstanding.
	m_r_x = static_cast<uint32_t>(rect.left);
	m_r_y = static_cast<uint32_t>(rect.top);
	m_r_w = static_cast<uint32_t>(rect.Width());
	m_r_h = static_cast<uint32_t>(rect.Height());
	m_layer = layer;
	m_map_offset = map.buffer_offset;
	return true;
}

void GSTextureOGL::Unmap()
{
	if (m_type != Type::Texture && !HasType(Type::RenderTarget))
		return;

	CommitClearOf(this);
	GLStreamBuffer* sb = UploadBuffer();
	if (!sb)
		return;
	// Must repeat the pitch formula in Map, since the caller laid out its rows with that value.
	const uint32_t upload_pitch = AlignUp(m_r_w << m_int_shift, UPLOAD_PITCH_ALIGN);
	sb->Unmap(m_r_h * upload_pitch);
	sb->Bind();
	glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(CalcUploadRowLengthFromPitch(upload_pitch)));
	glTextureSubImage2D(m_texture_id, m_layer, m_r_x, m_r_y, m_r_w, m_r_h, m_pixel_format, m_pixel_type,
		reinterpret_cast<void*>(static_cast<uintptr_t>(m_map_offset)));
	glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
	sb->Unbind();
	m_needs_mipmaps_generated = true;
}

void GSTextureOGL::GenerateMipmap()
{
	CommitClearOf(this);
	glGenerateTextureMipmap(m_texture_id);
}

// ------------------------------------------------------------------------------------------------

GSDownloadTextureOGL::GSDownloadTextureOGL(uint32_t width, uint32_t height, GSTexture::Format format)
	: GSDownloadTexture(width, height, format)
{
}

GSDownloadTextureOGL::~GSDownloadTextureOGL()
{
	// A nonzero buffer id marks the pixel-pack variant, where m_map_pointer is a GL mapping to be
	// undone. In the other variant it aliases m_cpu_buffer, which came from aligned_alloc and goes
	// back through free.
	if (m_buffer_id != 0)
	{
		if (m_sync)
			glDeleteSync(m_sync);
		if (m_map_pointer)
		{
			glBindBuffer(GL_PIXEL_PACK_BUFFER, m_buffer_id);
			glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
			glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		}
		glDeleteBuffers(1, &m_buffer_id);
	}
	else if (m_cpu_buffer)
	{
		std::free(m_cpu_buffer);
	}
}

std::unique_ptr<GSDownloadTextureOGL> GSDownloadTextureOGL::Create(uint32_t width, uint32_t height,
	GSTexture::Format format, bool use_buffer)
{
	const size_t size = GetBufferSize(width, height, format, UPLOAD_PITCH_ALIGN);
	std::unique_ptr<GSDownloadTextureOGL> tex(new GSDownloadTextureOGL(width, height, format));

	if (use_buffer)
	{
		GLuint buffer = 0;
		glGenBuffers(1, &buffer);
		glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
		// Persistent storage lets the mapping stay in place while GL writes to the buffer;
		// coherent makes those writes visible to the CPU once the fence has signalled, with no
		// explicit barrier.
		glBufferStorage(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(size), nullptr,
			GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT);
		void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(size),
			GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT);
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		if (!mapped)
		{
			Console::Error("Failed to map persistent download buffer");
			// The object doesn't own the buffer yet, so its destructor wouldn't delete it.
			glDeleteBuffers(1, &buffer);
			return nullptr;
		}
		tex->m_buffer_id = buffer;
		tex->m_buffer_size = static_cast<uint32_t>(size);
		tex->m_map_pointer = static_cast<const uint8_t*>(mapped);
		return tex;
	}

	// Rounds up to a multiple of 32, as aligned_alloc expects of its size: 100 becomes 128.
	const size_t alloc_size = (size + 31) & ~static_cast<size_t>(31);
	tex->m_cpu_buffer = static_cast<uint8_t*>(std::aligned_alloc(32, alloc_size));
	if (!tex->m_cpu_buffer)
		return nullptr;
	tex->m_map_pointer = tex->m_cpu_buffer;
	return tex;
}

void GSDownloadTextureOGL::CopyFromTexture(const GSRect& drc, GSTexture* stex, const GSRect& src, uint32_t src_level,
	bool use_transfer_pitch)
{
	(void)src_level;
	GSTextureOGL* const tex = static_cast<GSTextureOGL*>(stex);
	GSDeviceOGL* dev = Device();
	if (!dev)
		return;
	dev->CommitClear(tex, true);

	m_current_pitch = GetTransferPitch(use_transfer_pitch ? static_cast<uint32_t>(drc.Width()) : m_width,
		UPLOAD_PITCH_ALIGN);
	const size_t offset = GetTransferSize(drc).offset;
	g_perfmon.Put(GSPerfMon::Readbacks, 1);

	glBindFramebuffer(GL_READ_FRAMEBUFFER, dev->GetReadFramebuffer());
	// Depth-stencil textures are read through the depth attachment point, and only their depth, as
	// one float a pixel: the buffer holds four bytes a pixel, which the packed depth-stencil layout
	// (eight bytes) would overrun.
	const bool depth = tex->GetPixelFormat() == GL_DEPTH_COMPONENT || tex->GetPixelFormat() == GL_DEPTH_STENCIL;
	const GLenum attachment = depth ? dev->GetDepthAttachment() : GL_COLOR_ATTACHMENT0;
	const GLenum pixel_format = depth ? GL_DEPTH_COMPONENT : tex->GetPixelFormat();
	const GLenum pixel_type = depth ? GL_FLOAT : tex->GetPixelType();
	glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attachment, GL_TEXTURE_2D, tex->GetID(), 0);
	glPixelStorei(GL_PACK_ALIGNMENT, depth ? 4 : (1 << tex->GetShift()));
	glPixelStorei(GL_PACK_ROW_LENGTH,
		static_cast<GLint>(GSTexture::CalcUploadRowLengthFromPitch(m_format, m_current_pitch)));

	// With the pack buffer bound, glReadPixels takes an offset and can return before the copy is
	// done. Into plain memory it blocks until the pixels have arrived.
	if (m_buffer_id != 0)
	{
		glBindBuffer(GL_PIXEL_PACK_BUFFER, m_buffer_id);
		glReadPixels(src.left, src.top, src.Width(), src.Height(), pixel_format, pixel_type,
			reinterpret_cast<void*>(offset));
	}
	else
	{
		glReadPixels(src.left, src.top, src.Width(), src.Height(), pixel_format, pixel_type, m_cpu_buffer + offset);
	}
	// Detached so that the shared read framebuffer keeps no reference to this texture.
	glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
	glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

	if (m_buffer_id != 0)
	{
		glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
		// Only the newest fence is kept. GL completes commands in order, so it covers earlier
		// copies into this buffer too.
		if (m_sync)
			glDeleteSync(m_sync);
		m_sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
		m_needs_flush = true;
	}
	else
	{
		m_needs_flush = false;
	}
	glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

bool GSDownloadTextureOGL::Map(const GSRect&)
{
	// Mapped for the whole life.
	return true;
}

void GSDownloadTextureOGL::Unmap()
{
}

void GSDownloadTextureOGL::Flush()
{
	// Does nothing for plain memory, or when no copy has been made since the last wait.
	if (!m_needs_flush || !m_sync)
		return;
	m_needs_flush = false;
	// The flush bit makes sure the fence is submitted to the GPU; with no timeout, waiting on an
	// unsubmitted one could go on forever.
	glClientWaitSync(m_sync, GL_SYNC_FLUSH_COMMANDS_BIT, GL_TIMEOUT_IGNORED);
	glDeleteSync(m_sync);
	m_sync = nullptr;
}
