// Fixture of the tests of the hardware draw's lookups: the early phases run as Draw runs them, hand-
// made sources and targets, and a 640 x 448 display.
#pragma once

#include "HWEarlyDrawTest.h"

#include <memory>
#include <vector>

class HWLookupTest : public HWEarlyDrawTest
{
protected:
	using Phase = GSRendererHW::DrawPhaseResult;

	// The phases before the lookups, as Draw runs them; false when one of them ends the draw.
	bool RunEarlyPhases(GSRendererHW::DrawWork& w, GSRendererHW::LookupWork& l)
	{
		if (gs->DrawMasksAndRect(w) != Phase::Continue)
			return false;
		l.original_rect = gs->m_draw_rect;
		if (gs->DrawKeepFlagsAndClears(w) != Phase::Continue)
			return false;
		if (gs->m_draw_textured)
			gs->DrawTextureLevels(w);
		return true;
	}

	// A 640 x 448 display on circuit 1 (NTSC, interlaced).
	void SetDisplay640x448()
	{
		GSPCRTCDisplays& p = gs->m_pcrtc;
		p.video_mode = 0;
		p.interlaced = true;
		p.circuits[0].enabled = true;
		p.circuits[0].psm = PSMCT32;
		p.circuits[0].display_rect = GSRect{0, 0, 640, 448};
		p.circuits[0].fb_rect = GSRect{0, 0, 640, 448};
		p.circuits[1].enabled = false;
		p.circuits[1].fb_rect = GSRect{0, 0, 640, 448};
	}

	// A source over a test-owned texture of width x height; with `from`, made from that target.
	GSTextureCache::Source* MakeSource(uint32_t tbp, uint32_t psm, int width, int height,
		GSTextureCache::Target* from = nullptr)
	{
		textures.push_back(device.CreateTexture(width, height, 1, GSTexture::Format::Color));
		auto s = std::make_unique<GSTextureCache::Source>();
		s->m_cache = gs->m_texture_cache.get();
		s->m_texture = textures.back().get();
		s->m_shared_texture = true;
		s->m_TEX0.TBP0 = tbp;
		s->m_TEX0.PSM = psm;
		s->m_unscaled_size = GSSize{width, height};
		s->m_valid_rect = GSRect{0, 0, width, height};
		if (from)
		{
			s->m_target = true;
			s->m_from_target = from;
			s->m_from_target_TEX0 = from->m_TEX0;
			s->m_scale = from->m_scale;
		}
		sources.push_back(std::move(s));
		return sources.back().get();
	}

	// A target outside the cache, owned by the test.
	GSTextureCache::Target* MakeLooseTarget(uint32_t psm, uint32_t bp, uint32_t tbw, int width, int height, float scale = 1.0f)
	{
		const bool depth = GSLocalMemory::s_psmInfo[psm].isDepth;
		auto t = std::make_unique<GSTextureCache::Target>();
		t->m_cache = gs->m_texture_cache.get();
		t->m_TEX0.TBP0 = bp;
		t->m_TEX0.TBW = tbw;
		t->m_TEX0.PSM = psm;
		t->m_type = depth ? 1 : 0;
		t->m_scale = scale;
		t->m_unscaled_size = GSSize{width, height};
		const int sw = static_cast<int>(static_cast<float>(width) * scale);
		const int sh = static_cast<int>(static_cast<float>(height) * scale);
		t->m_texture = (depth ? device.CreateDepthStencil(sw, sh) : device.CreateRenderTarget(sw, sh, GSTexture::Format::Color))
						   .release();
		t->UpdateValidity(GSRect{0, 0, width, height}, true);
		loose_targets.push_back(std::move(t));
		return loose_targets.back().get();
	}

	void TearDown() override
	{
		sources.clear();
		loose_targets.clear();
		textures.clear();
		HWEarlyDrawTest::TearDown();
	}

	std::vector<GSTexturePtr> textures;
	std::vector<std::unique_ptr<GSTextureCache::Source>> sources;
	std::vector<std::unique_ptr<GSTextureCache::Target>> loose_targets;
};
