// The texture cache's target lookups on the recording device: targets found by address and inside
// larger ones, stale targets deleted, 16/32-bit reinterpretation, colour and depth conversion,
// contents the draw overwrites, display targets, new targets and their preload from transfer
// records and older targets.

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSState.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/HW/GSTextureCacheTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
	constexpr int64_t DRAW = 100;

	// What a draw asks LookupTarget for, with the defaults of a plain colour draw.
	struct Request
	{
		uint32_t bp = 0;
		uint32_t bw = 1;
		uint32_t psm = PSMCT32;
		GSSize size{64, 32};
		float scale = 1.0f;
		int type = 0;
		bool used = true;
		uint32_t fbmask = 0;
		bool preload = false;
		bool preserve_rgb = false;
		bool preserve_alpha = false;
		GSRect draw{0, 0, 64, 32};
		bool is_shuffle = false;
		bool maybe_shuffle = false;
		bool keep_scale = false;
		Source* src = nullptr;
		Target* ds = nullptr;
		int ds_offset = -1;
		Target* rt = nullptr;
	};

	class TextureCacheLookupTest : public TextureCacheQueryTest
	{
	protected:
		TextureCacheLookupTest()
		{
			m_saved_n = GSState::s_n;
			m_saved_transfer_n = GSState::s_transfer_n;
			GSState::s_n = DRAW;
			GSState::s_transfer_n = DRAW;
			m_cache->SetTransferList(&m_transfers);
		}

		~TextureCacheLookupTest() override
		{
			ExpectCountersMatchLiveSurfaces();
			GSState::s_n = m_saved_n;
			GSState::s_transfer_n = m_saved_transfer_n;
		}

		static GIFRegTEX0 Tex0(uint32_t bp, uint32_t bw, uint32_t psm)
		{
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = bp;
			TEX0.TBW = bw;
			TEX0.PSM = psm;
			return TEX0;
		}

		Target* Lookup(const Request& r)
		{
			return m_cache->LookupTarget(Tex0(r.bp, r.bw, r.psm), r.size, r.scale, r.type, r.used, r.fbmask, r.preload,
				r.preserve_rgb, r.preserve_alpha, r.draw, r.is_shuffle, r.maybe_shuffle, r.keep_scale, r.src, r.ds,
				r.ds_offset, r.rt);
		}

		void Record(uint32_t dbp, uint32_t dbw, uint32_t dpsm, const GSRect& rect, int type = 0, int64_t draw = DRAW)
		{
			GIFRegBITBLTBUF blit{};
			blit.DBP = dbp;
			blit.DBW = dbw;
			blit.DPSM = dpsm;
			m_transfers.push_back(GSTransferRecord{blit, draw, rect, type});
		}

		std::vector<Target*> List(int type)
		{
			std::vector<Target*> out;
			for (Target* t : m_cache->GetTargets(type))
				out.push_back(t);
			return out;
		}

		bool Alive(const Target* t)
		{
			for (int type = 0; type < 2; type++)
			{
				for (Target* x : m_cache->GetTargets(type))
				{
					if (x == t)
						return true;
				}
			}
			return false;
		}

		// A source made from `t` that samples its texture, entered in the cache.
		Source* DirectSource(Target* t, int page)
		{
			Source* s = MakeTargetSource(t, page);
			m_cache->AddTargetMemory(-static_cast<int64_t>(GSTextureCache::TextureBytes(s->m_texture)));
			m_device.Recycle(s->m_texture);
			s->m_texture = t->m_texture;
			s->m_target = true;
			s->m_target_direct = true;
			s->m_shared_texture = true;
			s->m_TEX0 = t->m_TEX0;
			EXPECT_TRUE(Access::AddSource(*m_cache, s));
			return s;
		}

		std::vector<GSTransferRecord> m_transfers;
		int64_t m_saved_n = 0;
		int64_t m_saved_transfer_n = 0;
	};

	// --- Lookup by address ------------------------------------------------------------------------------

	TEST_F(TextureCacheLookupTest, TargetsAreFoundAtTheirAddressOrInsideAsTheOptionAllows)
	{
		// 128 x 256 of PSMCT32 at width 2: two pages a row, blocks 0 to 0x1FF.
		struct Case
		{
			const char* name;
			uint32_t bp;
			GSRect draw;
			bool recent; // the big target was drawn by the previous draw
			bool with_depth; // the draw has a depth buffer at offset 0: no relaxed neighbour rule
			std::array<bool, 3> found; // for UserHacks_TextureInsideRt 0, 1, 2
		};
		const Case cases[] = {
			{"exact", 0x0, {0, 0, 128, 64}, true, false, {true, true, true}},
			{"two page rows down", 0x80, {0, 0, 128, 32}, true, false, {false, true, true}},
			{"one page across, fits", 0x20, {0, 0, 64, 32}, true, false, {false, true, true}},
			{"one page across, too wide", 0x20, {0, 0, 128, 32}, true, false, {false, false, false}},
			{"not recent, not a neighbour", 0x80, {0, 0, 128, 32}, false, true, {false, false, false}},
			{"not recent, at the midpoint", 0x100, {0, 0, 128, 32}, false, true, {false, true, true}},
			{"empty draw", 0x80, {0, 0, 0, 0}, true, false, {false, false, false}},
		};
		for (const Case& c : cases)
		{
			for (int inside = 0; inside < 3; inside++)
			{
				SCOPED_TRACE(testing::Message() << c.name << ", inside " << inside);
				SetInsideRt(inside);
				Target* depth = MakeTarget(PSMZ32, 0x2000, 2, 128, 32);
				Target* big = MakeTarget(PSMCT32, 0x0, 2, 128, 256);
				big->m_last_draw = c.recent ? DRAW - 1 : DRAW - 10;
				Request r;
				r.bp = c.bp;
				r.bw = 2;
				r.size = GSSize{128, 32};
				r.draw = c.draw;
				r.ds = c.with_depth ? depth : nullptr;
				r.ds_offset = c.with_depth ? 0 : -1;
				Target* got = Lookup(r);
				EXPECT_EQ(got, c.found[inside] ? big : nullptr);
				if (got)
				{
					EXPECT_TRUE(got->m_used);
					EXPECT_EQ(got->m_TEX0.TBP0, 0u); // a containing target keeps its own address
				}
				EXPECT_TRUE(Alive(big)); // a containing target that does not fit is only skipped
				ExpectCountersMatchLiveSurfaces();
				m_cache->RemoveAll(true, true, false);
			}
		}
	}

	TEST_F(TextureCacheLookupTest, ExactTargetWinsOverAContainingOneFoundBeforeIt)
	{
		// The request's first pixels lie past the end of memory, so the containing target that
		// starts after it keeps the scan going and reaches the older exact match. A candidate held
		// this way starts above the address: the older exact match is not "ignored" for it.
		ASSERT_LT(GSLocalMemory::GetStartBlockAddress(0x3FF0, 1, PSMCT32, GSRect{32, 0, 64, 8}), 0x3FF0u);
		for (const int inside : {0, 1})
		{
			SCOPED_TRACE(inside);
			SetInsideRt(inside);
			TestLogCapture log(Console::LogLevel::Verbose);
			Target* older = MakeTarget(PSMCT32, 0x3FF0, 1, 64, 32);
			older->m_last_draw = DRAW - 5;
			Target* newer = MakeTarget(PSMCT32, 0x3FF8, 1, 64, 32);
			newer->m_last_draw = DRAW - 1;
			Request r;
			r.bp = 0x3FF0;
			r.size = GSSize{64, 8};
			r.draw = GSRect{32, 0, 64, 8};
			Target* got = Lookup(r);
			const std::string text = log.Text();
			const bool reported = text.find("Ignoring target at 3ff0 as one at 3ff8 is newer") != std::string::npos;
			EXPECT_EQ(got, older);
			EXPECT_FALSE(reported) << text;
			EXPECT_TRUE(Alive(older));
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheLookupTest, StaleTargetsAtTheAddressAreDeletedWithTheirSources)
	{
		struct Case
		{
			const char* name;
			uint32_t psm;
			uint32_t tbw;
			int age;
			bool valid_rgb;
			bool from_src; // the draw's source was made from the target
			bool preserve;
			bool deleted;
		};
		const Case cases[] = {
			// Same type: another width that no longer fits the draw.
			{"other width, aged", PSMCT32, 4, 1, true, false, false, true},
			{"other width, the draw's source", PSMCT32, 4, 1, true, true, false, false},
			{"same width", PSMCT32, 2, 1, true, false, false, false},
			// Other type (the draw wants colour): only targets sharing its channels may serve.
			{"depth of another depth, colour valid", PSMZ16, 2, 0, true, false, false, true},
			{"depth of another depth, preserved", PSMZ16, 2, 0, true, false, true, false},
			{"depth with nothing valid", PSMZ32, 2, 0, false, false, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Target* t = MakeTarget(c.psm, 0x400, c.tbw, 64 * c.tbw, 64);
			t->m_age = c.age;
			t->m_valid_rgb = c.valid_rgb;
			t->m_valid_alpha_low = t->m_valid_alpha_high = false;
			Source* own = MakeTargetSource(t, 30);
			ASSERT_TRUE(Access::AddSource(*m_cache, own));
			Source* src = nullptr;
			if (c.from_src)
				src = DirectSource(t, 31);
			Request r;
			r.bp = 0x400;
			r.bw = 2;
			r.size = GSSize{128, 64};
			r.draw = GSRect{0, 0, 128, 64};
			r.fbmask = 0xFF000000;
			r.used = false;
			r.preserve_rgb = c.preserve;
			r.src = src;
			Lookup(r);
			EXPECT_EQ(Alive(t), !c.deleted);
			EXPECT_EQ(Access::Sources(*m_cache).m_surfaces.count(own), c.deleted ? 0u : 1u);
			if (src)
			{
				EXPECT_EQ(Access::Sources(*m_cache).m_surfaces.count(src), 1u);
			}
			ExpectCountersMatchLiveSurfaces();
			m_cache->RemoveAll(true, true, false);
		}
	}

	// Colour and depth at one address in formats of other bit depths: the target of the other type
	// that the draw holds (its depth target when the colour target is looked up or made, its colour
	// target when the depth target is looked up after it) outlives the lookup, the creation and the
	// preload; one the draw does not hold still goes.
	TEST_F(TextureCacheLookupTest, TheDrawsOwnTargetOfTheOtherTypeOutlivesLookupAndCreation)
	{
		struct Case
		{
			const char* name;
			uint32_t wanted; // PSM looked up (or made)
			uint32_t other;	 // PSM of the target already at the address
			bool create;	 // made with CreateTarget instead of looked up
			uint32_t fbmask;
			uint32_t bw = 1; // of the lookup
			GSRect draw{0, 0, 40, 40};
		};
		const Case cases[] = {
			{"colour lookup over a 16-bit depth target", PSMCT32, PSMZ16, false, 0},
			{"16-bit colour lookup over a 32-bit depth target", PSMCT16, PSMZ24, false, 0},
			{"depth lookup over a 32-bit colour target", PSMZ16S, PSMCT32, false, 0},
			{"32-bit depth lookup over a 16-bit colour target", PSMZ32, PSMCT16, false, 0},
			{"colour target made over a 16-bit depth target", PSMCT32, PSMZ16, true, 0x80F8F8F8},
			// A target of the other type and another width at the address, under a draw taller than
			// its page, cannot be converted for the lookup.
			{"colour lookup of another width over a 16-bit depth target", PSMCT32, PSMZ16, false, 0, 2,
				GSRect{0, 0, 128, 128}},
			{"depth lookup of another width over a 32-bit colour target", PSMZ16, PSMCT32, false, 0, 2,
				GSRect{0, 0, 128, 64}},
		};
		for (const Case& c : cases)
		{
			for (const bool held : {false, true})
			{
				SCOPED_TRACE(std::string(c.name) + (held ? ", held by the draw" : ", not held"));
				Target* t = MakeTarget(c.other, 0x400, 1, 64, 32);
				const int type = GSLocalMemory::s_psmInfo[c.wanted].isDepth ? 1 : 0;
				Target* got = nullptr;
				if (c.create)
				{
					got = m_cache->CreateTarget(Tex0(0x400, 10, c.wanted), GSSize{640, 64}, GSSize{640, 64}, 1.0f, type,
						true, c.fbmask, false, false, true, GSRect{0, 0, 40, 40}, nullptr, held ? t : nullptr);
				}
				else
				{
					Request r;
					r.bp = 0x400;
					r.bw = c.bw;
					r.psm = c.wanted;
					r.type = type;
					r.draw = c.draw;
					(type == 0 ? r.ds : r.rt) = held ? t : nullptr;
					got = Lookup(r);
				}
				EXPECT_EQ(Alive(t), held);
				if (held && Alive(t))
				{
					EXPECT_NE(got, t);
					EXPECT_EQ(t->m_TEX0.TBP0, 0x400u);
					EXPECT_EQ(t->m_TEX0.PSM, c.other);
				}
				ExpectCountersMatchLiveSurfaces();
				m_cache->RemoveAll(true, true, false);
			}
		}
	}

	TEST_F(TextureCacheLookupTest, SourceSamplingADeletedTargetKeepsItsTexture)
	{
		// A depth target of another width at the colour draw's address cannot serve it and goes; the
		// draw's source, which samples that target's texture, keeps the texture as its own.
		Target* z = MakeTarget(PSMZ32, 0x400, 4, 256, 64);
		Source* src = DirectSource(z, 14);
		Source* other = MakeTargetSource(z, 15);
		ASSERT_TRUE(Access::AddSource(*m_cache, other));
		GSTexture* texture = z->m_texture;
		Request r;
		r.bp = 0x400;
		r.bw = 2;
		r.size = GSSize{128, 64};
		r.draw = GSRect{0, 0, 128, 64};
		r.src = src;
		EXPECT_EQ(Lookup(r), nullptr);
		EXPECT_FALSE(Alive(z));
		ASSERT_EQ(Access::Sources(*m_cache).m_surfaces.count(src), 1u);
		EXPECT_EQ(Access::Sources(*m_cache).m_surfaces.count(other), 0u);
		EXPECT_EQ(src->m_from_target, nullptr);
		EXPECT_EQ(src->m_texture, texture);
		EXPECT_FALSE(src->m_shared_texture);
		EXPECT_FALSE(src->m_target_direct);
		ExpectCountersMatchLiveSurfaces();
	}

	TEST_F(TextureCacheLookupTest, AlphaOnlyDrawOnAnotherWidthLetsTheDepthTargetSupplyColour)
	{
		Target* rt = MakeTarget(PSMCT32, 0x800, 4, 256, 32);
		Target* z = MakeTarget(PSMZ32, 0x800, 2, 128, 32);
		Request r;
		r.bp = 0x800;
		r.bw = 2;
		r.fbmask = 0xFFFFFF;
		r.preserve_alpha = true;
		r.size = GSSize{128, 32};
		r.draw = GSRect{0, 0, 128, 32};
		EXPECT_EQ(Lookup(r), rt);
		EXPECT_TRUE(rt->m_was_dst_matched);
		EXPECT_TRUE(z->m_valid_rgb);
	}

	TEST_F(TextureCacheLookupTest, ContainingTargetWithOldDirtyDataIsDeleted)
	{
		SetInsideRt(1);
		struct Case
		{
			const char* name;
			int64_t last_draw;
			bool preserve;
			bool found, deleted;
		};
		const Case cases[] = {
			{"drawn just before", DRAW - 1, false, true, false},
			{"drawn long ago", DRAW - 10, false, false, true},
			{"drawn long ago, contents kept", DRAW - 10, true, true, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Target* t = MakeTarget(PSMCT32, 0, 2, 128, 256);
			t->m_last_draw = static_cast<uint64_t>(c.last_draw);
			t->AddDirtyRect(GSRect{0, 0, 64, 16}, PSMCT32, 2, 15, false);
			Request r;
			r.bp = 0x80;
			r.bw = 2;
			r.size = GSSize{128, 32};
			r.draw = GSRect{0, 0, 128, 32};
			r.preserve_rgb = c.preserve;
			r.used = false;
			EXPECT_EQ(Lookup(r), c.found ? t : nullptr);
			EXPECT_EQ(Alive(t), !c.deleted);
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheLookupTest, BufferInTheLowerHalfOfATallTargetBecomesATargetOfItsOwn)
	{
		SetInsideRt(1);
		Target* depth = MakeTarget(PSMZ32, 0x3000, 10, 640, 32);
		Target* tall = MakeTarget(PSMCT32, 0, 10, 640, 1024); // blocks 0 to 0x27FF, midpoint 0x1400
		tall->m_last_draw = DRAW - 10;
		Request r;
		r.bp = 0x1400; // 512 rows down
		r.bw = 10;
		r.size = GSSize{640, 448};
		r.draw = GSRect{0, 0, 640, 448};
		r.ds = depth;
		r.ds_offset = 0;
		Target* got = Lookup(r);
		ASSERT_NE(got, nullptr);
		ASSERT_NE(got, tall);
		EXPECT_EQ(got->m_TEX0.TBP0, 0x1400u);
		EXPECT_EQ(got->m_unscaled_size, (GSSize{640, 512}));
		EXPECT_EQ(List(0).front(), got);
		// The tall target keeps its upper half.
		EXPECT_EQ(tall->m_valid, (GSRect{0, 0, 640, 512}));
		EXPECT_EQ(tall->m_end_block, 0x13FFu);
	}

	TEST_F(TextureCacheLookupTest, ContainingTargetOfOtherBitsIsCutAboveTheSourceMadeFromIt)
	{
		SetInsideRt(1);
		for (const bool with_source : {true, false})
		{
			SCOPED_TRACE(with_source);
			Target* t = MakeTarget(PSMCT32, 0, 2, 128, 128); // blocks 0 to 0xFF
			Source* src = nullptr;
			if (with_source)
			{
				src = DirectSource(t, 10);
				src->m_valid_rect = GSRect{0, 0, 128, 128};
			}
			Request r;
			r.bp = 0x80; // 64 rows down, read as 16-bit: another layout
			r.bw = 2;
			r.psm = PSMCT16;
			r.size = GSSize{128, 32};
			r.draw = GSRect{0, 0, 128, 32};
			r.used = false;
			r.src = src;
			EXPECT_EQ(Lookup(r), nullptr);
			EXPECT_EQ(Alive(t), with_source);
			if (with_source)
			{
				EXPECT_EQ(t->m_valid, (GSRect{0, 0, 128, 64}));
				EXPECT_EQ(t->m_end_block, 0x7Fu);
				EXPECT_EQ(src->m_valid_rect, (GSRect{0, 0, 128, 64}));
			}
			m_cache->RemoveAll(true, true, false);
		}
	}

	// --- Adapting a found target ---------------------------------------------------------------------

	TEST_F(TextureCacheLookupTest, FoundTargetIsRescaledUnlessItsScaleIsKept)
	{
		struct Case
		{
			const char* name;
			uint32_t psm;
			float from, to;
			bool keep;
			float scale_after;
			const char* copy; // the device call that carries the contents over, or null
		};
		const Case cases[] = {
			{"colour up", PSMCT32, 1.0f, 2.0f, false, 2.0f, "stretch"},
			{"colour down to 1", PSMCT32, 2.0f, 1.0f, false, 1.0f, "FilteredDownsampleTexture"},
			{"depth up", PSMZ32, 1.0f, 2.0f, false, 2.0f, "stretch"},
			{"depth, scale kept", PSMZ32, 1.0f, 2.0f, true, 1.0f, nullptr},
			{"colour, kept but not downscaled", PSMCT32, 1.0f, 2.0f, true, 2.0f, "stretch"},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const int type = GSLocalMemory::s_psmInfo[c.psm].isDepth ? 1 : 0;
			Target* t = MakeTarget(c.psm, 0x400, 1, 64, 32, c.from);
			t->m_texture->SetState(GSTexture::State::Dirty);
			Source* shared = DirectSource(t, 12);
			GSTexture* old = t->m_texture;
			m_device.stretches.clear();
			m_device.calls.clear();
			Request r;
			r.bp = 0x400;
			r.psm = c.psm;
			r.type = type;
			r.scale = c.to;
			r.keep_scale = c.keep;
			r.preserve_rgb = true;
			ASSERT_EQ(Lookup(r), t);
			EXPECT_EQ(t->m_scale, c.scale_after);
			EXPECT_EQ(t->m_texture->GetWidth(), static_cast<int>(64 * c.scale_after));
			EXPECT_EQ(shared->m_texture, t->m_texture); // a source sharing the texture follows it
			if (!c.copy)
			{
				EXPECT_EQ(t->m_texture, old);
			}
			else if (std::string(c.copy) == "stretch")
			{
				ASSERT_EQ(m_device.stretches.size(), 1u);
				EXPECT_EQ(m_device.stretches[0].dst_rect, (GSRectF{0, 0, 64 * c.to, 32 * c.to}));
				EXPECT_EQ(m_device.stretches[0].linear, type == 0 && !c.keep);
			}
			else
			{
				EXPECT_NE(std::find(m_device.calls.begin(), m_device.calls.end(), c.copy), m_device.calls.end());
			}
			ExpectCountersMatchLiveSurfaces();
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheLookupTest, ThirtyTwoBitDepthReadAs24BitLosesItsTopByte)
	{
		for (const int alpha_max : {255, 0})
		{
			SCOPED_TRACE(alpha_max);
			Target* z = MakeTarget(PSMZ32, 0x400, 1, 64, 32);
			z->m_alpha_max = alpha_max;
			GSTexture* old = z->m_texture;
			m_device.stretches.clear();
			Request r;
			r.bp = 0x400;
			r.psm = PSMZ24;
			r.type = 1;
			r.preserve_rgb = true;
			ASSERT_EQ(Lookup(r), z);
			if (alpha_max)
			{
				EXPECT_NE(z->m_texture, old);
				ASSERT_EQ(m_device.stretches.size(), 1u);
				EXPECT_EQ(m_device.stretches[0].convert,
					GSDevice::GetConvertStretchRectConvert(GSTexture::Format::DepthStencil,
						GSTexture::Format::DepthStencil, 32, 24, false, 0xF));
				EXPECT_EQ(z->m_alpha_max, 0);
			}
			else
			{
				EXPECT_EQ(z->m_texture, old);
				EXPECT_TRUE(m_device.stretches.empty());
			}
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheLookupTest, ColourTargetWithoutValidColourTakesItFromDepthOrFromMemory)
	{
		for (const bool with_depth : {true, false})
		{
			SCOPED_TRACE(with_depth);
			Target* rt = MakeTarget(PSMCT32, 0x400, 1, 64, 32);
			rt->m_valid_rgb = false; // only its alpha was drawn
			Target* z = nullptr;
			if (with_depth)
			{
				z = MakeTarget(PSMZ32, 0x400, 1, 64, 32);
				z->m_texture->SetState(GSTexture::State::Dirty);
			}
			GSTexture* old = rt->m_texture;
			m_device.stretches.clear();
			Request r;
			r.bp = 0x400;
			r.preserve_rgb = true;
			ASSERT_EQ(Lookup(r), rt);
			EXPECT_TRUE(rt->m_valid_rgb);
			ASSERT_FALSE(m_device.stretches.empty());
			if (with_depth)
			{
				EXPECT_TRUE(rt->m_was_dst_matched);
				EXPECT_FALSE(z->m_valid_rgb); // the draw writes colour: the depth no longer holds it
				EXPECT_EQ(m_device.stretches[0].src, z->m_texture);
			}
			else
			{
				// A fresh texture, the alpha copied over from the old one.
				EXPECT_NE(rt->m_texture, old);
				EXPECT_EQ(m_device.stretches.back().src, old);
				EXPECT_EQ(m_device.stretches.back().dst, rt->m_texture);
			}
			ExpectCountersMatchLiveSurfaces();
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheLookupTest, SixteenAndThirtyTwoBitTargetsAreReadInTheOtherFormat)
	{
		struct Case
		{
			uint32_t tpsm, psm;
			bool shuffle;
			uint32_t psm_after;
			GSRect valid_after;
			GSSize size_after;
			GSRectF copy_to; // empty: nothing copied
		};
		const Case cases[] = {
			// 128 x 64 of 16-bit pixels are 128 x 32 of 32-bit ones, at scale 2.
			{PSMCT16, PSMCT32, false, PSMCT32, {0, 0, 128, 32}, {128, 64}, {0, 0, 256, 64}},
			// And back: the texture grows to the doubled height.
			{PSMCT32, PSMCT16, false, PSMCT16, {0, 0, 128, 128}, {128, 128}, {0, 0, 256, 256}},
			// A shuffle reads a 32-bit target as it is.
			{PSMCT32, PSMCT16, true, PSMCT32, {0, 0, 128, 64}, {128, 64}, {}},
			// A 16-bit target in a shuffle is only relabelled.
			{PSMCT16, PSMCT32, true, PSMCT32, {0, 0, 128, 32}, {128, 64}, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << std::hex << c.tpsm << " as " << c.psm << (c.shuffle ? " shuffle" : ""));
			Target* t = MakeTarget(c.tpsm, 0x1000, 2, 128, 64, 2.0f);
			t->m_texture->SetState(GSTexture::State::Dirty);
			Source* keeper = DirectSource(t, 20);
			GSTexture* old = t->m_texture;
			m_device.stretches.clear();
			m_device.calls.clear();
			Request r;
			r.bp = 0x1000;
			r.bw = 2;
			r.psm = c.psm;
			r.scale = 2.0f;
			r.size = GSSize{128, 32};
			r.preserve_rgb = r.preserve_alpha = true;
			r.is_shuffle = c.shuffle;
			r.draw = GSRect{0, 0, 128, 32};
			ASSERT_EQ(Lookup(r), t);
			EXPECT_EQ(t->m_TEX0.PSM, c.psm_after);
			EXPECT_EQ(t->m_valid, c.valid_after);
			EXPECT_EQ(t->m_unscaled_size, c.size_after);
			if (c.copy_to.right > 0)
			{
				EXPECT_NE(t->m_texture, old);
				// The source sampling the old texture keeps it as its own.
				EXPECT_EQ(keeper->m_texture, old);
				EXPECT_FALSE(keeper->m_shared_texture);
				EXPECT_EQ(t->m_texture->GetWidth(), c.size_after.width * 2);
				EXPECT_EQ(t->m_texture->GetHeight(), c.size_after.height * 2);
				ASSERT_FALSE(m_device.stretches.empty());
				EXPECT_EQ(m_device.stretches.back().src, old);
				EXPECT_EQ(m_device.stretches.back().dst, t->m_texture);
				EXPECT_EQ(m_device.stretches.back().dst_rect, c.copy_to);
			}
			else
			{
				EXPECT_EQ(t->m_texture, old);
				EXPECT_TRUE(keeper->m_shared_texture);
			}
			ExpectCountersMatchLiveSurfaces();
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheLookupTest, ContentsTheDrawOverwritesAreDiscarded)
	{
		struct Case
		{
			const char* name;
			uint32_t psm;
			float scale;
			bool alpha_valid;
			uint32_t fbmask;
			bool preserve;
			GSTexture::State state;
			size_t dirty_left; // of two rectangles, one with alpha and one without
		};
		const Case cases[] = {
			{"no valid alpha", PSMCT32, 1.0f, false, 0xFF000000, false, GSTexture::State::Invalidated, 0},
			{"upscaled: cleared instead", PSMCT32, 2.0f, false, 0xFF000000, false, GSTexture::State::Cleared, 0},
			{"alpha written too", PSMCT32, 1.0f, true, 0, false, GSTexture::State::Invalidated, 0},
			{"alpha kept", PSMCT32, 1.0f, true, 0xFF000000, false, GSTexture::State::Dirty, 1},
			{"24-bit keeps alpha", PSMCT24, 1.0f, true, 0, false, GSTexture::State::Dirty, 1},
			{"preserved", PSMCT32, 1.0f, false, 0, true, GSTexture::State::Dirty, 2},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Target* t = MakeTarget(c.psm, 0x1800, 1, 64, 32, c.scale);
			t->m_valid_alpha_low = t->m_valid_alpha_high = c.alpha_valid;
			t->AddDirtyRect(GSRect{0, 0, 64, 8}, PSMCT32, 1, 8, false);
			t->AddDirtyRect(GSRect{0, 16, 64, 24}, PSMCT32, 1, 7, false);
			t->m_texture->SetState(GSTexture::State::Dirty);
			Request r;
			r.bp = 0x1800;
			r.psm = c.psm;
			r.scale = c.scale;
			r.fbmask = c.fbmask;
			r.preserve_rgb = c.preserve;
			r.used = false;
			ASSERT_EQ(Lookup(r), t);
			EXPECT_EQ(t->m_texture->GetState(), c.state);
			if (c.state == GSTexture::State::Cleared)
			{
				EXPECT_EQ(t->m_texture->GetClearColor(), 0u);
			}
			ASSERT_EQ(t->m_dirty.size(), c.dirty_left);
			if (c.dirty_left == 1)
			{
				EXPECT_EQ(t->m_dirty[0].rgba, 8u);
			}
			m_cache->RemoveAll(true, true, false);
		}
	}

	// --- Colour and depth ------------------------------------------------------------------------------

	TEST_F(TextureCacheLookupTest, TargetOfTheOtherTypeIsConvertedWithItsContentsOrItsClear)
	{
		struct Case
		{
			const char* name;
			uint32_t from_psm;
			uint32_t psm;
			int type;
			uint32_t from_bw; // 1: found as a same-address target; 4: only by the other type's scan
			int age;
			bool preserve;
			bool cleared; // the old texture waits for a clear of 0x00123456 (colour) or 0.25 (depth)
			bool converted;
			bool from_kept;
		};
		const Case cases[] = {
			{"colour as depth", PSMCT32, PSMZ32, 1, 1, 0, true, false, true, true},
			{"colour as 24-bit depth", PSMCT32, PSMZ24, 1, 1, 0, true, false, true, true},
			{"depth as colour", PSMZ32, PSMCT32, 0, 1, 0, true, false, true, true},
			{"pending colour clear", PSMCT32, PSMZ32, 1, 1, 0, true, true, true, true},
			{"pending colour clear, 24-bit", PSMCT32, PSMZ24, 1, 1, 0, true, true, true, true},
			{"pending depth clear", PSMZ32, PSMCT32, 0, 1, 0, true, true, true, true},
			{"other width, age 0", PSMCT32, PSMZ32, 1, 4, 0, true, false, true, true},
			{"other width, age 1, preserved", PSMCT32, PSMZ32, 1, 4, 1, true, false, true, true},
			{"other width, age 2", PSMCT32, PSMZ32, 1, 4, 2, true, false, false, true},
			{"other width, overwritten", PSMCT32, PSMZ32, 1, 4, 0, false, false, false, false},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Target* from = MakeTarget(c.from_psm, 0x2000, c.from_bw, 64 * c.from_bw, 32);
			from->m_age = c.age;
			if (c.cleared)
			{
				if (c.type == 1)
					m_device.ClearRenderTarget(from->m_texture, 0x00123456);
				else
					m_device.ClearDepth(from->m_texture, 0.25f);
			}
			else
			{
				from->m_texture->SetState(GSTexture::State::Dirty);
			}
			m_device.stretches.clear();
			Request r;
			r.bp = 0x2000;
			r.psm = c.psm;
			r.type = c.type;
			r.used = c.type == 0 ? false : true;
			r.preserve_rgb = c.preserve;
			r.draw = GSRect{0, 0, 64, 32};
			Target* got = Lookup(r);
			EXPECT_EQ(Alive(from), c.from_kept);
			if (!c.converted)
			{
				EXPECT_EQ(got, nullptr);
				EXPECT_EQ(List(c.type).size(), 0u);
				m_cache->RemoveAll(true, true, false);
				continue;
			}
			ASSERT_NE(got, nullptr);
			EXPECT_EQ(got->m_type, c.type);
			EXPECT_EQ(got->m_TEX0.PSM, c.psm);
			EXPECT_EQ(got->m_TEX0.TBP0, 0x2000u);
			EXPECT_EQ(got->m_valid, from->m_valid);
			EXPECT_EQ(List(c.type).front(), got);
			EXPECT_EQ(from->m_valid_rgb, c.preserve);
			EXPECT_NE(got->m_was_dst_matched, from->m_was_dst_matched);
			if (c.cleared)
			{
				ASSERT_EQ(got->m_texture->GetState(), GSTexture::State::Cleared);
				if (c.type == 1)
				{
					const uint32_t bits = GSLocalMemory::s_psmInfo[c.psm].transferBpp;
					EXPECT_EQ(got->m_texture->GetClearDepth(),
						GSTextureCache::ConvertDepthClearValue(0x00123456, 32, bits));
				}
				else
				{
					EXPECT_EQ(got->m_texture->GetClearColor(), 0x40000000u);
				}
			}
			else
			{
				ASSERT_EQ(m_device.stretches.size(), 1u);
				EXPECT_EQ(m_device.stretches[0].src, from->m_texture);
				EXPECT_EQ(m_device.stretches[0].dst, got->m_texture);
				EXPECT_EQ(m_device.stretches[0].dst_rect, (GSRectF{0, 0, 64.0f * c.from_bw, 32}));
			}
			ExpectCountersMatchLiveSurfaces();
			m_cache->RemoveAll(true, true, false);
		}

		// Without depth support nothing is converted.
		m_options.UserHacks_DisableDepthSupport = true;
		m_device.SetOptions(m_options);
		MakeTarget(PSMCT32, 0x2000, 1, 64, 32);
		Request r;
		r.bp = 0x2000;
		r.psm = PSMZ32;
		r.type = 1;
		r.preserve_rgb = true;
		EXPECT_EQ(Lookup(r), nullptr);
		EXPECT_TRUE(m_cache->GetTargets(1).empty());
	}

	// --- Display targets ---------------------------------------------------------------------------------

	TEST_F(TextureCacheLookupTest, DisplayBufferStackedBelowAnotherIsFoundInsideItsTarget)
	{
		// Two 448-line buffers in one target that so far holds 672 lines.
		const uint32_t second = GSLocalMemory::GetStartBlockAddress(0, 10, PSMCT32, GSRect{0, 448, 640, 449});
		for (const int inside : {0, 1})
		{
			SCOPED_TRACE(inside);
			SetInsideRt(inside);
			Target* t = MakeTarget(PSMCT32, 0, 10, 640, 672);
			Target* got = m_cache->LookupDisplayTarget(Tex0(second, 10, PSMCT32), GSSize{640, 448}, 1.0f, false);
			if (inside)
			{
				EXPECT_EQ(got, t);
				EXPECT_EQ(t->m_unscaled_size, (GSSize{640, 896})); // grown to show the whole second buffer
			}
			else
			{
				EXPECT_EQ(got, nullptr);
			}
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheLookupTest, DisplayTargetsOfAnotherWidthAreRelabelledOrDeleted)
	{
		TestLogCapture log(Console::LogLevel::Verbose);

		// Rewritten at the display's width in one rectangle: read that way now.
		Target* relabelled = MakeTarget(PSMCT32, 0, 8, 512, 448);
		relabelled->m_age = 1;
		relabelled->AddDirtyRect(GSRect{0, 0, 640, 224}, PSMCT32, 10, 15, false);
		relabelled->m_drawn_since_read = GSRect{0, 0, 64, 64};
		EXPECT_EQ(m_cache->LookupDisplayTarget(Tex0(0, 10, PSMCT32), GSSize{0, 0}, 1.0f, false), relabelled);
		EXPECT_EQ(relabelled->m_TEX0.TBW, 10u);
		EXPECT_EQ(relabelled->m_drawn_since_read, GSRect{});
		m_cache->RemoveAll(true, true, false);

		// At the display's address with other dirty writes: deleted, with its sources.
		Target* stale = MakeTarget(PSMCT32, 0, 8, 512, 448);
		stale->m_age = 1;
		stale->AddDirtyRect(GSRect{0, 0, 64, 64}, PSMCT32, 8, 15, false);
		stale->AddDirtyRect(GSRect{0, 128, 64, 192}, PSMCT32, 4, 15, false);
		Source* s = MakeTargetSource(stale, 40);
		ASSERT_TRUE(Access::AddSource(*m_cache, s));
		// The target and the copy its source owns are all the target memory there is.
		ASSERT_EQ(m_cache->GetTargetMemoryUsage(),
			GSTextureCache::TextureBytes(stale->m_texture) + GSTextureCache::TextureBytes(s->m_texture));
		EXPECT_EQ(m_cache->LookupDisplayTarget(Tex0(0, 10, PSMCT32), GSSize{640, 448}, 1.0f, false), nullptr);
		EXPECT_FALSE(Alive(stale));
		EXPECT_EQ(m_cache->GetTargetMemoryUsage(), 0u) << "its source went with it";
		EXPECT_NE(log.Text().find("Wanted 0 psm 0 bw a, got 0 psm 0 bw 8, deleting"), std::string::npos) << log.Text();

		// Containing the display further down: the second form of the message.
		Target* containing = MakeTarget(PSMCT32, 0, 8, 512, 512);
		containing->m_age = 1;
		containing->AddDirtyRect(GSRect{0, 0, 64, 64}, PSMCT32, 8, 15, false);
		EXPECT_EQ(m_cache->LookupDisplayTarget(Tex0(0x100, 10, PSMCT32), GSSize{64, 64}, 1.0f, false), nullptr);
		EXPECT_FALSE(Alive(containing));
		EXPECT_NE(log.Text().find("2 Wanted 100 psm 0 bw a, got 0 psm 0 bw 8, deleting"), std::string::npos)
			<< log.Text();
	}

	TEST_F(TextureCacheLookupTest, DisplayTargetGrowsToAtMost1280Rows)
	{
		Target* t = MakeTarget(PSMCT32, 0x800, 10, 640, 1000);
		EXPECT_EQ(m_cache->LookupDisplayTarget(Tex0(0x800, 10, PSMCT32), GSSize{640, 1400}, 1.0f, false), t);
		EXPECT_EQ(t->m_unscaled_size, (GSSize{640, 1280}));
		EXPECT_EQ(t->m_valid, (GSRect{0, 0, 640, 1280}));
	}

	TEST_F(TextureCacheLookupTest, DisplayWithoutATargetIsMadeFromWhatTransfersWrote)
	{
		const GSSize display{128, 64};
		const GSRect whole{0, 0, 128, 64};
		struct Case
		{
			const char* name;
			std::vector<GSTransferRecord> records;
			bool feedback;
			bool made;
			bool rgb_valid;
			size_t records_left;
		};
		auto rec = [](uint32_t dbp, uint32_t dbw, uint32_t dpsm, GSRect r, int type, int64_t draw) {
			GIFRegBITBLTBUF b{};
			b.DBP = dbp;
			b.DBW = dbw;
			b.DPSM = dpsm;
			return GSTransferRecord{b, draw, r, type};
		};
		const Case cases[] = {
			{"nothing recorded", {}, false, false, false, 0},
			{"feedback", {}, true, true, false, 0},
			{"the whole frame", {rec(0x400, 2, PSMCT32, whole, 0, DRAW)}, false, true, true, 0},
			{"a renderer clear of this draw", {rec(0x400, 2, PSMCT32, whole, 3, DRAW)}, false, false, false, 1},
			{"a clear of an older draw", {rec(0x400, 2, PSMCT32, whole, 3, DRAW - 1), rec(0x3000, 2, PSMCT32, whole, 0, DRAW)},
				false, true, true, 1},
			{"part of the frame", {rec(0x400, 2, PSMCT32, GSRect{0, 0, 128, 32}, 0, DRAW)}, false, true, false, 1},
			{"elsewhere", {rec(0x3000, 2, PSMCT32, whole, 0, DRAW)}, false, false, false, 1},
			{"incompatible format", {rec(0x400, 2, PSMT8, whole, 0, DRAW)}, false, false, false, 1},
			{"too old", {rec(0x400, 2, PSMCT32, whole, 0, DRAW - 600), rec(0x3000, 2, PSMCT32, whole, 0, DRAW)}, false,
				false, false, 2},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			m_transfers = c.records;
			Target* t = m_cache->LookupDisplayTarget(Tex0(0x400, 2, PSMCT32), display, 1.0f, c.feedback);
			EXPECT_EQ(m_transfers.size(), c.records_left);
			if (!c.made)
			{
				EXPECT_EQ(t, nullptr);
				EXPECT_TRUE(m_cache->GetTargets(0).empty());
				continue;
			}
			ASSERT_NE(t, nullptr);
			EXPECT_EQ(t->m_unscaled_size, display);
			EXPECT_TRUE(t->m_is_frame);
			EXPECT_TRUE(t->m_used);
			EXPECT_EQ(t->m_valid_rgb, c.rgb_valid);
			EXPECT_EQ(t->m_valid_alpha_high, c.rgb_valid);
			// The whole frame waits to be loaded from local memory.
			ASSERT_EQ(t->m_dirty.size(), 1u);
			EXPECT_EQ(t->m_dirty[0].r, whole);
			EXPECT_EQ(t->m_last_draw, static_cast<uint64_t>(DRAW + 1));
			ExpectCountersMatchLiveSurfaces();
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheLookupTest, DisplayFromALargerWriteGrowsTheTargetAtItsAddress)
	{
		// A target of the transfer's address and width, shorter than what was written.
		Target* t = MakeTarget(PSMCT32, 0x400, 2, 128, 32);
		// The display reads the lower part of a 128 x 96 write.
		const uint32_t display_bp = GSLocalMemory::GetStartBlockAddress(0x400, 2, PSMCT32, GSRect{0, 32, 128, 33});
		Record(0x400, 2, PSMCT32, GSRect{0, 0, 128, 96});
		Target* got = m_cache->LookupDisplayTarget(Tex0(display_bp, 2, PSMCT32), GSSize{128, 64}, 1.0f, false);
		ASSERT_EQ(got, t);
		EXPECT_EQ(t->m_unscaled_size, (GSSize{128, 96}));
		EXPECT_EQ(t->m_valid, (GSRect{0, 0, 128, 96}));
		EXPECT_TRUE(t->m_dirty.empty()); // brought up to date at once
	}

	// --- New targets -------------------------------------------------------------------------------------

	TEST_F(TextureCacheLookupTest, NewTargetsTakeTheirChannelsAndStampFromTheWrite)
	{
		struct Case
		{
			const char* name;
			uint32_t psm;
			uint32_t fbmask;
			bool rgb, alpha_high, alpha_low;
			bool scaled_alpha;
			uint64_t last_draw;
		};
		const Case cases[] = {
			{"32-bit, all written", PSMCT32, 0, true, true, true, true, DRAW},
			{"32-bit, colour only", PSMCT32, 0xFF000000, true, false, false, true, DRAW},
			{"32-bit, low alpha nibble", PSMCT32, 0xF0FFFFFF, false, false, true, true, DRAW},
			{"24-bit", PSMCT24, 0, true, false, false, false, DRAW + 1},
			{"16-bit", PSMCT16, 0, true, true, true, true, DRAW},
			{"depth", PSMZ24, 0xFFFFFFFF, true, false, false, false, DRAW + 1},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			const int type = GSLocalMemory::s_psmInfo[c.psm].isDepth ? 1 : 0;
			Target* t = m_cache->CreateTarget(Tex0(0x100, 1, c.psm), GSSize{64, 32}, GSSize{64, 32}, 1.0f, type, true,
				c.fbmask, false, false, false, GSRect{0, 0, 64, 32}, nullptr);
			ASSERT_NE(t, nullptr);
			EXPECT_EQ(t->m_valid_rgb, c.rgb);
			EXPECT_EQ(t->m_valid_alpha_high, c.alpha_high);
			EXPECT_EQ(t->m_valid_alpha_low, c.alpha_low);
			EXPECT_EQ(t->m_rt_alpha_scale, c.scaled_alpha);
			EXPECT_EQ(t->m_last_draw, c.last_draw);
			EXPECT_EQ(t->m_valid, (GSRect{0, 0, 64, 32}));
			m_cache->RemoveAll(true, true, false);
		}

		EXPECT_EQ(m_cache->CreateTarget(Tex0(0, 1, PSMCT32), GSSize{0, 32}, GSSize{0, 32}, 1.0f, 0, true, 0, false,
					  false, false, GSRect{}, nullptr),
			nullptr);
		EXPECT_TRUE(m_cache->GetTargets(0).empty());
	}

	TEST_F(TextureCacheLookupTest, NewTargetAlphaComesFromRecentWritesWhenPreloaded)
	{
		struct Case
		{
			const char* name;
			uint32_t dpsm;
			uint32_t dbw;
			GSRect rect;
			int type;
			int64_t draw;
			bool alpha_high, alpha_low;
			bool dirty_left;
		};
		const Case cases[] = {
			// A renderer clear at its own address: its alpha is what was cleared, nothing to load.
			{"renderer clear", PSMCT32, 1, {0, 0, 64, 32}, 3, DRAW, true, true, false},
			{"32-bit write", PSMCT32, 1, {0, 0, 64, 32}, 0, DRAW, true, true, true},
			{"24-bit write of the same bits", PSMCT24, 1, {0, 0, 64, 32}, 0, DRAW, true, true, true},
			{"full rows of another width", PSMCT32, 2, {0, 0, 128, 32}, 0, DRAW, true, true, true},
			{"part of a row of another width", PSMCT32, 2, {0, 0, 64, 32}, 0, DRAW, false, false, true},
			{"alpha nibbles: other bits", PSMT4HH, 1, {0, 0, 64, 32}, 0, DRAW, false, false, true},
			{"too long ago", PSMCT32, 1, {0, 0, 64, 32}, 0, DRAW - 101, false, false, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			m_transfers.clear();
			Record(0x100, c.dbw, c.dpsm, c.rect, c.type, c.draw);
			// The draw does not write alpha: only memory can make it valid.
			Target* t = m_cache->CreateTarget(Tex0(0x100, 1, PSMCT32), GSSize{64, 32}, GSSize{64, 32}, 1.0f, 0, true,
				0xFF000000, false, true, false, GSRect{0, 0, 64, 32}, nullptr);
			ASSERT_NE(t, nullptr);
			EXPECT_EQ(t->m_valid_alpha_high, c.alpha_high);
			EXPECT_EQ(t->m_valid_alpha_low, c.alpha_low);
			EXPECT_EQ(!t->m_dirty.empty(), c.dirty_left);
			EXPECT_EQ(m_transfers.size(), c.type == 3 ? 0u : 1u);
			m_cache->RemoveAll(true, true, false);
		}
	}

	// --- Preload -------------------------------------------------------------------------------------------

	class TextureCachePreloadTest : public TextureCacheLookupTest
	{
	protected:
		// A new target made as CreateTarget makes it, before the preload.
		Target* NewTarget(uint32_t bp, uint32_t bw, uint32_t psm, int w, int h)
		{
			const int type = GSLocalMemory::s_psmInfo[psm].isDepth ? 1 : 0;
			return Target::Create(*m_cache, Tex0(bp, bw, psm), w, h, 1.0f, type, true);
		}

		bool Preload(Target* t, bool is_frame, bool preload, bool preserve, const GSRect& draw, Source* src = nullptr,
			const Target* held = nullptr)
		{
			const GSSize size = t->m_unscaled_size;
			return m_cache->PreloadTarget(t->m_TEX0, size, size, is_frame, preload, preserve, draw, t, src, held);
		}
	};

	TEST_F(TextureCachePreloadTest, RecordedWritesMarkTheTargetAndRendererClearsAreReported)
	{
		const GSRect top{0, 0, 64, 16};
		const GSRect bottom{0, 16, 64, 32};
		struct Case
		{
			const char* name;
			std::vector<std::pair<GSRect, int>> records; // oldest first
			bool preserve;
			bool result;
			std::vector<GSRect> dirty;
		};
		const Case cases[] = {
			{"clears only", {{top, 3}, {bottom, 3}}, true, true, {GSRect{0, 0, 64, 64}}},
			{"a write among clears", {{top, 0}, {bottom, 3}}, true, false, {GSRect{0, 0, 64, 64}}},
			{"one write, not preserved", {{top, 0}}, false, false, {top}},
			{"nothing recorded", {}, true, false, {}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			m_transfers.clear();
			for (const auto& [r, type] : c.records)
				Record(0x400, 1, PSMCT32, r, type);
			Target* t = NewTarget(0x400, 1, PSMCT32, 64, 64); // two pages: the writes stay in the first
			EXPECT_EQ(Preload(t, false, false, c.preserve, GSRect{0, 0, 32, 32}), c.result);
			ASSERT_EQ(t->m_dirty.size(), c.dirty.size());
			for (size_t i = 0; i < c.dirty.size(); i++)
				EXPECT_EQ(t->m_dirty[i].r, c.dirty[i]);
			EXPECT_EQ(m_transfers.size(), c.records.size()); // partial writes stay recorded
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCachePreloadTest, WriteCoveringTheTargetEndsTheWalkAndIsConsumed)
	{
		Record(0x400, 1, PSMCT32, GSRect{0, 0, 64, 16}, 3); // older: not reached
		Record(0x400, 1, PSMCT32, GSRect{0, 0, 64, 32}, 0);
		Target* t = NewTarget(0x400, 1, PSMCT32, 64, 32);
		EXPECT_FALSE(Preload(t, false, false, true, GSRect{0, 0, 8, 8}));
		ASSERT_EQ(m_transfers.size(), 1u);
		EXPECT_EQ(m_transfers[0].type, 3);
		ASSERT_EQ(t->m_dirty.size(), 1u);
		EXPECT_EQ(t->m_dirty[0].r, (GSRect{0, 0, 64, 32}));

		// A larger write ends the walk too, but stays recorded.
		m_transfers.clear();
		Record(0x400, 1, PSMCT32, GSRect{0, 0, 64, 64}, 0);
		Target* u = NewTarget(0x400, 1, PSMCT32, 64, 32);
		Preload(u, false, false, true, GSRect{0, 0, 8, 8});
		EXPECT_EQ(m_transfers.size(), 1u);
	}

	TEST_F(TextureCachePreloadTest, FrameIsMarkedWholeAndConsumesARendererClearAtItsAddress)
	{
		Target* t = NewTarget(0x400, 1, PSMCT32, 64, 32);
		EXPECT_FALSE(Preload(t, true, false, false, GSRect{}));
		ASSERT_EQ(t->m_dirty.size(), 1u);
		EXPECT_EQ(t->m_dirty[0].r, (GSRect{0, 0, 64, 32}));

		Record(0x400, 1, PSMCT32, GSRect{0, 0, 8, 8}, 3, DRAW - 1);
		Record(0x400, 2, PSMCT32, GSRect{0, 0, 8, 8}, 3); // another width
		Target* u = NewTarget(0x400, 1, PSMCT32, 64, 32);
		EXPECT_TRUE(Preload(u, false, true, false, GSRect{}));
		ASSERT_EQ(m_transfers.size(), 1u);
		EXPECT_EQ(m_transfers[0].blit.DBW, 2u);

		// Records of draws before the previous one are not searched.
		m_transfers.clear();
		Record(0x400, 1, PSMCT32, GSRect{0, 0, 8, 8}, 3, DRAW - 2);
		Target* v = NewTarget(0x400, 1, PSMCT32, 64, 32);
		EXPECT_FALSE(Preload(v, true, false, false, GSRect{}));
		EXPECT_EQ(m_transfers.size(), 1u);
	}

	TEST_F(TextureCachePreloadTest, WidthZeroTargetLargerThanAPageIsNotMarkedButStillSettlesOlderTargets)
	{
		Target* old = MakeTarget(PSMCT16, 0x400, 1, 64, 32); // another format at the same address
		Record(0x400, 0, PSMCT32, GSRect{0, 0, 64, 64}, 0);
		Target* t = NewTarget(0x400, 0, PSMCT32, 128, 64);
		Preload(t, true, false, false, GSRect{});
		EXPECT_TRUE(t->m_dirty.empty());
		EXPECT_FALSE(Alive(old));

		// Within one page it is marked.
		Target* small = NewTarget(0x800, 0, PSMCT32, 64, 32);
		Preload(small, true, false, false, GSRect{});
		EXPECT_EQ(small->m_dirty.size(), 1u);
	}

	TEST_F(TextureCachePreloadTest, OlderEightBitTargetNarrowerThanAPageIsLeftAlone)
	{
		// An 8-bit buffer of width 0 is narrower than one of its pages (128 pixels): its pages never
		// start a new row, so there are no rows above or inside the new target to keep or cut.
		struct Case
		{
			const char* name;
			uint32_t new_bp, new_bw, new_psm;
			int new_w, new_h;
			uint32_t old_bp;
		};
		const Case cases[] = {
			{"same format, another width, starting inside it", 0x10, 2, PSMT8, 256, 64, 0},
			{"another format starting inside it", 0x10, 1, PSMCT32, 64, 32, 0},
			{"another format reaching into it", 0, 1, PSMCT32, 64, 64, 0x20},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Target* o = MakeTarget(PSMT8, c.old_bp, 0, 128, 64);
			const GSRect valid = o->m_valid;
			GSTexture* texture = o->m_texture;
			Target* t = NewTarget(c.new_bp, c.new_bw, c.new_psm, c.new_w, c.new_h);
			Preload(t, false, true, true, GSRect{0, 0, c.new_w, c.new_h});
			ASSERT_TRUE(Alive(o));
			EXPECT_EQ(o->m_TEX0.TBP0, c.old_bp);
			EXPECT_EQ(o->m_valid, valid);
			EXPECT_EQ(o->m_texture, texture);
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCachePreloadTest, TargetStartingHalfWayDownAnOlderOneCutsItAndEndsTheWalk)
	{
		for (const bool preserve : {false, true})
		{
			SCOPED_TRACE(preserve);
			// Examined after the older target: would go if the walk went on.
			Target* later = MakeTarget(PSMCT16, 0x80, 2, 128, 32);
			Target* o = MakeTarget(PSMCT32, 0, 2, 128, 128); // blocks 0 to 0xFF
			o->m_drawn_since_read = GSRect{0, 32, 128, 128};
			o->m_valid_alpha_low = o->m_valid_alpha_high = false;
			m_device.copy_rects.clear();
			Target* t = NewTarget(0x80, 2, PSMCT32, 128, 64);
			Preload(t, false, false, preserve, GSRect{0, 0, 128, 64});
			EXPECT_EQ(o->m_valid, (GSRect{0, 0, 128, 64}));
			EXPECT_EQ(o->m_drawn_since_read, (GSRect{0, 32, 128, 64}));
			EXPECT_EQ(o->m_end_block, 0x7Fu);
			EXPECT_TRUE(Alive(later));
			if (preserve)
			{
				// The lower half's drawn rows are copied to the top of the new target.
				ASSERT_EQ(m_device.copy_rects.size(), 1u);
				EXPECT_EQ(m_device.copy_rects[0].src, o->m_texture);
				EXPECT_EQ(m_device.copy_rects[0].dst, t->m_texture);
				EXPECT_EQ(m_device.copy_rects[0].rect, (GSRect{0, 64, 128, 128}));
				EXPECT_TRUE(t->m_valid_rgb);
				EXPECT_FALSE(t->m_valid_alpha_high);
			}
			else
			{
				EXPECT_TRUE(m_device.copy_rects.empty());
			}
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCachePreloadTest, OlderTargetInsideIsCopiedInAndDeletedItsSourceFollowing)
	{
		Target* o = MakeTarget(PSMCT32, 0x80, 2, 128, 64); // two page rows down, two rows tall
		Source* src = DirectSource(o, 50);
		src->m_region.SetX(8, 40);
		Target* t = NewTarget(0, 2, PSMCT32, 128, 160);
		m_device.copy_rects.clear();
		Preload(t, false, true, false, GSRect{0, 0, 128, 160}, src);
		EXPECT_FALSE(Alive(o));
		ASSERT_EQ(m_device.copy_rects.size(), 1u);
		EXPECT_EQ(m_device.copy_rects[0].dst, t->m_texture);
		EXPECT_EQ(m_device.copy_rects[0].rect, (GSRect{0, 0, 128, 64}));
		EXPECT_EQ(m_device.copy_rects[0].y, 64u);
		EXPECT_TRUE(t->m_valid_rgb);
		// The draw's source samples the new target now, where the old texels lie 64 rows down.
		EXPECT_EQ(src->m_from_target, t);
		EXPECT_EQ(src->m_texture, t->m_texture);
		EXPECT_EQ(src->m_region.GetMinX(), 8);
		EXPECT_FALSE(src->m_region.HasY());
		EXPECT_EQ(Access::Sources(*m_cache).m_surfaces.count(src), 1u);
	}

	TEST_F(TextureCachePreloadTest, ShiftedOlderTargetWithoutANewTextureIsDropped)
	{
		struct Case
		{
			const char* name;
			uint32_t new_psm, old_psm;
			uint32_t old_bp;
			int old_h;
			uint32_t bp_after;
			GSRect valid_after;
		};
		const Case cases[] = {
			// A colour target of another format that the new one's last row reaches into.
			{"colour", PSMCT32, PSMCT16, 0x1F, 128, 0x3F, GSRect{0, 0, 64, 64}},
			// A depth target below the new one loses the rows the new one covers.
			{"depth", PSMZ32, PSMZ32, 0x20, 64, 0x40, GSRect{0, 0, 64, 32}},
		};
		for (const Case& c : cases)
		{
			for (const bool fail : {false, true})
			{
				SCOPED_TRACE(testing::Message() << c.name << (fail ? ", no texture" : ""));
				Target* o = MakeTarget(c.old_psm, c.old_bp, 1, 64, c.old_h);
				Source* from_o = MakeTargetSource(o, 60);
				ASSERT_TRUE(Access::AddSource(*m_cache, from_o));
				Target* t = NewTarget(0, 1, c.new_psm, 64, 64);
				GSTexture* old_texture = o->m_texture;
				m_device.fail_creates = fail ? 2 : 0; // the pool tries twice
				Preload(t, false, false, false, GSRect{0, 0, 64, 64});
				m_device.fail_creates = 0;
				if (fail)
				{
					// Its texels belong to the old address: the target goes, with its sources.
					EXPECT_FALSE(Alive(o));
					EXPECT_TRUE(Access::Sources(*m_cache).m_surfaces.empty());
				}
				else
				{
					ASSERT_TRUE(Alive(o));
					EXPECT_EQ(o->m_TEX0.TBP0, c.bp_after);
					EXPECT_EQ(o->m_valid, c.valid_after);
					EXPECT_NE(o->m_texture, old_texture);
					ASSERT_FALSE(m_device.copy_rects.empty());
					EXPECT_EQ(m_device.copy_rects.back().src, old_texture);
					EXPECT_EQ(m_device.copy_rects.back().dst, o->m_texture);
				}
				ExpectCountersMatchLiveSurfaces();
				m_cache->RemoveAll(true, true, false);
				m_device.PurgePool();
			}
		}
	}

	// The older target that the new one reaches into moves by the rows it loses (above), unless the
	// draw holds it: then it stays at its address with its texture, whatever the two formats.
	TEST_F(TextureCachePreloadTest, ShiftedOlderTargetHeldByTheDrawStaysWhereItIs)
	{
		struct Case
		{
			const char* name;
			uint32_t new_psm, old_psm;
			uint32_t old_bp;
			int new_h, old_h;
		};
		const Case cases[] = {
			{"colour over a 16-bit colour target", PSMCT32, PSMCT16, 0x1F, 64, 128},
			{"colour over a 16-bit depth target", PSMCT32, PSMZ16, 0x1F, 64, 128},
			{"depth over a depth target", PSMZ32, PSMZ32, 0x20, 64, 64},
			{"16-bit depth over a 32-bit colour target", PSMZ16, PSMCT32, 0x20, 128, 64},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Target* o = MakeTarget(c.old_psm, c.old_bp, 1, 64, c.old_h);
			const GSRect valid = o->m_valid;
			GSTexture* const texture = o->m_texture;
			Target* t = NewTarget(0, 1, c.new_psm, 64, c.new_h);
			Preload(t, false, false, false, GSRect{0, 0, 64, c.new_h}, nullptr, o);
			ASSERT_TRUE(Alive(o));
			EXPECT_EQ(o->m_TEX0.TBP0, c.old_bp);
			EXPECT_EQ(o->m_texture, texture);
			EXPECT_EQ(o->m_valid, valid);
			ExpectCountersMatchLiveSurfaces();
			m_cache->RemoveAll(true, true, false);
			m_device.PurgePool();
		}
	}

	TEST_F(TextureCachePreloadTest, OlderTargetOfAnotherWidthKeepsTheRowsAboveOrGoesWhenAged)
	{
		struct Case
		{
			const char* name;
			uint32_t old_bp;
			int age;
			bool preserve;
			bool kept;
			GSRect valid_after;
		};
		const Case cases[] = {
			{"starting above", 0x0, 1, false, true, GSRect{0, 0, 64, 64}},
			{"at the address, aged", 0x40, 1, false, false, GSRect{}},
			{"at the address, aged, preserved", 0x40, 1, true, true, GSRect{0, 0, 64, 128}},
			{"at the address, new", 0x40, 0, false, true, GSRect{0, 0, 64, 128}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Target* o = MakeTarget(PSMCT32, c.old_bp, 1, 64, 128); // one page a row
			o->m_age = c.age;
			Target* t = NewTarget(0x40, 2, PSMCT32, 128, 32);
			Preload(t, false, false, c.preserve, GSRect{0, 0, 128, 32});
			ASSERT_EQ(Alive(o), c.kept);
			if (c.kept)
			{
				EXPECT_EQ(o->m_valid, c.valid_after);
			}
			m_cache->RemoveAll(true, true, false);
		}
	}

	// Each older target of the new target's format that the preload lets go stays when it is the one
	// the draw holds (a draw's depth target can carry a colour format): at its address, its texture
	// kept, while the new target still takes over what it can.
	TEST_F(TextureCachePreloadTest, OlderTargetsOfTheSameFormatGoUnlessTheDrawHoldsThem)
	{
		struct Case
		{
			const char* name;
			uint32_t old_bp, old_bw;
			int old_h;
			bool dirty;
			uint32_t new_bp, new_bw;
			int new_h;
			bool preload;
		};
		const Case cases[] = {
			{"another width at the address, aged", 0x40, 1, 128, false, 0x40, 2, 32, false},
			{"the same width a column along, with writes pending", 0, 2, 64, true, 0x20, 2, 64, false},
			{"inside the new one, copied in", 0x80, 2, 64, false, 0, 2, 160, true},
		};
		for (const Case& c : cases)
		{
			for (const bool held : {false, true})
			{
				SCOPED_TRACE(std::string(c.name) + (held ? ", held by the draw" : ", not held"));
				Target* o = MakeTarget(PSMCT32, c.old_bp, c.old_bw, 64 * static_cast<int>(c.old_bw), c.old_h);
				o->m_age = 1;
				if (c.dirty)
					o->AddDirtyRect(GSRect{0, 0, 64, 16}, PSMCT32, c.old_bw, 15, false);
				GSTexture* const texture = o->m_texture;
				const int w = 64 * static_cast<int>(c.new_bw);
				Target* t = NewTarget(c.new_bp, c.new_bw, PSMCT32, w, c.new_h);
				Preload(t, false, c.preload, false, GSRect{0, 0, w, c.new_h}, nullptr, held ? o : nullptr);
				EXPECT_EQ(Alive(o), held);
				if (held && Alive(o))
				{
					EXPECT_EQ(o->m_TEX0.TBP0, c.old_bp);
					EXPECT_EQ(o->m_texture, texture);
				}
				ExpectCountersMatchLiveSurfaces();
				m_cache->RemoveAll(true, true, false);
				m_device.PurgePool();
			}
		}
	}

	TEST_F(TextureCachePreloadTest, DepthTargetInsideAnOlderOneTakesItsPlaceWhenInsideTargetsAreOn)
	{
		for (const int inside : {0, 1})
		{
			SCOPED_TRACE(inside);
			SetInsideRt(inside);
			Target* o = MakeTarget(PSMZ32, 0, 1, 64, 128); // blocks 0 to 0x7F
			Target* t = NewTarget(0x40, 1, PSMZ32, 64, 64); // its lower half
			m_device.stretches.clear();
			Preload(t, false, false, false, GSRect{0, 0, 64, 64});
			ASSERT_TRUE(Alive(o));
			if (inside)
			{
				EXPECT_EQ(t->m_TEX0.TBP0, 0u);
				EXPECT_EQ(t->m_valid, (GSRect{0, 0, 64, 128}));
				EXPECT_EQ(t->m_unscaled_size, (GSSize{64, 128}));
				EXPECT_TRUE(t->m_valid_rgb);
				EXPECT_FALSE(o->m_valid_rgb);
				EXPECT_TRUE(o->m_was_dst_matched);
				ASSERT_FALSE(m_device.stretches.empty());
				EXPECT_EQ(m_device.stretches.back().src, o->m_texture);
				EXPECT_EQ(m_device.stretches.back().dst, t->m_texture);
				EXPECT_EQ(o->m_valid, (GSRect{0, 0, 64, 128}));
			}
			else
			{
				// The older one keeps the rows above.
				EXPECT_EQ(t->m_TEX0.TBP0, 0x40u);
				EXPECT_EQ(o->m_valid, (GSRect{0, 0, 64, 64}));
				EXPECT_EQ(o->m_end_block, 0x3Fu);
			}
			m_cache->RemoveAll(true, true, false);
		}
	}
} // namespace
