// The texture cache on the recording device: a fixture with a cache over its own local memory,
// targets and sources built by hand, and the check that the memory counters equal the textures of
// the live surfaces.
#pragma once

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "tests/core/GS/Renderers/Common/GSTestDevice.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/core/GS/Renderers/HW/GSTextureCacheCounters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
	using Target = GSTextureCache::Target;
	using Source = GSTextureCache::Source;
	using Access = GSTextureCacheTestAccess;

	class TextureCacheTest : public ::testing::Test
	{
	protected:
		TextureCacheTest()
			: m_scope(m_device)
		{
			m_device.SetOptions(m_options);
			m_mem = std::make_unique<GSLocalMemory>();
			m_cache = std::make_unique<GSTextureCache>(m_mem.get());
		}

		~TextureCacheTest() override
		{
			m_cache.reset();
		}

		// Whatever a test did, the cache's four counters end equal to the textures it holds.
		void TearDown() override
		{
			if (m_cache)
				ExpectTextureCacheCountersMatch(*m_cache);
		}

		// A target at `bp` of `width` x `height` pixels of its format, entered in the cache.
		Target* MakeTarget(uint32_t psm, uint32_t bp, uint32_t tbw, int width, int height, float scale = 1.0f)
		{
			const int type = GSLocalMemory::s_psmInfo[psm].isDepth ? 1 : 0;
			auto owned = std::make_unique<Target>();
			Target* const t = owned.get();
			t->m_TEX0.TBP0 = bp;
			t->m_TEX0.TBW = tbw;
			t->m_TEX0.PSM = psm;
			t->m_type = type;
			t->m_scale = scale;
			t->m_unscaled_size = GSSize{width, height};
			const int w = static_cast<int>(width * scale);
			const int h = static_cast<int>(height * scale);
			t->m_texture = (type == 1 ? m_device.CreateDepthStencil(w, h) :
										m_device.CreateRenderTarget(w, h, GSTexture::Format::Color))
							   .release();
			t->UpdateValidity(GSRect{0, 0, width, height}, true);
			t->UpdateValidChannels(psm, 0);
			m_cache->AddTarget(std::move(owned));
			m_cache->AddTargetMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(t->m_texture)));
			return t;
		}

		// A source over the pages [first, first + count) with its own texture.
		Source* MakeSource(int first_page, int count)
		{
			auto* s = new Source();
			s->m_TEX0.TBP0 = static_cast<uint32_t>(first_page * 32);
			s->m_texture = m_device.CreateTexture(32, 32, 1, GSTexture::Format::Color).release();
			s->m_pages = GSOffset::PageLooper{0, count, 0, count, 0, count, first_page, count, 1, false};
			m_cache->AddSourceMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(s->m_texture)));
			return s;
		}

		// Ends a source made by MakeSource that was never entered, uncounting its texture as the cache
		// uncounts its own.
		void EndSource(Source* s)
		{
			m_cache->AddSourceMemory(-static_cast<int64_t>(GSTextureCache::TextureBytes(s->m_texture)));
			delete s;
		}

		static GSTestTexture* Test(GSTexture* t) { return dynamic_cast<GSTestTexture*>(t); }

		KorvuConfig::GSOptions m_options;
		GSTestDevice m_device;
		GSTestDeviceScope m_scope;
		std::unique_ptr<GSLocalMemory> m_mem;
		std::unique_ptr<GSTextureCache> m_cache;
	};

	class TextureCacheQueryTest : public TextureCacheTest
	{
	protected:
		void SetInsideRt(int value)
		{
			m_options.UserHacks_TextureInsideRt = static_cast<uint8_t>(value);
			m_device.SetOptions(m_options);
		}

		Target* Front(int type) { return *m_cache->GetTargets(type).begin(); }

		// A source made from `t` over one page; its texture counts as target memory.
		Source* MakeTargetSource(Target* t, int page)
		{
			Source* s = MakeSource(page, 1);
			s->m_from_target = t;
			const int64_t bytes = static_cast<int64_t>(GSTextureCache::TextureBytes(s->m_texture));
			m_cache->AddSourceMemory(-bytes);
			m_cache->AddTargetMemory(bytes);
			return s;
		}

		// The counters equal the textures the live targets and sources hold, and no source names a
		// target that is gone.
		void ExpectCountersMatchLiveSurfaces()
		{
			uint64_t targets = 0;
			std::vector<Target*> live;
			for (int type = 0; type < 2; type++)
			{
				for (Target* t : m_cache->GetTargets(type))
				{
					targets += GSTextureCache::TextureBytes(t->m_texture);
					live.push_back(t);
				}
			}
			uint64_t sources = 0;
			for (Source* s : GSTextureCacheTestAccess::Sources(*m_cache).m_surfaces)
			{
				if (!s->m_shared_texture)
					(s->m_from_target ? targets : sources) += GSTextureCache::TextureBytes(s->m_texture);
				if (s->m_from_target)
				{
					EXPECT_NE(std::find(live.begin(), live.end(), s->m_from_target), live.end());
				}
			}
			EXPECT_EQ(m_cache->GetTargetMemoryUsage(), targets);
			EXPECT_EQ(m_cache->GetSourceMemoryUsage(), sources);
		}
	};
} // namespace
