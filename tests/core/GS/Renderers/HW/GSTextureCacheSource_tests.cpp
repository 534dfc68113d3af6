// The texture cache's sources on the recording device: texels decoded from local memory equal the
// local-memory reader's, uploads follow what was written, targets are shared or converted, the hash
// cache and palettes are shared by content, and writes invalidate sources and targets.

#include "tests/core/GS/Renderers/HW/GSTextureCacheTestFixture.h"

#include <cstring>
#include <random>

namespace
{
	constexpr uint32_t SOURCE_BP = 0x400;

	class TextureCacheSourceTest : public TextureCacheQueryTest
	{
	protected:
		void SetPreloading(int value, bool paltex = false)
		{
			m_options.texture_preloading = static_cast<uint8_t>(value);
			m_options.paltex = paltex;
			m_device.SetOptions(m_options);
		}

		void FillMemory(uint32_t seed)
		{
			std::mt19937 rng(seed);
			uint8_t* vm = m_mem->GetStorage();
			for (size_t i = 0; i < GSLocalMemory::MEMORY_SIZE; i++)
				vm[i] = static_cast<uint8_t>(rng());
			uint32_t* clut = m_mem->GetPalette32();
			for (int i = 0; i < 256; i++)
				clut[i] = static_cast<uint32_t>(rng());
		}

		static GIFRegTEX0 Tex(uint32_t psm, uint32_t bp, uint32_t tbw, uint32_t tw, uint32_t th)
		{
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = bp;
			TEX0.TBW = tbw;
			TEX0.PSM = psm;
			TEX0.TW = tw;
			TEX0.TH = th;
			return TEX0;
		}

		Source* Lookup(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GSRect& r)
		{
			GIFRegCLAMP CLAMP{};
			GIFRegFRAME FRAME{};
			return m_cache->LookupSource(true, TEX0, TEXA, CLAMP, r, nullptr, false, false, &FRAME, true, true);
		}

		// What the local-memory reader gives for the texture, `bytes` per texel.
		std::vector<uint8_t> Expected(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, bool indices)
		{
			const int w = 1 << TEX0.TW, h = 1 << TEX0.TH;
			const int bytes = indices ? 1 : 4;
			alignas(32) static uint8_t buffer[256 * 256 * 4];
			const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
			const auto& info = GSLocalMemory::s_psmInfo[TEX0.PSM];
			(indices ? info.readTextureIndices : info.readTexture)(*m_mem, off, GSRect{0, 0, w, h}, buffer, w * bytes, TEXA);
			return std::vector<uint8_t>(buffer, buffer + w * h * bytes);
		}

		// Texels the source's texture received from the cache so far.
		static uint64_t Uploaded(const Source* s) { return Test(s->m_texture)->written_texels; }

		static std::vector<uint8_t> Contents(GSTexture* tex, int w, int h, int bytes)
		{
			GSTestTexture* t = Test(tex);
			std::vector<uint8_t> out(static_cast<size_t>(w) * h * bytes);
			for (int y = 0; y < h; y++)
				std::memcpy(&out[static_cast<size_t>(y) * w * bytes], &t->Pixels()[static_cast<size_t>(y) * t->Pitch()],
					static_cast<size_t>(w) * bytes);
			return out;
		}
	};

	struct DecodeCase
	{
		uint32_t psm;
		uint32_t tbw;
		bool aem;
	};

	TEST_F(TextureCacheSourceTest, SourceFromLocalMemoryEqualsTheMemoryReader)
	{
		const DecodeCase cases[] = {
			{PSMCT32, 1, false}, {PSMCT24, 1, false}, {PSMCT24, 1, true}, {PSMCT16, 1, false}, {PSMCT16, 1, true},
			{PSMCT16S, 1, false}, {PSMT8, 2, false}, {PSMT4, 2, false}, {PSMT8H, 1, false}, {PSMT4HL, 1, false},
			{PSMT4HH, 1, false}, {PSMZ32, 1, false}, {PSMZ24, 1, true}, {PSMZ16, 1, false}, {PSMZ16S, 1, true},
		};
		for (int preload : {0, 2})
		{
			for (bool paltex : {false, true})
			{
				for (const DecodeCase& c : cases)
				{
					SCOPED_TRACE(testing::Message() << "psm 0x" << std::hex << c.psm << std::dec << " preload " << preload
													<< " paltex " << paltex);
					SetPreloading(preload, paltex);
					m_cache->RemoveAll(true, true, true);
					FillMemory(c.psm * 7 + preload + paltex);
					GIFRegTEXA TEXA{};
					TEXA.TA0 = 0x30;
					TEXA.TA1 = 0xC0;
					TEXA.AEM = c.aem;
					const GIFRegTEX0 TEX0 = Tex(c.psm, SOURCE_BP, c.tbw, 6, 6);
					Source* s = Lookup(TEX0, TEXA, GSRect{0, 0, 64, 64});
					ASSERT_NE(s, nullptr);
					const bool indexed = GSLocalMemory::s_psmInfo[c.psm].paletteSize > 0;
					if (paltex && indexed)
					{
						ASSERT_NE(s->m_palette, nullptr);
						EXPECT_EQ(s->m_texture->GetFormat(), GSTexture::Format::UNorm8);
						EXPECT_EQ(Contents(s->m_texture, 64, 64, 1), Expected(TEX0, TEXA, true));
						const uint16_t pal = GSLocalMemory::s_psmInfo[c.psm].paletteSize;
						EXPECT_EQ(std::memcmp(Test(s->m_palette)->Pixels().data(), m_mem->GetPalette32(), pal * 4u), 0);
					}
					else
					{
						EXPECT_EQ(s->m_palette, nullptr);
						EXPECT_EQ(Contents(s->m_texture, 64, 64, 4), Expected(TEX0, TEXA, false));
					}
					// The same lookup finds the same source.
					EXPECT_EQ(Lookup(TEX0, TEXA, GSRect{0, 0, 64, 64}), s);
					ExpectTextureCacheCountersMatch(*m_cache);
				}
			}
		}
	}

	TEST_F(TextureCacheSourceTest, WriteIntoOnePageReuploadsOnlyThatPage)
	{
		SetPreloading(0);
		FillMemory(1);
		const GIFRegTEX0 TEX0 = Tex(PSMCT32, SOURCE_BP, 4, 8, 8);
		GIFRegTEXA TEXA{};
		Source* s = Lookup(TEX0, TEXA, GSRect{0, 0, 256, 256});
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(Uploaded(s), 256u * 256u);
		EXPECT_EQ(Lookup(TEX0, TEXA, GSRect{0, 0, 256, 256}), s);
		EXPECT_EQ(Uploaded(s), 256u * 256u) << "an unchanged texture is not uploaded again";

		// A transfer into the second page of the second page row.
		const GSOffset off = GSLocalMemory::GetOffset(SOURCE_BP, 4, PSMCT32);
		const GSRect page{64, 32, 128, 64};
		uint32_t* vm = reinterpret_cast<uint32_t*>(m_mem->GetStorage());
		for (int y = page.top; y < page.bottom; y++)
			for (int x = page.left; x < page.right; x++)
				vm[off.PixelAddress(x, y)] = static_cast<uint32_t>(x * 131 + y);
		m_cache->InvalidateVideoMem(off, page, true);
		ASSERT_EQ(Lookup(TEX0, TEXA, GSRect{0, 0, 256, 256}), s) << "a partly written large texture is kept";
		EXPECT_EQ(Uploaded(s), 256u * 256u + 64u * 32u);
		EXPECT_EQ(Contents(s->m_texture, 256, 256, 4), Expected(TEX0, TEXA, false));
		ExpectTextureCacheCountersMatch(*m_cache);

		// Without targets to mark, the written range drops the source, the only one there is.
		ASSERT_EQ(m_cache->GetSourceMemoryUsage(), GSTextureCache::TextureBytes(s->m_texture));
		m_cache->InvalidateVideoMem(off, page, false);
		EXPECT_EQ(m_cache->GetSourceMemoryUsage(), 0u) << "the source is dropped";
		ExpectTextureCacheCountersMatch(*m_cache);
	}

	TEST_F(TextureCacheSourceTest, WritesInvalidateOnlySourcesWhoseBitsTheyTouch)
	{
		SetPreloading(0);
		FillMemory(6);
		struct Case
		{
			uint32_t write_psm;
			bool reuploads;
		};
		// The texture lives in the upper bytes of 32-bit words.
		for (const Case& c : {Case{PSMCT24, false}, Case{PSMT4HL, true}, Case{PSMCT32, true}})
		{
			SCOPED_TRACE(testing::Message() << "write psm 0x" << std::hex << c.write_psm);
			m_cache->RemoveAll(true, true, true);
			const GIFRegTEX0 TEX0 = Tex(PSMT8H, SOURCE_BP, 1, 6, 6);
			GIFRegTEXA TEXA{};
			Source* s = Lookup(TEX0, TEXA, GSRect{0, 0, 64, 64});
			ASSERT_NE(s, nullptr);
			const uint64_t before = Uploaded(s);
			m_cache->InvalidateVideoMem(GSLocalMemory::GetOffset(SOURCE_BP, 1, c.write_psm), GSRect{0, 0, 64, 32}, true);
			ASSERT_EQ(Lookup(TEX0, TEXA, GSRect{0, 0, 64, 64}), s);
			EXPECT_EQ(Uploaded(s) > before, c.reuploads);
		}
	}

	TEST_F(TextureCacheSourceTest, PreloadingUploadsALevelOnlyWhenItsContentChanged)
	{
		SetPreloading(1);
		FillMemory(2);
		const GIFRegTEX0 TEX0 = Tex(PSMCT32, SOURCE_BP, 1, 6, 6);
		GIFRegTEXA TEXA{};
		Source* s = Lookup(TEX0, TEXA, GSRect{0, 0, 8, 8});
		ASSERT_NE(s, nullptr);
		const uint64_t first = Uploaded(s);
		EXPECT_EQ(first, 64u * 64u) << "a small texture is uploaded whole";

		const GSOffset off = GSLocalMemory::GetOffset(SOURCE_BP, 1, PSMCT32);
		m_cache->InvalidateVideoMem(off, GSRect{0, 0, 64, 64}, true); // identical bytes written again
		ASSERT_EQ(Lookup(TEX0, TEXA, GSRect{0, 0, 8, 8}), s);
		EXPECT_EQ(Uploaded(s), first);

		m_mem->GetStorage()[SOURCE_BP * 256 + 5] ^= 0x40;
		m_cache->InvalidateVideoMem(off, GSRect{0, 0, 8, 8}, true);
		ASSERT_EQ(Lookup(TEX0, TEXA, GSRect{0, 0, 8, 8}), s);
		EXPECT_EQ(Uploaded(s), 2 * first);
		EXPECT_EQ(Contents(s->m_texture, 64, 64, 4), Expected(TEX0, TEXA, false));
	}

	TEST_F(TextureCacheSourceTest, HashCacheAndPalettesAreSharedByContent)
	{
		SetPreloading(2);
		FillMemory(3);
		// Copy the texels of the PSMT8 texture at SOURCE_BP to 0x800.
		std::memcpy(m_mem->GetStorage() + 0x800 * 256, m_mem->GetStorage() + SOURCE_BP * 256, 64 * 256);
		GIFRegTEXA TEXA{};
		Source* a = Lookup(Tex(PSMT8, SOURCE_BP, 2, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		Source* b = Lookup(Tex(PSMT8, 0x800, 2, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(a, nullptr);
		ASSERT_NE(b, nullptr);
		EXPECT_NE(a, b);
		EXPECT_EQ(a->m_texture, b->m_texture);
		// One entry, which both sources hold.
		GSTextureCache::HashCacheEntry* const shared = a->m_from_hash_cache;
		ASSERT_NE(shared, nullptr);
		EXPECT_EQ(b->m_from_hash_cache, shared);
		EXPECT_EQ(shared->refcount, 2u);
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), GSTextureCache::TextureBytes(shared->texture));

		// Another CLUT: another texture (colours decoded on upload), and palettes follow the CLUT.
		m_mem->GetPalette32()[7] ^= 1;
		Source* c = Lookup(Tex(PSMT8, SOURCE_BP, 2, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(c, nullptr);
		EXPECT_NE(c, a);
		EXPECT_NE(c->m_texture, a->m_texture);
		EXPECT_EQ(a->m_palette_obj, b->m_palette_obj);
		EXPECT_NE(c->m_palette_obj, a->m_palette_obj);
		ExpectTextureCacheCountersMatch(*m_cache);
		GSTextureCache::HashCacheEntry* const other = c->m_from_hash_cache;
		ASSERT_NE(other, nullptr);
		ASSERT_NE(other, shared);
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(),
			GSTextureCache::TextureBytes(shared->texture) + GSTextureCache::TextureBytes(other->texture))
			<< "these two entries are all there is";

		// The entries stay without their sources, held by none.
		m_cache->RemoveAll(true, false, false);
		EXPECT_EQ(shared->refcount, 0u);
		EXPECT_EQ(other->refcount, 0u);

		// PSMT8H texels are the upper bytes only: what the lower bytes hold does not matter.
		m_cache->RemoveAll(true, true, true);
		uint8_t* vm = m_mem->GetStorage();
		std::memcpy(vm + 0x800 * 256, vm + SOURCE_BP * 256, 64 * 256);
		for (int i = 0; i < 64 * 256; i += 4)
			vm[0x800 * 256 + i] ^= 0x5A;
		Source* h1 = Lookup(Tex(PSMT8H, SOURCE_BP, 1, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		Source* h2 = Lookup(Tex(PSMT8H, 0x800, 1, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(h1, nullptr);
		ASSERT_NE(h2, nullptr);
		EXPECT_EQ(h1->m_texture, h2->m_texture);
		ExpectTextureCacheCountersMatch(*m_cache);
	}

	TEST_F(TextureCacheSourceTest, IndexTexturesAreSharedWhateverTheirPalette)
	{
		SetPreloading(2, true);
		FillMemory(4);
		GIFRegTEXA TEXA{};
		std::memcpy(m_mem->GetStorage() + 0x800 * 256, m_mem->GetStorage() + SOURCE_BP * 256, 64 * 256);
		Source* a = Lookup(Tex(PSMT8, SOURCE_BP, 2, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(a, nullptr);
		GSTexture* first_palette = a->m_palette;
		m_mem->GetPalette32()[200] ^= 0x100;
		// The same indices under another CLUT: the source stays and samples the new palette.
		EXPECT_EQ(Lookup(Tex(PSMT8, SOURCE_BP, 2, 6, 6), TEXA, GSRect{0, 0, 64, 64}), a);
		ASSERT_NE(a->m_palette, nullptr);
		EXPECT_NE(a->m_palette, first_palette);
		EXPECT_EQ(std::memcmp(Test(a->m_palette)->Pixels().data(), m_mem->GetPalette32(), 1024), 0);
		// The same indices elsewhere share the index texture.
		Source* b = Lookup(Tex(PSMT8, 0x800, 2, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(b, nullptr);
		EXPECT_NE(a, b);
		EXPECT_EQ(a->m_texture, b->m_texture);
		EXPECT_EQ(a->m_texture->GetFormat(), GSTexture::Format::UNorm8);
		EXPECT_EQ(a->m_palette_obj, b->m_palette_obj);
		ExpectTextureCacheCountersMatch(*m_cache);

		// Only partial preloading: direct colour is not hashed, the alpha-index formats are.
		SetPreloading(1, false);
		m_cache->RemoveAll(true, true, true);
		Source* c = Lookup(Tex(PSMCT32, SOURCE_BP, 1, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(c, nullptr);
		EXPECT_EQ(c->m_from_hash_cache, nullptr);
		Source* d = Lookup(Tex(PSMT8H, SOURCE_BP, 1, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(d, nullptr);
		EXPECT_NE(d->m_from_hash_cache, nullptr);
		ExpectTextureCacheCountersMatch(*m_cache);
	}

	TEST_F(TextureCacheSourceTest, TextureAtATargetSamplesTheTargetOrItsConversion)
	{
		SetPreloading(2);
		Target* rt = MakeTarget(PSMCT32, SOURCE_BP, 1, 64, 64);
		rt->m_used = true;
		GIFRegTEXA TEXA{};
		Source* s = Lookup(Tex(PSMCT32, SOURCE_BP, 1, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->m_texture, rt->m_texture);
		EXPECT_TRUE(s->m_shared_texture);
		EXPECT_EQ(s->m_from_target, rt);

		// A depth buffer read as colour: the source reads the depth texture, which the draw converts.
		Target* ds = MakeTarget(PSMZ32, 0x800, 1, 64, 64);
		ds->m_used = true;
		Source* z = Lookup(Tex(PSMCT32, 0x800, 1, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(z, nullptr);
		EXPECT_EQ(z->m_texture, ds->m_texture);
		EXPECT_EQ(z->m_from_target, ds);
		EXPECT_TRUE(z->m_target);
		// Once the depth buffer has pending writes it is not used, and local memory is read (the
		// waiting depth buffer at the texture's base is dropped on the way).
		m_cache->InvalidateSourcesFromTarget(ds);
		ds->AddDirtyRect(GSRect{0, 0, 64, 8}, PSMZ32, 1, 15, false);
		const GSTexture* ds_texture = ds->m_texture;
		Source* m = Lookup(Tex(PSMCT32, 0x800, 1, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(m, nullptr);
		EXPECT_FALSE(m->m_target);
		EXPECT_NE(m->m_texture, ds_texture);
		ExpectTextureCacheCountersMatch(*m_cache);
	}

	TEST_F(TextureCacheSourceTest, TextureInsideATargetGetsItsRegion)
	{
		SetInsideRt(1);
		Target* rt = MakeTarget(PSMCT32, SOURCE_BP, 2, 128, 64);
		rt->m_used = true;
		GIFRegTEXA TEXA{};
		// The second page of the target's first row.
		Source* s = Lookup(Tex(PSMCT32, SOURCE_BP + 32, 2, 6, 5), TEXA, GSRect{0, 0, 64, 32});
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->m_texture, rt->m_texture);
		EXPECT_EQ(s->m_region.GetMinX(), 64);
		EXPECT_EQ(s->m_region.GetMaxX(), 128);
		EXPECT_EQ(s->m_region.GetMinY(), 0);
		EXPECT_EQ(s->m_region.GetMaxY(), 32);
		ExpectTextureCacheCountersMatch(*m_cache);
	}

	TEST_F(TextureCacheSourceTest, SourcesOfAGrownTargetFollowIt)
	{
		for (const int inside_rt : {0, 1})
		{
			SCOPED_TRACE(inside_rt ? "textures inside targets" : "textures at target bases only");
			SetInsideRt(inside_rt);
			m_cache->RemoveAll(true, true, true);
			GIFRegTEXA TEXA{};
			Target* rt = MakeTarget(PSMCT32, SOURCE_BP, 2, 128, 64);
			rt->m_used = true;
			Target* other = MakeTarget(PSMCT32, 0x800, 2, 128, 64);
			other->m_used = true;
			const GIFRegTEX0 base_tex = Tex(PSMCT32, SOURCE_BP, 2, 7, 6);
			Source* at_base = Lookup(base_tex, TEXA, GSRect{0, 0, 128, 64});
			Source* elsewhere = Lookup(Tex(PSMCT32, 0x800, 2, 7, 6), TEXA, GSRect{0, 0, 128, 64});
			// The second page of the target's first row, sampled in place.
			Source* inside = inside_rt ? Lookup(Tex(PSMCT32, SOURCE_BP + 32, 2, 6, 5), TEXA, GSRect{0, 0, 64, 32}) : nullptr;
			// A copy made from the target, with a texture of its own.
			Source* copy = MakeTargetSource(rt, SOURCE_BP / 32);
			copy->m_target = true;
			ASSERT_TRUE(Access::AddSource(*m_cache, copy));
			ASSERT_NE(at_base, nullptr);
			ASSERT_NE(elsewhere, nullptr);
			ASSERT_EQ(at_base->m_texture, rt->m_texture);
			ASSERT_TRUE(!inside_rt || (inside && inside->m_texture == rt->m_texture));
			const GSTexture* copy_texture = copy->m_texture;
			const uint32_t old_end = at_base->m_end_block;

			// The target grows to twice its height, in a new texture, and the draw makes it valid there.
			ASSERT_TRUE(rt->ResizeTexture(128, 128, true, false, GSRect{}, false));
			rt->UpdateValidity(GSRect{0, 0, 128, 128}, true);
			ASSERT_NE(rt->m_end_block, old_end);
			m_cache->RefreshSourcesInTarget(rt);

			EXPECT_EQ(at_base->m_texture, rt->m_texture) << "a source must not sample the texture the target gave back";
			EXPECT_EQ(at_base->m_unscaled_size, (GSSize{128, 128}));
			EXPECT_EQ(at_base->m_end_block, inside_rt ? rt->m_end_block : old_end);
			EXPECT_EQ(at_base->m_valid_rect, inside_rt ? rt->m_valid : (GSRect{0, 0, 128, 64}));
			if (inside)
			{
				EXPECT_EQ(inside->m_texture, rt->m_texture);
				EXPECT_EQ(inside->m_region.GetRect(0, 0), (GSRect{64, 0, 128, 32})) << "its texels did not move";
			}
			EXPECT_EQ(copy->m_texture, copy_texture);
			EXPECT_EQ(elsewhere->m_texture, other->m_texture);
			// The next draw reading the texture finds the same source on the target's texture.
			Source* again = Lookup(base_tex, TEXA, GSRect{0, 0, 128, 64});
			EXPECT_EQ(again, at_base);
			EXPECT_EQ(again->m_texture, rt->m_texture);
			ExpectTextureCacheCountersMatch(*m_cache);
		}
	}

	TEST_F(TextureCacheSourceTest, WritesDeleteOrDirtyTargets)
	{
		GIFRegTEXA TEXA{};
		// Whole valid area written: the target and its source go.
		{
			Target* t = MakeTarget(PSMCT32, SOURCE_BP, 1, 64, 64);
			t->m_used = true;
			ASSERT_NE(Lookup(Tex(PSMCT32, SOURCE_BP, 1, 6, 6), TEXA, GSRect{0, 0, 64, 64}), nullptr);
			m_cache->InvalidateVideoMem(GSLocalMemory::GetOffset(SOURCE_BP, 1, PSMCT32), GSRect{0, 0, 64, 64}, true);
			EXPECT_TRUE(m_cache->GetTargets(0).empty());
			EXPECT_TRUE(GSTextureCacheTestAccess::Sources(*m_cache).m_surfaces.empty());
			ExpectCountersMatchLiveSurfaces();
		}
		// Partial write: only that area becomes dirty.
		{
			Target* t = MakeTarget(PSMCT32, SOURCE_BP, 1, 64, 64);
			m_cache->InvalidateVideoMem(GSLocalMemory::GetOffset(SOURCE_BP, 1, PSMCT32), GSRect{0, 0, 64, 16}, true);
			ASSERT_EQ(t->m_dirty.size(), 1u);
			EXPECT_EQ(t->m_dirty[0].GetDirtyRect(t->m_TEX0, false), (GSRect{0, 0, 64, 16}));
			m_cache->RemoveAll(true, true, true);
		}
		// Alpha-only writes over a 24-bit target clear only its alpha flags.
		struct AlphaCase
		{
			uint32_t psm;
			bool low, high;
		};
		for (const AlphaCase& c : {AlphaCase{PSMT8H, false, false}, AlphaCase{PSMT4HL, false, true},
				 AlphaCase{PSMT4HH, true, false}})
		{
			Target* t = MakeTarget(PSMCT24, SOURCE_BP, 1, 64, 64);
			t->m_valid_alpha_low = t->m_valid_alpha_high = true;
			m_cache->InvalidateVideoMem(GSLocalMemory::GetOffset(SOURCE_BP, 1, c.psm), GSRect{0, 0, 64, 64}, true);
			ASSERT_FALSE(m_cache->GetTargets(0).empty());
			EXPECT_TRUE(t->m_valid_rgb);
			EXPECT_EQ(t->m_valid_alpha_low, c.low);
			EXPECT_EQ(t->m_valid_alpha_high, c.high);
			EXPECT_TRUE(t->m_dirty.empty());
			m_cache->RemoveAll(true, true, true);
		}
	}

	TEST_F(TextureCacheSourceTest, ClearThatDeletesAnOlderTargetOfTheOtherTypeDropsItsSources)
	{
		GIFRegTEXA TEXA{};
		Target* ds = MakeTarget(PSMZ32, SOURCE_BP, 1, 64, 64);
		ds->m_used = true;
		ds->m_last_draw = 1;
		Source* s = Lookup(Tex(PSMCT32, SOURCE_BP, 1, 6, 6), TEXA, GSRect{0, 0, 64, 64});
		ASSERT_NE(s, nullptr);
		ASSERT_EQ(s->m_from_target, ds);
		Target* rt = MakeTarget(PSMCT32, SOURCE_BP, 1, 64, 64);
		rt->m_last_draw = 2;
		// A 16-bit clear over the colour target leaves none of its channels valid: it goes, and the
		// older depth target at its address with it.
		m_cache->InvalidateBlockRange(SOURCE_BP, SOURCE_BP + 63, PSMCT16, 1, 0, false);
		EXPECT_TRUE(m_cache->GetTargets(0).empty());
		EXPECT_TRUE(m_cache->GetTargets(1).empty());
		EXPECT_TRUE(GSTextureCacheTestAccess::Sources(*m_cache).m_surfaces.empty()) << "no source outlives the target it was made from";
		ExpectCountersMatchLiveSurfaces();
	}

	TEST_F(TextureCacheSourceTest, ClampedTextureFilledInPartIsLimitedToThatPart)
	{
		SetPreloading(0);
		FillMemory(5);
		std::vector<GSTransferRecord> transfers(1);
		transfers[0].blit.DBP = SOURCE_BP;
		transfers[0].blit.DBW = 4;
		transfers[0].blit.DPSM = PSMCT32;
		transfers[0].rect = GSRect{0, 0, 100, 40};
		m_cache->SetTransferList(&transfers);
		GIFRegCLAMP CLAMP{};
		CLAMP.WMS = CLAMP.WMT = 1;
		GIFRegFRAME FRAME{};
		GIFRegTEXA TEXA{};
		const GIFRegTEX0 TEX0 = Tex(PSMCT32, SOURCE_BP, 4, 8, 8);
		Source* s = m_cache->LookupSource(true, TEX0, TEXA, CLAMP, GSRect{0, 0, 50, 20}, nullptr, false, false, &FRAME, true, true);
		ASSERT_NE(s, nullptr);
		// The draw's rectangle rounded up to pages, grown to the transfer.
		EXPECT_EQ(s->m_region.GetRect(256, 256), (GSRect{0, 0, 100, 40}));
		EXPECT_EQ(s->m_texture->GetWidth(), 100);
		EXPECT_EQ(s->m_texture->GetHeight(), 40);
		const std::vector<uint8_t> all = Expected(TEX0, TEXA, false);
		const std::vector<uint8_t> got = Contents(s->m_texture, 100, 40, 4);
		for (int y = 0; y < 20; y++)
			ASSERT_EQ(std::memcmp(&got[y * 400], &all[y * 256 * 4], 50 * 4), 0) << "row " << y;
		m_cache->SetTransferList(nullptr);
		ExpectTextureCacheCountersMatch(*m_cache);
	}

	TEST_F(TextureCacheSourceTest, SourceRegionFromClampModes)
	{
		struct Case
		{
			uint32_t wms, minu, maxu;
			bool has;
			int lo, hi;
		};
		const Case cases[] = {
			{2, 8, 23, true, 8, 24}, // clamp to [8, 23]
			{2, 0, 63, false, 0, 0}, // the whole texture
			{2, 0, 99, true, 0, 100}, // past the texture
			{2, 9, 3, true, 3, 4}, // MIN above MAX: every coordinate is MAX
			{2, 956, 458, true, 458, 459}, // the same past the texture's end
			{3, 15, 16, true, 16, 32}, // repeat a 16-texel window
			{3, 63, 0, false, 0, 0}, // the whole texture
			{3, 1023, 0, false, 0, 0}, // a mask wider than the texture: the texture's own repeat
			{3, 127, 1, true, 1, 64}, // the mask inside the texture
			{3, 63, 64, true, 64, 128}, // as wide as the texture, in the memory past its end
			{3, 143, 64, true, 64, 80}, // past the end: the mask inside the 128 texels holding it
			{3, 975, 160, true, 160, 240}, // far past the end: inside 256
			{3, 0, 16, false, 0, 0}, // no mask
			{1, 8, 23, false, 0, 0}, // plain clamp
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.wms << " " << c.minu << " " << c.maxu);
			GIFRegCLAMP CLAMP{};
			CLAMP.WMS = c.wms;
			CLAMP.MINU = c.minu;
			CLAMP.MAXU = c.maxu;
			const auto region = GSTextureCache::SourceRegion::Create(Tex(PSMCT32, 0, 1, 6, 6), CLAMP);
			EXPECT_EQ(region.HasX(), c.has);
			EXPECT_FALSE(region.HasY());
			if (c.has)
			{
				EXPECT_EQ(region.GetMinX(), c.lo);
				EXPECT_EQ(region.GetMaxX(), c.hi);
			}
		}
	}
	// A mipmapped texture clamped to a region of 11 x 5 texels: its texture has the levels of that
	// size (not those of the whole 16 x 16 texture), and no upload of any level, by the source's own
	// updates or by the level decoder, reaches past the level's size or to a level it does not have
	// (the halved ends of the region make level 1 a texel too wide and tall).
	TEST_F(TextureCacheSourceTest, MipmappedRegionHasAndFillsOnlyTheLevelsOfItsSize)
	{
		SetPreloading(0);
		m_options.hw_mipmap = true;
		m_device.SetOptions(m_options);
		FillMemory(9);
		GIFRegCLAMP CLAMP{};
		CLAMP.WMS = CLAMP.WMT = 2;
		CLAMP.MINU = 1;
		CLAMP.MAXU = 11;
		CLAMP.MINV = 1;
		CLAMP.MAXV = 5;
		GIFRegFRAME FRAME{};
		GIFRegTEXA TEXA{};
		const GIFRegTEX0 TEX0 = Tex(PSMCT32, SOURCE_BP, 1, 4, 4);
		const std::array<int32_t, 2> lod = {0, 4};
		Source* s = m_cache->LookupSource(true, TEX0, TEXA, CLAMP, GSRect{1, 1, 12, 6}, &lod, false, false, &FRAME, true, true);
		ASSERT_NE(s, nullptr);
		ASSERT_EQ(s->m_texture->GetWidth(), 11);
		ASSERT_EQ(s->m_texture->GetHeight(), 5);
		EXPECT_EQ(s->m_texture->GetMipmapLevels(), GSDevice::GetMipmapLevelsForSize(11, 5));

		GSTestTexture* t = Test(s->m_texture);
		auto expect_within_levels = [&](const char* what) {
			for (const GSTestTexture::UpdateCall& u : t->updates)
			{
				SCOPED_TRACE(testing::Message() << what << ": level " << u.level);
				ASSERT_LT(u.level, t->GetMipmapLevels());
				EXPECT_LE(u.rect.right, std::max(11 >> u.level, 1));
				EXPECT_LE(u.rect.bottom, std::max(5 >> u.level, 1));
			}
			t->updates.clear();
		};
		for (int layer = 1; layer <= 4; layer++)
		{
			GIFRegTEX0 level = Tex(PSMCT32, SOURCE_BP + 0x40 * layer, 1, 4 - layer, 4 - layer);
			s->UpdateLayer(level, GSRect{0, 0, 16 >> layer, 16 >> layer}, layer);
		}
		expect_within_levels("source updates");
		for (int layer = 0; layer <= 4; layer++)
		{
			GSTextureCache::SourceRegion region;
			region.SetX(1 >> layer, std::max(12 >> layer, (1 >> layer) + 1));
			region.SetY(1 >> layer, std::max(6 >> layer, (1 >> layer) + 1));
			m_cache->UploadLevel(Tex(PSMCT32, SOURCE_BP, 1, 4 - layer, 4 - layer), TEXA, region, layer, s->m_texture, false, nullptr);
		}
		expect_within_levels("level decoder");
		ExpectTextureCacheCountersMatch(*m_cache);
	}
} // namespace
