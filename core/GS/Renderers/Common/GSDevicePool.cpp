// The device's texture pool: textures given back are kept and handed out again for requests of the
// same type, size, format and level count, and destroyed when unused for too long.

#include "core/GS/Renderers/Common/GSDevice.h"

#include "common/Console.h"

#include <algorithm>

// Estimates a texture's size in bytes, at one byte per pixel for UNorm8 and four for any other
// format. Mip levels are not counted. A 640x448 texture in a four-byte format counts as 286,720
// pixels, or 1,146,880 bytes. Additions to and subtractions from the pool total both use this
// function, so they cancel out exactly.
uint64_t GSDevice::GetPoolTextureMemory(const GSTexture* tex)
{
	const uint64_t pixels = static_cast<uint64_t>(tex->GetWidth()) * static_cast<uint64_t>(tex->GetHeight());
	return (tex->GetFormat() == GSTexture::Format::UNorm8) ? pixels : pixels * 4;
}

// Looks for an exact match from the front, where the latest returns sit. With prefer_reuse the
// first match wins; otherwise a match last used in another frame is wanted, and one from this
// frame is only remembered as a fallback. Returns null when nothing qualifies, and the caller then
// creates a texture.
GSTexture* GSDevice::FetchFromPool(FastList<GSTexture*>& pool, GSTexture::Type type, int width, int height, int levels,
	GSTexture::Format format, bool prefer_reuse)
{
	uint16_t taken = 0;
	GSTexture* tex = nullptr;
	uint16_t used_this_frame = 0;
	GSTexture* used_this_frame_tex = nullptr;
	for (auto it = pool.begin(); it != pool.end(); ++it)
	{
		GSTexture* t = *it;
		if (t->GetType() != type || t->GetFormat() != format || t->GetWidth() != width || t->GetHeight() != height ||
			t->GetMipmapLevels() != levels)
		{
			continue;
		}

		if (prefer_reuse || t->GetLastFrameUsed() != m_frame)
		{
			taken = it.Index();
			tex = t;
			break;
		}
		if (!used_this_frame_tex)
		{
			used_this_frame = it.Index();
			used_this_frame_tex = t;
		}
	}

	// A texture drawn in this frame is handed out again only when the pool is already large.
	if (!tex && used_this_frame_tex && pool.size() >= POOL_SOFT_LIMIT)
	{
		taken = used_this_frame;
		tex = used_this_frame_tex;
	}
	if (!tex)
		return nullptr;

	// The texture leaves the list and the memory total together; from here the caller owns it.
	pool.Erase(taken);
	m_pool_memory_usage -= GetPoolTextureMemory(tex);
	return tex;
}

GSTexturePtr GSDevice::FetchSurface(GSTexture::Type type, int width, int height, int levels, GSTexture::Format format,
	bool clear, bool prefer_reuse)
{
	// Sizes are clamped before the pool lookup, so a request for 0x0 yields a 1x1 texture and an
	// oversized one comes back smaller than asked.
	width = std::max(width, 1);
	height = std::max(height, 1);
	if (m_features.max_texture_size > 0)
	{
		// The unsigned limit is capped at INT32_MAX so that the cast cannot turn it negative.
		const int max_size = static_cast<int>(std::min<uint32_t>(m_features.max_texture_size, INT32_MAX));
		width = std::min(width, max_size);
		height = std::min(height, max_size);
	}

	// The comparison picks the list: index 0 holds plain textures, index 1 every other type.
	FastList<GSTexture*>& pool = m_pool[type != GSTexture::Type::Texture];
	GSTexturePtr tex(pool.empty() ? nullptr : FetchFromPool(pool, type, width, height, levels, format, prefer_reuse));
	if (!tex)
	{
		tex.reset(CreateSurface(type, width, height, levels, format).release());
		if (!tex)
		{
			Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed,
				"GS: Memory allocation failure for {}x{} texture. Purging pool and retrying.", width, height);
			// Frees only textures waiting in the pools, of both kinds; those handed out are
			// untouched.
			PurgePool();
			tex.reset(CreateSurface(type, width, height, levels, format).release());
			if (!tex)
			{
				Console::WriteFmt(Console::LogLevel::Error, Console::Color_StrongRed,
					"GS: Memory allocation failure for {}x{} texture after purging pool.", width, height);
				return nullptr;
			}
		}
	}

	// A reused target still carries the state of its last use, so it is marked anew whether it
	// came from the pool or not. Plain textures skip this, and `clear` has no effect on them.
	if (tex->IsRenderTargetOrDepthStencil())
	{
		if (clear)
		{
			tex->SetClearValue(0);
			tex->SetState(GSTexture::State::Cleared);
		}
		else
		{
			tex->SetState(GSTexture::State::Invalidated);
		}
	}
	return tex;
}

GSTexturePtr GSDevice::CreateTexture(int width, int height, int levels, GSTexture::Format format, bool prefer_reuse)
{
	if (levels < 0)
		levels = GetMipmapLevelsForSize(width, height);
	return FetchSurface(GSTexture::Type::Texture, width, height, levels, format, false,
		prefer_reuse || !m_features.prefer_new_textures);
}

GSTexturePtr GSDevice::CreateRenderTarget(int width, int height, GSTexture::Format format, bool clear, bool prefer_reuse)
{
	return FetchSurface(GSTexture::Type::RenderTarget, width, height, 1, format, clear, prefer_reuse);
}

GSTexturePtr GSDevice::CreateFeedbackRenderTarget(int width, int height, GSTexture::Format format, bool clear,
	bool prefer_reuse)
{
	return FetchSurface(GSTexture::Type::RenderTarget | GSTexture::Type::Feedback, width, height, 1, format, clear,
		prefer_reuse);
}

GSTexture::Type GSDevice::GetDepthStencilTextureType() const
{
	return m_features.depth_feedback ? (GSTexture::Type::DepthStencil | GSTexture::Type::Feedback) :
									   GSTexture::Type::DepthStencil;
}

GSTexturePtr GSDevice::CreateDepthStencil(int width, int height, bool clear, bool prefer_reuse)
{
	return FetchSurface(GetDepthStencilTextureType(), width, height, 1, GSTexture::Format::DepthStencil, clear,
		prefer_reuse);
}

GSTexturePtr GSDevice::CreateTextureLike(const GSTexture* tex, bool clear, bool prefer_reuse)
{
	return FetchSurface(tex->GetType(), tex->GetWidth(), tex->GetHeight(), 1, tex->GetFormat(), clear, prefer_reuse);
}

GSTexturePtr GSDevice::CreateTextureLikeWithSize(const GSTexture* tex, int width, int height, bool clear,
	bool prefer_reuse)
{
	return FetchSurface(tex->GetType(), width, height, 1, tex->GetFormat(), clear, prefer_reuse);
}

// Takes ownership of the texture; null is ignored. Stamping the frame and then inserting at the
// front keeps each list ordered from newest to oldest, which the trimming here and in AgePool
// relies on when it looks only at the back.
void GSDevice::Recycle(GSTexture* tex)
{
	if (!tex)
		return;

	tex->SetLastFrameUsed(m_frame);

	const bool is_target = tex->GetType() != GSTexture::Type::Texture;
	FastList<GSTexture*>& pool = m_pool[is_target];
	if (pool.InsertFront(tex) == 0)
	{
		// The list cannot grow any further (reported by the list): the texture cannot be kept.
		delete tex;
		return;
	}
	m_pool_memory_usage += GetPoolTextureMemory(tex);

	const uint32_t max_age = is_target ? POOL_TARGET_MAX_AGE : POOL_TEXTURE_MAX_AGE;
	// Trims only above the soft limit, and stops at the first texture still too young, so the list
	// may stay over the limit.
	while (pool.size() > POOL_SOFT_LIMIT)
	{
		GSTexture* oldest = pool.back();
		if ((m_frame - oldest->GetLastFrameUsed()) < max_age)
			break;

		m_pool_memory_usage -= GetPoolTextureMemory(oldest);
		pool.Erase(pool.BackIndex());
		delete oldest;
	}
}

void GSDevice::AgePool()
{
	// Advancing the frame first makes textures returned during the previous frame eligible for
	// FetchFromPool without prefer_reuse.
	m_frame++;

	// The order must match the indices of m_pool: plain textures first, then targets.
	const uint32_t max_ages[2] = {POOL_TEXTURE_MAX_AGE, POOL_TARGET_MAX_AGE};
	for (size_t i = 0; i < m_pool.size(); i++)
	{
		FastList<GSTexture*>& pool = m_pool[i];
		// Unlike Recycle, this applies the age limit whatever the list's size, so an idle list can
		// empty completely.
		while (!pool.empty())
		{
			GSTexture* oldest = pool.back();
			if ((m_frame - oldest->GetLastFrameUsed()) < max_ages[i])
				break;

			m_pool_memory_usage -= GetPoolTextureMemory(oldest);
			pool.Erase(pool.BackIndex());
			delete oldest;
		}
	}
}

void GSDevice::PurgePool()
{
	for (FastList<GSTexture*>& pool : m_pool)
	{
		for (GSTexture* tex : pool)
			delete tex;
		// The list still holds pointers to the deleted textures until it is reset.
		pool.Reset();
	}
	m_pool_memory_usage = 0;
}
