// Target upkeep: dirty rectangles and their upload from local memory, the valid area and channels,
// remembered frame-buffer sizes, texture resizing and the colour copied in from a depth target.

#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "common/Console.h"
#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSRect.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSDevice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
	// A depth texture: a depth-stencil, or a float render target standing in for one.
	bool IsDepthTexture(const GSTexture* t)
	{
		return t->IsDepthStencil() || (t->IsRenderTarget() && t->GetFormat() == GSTexture::Format::DepthColor);
	}

	void RecycleTexture(GSTexture* texture)
	{
		// Takes over the texture, so the caller must not use the pointer afterwards. Null is
		// ignored, and with no render device left the texture is deleted directly.
		if (!texture)
			return;
		if (g_render_device)
			g_render_device->Recycle(texture);
		else
			delete texture;
	}

	// Smallest and largest alpha byte of rows of 32-bit pixels.
	void AlphaMinMax(const uint8_t* pixels, int width, int height, size_t pitch, int& amin, int& amax)
	{
		// The results accumulate in amin and amax, so a caller can feed one image band by band; it
		// has to start them at 255 and 0.
		for (int y = 0; y < height; y++)
		{
			const uint8_t* row = pixels + static_cast<size_t>(y) * pitch;
			for (int x = 0; x < width; x++)
			{
				const int a = row[x * 4 + 3];
				amin = std::min(amin, a);
				amax = std::max(amax, a);
			}
		}
	}
} // namespace

// --- Dirty rectangles, validity ------------------------------------------------------------------------

void GSTextureCache::Target::AddDirtyRect(const GSRect& rect, uint32_t psm, uint32_t bw, uint32_t rgba,
	bool req_linear)
{
	if (rect.IsEmpty())
		return;

	GSRect r = rect;
	bool merged = false;
	// Runs backwards so that erasing entry i leaves the indices still to visit unchanged.
	for (size_t i = m_dirty.size(); i-- > 0;)
	{
		const GSDirtyRect& e = m_dirty[i];
		// Entries merge only when format, width and channel mask agree. req_linear is not
		// compared, so a merged entry takes the flag of the newest call.
		if (e.psm != psm || e.bw != bw || e.rgba != rgba)
			continue;

		// An older entry that covers the new rectangle makes it redundant. After a merge this exit
		// is closed, because the absorbed entries are already erased and r must be pushed to
		// replace them.
		if (!merged && Contains(e.r, r))
			return;

		// Edges are compared after clipping to the valid area, so a difference outside it does not
		// prevent a merge. With a valid area of 0,0-640,448, an entry 0,0-640,224 and a new
		// 0,224-640,448 share left and right and touch at 224, which makes them one 640x448
		// rectangle.
		const GSRect rc = Intersect(r, m_valid);
		const GSRect ec = Intersect(e.r, m_valid);
		const bool vertical = rc.left == ec.left && rc.right == ec.right &&
							  ((rc.top > ec.top && rc.top <= ec.bottom) || (rc.bottom >= ec.top && rc.bottom < ec.bottom));
		const bool horizontal = rc.top == ec.top && rc.bottom == ec.bottom &&
								((rc.left > ec.left && rc.left <= ec.right) || (rc.right >= ec.left && rc.right < ec.right));
		if (vertical || horizontal || Contains(rc, ec))
		{
			// The unclipped rectangles are joined. The grown r is then tested against the older
			// entries still to come; entries already passed are not looked at again.
			r = Union(r, e.r);
			m_dirty.erase(m_dirty.begin() + static_cast<std::ptrdiff_t>(i));
			merged = true;
		}
	}

	GSDirtyRect d;
	d.r = r;
	d.psm = psm;
	d.bw = bw;
	d.rgba = rgba;
	d.req_linear = req_linear;
	m_dirty.push_back(d);

	// Forgets the drawn area once the dirty list covers it. The first entry must carry the full
	// channel mask of the target's format, and the list must hold that one entry or the target
	// must have aged since its last Update, which resets m_age.
	if (!m_drawn_since_read.IsEmpty() && m_dirty.front().rgba == GSUtil::GetChannelMask(m_TEX0.PSM) &&
		Contains(m_dirty.GetTotalRect(m_TEX0, m_unscaled_size.width, m_unscaled_size.height), m_drawn_since_read) &&
		(m_dirty.size() == 1 || m_age != 0))
	{
		m_drawn_since_read = GSRect{};
	}
}

void GSTextureCache::Target::UpdateValidity(const GSRect& rect, bool can_resize)
{
	// A zero valid area takes the rectangle as it is, even when resizing is not allowed. After
	// that it grows by union, or stays untouched when can_resize is false.
	if (IsZero(m_valid))
		m_valid = rect;
	else if (can_resize)
		m_valid = Union(m_valid, rect);
	else
		return;
	// m_end_block is derived from m_valid, and the overlap tests compare block ranges with it, so
	// it has to be recomputed whenever m_valid changes.
	m_end_block = GSLocalMemory::GetEndBlockAddress(m_TEX0.TBP0, m_TEX0.TBW, m_TEX0.PSM, m_valid);
}

void GSTextureCache::Target::UpdateValidChannels(uint32_t psm, uint32_t fbmsk)
{
	// Flags are set here and never cleared. A channel group counts as valid when at least one of
	// its bits is not masked by fbmsk, while a 16-bit transfer sets all three groups whatever the
	// mask. For a 32-bit transfer with fbmsk 0x0F000000, the high alpha and RGB flags are set and
	// the low alpha flag is left alone.
	const uint32_t t = GSLocalMemory::s_psmInfo[psm & 63].transferBpp;
	if (t == 16 || (t == 32 && (fbmsk & 0x0F000000u) != 0x0F000000u))
		m_valid_alpha_low = true;
	if (t == 16 || (t == 32 && (fbmsk & 0xF0000000u) != 0xF0000000u))
		m_valid_alpha_high = true;
	// 24-bit transfers reach this flag but neither alpha flag. Transfers below 16 bits set
	// nothing.
	if (t == 16 || (t >= 24 && (fbmsk & 0x00FFFFFFu) != 0x00FFFFFFu))
		m_valid_rgb = true;
}

// --- Texture size ------------------------------------------------------------------------------------------

bool GSTextureCache::Target::ResizeTexture(int32_t new_unscaled_width, int32_t new_unscaled_height,
	bool recycle_old, bool require_new_rect, const GSRect& new_rect, bool keep_old)
{
	// Rounded up so that a fractional scale still covers the last unscaled pixel: 225 lines at
	// scale 1.5 give 337.5, hence 338.
	const int new_width = static_cast<int>(std::ceil(static_cast<float>(new_unscaled_width) * m_scale));
	const int new_height = static_cast<int>(std::ceil(static_cast<float>(new_unscaled_height) * m_scale));
	const int old_width = m_texture->GetWidth();
	const int old_height = m_texture->GetHeight();
	// An unchanged size is a success without any work, unless the caller wants the contents moved
	// to new_rect.
	if (new_width == old_width && new_height == old_height && !require_new_rect)
		return true;

	// Growth on either axis asks for a cleared texture, since without new_rect the old contents
	// reach no further than the size both textures share.
	const bool clear = new_width > old_width || new_height > old_height;
	GSTexture* tex = g_render_device->CreateTextureLikeWithSize(m_texture, new_width, new_height, clear, true).release();
	if (!tex)
	{
		Console::Error("(ResizeTexture) Failed to allocate %dx%d texture from %dx%d texture", new_width, new_height,
			old_width, old_height);
		// Nothing has been modified yet, so on failure the target keeps its old texture and size.
		return false;
	}

	const bool depth = IsDepthTexture(tex);
	// Pixels are transferred only for a texture that holds some. A cleared one passes on its clear
	// value and an invalidated one just its state, which saves the copy.
	switch (m_texture->GetState())
	{
		case GSTexture::State::Cleared:
			if (depth)
				g_render_device->ClearDepth(tex, m_texture->GetClearDepth());
			else
				g_render_device->ClearRenderTarget(tex, m_texture->GetClearColor());
			break;

		case GSTexture::State::Invalidated:
			g_render_device->InvalidateRenderTarget(tex);
			break;

		case GSTexture::State::Dirty:
		default:
		{
			// With new_rect the whole old texture is stretched into that rectangle; otherwise the
			// destination is the area common to both sizes, at the origin.
			const GSRect rc = require_new_rect ?
								  new_rect :
								  GSRect{0, 0, std::min(old_width, new_width), std::min(old_height, new_height)};
			const GSRectF drc{static_cast<float>(rc.left), static_cast<float>(rc.top), static_cast<float>(rc.right),
				static_cast<float>(rc.bottom)};
			if (depth)
			{
				const bool linear = m_downscaled && g_render_device->GetOptions().upscale_multiplier > m_scale;
				g_render_device->ConvertStretchRectFullSource(m_texture, tex, drc, linear, 32, 32);
			}
			else if (require_new_rect)
			{
				g_render_device->ConvertStretchRectFullSource(m_texture, tex, drc, false, 32, 32);
			}
			else
			{
				g_render_device->CopyRect(m_texture, tex, rc, 0, 0);
			}
			break;
		}
	}

	GSTextureCache* tc = m_cache;
	// With keep_old the old texture stays alive and counted, so just the new bytes are added.
	// m_texture is overwritten below, so the caller must have saved the old pointer beforehand and
	// becomes responsible for disposing of it.
	if (keep_old)
	{
		if (tc)
			tc->AddTargetMemory(static_cast<int64_t>(TextureBytes(tex)));
	}
	else
	{
		// Signed arithmetic, because shrinking gives a negative change. It has to run before the
		// old texture is released, as its size is read here.
		if (tc)
			tc->AddTargetMemory(static_cast<int64_t>(TextureBytes(tex)) - static_cast<int64_t>(TextureBytes(m_texture)));
		if (recycle_old)
			RecycleTexture(m_texture);
		else
			delete m_texture;
	}

	m_texture = tex;
	m_unscaled_size = GSSize{new_unscaled_width, new_unscaled_height};
	return true;
}

void GSTextureCache::ExpandTargetToRect(Target* t, const GSRect& rect, uint32_t bp, uint32_t psm, uint32_t bw)
{
	// A copy of the old area, since m_valid may change below while the strips and the new size are
	// still computed from the old edges.
	const GSRect valid = t->m_valid;
	// Expansion applies when the valid area already fills the texture on both axes; with room left
	// on either one, nothing is done.
	if (valid.right < t->m_unscaled_size.width || valid.bottom < t->m_unscaled_size.height)
		return;

	const int dx = rect.right - valid.right;
	const int dy = rect.bottom - valid.bottom;
	if (dx < 2 && dy < 2)
		return;
	// An axis on which the rectangle ends earlier than the valid area contributes no growth, so a
	// target never shrinks here.
	const int dxp = std::max(dx, 0);
	const int dyp = std::max(dy, 0);

	const uint32_t tpsm = t->m_TEX0.PSM;
	const uint32_t tbw = t->m_TEX0.TBW;
	const uint32_t mask = GSUtil::GetChannelMask(tpsm);
	// The new area is marked as two strips that do not overlap, to be filled from local memory by
	// a later Update. Growing 512x224 to 640x256 marks 0,224-640,256 and then 512,0-640,224. If
	// just one axis grows, the other strip is empty and AddDirtyRect drops it.
	t->AddDirtyRect(GSRect{valid.left, valid.bottom, valid.right + dxp, valid.bottom + dyp}, tpsm, tbw, mask, false);
	t->AddDirtyRect(GSRect{valid.right, valid.top, valid.right + dxp, valid.bottom}, tpsm, tbw, mask, false);

	const GSRect grown{valid.left, valid.top, valid.right + dxp, valid.bottom + dyp};
	if (IsZero(t->m_valid))
		t->m_valid = grown;
	else if (dx >= 3 || dy >= 3)
		t->m_valid = Union(t->m_valid, grown);
	if (!(t->m_valid == valid))
		t->m_end_block = GSLocalMemory::GetEndBlockAddress(t->m_TEX0.TBP0, t->m_TEX0.TBW, t->m_TEX0.PSM, t->m_valid);

	GetTargetHeight(bp, bw, psm, valid.right + dxp, valid.bottom + dyp, true);
	t->ResizeTexture(std::max(t->m_unscaled_size.width, valid.right + dxp),
		std::max(t->m_unscaled_size.height, valid.bottom + dyp), true, false, GSRect{}, false);
}

// --- Upload of dirty rectangles ---------------------------------------------------------------------------

void GSTextureCache::Target::Update(bool keep_alpha_unscaled)
{
	// The age is reset even when there is nothing to upload.
	m_age = 0;
	if (m_dirty.empty())
		return;

	GSTextureCache* tc = m_cache;
	GSLocalMemory* mem = tc ? tc->GetLocalMemory() : nullptr;
	// The dirty list is kept on this exit and on a failed allocation below, so a later call can
	// try again. The scratch buffer is required even when mapping works, because alpha is measured
	// in it.
	if (!mem || !g_render_device || !m_texture || !s_unswizzle_buffer)
		return;

	const auto& options = g_render_device->GetOptions();
	if (m_type == 1 && options.UserHacks_DisableDepthSupport)
	{
		m_dirty.clear();
		return;
	}

	const GSRect total = m_dirty.GetTotalRect(m_TEX0, m_unscaled_size.width, m_unscaled_size.height);
	if (total.IsEmpty())
	{
		m_dirty.clear();
		return;
	}

	// The upload texture is just as large as the total dirty area, so every position in it is
	// relative to total.left and total.top.
	GSTexturePtr upload = g_render_device->CreateTexture(total.Width(), total.Height(), 1, GSTexture::Format::Color);
	if (!upload)
	{
		Console::Error("Failed to allocate %dx%d for update source", total.Width(), total.Height());
		return;
	}

	uint8_t* mapped = nullptr;
	int mapped_pitch = 0;
	{
		void* data = nullptr;
		// If mapping fails, mapped stays null and the pixels go through the scratch buffer and
		// upload->Update instead.
		if (upload->Map(&data, &mapped_pitch, nullptr, 0))
			mapped = static_cast<uint8_t*>(data);
	}

	const GSLocalMemory::PSMInfo& info = GSLocalMemory::s_psmInfo[m_TEX0.PSM & 63];
	const GSOffset off = GSLocalMemory::GetOffset(m_TEX0.TBP0, m_TEX0.TBW, m_TEX0.PSM);
	GIFRegTEXA TEXA{};
	// Alpha for formats that do not store eight bits of it: a set one-bit alpha expands to 0x80, a
	// clear one to TA0, which is 0 here.
	TEXA.TA1 = 0x80;

	const bool is_rt = m_type == 0;
	const float tw = static_cast<float>(total.Width());
	const float th = static_cast<float>(total.Height());
	std::vector<GSDevice::MultiStretchRect> draws;
	draws.reserve(m_dirty.size());
	bool writes_alpha = false;
	// Whether one rectangle rewrites the alpha of the whole valid area. Only then may the target
	// switch to alpha stored doubled: rectangles whose bounding box covers the valid area can leave
	// drawn alpha between them, which is not stored doubled and would be halved when read.
	bool rewrites_valid_alpha = false;
	// Deliberately inverted: as long as no alpha has been measured, alpha_min stays above
	// alpha_max, and the test near the end skips the range update.
	int alpha_min = 255;
	int alpha_max = 0;

	for (size_t i = 0; i < m_dirty.size(); i++)
	{
		const GSRect d = m_dirty.GetDirtyRect(i, m_TEX0, total, false);
		if (d.IsEmpty())
			continue;
		if (m_dirty[i].rgba & 8)
		{
			writes_alpha = true;
			rewrites_valid_alpha |= Intersect(d, m_valid) == m_valid;
		}

		// R is what gets read from local memory, while d is used for drawing and for the coverage
		// test.
		const GSRect R = m_dirty.GetDirtyRect(i, m_TEX0, total, true);
		// Row size rounded up to 32 bytes: 20 pixels take 80 bytes, which become 96.
		const size_t pitch = (static_cast<size_t>(R.Width()) * 4 + 31) & ~static_cast<size_t>(31);
		// Measured rectangles take the scratch route, so that the alpha scan does not read mapped
		// memory.
		const bool measure = info.formatClass != 1 && (m_dirty[i].rgba & 8) && info.bpp >= 16;

		if (mapped && !measure)
		{
			GSLocalMemory::ReadTexture(*mem, off, R,
				mapped + static_cast<size_t>(R.top - total.top) * mapped_pitch + static_cast<size_t>(R.left - total.left) * 4,
				mapped_pitch, TEXA);
		}
		else
		{
			// Through the scratch buffer, in bands of whole block rows that fit in it.
			const int block_h = info.blockSize[1];
			// As many rows as fit, cut down to whole block rows: if 100 rows fit and a block is 8
			// high, the band is 96. Zero means that not even one block row fits, and the rectangle
			// is skipped.
			int band = static_cast<int>(UNSWIZZLE_BUFFER_SIZE / pitch);
			band -= band % block_h;
			if (band <= 0)
			{
				Console::Warning("GS: skipping %dx%d target update (too large)", R.Width(), R.Height());
				continue;
			}
			for (int y = R.top; y < R.bottom; y += band)
			{
				const GSRect part{R.left, y, R.right, std::min(R.bottom, y + band)};
				GSLocalMemory::ReadTexture(*mem, off, part, s_unswizzle_buffer, static_cast<int>(pitch), TEXA);
				if (measure)
					AlphaMinMax(s_unswizzle_buffer, part.Width(), part.Height(), pitch, alpha_min, alpha_max);
				if (mapped)
				{
					// Copied row by row because the two pitches can differ.
					for (int row = 0; row < part.Height(); row++)
					{
						std::memcpy(mapped + static_cast<size_t>(part.top - total.top + row) * mapped_pitch +
										static_cast<size_t>(part.left - total.left) * 4,
							s_unswizzle_buffer + static_cast<size_t>(row) * pitch, static_cast<size_t>(part.Width()) * 4);
					}
				}
				else
				{
					const GSRect dst{part.left - total.left, part.top - total.top, part.right - total.left,
						part.bottom - total.top};
					upload->Update(dst, s_unswizzle_buffer, static_cast<int>(pitch), 0);
				}
			}
		}

		// The source is in fractions of the upload texture, the destination in scaled target
		// pixels. For a total area of 64,32-192,96 at scale 2, a rectangle starting at x 128 gets
		// source left 0.5 and destination left 256.
		GSDevice::MultiStretchRect& e = draws.emplace_back();
		e.src_rect = GSRectF{static_cast<float>(d.left - total.left) / tw, static_cast<float>(d.top - total.top) / th,
			static_cast<float>(d.right - total.left) / tw, static_cast<float>(d.bottom - total.top) / th};
		e.dst_rect = GSRectF{static_cast<float>(d.left) * m_scale, static_cast<float>(d.top) * m_scale,
			static_cast<float>(d.right) * m_scale, static_cast<float>(d.bottom) * m_scale};
		e.src = upload.get();
		// Colour targets write just the channels marked dirty; depth has no separate channels, so
		// its mask is full.
		e.wmask = static_cast<uint8_t>(is_rt ? (m_dirty[i].rgba & 0xF) : 0xF);
		e.linear = is_rt && m_scale != 1.0f && options.UserHacks_BilinearHack != 2 &&
				   (m_dirty[i].req_linear || options.UserHacks_BilinearHack == 1);
	}

	// Writing has to be finished before the draws below sample the texture.
	if (mapped)
		upload->Unmap();

	if (!draws.empty())
	{
		if (is_rt)
		{
			if (writes_alpha && info.bpp >= 16)
			{
				// Alpha can be stored doubled while no value exceeds 128. Above that, or when the
				// format is not measured, a target already stored doubled must be brought back to
				// plain alpha first.
				if (alpha_max <= 128 && info.formatClass != 1)
				{
					if (!keep_alpha_unscaled && rewrites_valid_alpha)
						m_rt_alpha_scale = true;
				}
				else if (m_rt_alpha_scale)
				{
					// If the largest alpha is 0, halving would change nothing, so dropping the
					// flag is enough.
					if (m_alpha_max >= 1)
					{
						const GSRect scaled{static_cast<int>(m_valid.left * m_scale), static_cast<int>(m_valid.top * m_scale),
							static_cast<int>(std::ceil(m_valid.right * m_scale)),
							static_cast<int>(std::ceil(m_valid.bottom * m_scale))};
						const GSRect area = Intersect(scaled, m_texture->GetRect());
						const bool covers = area == m_texture->GetRect();
						// The copy asks for a clear unless the valid area fills the texture, since
						// the pixels outside are not written by the stretch.
						GSTexture* unscaled = g_render_device->CreateTextureLike(m_texture, !covers, true).release();
						if (unscaled)
						{
							const float w = static_cast<float>(m_texture->GetWidth());
							const float h = static_cast<float>(m_texture->GetHeight());
							g_render_device->StretchRect(m_texture,
								GSRectF{area.left / w, area.top / h, area.right / w, area.bottom / h}, unscaled,
								GSRectF{static_cast<float>(area.left), static_cast<float>(area.top),
									static_cast<float>(area.right), static_cast<float>(area.bottom)},
								GSConvert::Make(ShaderConvert::RTA_DECORRECTION), false);
							RecycleTexture(m_texture);
							m_texture = unscaled;
						}
					}
					m_rt_alpha_scale = false;
				}
			}
			// Chosen after the flag has settled, so that uploaded alpha is stored in the same way
			// as the alpha already in the target.
			const ShaderConvert shader = m_rt_alpha_scale ? ShaderConvert::RTA_CORRECTION : ShaderConvert::COPY;
			g_render_device->DrawMultiStretchRects(draws.data(), static_cast<uint32_t>(draws.size()), m_texture,
				GSConvert::Make(shader));
		}
		else if (IsDepthTexture(m_texture))
		{
			const ShaderConvert shader = info.transferBpp == 32 ? ShaderConvert::RGBA8_TO_DEPTH32 :
										 info.transferBpp == 24 ? ShaderConvert::RGBA8_TO_DEPTH24 :
																  ShaderConvert::RGB5A1_TO_DEPTH16;
			g_render_device->DrawMultiStretchRects(draws.data(), static_cast<uint32_t>(draws.size()), m_texture,
				GSConvert::Make(shader, 0xF, m_texture->GetFormat() == GSTexture::Format::DepthStencil));
		}
	}

	// Known bounds are replaced when one rectangle equal to the valid area was uploaded; otherwise
	// old alpha may survive and the bounds can only widen. With 0-128 known, a partial upload of
	// constant 64 leaves 0-128, a full one gives 64-64.
	if (writes_alpha && info.bpp >= 16 && alpha_min <= alpha_max)
	{
		if (m_dirty.size() == 1 && total == m_valid)
		{
			m_alpha_min = alpha_min;
			m_alpha_max = alpha_max;
		}
		else
		{
			m_alpha_min = std::min(m_alpha_min, alpha_min);
			m_alpha_max = std::max(m_alpha_max, alpha_max);
		}
		if (alpha_min != alpha_max)
			m_alpha_range = true;
	}

	// The draw entries point to this texture, so it must live until they have been submitted.
	upload.reset();

	GSTexture* tz = tc->GetTemporaryZ();
	// The temporary depth texture made for the same base block would go stale, so the uploaded
	// area is copied into it, moved down by its offset. Right and bottom gain one scaled pixel: at
	// scale 2, an edge at 100 becomes 100.5, or 201 in the destination.
	if (m_type == 1 && tz && tc->GetTemporaryZInfo().ZBP == m_TEX0.TBP0)
	{
		const float s = m_scale;
		const float o = static_cast<float>(tc->GetTemporaryZInfo().offset);
		const float uw = static_cast<float>(m_unscaled_size.width);
		const float uh = static_cast<float>(m_unscaled_size.height);
		const GSRectF src{total.left / uw, total.top / uh, (total.right + 1.0f / s) / uw, (total.bottom + 1.0f / s) / uh};
		const GSRectF dst{std::trunc(total.left * s), std::trunc((total.top + o) * s),
			std::trunc((total.right + 1.0f / s) * s), std::trunc((total.bottom + o + 1.0f / s) * s)};
		g_render_device->ConvertStretchRect(m_texture, src, tz, dst, false, 32, 32);
	}

	m_dirty.clear();
}

// --- Colour from a depth target ---------------------------------------------------------------------------

bool GSTextureCache::CopyRGBFromDepth(Target* c, Target* d)
{
	const GSSize old_size = c->m_unscaled_size;
	// The colour target grows to take in the depth target's valid area and is never made smaller.
	const GSSize n{std::max(old_size.width, d->m_valid.right), std::max(old_size.height, d->m_valid.bottom)};
	const int sw = static_cast<int>(std::ceil(n.width * c->m_scale));
	const int sh = static_cast<int>(std::ceil(n.height * c->m_scale));

	GSTexture* new_tex = nullptr;
	if (!(n == old_size))
	{
		// Failure is reported before either target has changed. The old colour texture stays in
		// place for now, since its alpha is still needed.
		new_tex = g_render_device->CreateTextureLikeWithSize(c->m_texture, sw, sh, true, true).release();
		if (!new_tex)
			return false;
		m_target_memory_usage += TextureBytes(new_tex) - TextureBytes(c->m_texture);
		GetTargetHeight(c->m_TEX0.TBP0, c->m_TEX0.TBW, c->m_TEX0.PSM, n.width, n.height, true);
	}

	const GSRect depth_area{0, 0, d->m_unscaled_size.width, d->m_unscaled_size.height};
	// A pending RGB upload would overwrite the copied colour at the next Update, so entries
	// touching the depth area lose their RGB bits. A mask of 15 becomes 8 and stays; 7 becomes 0
	// and the entry is erased.
	for (size_t i = c->m_dirty.size(); i-- > 0;)
	{
		GSDirtyRect& e = c->m_dirty[i];
		if (Intersect(e.GetDirtyRect(c->m_TEX0, false), depth_area).IsEmpty())
			continue;
		e.rgba &= ~7u;
		if (!(e.rgba & 8))
			c->m_dirty.erase(c->m_dirty.begin() + static_cast<std::ptrdiff_t>(i));
	}

	// Pending depth uploads have to land before the depth texture's state and contents are used.
	d->Update(false);

	GSTexture* dst = new_tex ? new_tex : c->m_texture;
	switch (d->m_texture->GetState())
	{
		case GSTexture::State::Cleared:
		{
			// Turns the clear depth into a 32-bit value: 0.5 becomes 0x80000000. The limits are
			// handled separately because 1.0 would give 2^32, which does not fit and would make
			// the cast undefined.
			const double v = static_cast<double>(d->m_texture->GetClearDepth()) * 4294967296.0;
			const uint32_t colour = v >= 4294967295.0 ? 0xFFFFFFFFu : v <= 0.0 ? 0u : static_cast<uint32_t>(v);
			g_render_device->ClearRenderTarget(dst, colour);
			break;
		}
		case GSTexture::State::Dirty:
		{
			// The source is normalised by the depth target's own size and the destination uses the
			// colour target's scale, so the two targets may have different scales.
			const float w = static_cast<float>(std::min(n.width, d->m_unscaled_size.width));
			const float h = static_cast<float>(std::min(n.height, d->m_unscaled_size.height));
			const GSRectF src{0.0f, 0.0f, w / d->m_unscaled_size.width, h / d->m_unscaled_size.height};
			const GSRectF drc{0.0f, 0.0f, w * c->m_scale, h * c->m_scale};
			g_render_device->ConvertStretchRect(d->m_texture, src, dst, drc, false, 32, 24);
			break;
		}
		case GSTexture::State::Invalidated:
		default:
			break;
	}

	if (new_tex)
	{
		// The new texture has no alpha of its own, so the old alpha is copied over, RGB masked
		// off. This has to follow the colour step, whose clear would wipe it.
		if (c->m_valid_alpha_low || c->m_valid_alpha_high)
		{
			const float ow = static_cast<float>(c->m_texture->GetWidth());
			const float oh = static_cast<float>(c->m_texture->GetHeight());
			const float cw = std::min(ow, static_cast<float>(sw));
			const float ch = std::min(oh, static_cast<float>(sh));
			g_render_device->ConvertStretchRectMasked(c->m_texture, GSRectF{0.0f, 0.0f, cw / ow, ch / oh}, new_tex,
				GSRectF{0.0f, 0.0f, cw, ch}, false, false, false, true, 32, 32);
		}
		RecycleTexture(c->m_texture);
		c->m_texture = new_tex;
	}

	c->m_unscaled_size = n;
	c->m_valid_rgb = true;
	c->m_32_bits_fmt = true;
	return true;
}
