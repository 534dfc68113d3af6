// Read-back: what draws put into targets (and a source's texture) written back into GS local memory
// in the buffer's own pixel layout.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
} // namespace

// Keeps one download texture per format group and reuses it while it is large enough. The cache
// owns the result, and a later call for the same group may replace it, so it must not be held
// across calls.
GSDownloadTexture* GSTextureCache::GetDownloadTexture(GSTexture::Format format, uint32_t width, uint32_t height)
{
	std::unique_ptr<GSDownloadTexture>& slot = format == GSTexture::Format::UInt16 ? m_uint16_download_texture :
											   format == GSTexture::Format::UInt32 ? m_uint32_download_texture :
																					 m_color_download_texture;
	if (slot && slot->GetWidth() >= width && slot->GetHeight() >= height)
		return slot.get();

	// Neither side ever shrinks, which stops alternating sizes from reallocating: 640x64 followed
	// by 64x448 ends at 640x448.
	const uint32_t new_width = slot ? std::max(slot->GetWidth(), width) : width;
	const uint32_t new_height = slot ? std::max(slot->GetHeight(), height) : height;
	std::unique_ptr<GSDownloadTexture> tex = g_render_device->CreateDownloadTexture(new_width, new_height, format);
	if (!tex)
	{
		Console::Error("Failed to allocate %ux%u download texture for read.", new_width, new_height);
		return nullptr;
	}
	// The slot changes only after creation succeeded, so a failure keeps the smaller texture
	// usable.
	slot = std::move(tex);
	return slot.get();
}

void GSTextureCache::Read(Target* t, const GSRect& rect)
{
	if (!m_mem || !g_render_device || !t->m_texture)
		return;

	if (!t->m_dirty.empty())
	{
		// Dirty texels are newer in local memory than in the texture. If the read touches their
		// bounding rectangle, the whole read is dropped rather than overwrite them.
		const GSRect dirty = t->m_dirty.GetTotalRect(t->m_TEX0, t->m_unscaled_size.width, t->m_unscaled_size.height);
		if (!Intersect(dirty, rect).IsEmpty())
			return;
	}

	const uint32_t psm = t->m_TEX0.PSM;
	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[psm & 63];
	const bool is_32 = info.formatClass <= 1;
	const bool is_16 = info.formatClass == 2;
	if (!is_32 && !is_16)
		return;

	// Only what the texture holds: a rectangle past its edge would read outside it.
	const GSRect limit{0, 0, static_cast<int>(t->m_texture->GetWidth() / t->m_scale),
		static_cast<int>(t->m_texture->GetHeight() / t->m_scale)};
	const GSRect r = Intersect(rect, limit);
	if (r.IsEmpty())
		return;

	// Bits of channels the target does not hold must survive in local memory. With only RGB valid
	// the mask is 0x00FFFFFF, and the top byte of every word written below stays as it was.
	uint32_t mask = 0xFFFFFFFFu;
	if (!t->m_valid_rgb)
		mask &= ~0x00FFFFFFu;
	if (!t->m_valid_alpha_low)
		mask &= ~0x0F000000u;
	if (!t->m_valid_alpha_high)
		mask &= ~0xF0000000u;
	if (mask == 0)
		return;

	const bool depth = t->m_type == 1;
	GSTexture::Format format;
	ShaderConvert shader;
	if (is_32)
	{
		format = depth ? GSTexture::Format::UInt32 : GSTexture::Format::Color;
		shader = depth ? ShaderConvert::DEPTH32_TO_32_BITS :
				 t->m_rt_alpha_scale ? ShaderConvert::RTA_DECORRECTION : ShaderConvert::COPY;
	}
	else
	{
		format = GSTexture::Format::UInt16;
		shader = depth ? ShaderConvert::DEPTH32_TO_16_BITS : ShaderConvert::RGB5A1_TO_16_BITS;
	}

	const int w = r.Width();
	const int h = r.Height();
	GSDownloadTexture* dl = GetDownloadTexture(format, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
	if (!dl)
		return;

	const GSRect out{0, 0, w, h};
	// A direct copy is right only for an unscaled colour texture whose values need no conversion.
	// Otherwise a temporary target of the native size takes the converted and downscaled texels
	// first.
	if (depth || shader != ShaderConvert::COPY || t->m_scale != 1.0f)
	{
		GSTexturePtr tmp = g_render_device->CreateRenderTarget(w, h, format, false);
		if (!tmp)
		{
			Console::Error("Failed to allocate temporary %dx%d target for read.", w, h);
			return;
		}
		const float tw = static_cast<float>(t->m_texture->GetWidth());
		const float th = static_cast<float>(t->m_texture->GetHeight());
		const float s = t->m_scale;
		// Source coordinates are fractions of the scaled texture: at scale 2 in a 1280 wide
		// texture, left 64 becomes 128 / 1280 = 0.1.
		const GSRectF src{r.left * s / tw, r.top * s / th, r.right * s / tw, r.bottom * s / th};
		g_render_device->StretchRect(t->m_texture, src, tmp.get(),
			GSRectF{0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)}, GSConvert::Make(shader), false);
		dl->CopyFromTexture(out, tmp.get(), out, 0, true);
	}
	else
	{
		dl->CopyFromTexture(out, t->m_texture, r, 0, true);
	}

	// The copy must be complete before its memory is mapped and read by the CPU.
	dl->Flush();
	if (!dl->Map(out))
		return;

	const GSOffset off = GSLocalMemory::GetOffset(t->m_TEX0.TBP0, t->m_TEX0.TBW, psm);
	const uint8_t* data = dl->GetMapPointer();
	const size_t pitch = dl->GetMapPitch();
	uint8_t* vm = m_mem->GetStorage();
	if (is_32)
	{
		uint32_t* vm32 = reinterpret_cast<uint32_t*>(vm);
		for (int y = 0; y < h; y++)
		{
			const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * pitch);
			for (int x = 0; x < w; x++)
			{
				// Masking the word index wraps rows that run past the end of local memory back to
				// its start.
				uint32_t& word = vm32[off.PixelAddress(r.left + x, r.top + y) & (GSLocalMemory::MEMORY_SIZE / 4 - 1)];
				word = (word & ~mask) | (row[x] & mask);
			}
		}
	}
	else
	{
		uint16_t* vm16 = reinterpret_cast<uint16_t*>(vm);
		for (int y = 0; y < h; y++)
		{
			const uint16_t* row = reinterpret_cast<const uint16_t*>(data + static_cast<size_t>(y) * pitch);
			for (int x = 0; x < w; x++)
				vm16[off.PixelAddress(r.left + x, r.top + y) & (GSLocalMemory::MEMORY_SIZE / 2 - 1)] = row[x];
		}
	}

	dl->Unmap();
}

void GSTextureCache::ReadbackAll()
{
	for (int type = 0; type < 2; type++)
	{
		// Colour targets are written before depth targets, so depth wins where both cover the same
		// memory. The drawn areas are left as they are.
		for (Target* t : m_dst[type])
			Read(t, t->m_drawn_since_read);
	}
}

// Unlike Read, this takes the texture's texels one to one, without scale or conversion, and
// replaces whole 32-bit words without a channel mask.
void GSTextureCache::ReadSource(Source* s, const GSRect& rect)
{
	if (!m_mem || !g_render_device || !s->m_texture)
		return;

	const GSRect r = Intersect(rect, s->m_texture->GetRect());
	if (r.IsEmpty())
		return;

	const int w = r.Width();
	const int h = r.Height();
	GSDownloadTexture* dl = GetDownloadTexture(GSTexture::Format::Color, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
	if (!dl)
		return;

	const GSRect out{0, 0, w, h};
	dl->CopyFromTexture(out, s->m_texture, r, 0, true);
	dl->Flush();
	if (!dl->Map(out))
		return;

	const GSOffset off = GSLocalMemory::GetOffset(s->m_TEX0.TBP0, s->m_TEX0.TBW, s->m_TEX0.PSM);
	const uint8_t* data = dl->GetMapPointer();
	const size_t pitch = dl->GetMapPitch();
	uint32_t* vm32 = reinterpret_cast<uint32_t*>(m_mem->GetStorage());
	for (int y = 0; y < h; y++)
	{
		const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * pitch);
		for (int x = 0; x < w; x++)
			vm32[off.PixelAddress(r.left + x, r.top + y) & (GSLocalMemory::MEMORY_SIZE / 4 - 1)] = row[x];
	}

	dl->Unmap();
}
