// The texture cache on the recording device: its lists and counters, target upkeep (dirty
// rectangles, upload, sizes), read-back failures, and the translation of rectangles between
// formats.

#include "core/GS/GSLocalMemory.h"
#include "core/GS/GSUtil.h"
#include "core/GS/Renderers/Common/GSFastList.h"
#include "core/GS/Renderers/HW/GSTextureCache.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"
#include "tests/core/GS/Renderers/HW/GSRendererHWTest.h"
#include "tests/core/GS/Renderers/HW/GSTextureCacheTestFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
	// --- FastList -------------------------------------------------------------------------------------

	TEST(FastListTest, GrowsByDoublingToItsLimitAndThenRefusesInsertions)
	{
		// The list starts empty, and its capacity is sampled after each accepted insertion, so the
		// vector ends up holding the sequence of growth steps: 4 first, 32768 next to last, 65535
		// last.
		FastList<int> list;
		std::vector<uint16_t> capacities;
		uint16_t index = 0;
		int inserted = 0;
		// InsertFront returns the index of the new node. Index 0 belongs to the head and can't
		// name an entry, so 0 serves as the refusal that ends this loop.
		while ((index = list.InsertFront(inserted)) != 0)
		{
			if (capacities.empty() || capacities.back() != list.capacity())
				capacities.push_back(list.capacity());
			inserted++;
		}
		EXPECT_EQ(inserted, 65534); // index 0 is the head: 65535 nodes hold 65534 entries
		EXPECT_EQ(list.size(), 65534);
		ASSERT_GE(capacities.size(), 2u);
		EXPECT_EQ(capacities.front(), 4);
		// The last step is not a doubling: 65536 does not fit a 16-bit index, so the capacity goes
		// from 32768 to 65535.
		EXPECT_EQ(capacities[capacities.size() - 2], 32768);
		EXPECT_EQ(capacities.back(), 65535);

		// The refused insertion left the list as it was: newest first, all there.
		int expected = inserted - 1;
		int count = 0;
		for (int v : list)
		{
			// Values were inserted as 0, 1, 2 and so on at the front, so the walk must read 65533
			// first and 0 last.
			ASSERT_EQ(v, expected--);
			count++;
		}
		// The count catches a walk that ends early, which the comparison inside the loop can't
		// notice.
		EXPECT_EQ(count, inserted);
	}

	TEST(FastListTest, MoveFrontRelinksAnEntryAsTheNewest)
	{
		// The order goes 3, 2, 1 after the insertions, then 1, 3, 2 once a is moved, then 3, 1, 2
		// once c is moved. The repeated move of c must not unlink the entry or turn the links into
		// a loop.
		FastList<int> list;
		const uint16_t a = list.InsertFront(1);
		list.InsertFront(2);
		const uint16_t c = list.InsertFront(3);
		list.MoveFront(a);
		list.MoveFront(c);
		list.MoveFront(c); // already first
		std::vector<int> order;
		for (int v : list)
			order.push_back(v);
		EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
		// An index stays a valid handle while its entry is relinked: a was returned by the first
		// insertion and still erases the value 1 after the moves.
		list.Erase(a);
		order.clear();
		for (int v : list)
			order.push_back(v);
		EXPECT_EQ(order, (std::vector<int>{3, 2}));
	}

	// --- The cache on the recording device ------------------------------------------------------------

	TEST_F(TextureCacheTest, RemoveAllEmptiesWhatItIsAskedToAndGivesTexturesBackToThePool)
	{
		// One target of each kind and three kinds of source are set up: one with its own texture,
		// one made from a target, and one sharing a hash cache texture. Their bytes go to
		// different counters, and RemoveAll has to bring each counter back by itself.
		Target* rt = MakeTarget(PSMCT32, 0, 10, 640, 448);
		Target* ds = MakeTarget(PSMZ32, 0x1000, 10, 640, 448);
		Source* plain = MakeSource(0, 3);
		ASSERT_TRUE(Access::AddSource(*m_cache, plain));
		Source* from_target = new Source();
		from_target->m_from_target = rt;
		from_target->m_texture = m_device.CreateTexture(16, 16, 1, GSTexture::Format::Color).release();
		// This texture was made directly on the device, so the test has to count its 16 x 16 x 4 =
		// 1024 bytes. They go to target memory because the source comes from a target.
		m_cache->AddTargetMemory(static_cast<int64_t>(GSTextureCache::TextureBytes(from_target->m_texture)));
		from_target->m_pages = GSOffset::PageLooper{0, 1, 0, 1, 0, 1, 5, 1, 1, false};
		ASSERT_TRUE(Access::AddSource(*m_cache, from_target));

		// A 64 x 64 texture filed in the hash cache as a lookup with full preloading files it, and a
		// source sharing it (the lookup's reference).
		m_options.texture_preloading = 2;
		m_device.SetOptions(m_options);
		GSTextureCache::HashCacheEntry* const entry = GSHWTest::FileInHashCache(*m_cache, 0x2000, 6);
		ASSERT_NE(entry, nullptr);
		// The entry already carries one reference, which the source below takes over. The test
		// therefore assigns the entry without raising the count, and the count must drop to 0 when
		// that source goes.
		ASSERT_EQ(entry->refcount, 1u);
		Source* shared = MakeSource(7, 1);
		// The source was made with a texture of its own, already counted. Its bytes are taken off
		// while the pointer still leads to that texture, and then it is recycled and replaced. The
		// shared texture is counted as hash cache memory, so counting it here too would count it
		// twice.
		m_cache->AddSourceMemory(-static_cast<int64_t>(GSTextureCache::TextureBytes(shared->m_texture)));
		m_device.Recycle(shared->m_texture);
		shared->m_texture = entry->texture;
		shared->m_from_hash_cache = entry;
		ASSERT_TRUE(Access::AddSource(*m_cache, shared));
		// One remembered translation is planted so that the later check for an empty memo has
		// something to detect.
		Access::PageMemo(*m_cache)[GSTextureCache::TranslationKey{}] = GSTextureCache::TranslationResult{true, {}};

		const uint64_t rt_bytes = GSTextureCache::TextureBytes(rt->m_texture) + GSTextureCache::TextureBytes(ds->m_texture);
		EXPECT_EQ(m_cache->GetTargetMemoryUsage(), rt_bytes + 16 * 16 * 4);
		// Only the plain source counts here, with 32 x 32 x 4 = 4096 bytes; the other two are
		// counted as target memory and hash cache memory.
		EXPECT_EQ(m_cache->GetSourceMemoryUsage(), 32u * 32 * 4);
		// The live count includes textures waiting in the pool, such as the one recycled above.
		// That is why it can be compared unchanged after everything has been removed.
		const int live = m_device.LiveTextures();

		// Targets take every source with them, and the hash cache stays.
		m_cache->RemoveAll(false, true, false);
		EXPECT_TRUE(Access::Sources(*m_cache).m_surfaces.empty());
		for (const auto& page : Access::Sources(*m_cache).m_map)
			EXPECT_TRUE(page.empty());
		EXPECT_TRUE(m_cache->GetTargets(0).empty());
		EXPECT_TRUE(m_cache->GetTargets(1).empty());
		EXPECT_TRUE(Access::PageMemo(*m_cache).empty());
		EXPECT_EQ(m_cache->GetSourceMemoryUsage(), 0u);
		EXPECT_EQ(m_cache->GetTargetMemoryUsage(), 0u);
		ASSERT_EQ(m_cache->GetHashCacheMemoryUsage(), 64u * 64 * 4) << "the entry stays";
		EXPECT_EQ(entry->refcount, 0u); // the shared source let go

		m_cache->RemoveAll(true, true, true);
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 0u);
		EXPECT_EQ(GSTextureCacheTestAccess::ReplacementMemoryUsage(*m_cache), 0u);

		// Nothing was destroyed: every texture waits in the pool.
		EXPECT_EQ(m_device.LiveTextures(), live);
		EXPECT_GT(m_device.GetPoolMemoryUsage(), 0u);
		// Purging is what really destroys the textures. A count above 0 after it would mean that
		// some texture was neither in the pool nor destroyed, in other words lost by its owner.
		m_device.PurgePool();
		EXPECT_EQ(m_device.LiveTextures(), 0);
	}

	TEST_F(TextureCacheTest, SourceThatAPageListCannotTakeIsNotEntered)
	{
		// A source is entered in the list of each page it covers. This test makes the middle one
		// of three pages refuse, so that an insertion has to be undone halfway.
		auto& map = Access::Sources(*m_cache);
		Source dummy;
		// The list does not look for duplicates, so one dummy can fill it to its limit of 65534
		// entries.
		while (map.m_map[5].InsertFront(&dummy) != 0)
		{
		}
		const uint16_t full = map.m_map[5].size();

		Source* s = MakeSource(4, 3); // pages 4, 5, 6
		const uint64_t pooled = m_device.GetPoolMemoryUsage();
		// Add takes ownership through the unique_ptr and has ended the source by the time it
		// returns null. From here on s may be compared as a pointer value, as the lookup in
		// m_surfaces does, but not dereferenced.
		EXPECT_EQ(map.Add(std::unique_ptr<Source>(s)), nullptr);
		EXPECT_EQ(map.m_surfaces.count(s), 0u);
		// Pages 4 and 6 had room. An entry left in either of them would point to a deleted source.
		EXPECT_TRUE(map.m_map[4].empty());
		EXPECT_TRUE(map.m_map[6].empty());
		EXPECT_EQ(map.m_map[5].size(), full);
		// The list is full of pointers to a local variable of this test, while the cache belongs
		// to the fixture and outlives the test body. The list is emptied before those pointers
		// dangle.
		map.m_map[5].Reset();
		// The map ended the source it could not take: uncounted, its texture back in the pool.
		EXPECT_EQ(m_cache->GetSourceMemoryUsage(), 0u);
		EXPECT_GT(m_device.GetPoolMemoryUsage(), pooled);
	}

	TEST_F(TextureCacheTest, InvalidateSourcesFromTargetRemovesOnlyItsSources)
	{
		Target* a = MakeTarget(PSMCT32, 0, 1, 64, 32);
		Target* b = MakeTarget(PSMCT32, 64, 1, 64, 32);
		// The sources cover pages 0 and 1 and pages 1 and 2. Sharing page 1 shows that removal
		// takes out a single entry and not the whole page list.
		Source* sa = MakeSource(0, 2);
		sa->m_from_target = a;
		Source* sb = MakeSource(1, 2);
		sb->m_from_target = b;
		// Copies made from a target count as target memory.
		for (Source* s : {sa, sb})
		{
			// MakeSource counted these bytes as source memory. They are moved from one counter to
			// the other, so the sum stays the same and the later removal takes them from the
			// counter that holds them.
			const int64_t bytes = static_cast<int64_t>(GSTextureCache::TextureBytes(s->m_texture));
			m_cache->AddSourceMemory(-bytes);
			m_cache->AddTargetMemory(bytes);
		}
		ASSERT_TRUE(Access::AddSource(*m_cache, sa));
		ASSERT_TRUE(Access::AddSource(*m_cache, sb));
		m_cache->InvalidateSourcesFromTarget(a);
		EXPECT_EQ(Access::Sources(*m_cache).m_surfaces.size(), 1u);
		EXPECT_EQ(Access::Sources(*m_cache).m_surfaces.count(sb), 1u);
		// Page 0 held only the removed source. Page 1 held both and must keep the one of the other
		// target.
		EXPECT_EQ(Access::Sources(*m_cache).m_map[0].size(), 0);
		EXPECT_EQ(Access::Sources(*m_cache).m_map[1].size(), 1);
	}

	// --- Dirty rectangles and sizes ------------------------------------------------------------------

	TEST_F(TextureCacheTest, DirtyRectanglesMergeWhenTheyJoin)
	{
		// Each case adds two rectangles to a new target, the first as PSMCT32 and the second as
		// second_psm. It gives the number of entries left and the last entry's rectangle.
		struct Case
		{
			const char* name;
			std::vector<GSRect> rects;
			uint32_t second_psm;
			size_t entries;
			GSRect last;
		};
		// Two rectangles become one when their union is itself a rectangle: columns 0 to 32 and 32
		// to 64 over the same rows give 0 to 64. The "apart" pair would have a 48 x 32 bounding
		// box with pixels that neither of them covers, so both stay. An entry has a single format,
		// so the pair with different formats stays split even though the areas join.
		const Case cases[] = {
			{"same twice", {{0, 0, 64, 32}, {0, 0, 64, 32}}, PSMCT32, 1, {0, 0, 64, 32}},
			{"inside the first", {{0, 0, 64, 32}, {8, 8, 16, 16}}, PSMCT32, 1, {0, 0, 64, 32}},
			{"side by side", {{0, 0, 32, 32}, {32, 0, 64, 32}}, PSMCT32, 1, {0, 0, 64, 32}},
			{"one above the other", {{0, 0, 64, 16}, {0, 16, 64, 32}}, PSMCT32, 1, {0, 0, 64, 32}},
			{"other format", {{0, 0, 32, 32}, {32, 0, 64, 32}}, PSMCT16, 2, {32, 0, 64, 32}},
			{"apart", {{0, 0, 16, 16}, {32, 16, 48, 32}}, PSMCT32, 2, {32, 16, 48, 32}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			Target* t = MakeTarget(PSMCT32, 0, 1, 64, 32);
			t->AddDirtyRect(c.rects[0], PSMCT32, 1, 15, false);
			t->AddDirtyRect(c.rects[1], c.second_psm, 1, 15, false);
			ASSERT_EQ(t->m_dirty.size(), c.entries);
			EXPECT_EQ(t->m_dirty.back().r, c.last);
			// All cases use the same address, so the target is removed before the next one is
			// made.
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheTest, TargetHeightsAreRememberedPerFrameBuffer)
	{
		// The first request for an address, width and format stores the size it asks for, and
		// later requests are answered from that entry.
		EXPECT_EQ(m_cache->GetTargetHeight(0, 10, PSMCT32, 640, 448, false), (GSSize{640, 448}));
		// Known: the stored size, even when the request is larger, unless it may grow.
		EXPECT_EQ(m_cache->GetTargetHeight(0, 10, PSMCT32, 640, 512, false), (GSSize{640, 448}));
		// Growth works on each side separately: a request of 600 x 512 against the stored 640 x
		// 448 keeps the larger width and takes the larger height.
		EXPECT_EQ(m_cache->GetTargetHeight(0, 10, PSMCT32, 600, 512, true), (GSSize{640, 512}));
		// The format is part of the key, so the same address in PSMCT16 gets its own entry and
		// leaves the 32-bit size alone.
		EXPECT_EQ(m_cache->GetTargetHeight(0, 10, PSMCT16, 64, 64, false), (GSSize{64, 64}));
		EXPECT_EQ(Access::TargetHeights(*m_cache).size(), 2);
		// The last looked up is first.
		EXPECT_EQ((*Access::TargetHeights(*m_cache).begin()).bits, (PSMCT16 << 20) | (10u << 14));
		// A 1 x 1 request that may not grow leaves the stored size alone, but the lookup still
		// moves the entry to the front. PSMCT32 has the value 0 and the address is 0, so only the
		// width remains in the key: 10 << 14.
		m_cache->GetTargetHeight(0, 10, PSMCT32, 1, 1, false);
		EXPECT_EQ((*Access::TargetHeights(*m_cache).begin()).bits, 10u << 14);
	}

	TEST_F(TextureCacheTest, ValidChannelsFollowTheWrittenFormatAndMask)
	{
		struct Case
		{
			uint32_t psm;
			uint32_t fbmsk;
			bool rgb, alpha_low, alpha_high;
		};
		// A set mask bit protects a bit from being written. 0x00FFFFFF leaves just the alpha byte
		// writable; 0xF0FFFFFF leaves bits 24 to 27, the low half of alpha, and 0x0FFFFFFF bits 28
		// to 31, the high half. PSMCT24 has no alpha to validate. The 16-bit case counts
		// everything as valid even under a full mask.
		const Case cases[] = {
			{PSMCT32, 0, true, true, true},
			{PSMCT24, 0, true, false, false},
			{PSMCT16, 0xFFFFFFFF, true, true, true},
			{PSMCT32, 0x00FFFFFF, false, true, true},
			{PSMCT32, 0xF0FFFFFF, false, true, false},
			{PSMCT32, 0x0FFFFFFF, false, false, true},
		};
		for (const Case& c : cases)
		{
			Target t;
			t.UpdateValidChannels(c.psm, c.fbmsk);
			EXPECT_EQ(t.m_valid_rgb, c.rgb) << c.psm << " " << std::hex << c.fbmsk;
			EXPECT_EQ(t.m_valid_alpha_low, c.alpha_low) << c.psm << " " << std::hex << c.fbmsk;
			EXPECT_EQ(t.m_valid_alpha_high, c.alpha_high) << c.psm << " " << std::hex << c.fbmsk;
		}
	}

	TEST_F(TextureCacheTest, ExpandingByTwoPixelsMarksTheStripsButKeepsTheValidArea)
	{
		// The target is fully valid at the start, with its valid area equal to its size. The later
		// steps depend on whether that still holds.
		Target* t = MakeTarget(PSMCT32, 0, 10, 640, 448);
		const uint64_t before = m_cache->GetTargetMemoryUsage();
		m_cache->ExpandTargetToRect(t, GSRect{0, 0, 642, 450}, 0, PSMCT32, 10);
		ASSERT_EQ(t->m_dirty.size(), 2u);
		// The bottom strip spans the new width of 642 and the right strip stops at the old height
		// of 448, so the 2 x 2 corner is loaded once.
		EXPECT_EQ(t->m_dirty[0].r, (GSRect{0, 448, 642, 450}));
		EXPECT_EQ(t->m_dirty[1].r, (GSRect{640, 0, 642, 448}));
		EXPECT_EQ(t->m_valid, (GSRect{0, 0, 640, 448}));
		EXPECT_EQ(t->m_texture->GetSize(), (GSSize{642, 450}));
		EXPECT_EQ(t->m_unscaled_size, (GSSize{642, 450}));
		// The counter follows the size of the texture: 288900 - 286720 = 2180 more pixels, or 8720
		// bytes.
		EXPECT_EQ(m_cache->GetTargetMemoryUsage(), before + (642u * 450 - 640u * 448) * 4);

		// Three pixels grow the valid area too.
		m_cache->ExpandTargetToRect(t, GSRect{0, 0, 645, 450}, 0, PSMCT32, 10);
		EXPECT_EQ(t->m_valid, (GSRect{0, 0, 640, 448})); // not fully valid any more: nothing
		// The valid area is set by hand to 642 x 450, so the same request now reaches three
		// columns beyond it, and this time the area follows to 645.
		t->m_valid = GSRect{0, 0, 642, 450};
		m_cache->ExpandTargetToRect(t, GSRect{0, 0, 645, 450}, 0, PSMCT32, 10);
		EXPECT_EQ(t->m_valid, (GSRect{0, 0, 645, 450}));
	}

	TEST_F(TextureCacheTest, FailedResizeKeepsTheTarget)
	{
		Target* t = MakeTarget(PSMCT32, 0, 1, 64, 32);
		GSTexture* old = t->m_texture;
		TestLogCapture log;
		m_device.fail_creates = 2; // the device retries once after purging its pool
		EXPECT_FALSE(t->ResizeTexture(128, 64, true, false, GSRect{}, false));
		// The size describes the texture, so the two have to change together or not at all. Code
		// that trusts a new size over the old texture would address pixels outside it.
		EXPECT_EQ(t->m_texture, old);
		EXPECT_EQ(t->m_unscaled_size, (GSSize{64, 32}));
		EXPECT_TRUE(log.Contains("(ResizeTexture) Failed to allocate 128x64 texture from 64x32 texture")) << log.Text();
	}

	TEST_F(TextureCacheTest, ColourFromADepthTargetClearedToOneIsAllOnes)
	{
		Target* d = MakeTarget(PSMZ32, 0, 1, 64, 64);
		// The clear is kept as a state with a value. The copy can read that value and clear the
		// colour texture in turn, which the Cleared state checked below shows.
		m_device.ClearDepth(d->m_texture, 1.0f);
		Target* c = MakeTarget(PSMCT32, 0, 1, 64, 32);
		c->m_valid_rgb = false;
		// The colour bits, 7, are taken out of both pending writes: 15 becomes 8 and stays for its
		// alpha, while 7 becomes 0 and its entry disappears. Keeping the colour bits would let
		// older memory overwrite the copied colour.
		c->AddDirtyRect(GSRect{0, 0, 64, 32}, PSMCT32, 1, 15, false); // colour and alpha
		c->AddDirtyRect(GSRect{0, 0, 8, 8}, PSMCT24, 1, 7, false); // colour only
		const uint64_t before = m_cache->GetTargetMemoryUsage();

		ASSERT_TRUE(m_cache->CopyRGBFromDepth(c, d));
		EXPECT_EQ(c->m_unscaled_size, (GSSize{64, 64})); // grown to the depth target's valid area
		EXPECT_EQ(c->m_texture->GetSize(), (GSSize{64, 64}));
		// The target grows from 32 to 64 rows, which adds 64 x 32 pixels of 4 bytes, or 8192
		// bytes.
		EXPECT_EQ(m_cache->GetTargetMemoryUsage(), before + 64u * 32 * 4);
		EXPECT_EQ(c->m_texture->GetState(), GSTexture::State::Cleared);
		EXPECT_EQ(c->m_texture->GetClearColor(), 0xFFFFFFFFu);
		EXPECT_TRUE(c->m_valid_rgb);
		// The depth target supplies the colour: only the alpha of the first write is still to load.
		ASSERT_EQ(c->m_dirty.size(), 1u);
		EXPECT_EQ(c->m_dirty[0].rgba, 8u);

		// Without a texture to grow into, nothing changes.
		Target* c2 = MakeTarget(PSMCT32, 0x1000, 1, 64, 32);
		GSTexture* old = c2->m_texture;
		// This colour target is also 32 rows high and needs a larger texture before anything can
		// be copied, so the failure comes before its state is touched.
		m_device.fail_creates = 2;
		EXPECT_FALSE(m_cache->CopyRGBFromDepth(c2, d));
		EXPECT_EQ(c2->m_texture, old);
		EXPECT_EQ(c2->m_unscaled_size, (GSSize{64, 32}));
	}

	// --- Upload -----------------------------------------------------------------------------------------

	TEST_F(TextureCacheTest, UpdateDrawsAllDirtyRectanglesInOneDraw)
	{
		// The format of the target decides the shader that turns uploaded pixels into its
		// contents, and whether the result is written as depth.
		struct Case
		{
			uint32_t psm;
			ShaderConvert shader;
			bool depth_write;
		};
		const Case cases[] = {
			{PSMCT32, ShaderConvert::COPY, false},
			{PSMZ32, ShaderConvert::RGBA8_TO_DEPTH32, true},
			{PSMZ24, ShaderConvert::RGBA8_TO_DEPTH24, true},
			{PSMZ16, ShaderConvert::RGB5A1_TO_DEPTH16, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.psm);
			// The device keeps recording across cases. Clearing the list makes entry 0 the draw of
			// the current case.
			m_device.multi_stretches.clear();
			Target* t = MakeTarget(c.psm, 0, 2, 128, 64, 2.0f);
			// Opaque alpha, so the colour target keeps unscaled alpha.
			std::memset(m_mem->GetStorage(), 0xFF, GSLocalMemory::MEMORY_SIZE);
			const uint32_t mask = GSUtil::GetChannelMask(c.psm);
			// The three rectangles don't join, so they stay three entries. Their bounds are 0, 0
			// to 80, 64, which gives the size of the one upload texture. The second has a narrower
			// channel mask, to show that masks are kept per rectangle within a draw.
			t->AddDirtyRect(GSRect{0, 0, 16, 16}, c.psm, 2, mask, false);
			t->AddDirtyRect(GSRect{64, 16, 80, 32}, c.psm, 2, mask & 7, false);
			t->AddDirtyRect(GSRect{32, 48, 48, 64}, c.psm, 2, mask, false);
			t->Update(false);
			EXPECT_TRUE(t->m_dirty.empty());
			ASSERT_EQ(m_device.multi_stretches.size(), 1u);
			const auto& call = m_device.multi_stretches[0];
			EXPECT_EQ(call.dst, t->m_texture);
			EXPECT_EQ(GSConvert::Shader(call.convert), c.shader);
			EXPECT_EQ(GSConvert::IsDepthTarget(call.convert), c.depth_write);
			ASSERT_EQ(call.rects.size(), 3u);
			// The upload texture spans the dirty area's bounds; each entry its own part, scaled.
			EXPECT_EQ(call.rects[1].src->GetSize(), (GSSize{80, 64}));
			// The destination is in texels of a target at scale 2: 64, 16, 80, 32 becomes 128, 32,
			// 160, 64. The source is a fraction of the 80 x 64 upload texture: 64/80 = 0.8 and
			// 16/64 = 0.25, up to 80/80 = 1 and 32/64 = 0.5.
			EXPECT_EQ(call.rects[1].dst_rect, (GSRectF{128.0f, 32.0f, 160.0f, 64.0f}));
			EXPECT_EQ(call.rects[1].src_rect, (GSRectF{64.0f / 80, 16.0f / 64, 1.0f, 0.5f}));
			// Colour targets pass each rectangle's own channels on as the write mask. Depth has no
			// separate channels to mask, so the depth draws carry the full 0xF.
			EXPECT_EQ(call.rects[0].wmask, c.depth_write ? 0xF : mask);
			EXPECT_EQ(call.rects[1].wmask, c.depth_write ? 0xF : (mask & 7));
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheTest, FailedUploadTextureKeepsTheDirtyList)
	{
		Target* t = MakeTarget(PSMCT32, 0, 1, 64, 32);
		t->AddDirtyRect(GSRect{0, 0, 64, 32}, PSMCT32, 1, 15, false);
		TestLogCapture log;
		m_device.fail_creates = 2; // the device retries once after purging its pool
		t->Update(false);
		EXPECT_TRUE(log.Contains("Failed to allocate 64x32 for update source")) << log.Text();
		// The dirty entry is the only note that memory is newer than the texture. Dropping it
		// after a failed upload would leave old pixels in the target for good.
		EXPECT_EQ(t->m_dirty.size(), 1u);
		EXPECT_TRUE(m_device.multi_stretches.empty());

		// Both failures were used up by the first call, so the same pending rectangle now goes
		// through without being added again.
		t->Update(false);
		EXPECT_TRUE(t->m_dirty.empty());
		EXPECT_EQ(m_device.multi_stretches.size(), 1u);
	}

	TEST_F(TextureCacheTest, DirtyAreaLargerThanTheScratchBufferIsUploadedInBands)
	{
		// 2048 x 2048 of 32-bit pixels is 16 MiB, beyond the 9 MiB buffer; the alpha measurement
		// sends it through the buffer.
		uint32_t* vm = reinterpret_cast<uint32_t*>(m_mem->GetStorage());
		// The multiplier is odd, so no two of the 1048576 words get the same value, and a pixel
		// fetched from the wrong address shows up as a mismatch.
		for (uint32_t i = 0; i < GSLocalMemory::MEMORY_SIZE / 4; i++)
			vm[i] = i * 2654435761u;
		// The texture has 512 rows while the size and valid area are raised by hand to 2048. The
		// target's own pixels play no part here: what is compared is the upload texture, which
		// must cover the whole dirty area.
		Target* t = MakeTarget(PSMCT32, 0, 32, 2048, 512);
		t->m_unscaled_size = GSSize{2048, 2048};
		t->m_valid = GSRect{0, 0, 2048, 2048};
		t->AddDirtyRect(GSRect{0, 0, 2048, 2048}, PSMCT32, 32, 15, false);
		TestLogCapture log;
		t->Update(false);
		EXPECT_FALSE(log.Contains("too large"));
		// Bands are an inner matter of filling the upload texture. The target still gets one draw
		// with one rectangle.
		ASSERT_EQ(m_device.multi_stretches.size(), 1u);
		ASSERT_EQ(m_device.multi_stretches[0].rects.size(), 1u);

		auto* upload = Test(m_device.multi_stretches[0].rects[0].src);
		ASSERT_NE(upload, nullptr);
		const GSOffset off = GSLocalMemory::GetOffset(0, 32, PSMCT32);
		// A row takes 8 KiB, so the 9 MiB buffer holds at most 1152 rows. Row 1300 can't be part
		// of the first band, and row 2047 checks that the last band reaches the end.
		for (int y : {0, 1000, 1300, 2047})
		{
			for (int x : {0, 777, 2047})
			{
				uint32_t got;
				// Rows are found through the texture's pitch, which may be larger than 2048 x 4
				// bytes. Copying the four bytes out avoids reading a byte buffer through a
				// uint32_t pointer.
				std::memcpy(&got, &upload->Pixels()[static_cast<size_t>(y) * upload->Pitch() + x * 4], 4);
				// The area is 16 MiB over a memory of 4 MiB, so PixelAddress wraps and each word
				// turns up at several positions.
				ASSERT_EQ(got, vm[off.PixelAddress(x, y)]) << x << "," << y;
			}
		}
	}

	// --- Read-back failures ------------------------------------------------------------------------------

	TEST_F(TextureCacheTest, ReadGivesUpWhenTheDownloadCannotBeMadeOrMapped)
	{
		Target* t = MakeTarget(PSMCT32, 0, 1, 64, 32);
		// Target and source are filled with different nonzero bytes, so a stray write from either
		// would show in a memory that is expected to stay zero.
		std::memset(Test(t->m_texture)->Pixels().data(), 0xAB, Test(t->m_texture)->Pixels().size());
		Source* s = MakeSource(0, 1);
		std::memset(Test(s->m_texture)->Pixels().data(), 0xCD, Test(s->m_texture)->Pixels().size());
		std::vector<uint8_t> zero(GSLocalMemory::MEMORY_SIZE, 0);

		m_device.fail_download_create = true;
		m_cache->Read(t, GSRect{0, 0, 64, 32});
		m_cache->ReadSource(s, GSRect{0, 0, 32, 32});
		EXPECT_EQ(std::memcmp(m_mem->GetStorage(), zero.data(), zero.size()), 0);

		// Creating the download texture and mapping it are separate steps, each with its own way
		// out. Now the first succeeds and the second fails.
		m_device.fail_download_create = false;
		m_device.fail_download_map = true;
		m_cache->Read(t, GSRect{0, 0, 64, 32});
		m_cache->ReadSource(s, GSRect{0, 0, 32, 32});
		EXPECT_EQ(std::memcmp(m_mem->GetStorage(), zero.data(), zero.size()), 0);

		// A failed temporary target (scaled read) leaves memory alone too.
		Target* scaled = MakeTarget(PSMCT32, 0x200, 1, 64, 32, 2.0f);
		m_device.fail_download_map = false;
		// A target at scale 2 is first drawn down to a temporary texture of its unscaled 64 x 32
		// size, and that is the allocation made to fail here.
		m_device.fail_creates = 2; // the device retries once after purging its pool
		TestLogCapture log;
		m_cache->Read(scaled, GSRect{0, 0, 64, 32});
		EXPECT_TRUE(log.Contains("Failed to allocate temporary 64x32 target for read.")) << log.Text();
		EXPECT_EQ(std::memcmp(m_mem->GetStorage(), zero.data(), zero.size()), 0);
		// This source was not added to the cache's map, so removing the cache's sources would not
		// reach it and the test ends it itself.
		EndSource(s);
	}

	TEST_F(TextureCacheTest, ReadStaysInsideTheTexture)
	{
		// The buffer is two pages, 128 pixels, wide but the texture covers just 64 x 32 of it. The
		// request for 128 x 64 has to be cut to the texture, or pixels that don't exist would be
		// written to memory.
		Target* t = MakeTarget(PSMCT32, 0, 2, 64, 32);
		std::memset(Test(t->m_texture)->Pixels().data(), 0xAB, Test(t->m_texture)->Pixels().size());
		m_cache->Read(t, GSRect{0, 0, 128, 64});
		const GSOffset off = GSLocalMemory::GetOffset(0, 2, PSMCT32);
		const uint32_t* vm = reinterpret_cast<const uint32_t*>(m_mem->GetStorage());
		// The last pixel inside arrives, while the first ones beyond the right and bottom edges
		// keep their zeros.
		EXPECT_EQ(vm[off.PixelAddress(63, 31)], 0xABABABABu);
		EXPECT_EQ(vm[off.PixelAddress(64, 0)], 0u);
		EXPECT_EQ(vm[off.PixelAddress(0, 32)], 0u);

		// Page 8 starts at block 8 x 32 = 256, well past the four pages that the target read above
		// could touch, so the two reads can't hide each other's results.
		Source* s = MakeSource(8, 1);
		s->m_TEX0.TBW = 1;
		std::memset(Test(s->m_texture)->Pixels().data(), 0xCD, Test(s->m_texture)->Pixels().size());
		m_cache->ReadSource(s, GSRect{0, 0, 64, 64});
		const GSOffset soff = GSLocalMemory::GetOffset(8 * 32, 1, PSMCT32);
		EXPECT_EQ(vm[soff.PixelAddress(31, 31)], 0xCDCDCDCDu);
		EXPECT_EQ(vm[soff.PixelAddress(32, 0)], 0u);
		EndSource(s);
	}

	TEST_F(TextureCacheTest, ReadSkipsRectanglesWithPendingDirtyData)
	{
		Target* t = MakeTarget(PSMCT32, 0, 1, 64, 32);
		// Pending dirty data means that memory is newer than the texture there. Reading back over
		// it would destroy the newer data, so a request touching the 8 x 8 corner is skipped as a
		// whole, and one that starts at 16, 16 goes ahead.
		t->AddDirtyRect(GSRect{0, 0, 8, 8}, PSMCT32, 1, 15, false);
		m_cache->Read(t, GSRect{0, 0, 64, 32});
		EXPECT_EQ(std::count(m_device.calls.begin(), m_device.calls.end(), "CreateDownloadTexture"), 0);
		m_cache->Read(t, GSRect{16, 16, 64, 32});
		// The call log is not cleared in between, so this total of 1 covers both reads.
		EXPECT_EQ(std::count(m_device.calls.begin(), m_device.calls.end(), "CreateDownloadTexture"), 1);
	}

	// --- Translation ----------------------------------------------------------------------------------

	struct PageCase
	{
		const char* name;
		// The t_ fields describe the target and the next three the buffer that the rectangle is
		// given in: start block, width in units of 64 pixels, and format.
		uint32_t t_bp, t_bw, t_psm;
		uint32_t bp, psm, bw;
		GSRect rect;
		bool allow_uneven;
		GSRect expected;
	};

	TEST_F(TextureCacheTest, RectanglesTranslateByPage)
	{
		// A page is 32 blocks, 64 x 32 pixels in 32-bit formats and 64 x 64 in 16-bit ones. Block
		// 320 is ten pages on, which at width 10 is one page row, so y grows by 32. Past the right
		// edge, columns 576 to 704 are cut at 640 and the part that runs over adds a second row.
		// In the uneven case the four pages land at target pages 1 to 4, spread over two rows of
		// three, so the result is either empty or both rows in full.
		const PageCase cases[] = {
			{"16-bit page at the base of a 32-bit target", 0, 1, PSMCT32, 0, PSMCT16, 1, {0, 0, 64, 64}, false, {0, 0, 64, 32}},
			{"one page on", 0, 10, PSMCT32, 32, PSMCT32, 10, {0, 0, 64, 32}, false, {64, 0, 128, 32}},
			{"ten pages on", 0, 10, PSMCT32, 320, PSMCT32, 10, {0, 0, 64, 32}, false, {0, 32, 64, 64}},
			{"one block on", 0, 1, PSMCT32, 1, PSMCT32, 1, {0, 0, 8, 8}, false, {8, 0, 16, 8}},
			{"past the right edge", 0, 10, PSMCT32, 0, PSMCT32, 10, {576, 0, 704, 32}, false, {576, 0, 640, 64}},
			{"uneven pages", 0, 3, PSMCT32, 32, PSMCT32, 2, {0, 0, 128, 64}, false, {0, 0, 0, 0}},
			{"uneven pages allowed", 0, 3, PSMCT32, 32, PSMCT32, 2, {0, 0, 128, 64}, true, {0, 0, 192, 64}},
		};
		for (const PageCase& c : cases)
		{
			// The end block 0x3FFF is the last one in memory, so the target's block range does not
			// limit the result in these cases.
			EXPECT_EQ(m_cache->TranslateRectByPage(c.t_bp, 0x3FFF, c.t_bw, c.t_psm, GSRect{0, 0, 640, 448}, c.bp, c.psm,
						  c.bw, c.rect, c.allow_uneven),
				c.expected)
				<< c.name;
		}
	}

	TEST_F(TextureCacheTest, TranslationMemosAreSeparateAndEmptiedWhenFull)
	{
		auto& page_memo = Access::PageMemo(*m_cache);
		auto& block_memo = Access::BlockMemo(*m_cache);
		for (uint32_t i = 0; i < GSTextureCache::TRANSLATION_MEMO_LIMIT; i++)
		{
			GSTextureCache::TranslationKey key;
			// Real block addresses stop at 0x3FFF, so these fillers can't answer a real lookup,
			// and each has a distinct key.
			key.bp = 0x10000 + i; // never a real block
			page_memo[key] = GSTextureCache::TranslationResult{true, {}};
		}
		ASSERT_EQ(page_memo.size(), 65535u);

		// The key is new and the memo is full, so it is emptied before the result is stored. That
		// leaves 1 entry instead of 65536.
		EXPECT_EQ(m_cache->TranslateRectByPage(0, 0x3FFF, 1, PSMCT32, GSRect{0, 0, 64, 32}, 1, PSMCT32, 1,
					  GSRect{0, 0, 8, 8}, false),
			(GSRect{8, 0, 16, 8}));
		EXPECT_EQ(page_memo.size(), 1u);
		EXPECT_TRUE(block_memo.empty());

		// The block walk under the same key stores a whole rectangle in its own memo, and the page
		// translation still reads its offset.
		const GSTextureCache::TranslationKey key{PSMCT32, 1, 1, GSRect{0, 0, 8, 8}, PSMCT32, 0, 1, GSRect{0, 0, 64, 32}};
		const GSTextureCache::TranslationResult walked = m_cache->TranslateRectToTarget(key);
		EXPECT_TRUE(walked.valid);
		EXPECT_EQ(walked.rect, (GSRect{8, 0, 16, 8}));
		EXPECT_EQ(block_memo.size(), 1u);
		EXPECT_EQ(page_memo.size(), 1u);

		// The block-walk memo empties itself at the limit as well.
		for (uint32_t i = 1; i < GSTextureCache::TRANSLATION_MEMO_LIMIT; i++)
		{
			GSTextureCache::TranslationKey filler;
			filler.bp = 0x10000 + i;
			block_memo[filler] = GSTextureCache::TranslationResult{};
		}
		ASSERT_EQ(block_memo.size(), 65535u);
		// A different rectangle makes this a new key. The earlier key could be answered from the
		// memo and would not trigger the emptying.
		GSTextureCache::TranslationKey other = key;
		other.rect = GSRect{8, 0, 16, 8};
		EXPECT_TRUE(m_cache->TranslateRectToTarget(other).valid);
		EXPECT_EQ(block_memo.size(), 1u);
		// Emptying the block memo must leave the page memo alone, and the page result stays the
		// same.
		EXPECT_EQ(m_cache->TranslateRectByPage(0, 0x3FFF, 1, PSMCT32, GSRect{0, 0, 64, 32}, 1, PSMCT32, 1,
					  GSRect{0, 0, 8, 8}, false),
			(GSRect{8, 0, 16, 8}));
	}

	TEST_F(TextureCacheTest, BlockRangesOverlapAcrossTheWrap)
	{
		// A target from block 0x3FE0 running 64 blocks on wraps to block 0x1F.
		EXPECT_TRUE(GSTextureCache::BlockRangeOverlapsRect(0x3FE0, 0x401F, 0, 1, PSMCT32, GSRect{0, 0, 8, 8}));
		EXPECT_TRUE(GSTextureCache::BlockRangeOverlapsRect(0x3FE0, 0x401F, 0x3FE0, 1, PSMCT32, GSRect{0, 0, 64, 32}));
		EXPECT_FALSE(GSTextureCache::BlockRangeOverlapsRect(0x3FE0, 0x401F, 0x40, 1, PSMCT32, GSRect{0, 0, 8, 8}));
		// The end block is inclusive: a range ending at 31 only borders on block 32, while one
		// ending at 32 shares it.
		EXPECT_FALSE(GSTextureCache::BlockRangeOverlapsRect(0, 31, 32, 1, PSMCT32, GSRect{0, 0, 64, 32}));
		EXPECT_TRUE(GSTextureCache::BlockRangeOverlapsRect(0, 32, 32, 1, PSMCT32, GSRect{0, 0, 8, 8}));
	}

	TEST_F(TextureCacheTest, WritesMarkTheTargetAreaTheyCover)
	{
		// A write two pages after the base, in a buffer as wide as the target.
		Target* t = MakeTarget(PSMCT32, 0, 10, 640, 448);
		// Block 64 is two 32-block pages from the base, so the rectangle moves right by 2 x 64
		// pixels. The entry keeps the format and width of the write, which the later upload needs
		// to find the pixels in memory.
		m_cache->MarkTargetDirtyFromWrite(64, 10, PSMCT32, t, GSRect{0, 0, 64, 32});
		ASSERT_EQ(t->m_dirty.size(), 1u);
		EXPECT_EQ(t->m_dirty[0].r, (GSRect{128, 0, 192, 32}));
		EXPECT_EQ(t->m_dirty[0].psm, static_cast<uint32_t>(PSMCT32));
		EXPECT_EQ(t->m_dirty[0].bw, 10u);

		// A write over all of a target's blocks dirties its whole valid area, whatever its format.
		Target* small = MakeTarget(PSMCT32, 0x2000, 1, 64, 32);
		// The 64 x 64 write in 16-bit format is one page, blocks 0x2000 to 0x201F, exactly what
		// the target owns. The mark is the target's own 64 x 32 and not the 64 rows of the write.
		m_cache->MarkTargetDirtyFromWrite(0x2000, 1, PSMCT16, small, GSRect{0, 0, 64, 64});
		ASSERT_EQ(small->m_dirty.size(), 1u);
		EXPECT_EQ(small->m_dirty[0].r, (GSRect{0, 0, 64, 32}));
		EXPECT_EQ(small->m_dirty[0].rgba, 15u);

		// An empty write does nothing.
		m_cache->MarkTargetDirtyFromWrite(0x2000, 1, PSMCT32, small, GSRect{0, 0, 0, 8});
		EXPECT_EQ(small->m_dirty.size(), 1u);
	}

	TEST_F(TextureCacheTest, TargetQueriesUseItsBlockRange)
	{
		Target* t = MakeTarget(PSMCT32, 0x100, 1, 64, 64); // blocks 0x100 to 0x13F
		// One page from 0x120 ends at 0x13F, the target's last block, and still counts as inside.
		// Two pages from 0x130 end at 0x16F, beyond it.
		EXPECT_TRUE(t->Inside(0x120, 1, PSMCT32, GSRect{0, 0, 64, 32}));
		EXPECT_FALSE(t->Inside(0x130, 1, PSMCT32, GSRect{0, 0, 64, 64}));
		EXPECT_TRUE(t->Overlaps(0x13F, 1, PSMCT32, GSRect{0, 0, 8, 8}));
		EXPECT_FALSE(t->Overlaps(0x140, 1, PSMCT32, GSRect{0, 0, 8, 8}));

		// A 24-bit target asked for alpha reads as 32-bit and loads its alpha from memory.
		Target* rgb = MakeTarget(PSMCT24, 0x800, 1, 64, 32);
		// This query can change the target: to answer yes it switches the format to PSMCT32 and
		// queues a dirty rectangle with mask 8, so that alpha comes from memory while the colour
		// is kept.
		EXPECT_TRUE(rgb->HasValidBitsForFormat(PSMCT32, true, true));
		EXPECT_EQ(rgb->m_TEX0.PSM, static_cast<uint32_t>(PSMCT32));
		ASSERT_EQ(rgb->m_dirty.size(), 1u);
		EXPECT_EQ(rgb->m_dirty[0].rgba, 8u);
		EXPECT_FALSE(rgb->HasValidBitsForFormat(PSMT4HH, false, false));
	}

	// --- Target queries ------------------------------------------------------------------------------

	TEST_F(TextureCacheQueryTest, ExactTargetMatchesItsAddressOrAPageRowInsideIt)
	{
		// 128 x 128 of PSMCT32 at width 2: two pages a row, four rows, blocks 0x100 to 0x1FF.
		struct Case
		{
			int inside_rt;
			uint32_t bp, bw, end_min;
			bool found;
		};
		// Inside matches need a distance of whole page rows, here 2 x 32 = 64 blocks. 0x180 is 128
		// blocks in, two rows; 0x1C0 is 192, three rows; 0x120 is 32, half a row, and its rows
		// would start in the middle of the target's.
		const Case cases[] = {
			{0, 0x100, 2, 0x1FF, true},
			{0, 0x100, 2, 0x200, false}, // does not reach the wanted end
			{0, 0x100, 1, 0x100, false}, // other width
			{0, 0x180, 2, 0x180, false}, // inside, but inside matches are off
			{1, 0x180, 2, 0x180, true}, // two page rows in
			{1, 0x1C0, 2, 0x1FF, true}, // last page row
			{1, 0x120, 2, 0x120, false}, // one page into a row
			{1, 0x181, 2, 0x181, false}, // not a page start
			{2, 0x140, 2, 0x200, false}, // row start, but the end is not reached
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "inside " << c.inside_rt << " bp " << std::hex << c.bp);
			SetInsideRt(c.inside_rt);
			Target* t = MakeTarget(PSMCT32, 0x100, 2, 128, 128);
			// A second target is made afterwards so that the wanted one is not at the front
			// already. Without it, the check that a match moves there would pass by itself.
			Target* other = MakeTarget(PSMCT32, 0x2000, 2, 128, 128);
			ASSERT_EQ(t->m_end_block, 0x1FFu);
			ASSERT_EQ(Front(0), other);
			EXPECT_EQ(m_cache->GetExactTarget(c.bp, c.bw, 0, c.end_min), c.found ? t : nullptr);
			EXPECT_EQ(Front(0), c.found ? t : other); // a match becomes the most recent
			EXPECT_EQ(m_cache->GetExactTarget(c.bp, c.bw, 1, c.end_min), nullptr); // not in the depth list
			m_cache->RemoveAll(true, true, false);
		}
	}

	TEST_F(TextureCacheQueryTest, SharedBitsCountAlphaOfA24BitTargetAndInsideAddresses)
	{
		Target* rgb = MakeTarget(PSMCT24, 0x800, 1, 64, 64); // blocks 0x800 to 0x83F
		Target* z = MakeTarget(PSMZ32, 0x800, 1, 64, 64);
		// The two targets share an address, and the format asked for picks between them: a colour
		// format finds the colour target and a depth format the depth target.
		EXPECT_EQ(m_cache->GetTargetWithSharedBits(0x800, PSMCT32), rgb);
		EXPECT_EQ(m_cache->GetTargetWithSharedBits(0x800, PSMZ24), z);
		// An alpha-only write misses RGB-only data, but not once its alpha is valid too.
		EXPECT_EQ(m_cache->GetTargetWithSharedBits(0x800, PSMT8H), nullptr);
		rgb->m_valid_alpha_low = true;
		EXPECT_EQ(m_cache->GetTargetWithSharedBits(0x800, PSMT8H), rgb);

		// The same address is asked for with inside matches off and then on. Block 0x820 is one
		// page into the range 0x800 to 0x83F.
		EXPECT_EQ(m_cache->GetTargetWithSharedBits(0x820, PSMCT32), nullptr);
		SetInsideRt(1);
		EXPECT_EQ(m_cache->GetTargetWithSharedBits(0x820, PSMCT32), rgb);
		EXPECT_EQ(m_cache->GetTargetWithSharedBits(0x83F, PSMCT32), nullptr); // the end block itself
	}

	TEST_F(TextureCacheQueryTest, InsideAndOverlappingTargets)
	{
		Target* outer = MakeTarget(PSMCT32, 0x100, 1, 64, 128); // 0x100 to 0x17F
		Target* inner = MakeTarget(PSMCT32, 0x140, 1, 64, 32); // 0x140 to 0x15F
		MakeTarget(PSMCT32, 0x160, 2, 128, 32); // other width, 0x160 to 0x19F
		Target* z = MakeTarget(PSMZ32, 0x1000, 1, 64, 32);
		// The third target starts inside the outer one too, but it has another width and ends at
		// 0x19F, past 0x17F, so only the inner one qualifies.
		EXPECT_EQ(m_cache->FindTargetInside(outer, 0, PSMCT32), inner);
		EXPECT_EQ(m_cache->FindTargetInside(outer, 0, PSMT8), nullptr); // incompatible bits
		EXPECT_EQ(m_cache->FindTargetInside(inner, 0, PSMCT32), nullptr);
		EXPECT_EQ(m_cache->FindTargetInside(outer, 1, PSMCT32), nullptr);

		EXPECT_EQ(m_cache->FindOverlappingTarget(0x1A0, 0x1FF), nullptr);
		EXPECT_EQ(m_cache->FindOverlappingTarget(0x1000, 0x1000), z); // render targets first, then depth
		// The range just touches the outer target's first block, which is enough because both ends
		// are inclusive.
		EXPECT_EQ(m_cache->FindOverlappingTarget(0x0, 0x100), outer);
		// Block 0x150 lies in both the outer and the inner target. The one made later is returned.
		EXPECT_EQ(m_cache->FindOverlappingTargetForRect(0x150, 1, PSMCT32, GSRect{0, 0, 8, 8}), inner);
		EXPECT_EQ(m_cache->FindOverlappingTargetForRect(0x2000, 1, PSMCT32, GSRect{0, 0, 64, 32}), nullptr);

		// A target whose raw end lies past the end of memory is met by a low range, raised a wrap.
		Target* wrapped = MakeTarget(PSMCT32, 0x3FE0, 1, 64, 64);
		// The target has 64 blocks from 0x3FE0, so its unwrapped end is 0x3FE0 + 0x3F = 0x401F.
		// The range 0 to 0x10 meets it once raised to 0x4000 to 0x4010.
		wrapped->m_end_block = 0x401F;
		EXPECT_EQ(m_cache->FindOverlappingTarget(0x0, 0x10), wrapped);
	}

	TEST_F(TextureCacheQueryTest, ThirtyTwoBitTargetAtAnAddressMovesToTheFront)
	{
		MakeTarget(PSMCT16, 0x200, 1, 64, 64);
		Target* z = MakeTarget(PSMZ32, 0x400, 1, 64, 32);
		MakeTarget(PSMZ32, 0x600, 1, 64, 32);
		// The flag is set by hand, and another depth target is made later, so z starts behind it
		// and the move to the front can be seen.
		z->m_32_bits_fmt = true;
		EXPECT_FALSE(m_cache->Has32BitTarget(0x200)); // 16-bit
		// The depth target ends at 0x41F. The query goes by start address, so a neighbouring block
		// must not match.
		EXPECT_FALSE(m_cache->Has32BitTarget(0x420));
		EXPECT_TRUE(m_cache->Has32BitTarget(0x400));
		EXPECT_EQ(Front(1), z);
	}

	TEST_F(TextureCacheQueryTest, TargetsStrictlyInsideAreDeletedWithTheirSources)
	{
		// Each of the others misses one condition for deletion: same_start does not begin after
		// the outer target's start, wider has another width, and depth is in the other list.
		Target* outer = MakeTarget(PSMCT32, 0x100, 1, 64, 128); // 0x100 to 0x17F
		Target* inner = MakeTarget(PSMCT32, 0x140, 1, 64, 32);
		Target* same_start = MakeTarget(PSMCT32, 0x100, 1, 64, 32);
		Target* wider = MakeTarget(PSMCT32, 0x140, 2, 128, 32);
		Target* depth = MakeTarget(PSMZ32, 0x140, 1, 64, 32);
		// The page numbers follow from the addresses: 0x140 is 320 blocks, or page 10, and 0x100
		// is 256, or page 8.
		Source* s = MakeTargetSource(inner, 10);
		Source* kept = MakeTargetSource(outer, 8);
		ASSERT_TRUE(Access::AddSource(*m_cache, s));
		ASSERT_TRUE(Access::AddSource(*m_cache, kept));

		// A null target is accepted and deletes nothing, as the complete list after the next call
		// confirms.
		m_cache->DeleteTargetsInside(nullptr);
		m_cache->DeleteTargetsInside(outer);
		std::vector<Target*> left;
		for (Target* t : m_cache->GetTargets(0))
			left.push_back(t);
		EXPECT_EQ(left, (std::vector<Target*>{wider, same_start, outer}));
		EXPECT_EQ(Front(1), depth);
		EXPECT_EQ(Access::Sources(*m_cache).m_surfaces.count(kept), 1u);
		// The deleted target's source must go with it, since its m_from_target would point to
		// freed memory.
		EXPECT_EQ(Access::Sources(*m_cache).m_surfaces.size(), 1u);
		ExpectCountersMatchLiveSurfaces();
	}

	TEST_F(TextureCacheQueryTest, DrawnAndValidAreasGrowAndClamp)
	{
		Target* t = MakeTarget(PSMCT32, 0, 2, 128, 64);
		// An empty drawn area starts as the draw inside the valid area.
		t->UpdateDrawn(GSRect{-8, 10, 200, 20}, false);
		EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 10, 128, 20}));
		t->UpdateDrawn(GSRect{0, 30, 8, 40}, false); // may not grow
		EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 10, 128, 20}));
		// Growing takes the bounding box: rows 10 to 20 and 30 to 40 become 10 to 40 at full
		// width, although the second draw was 8 pixels wide.
		t->UpdateDrawn(GSRect{0, 30, 8, 40}, true);
		EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 10, 128, 40}));

		// This call returns the drawn area cut to the rectangle: rows 10 to 40 and columns 0 to
		// 128 become 10 to 32 and 0 to 64. LimitToRect then applies the same cut to the target
		// along with its valid area and end block.
		EXPECT_EQ(t->LimitDrawnToRect(GSRect{0, 0, 64, 32}), (GSRect{0, 10, 64, 32}));
		t->LimitToRect(GSRect{0, 0, 64, 32});
		EXPECT_EQ(t->m_valid, (GSRect{0, 0, 64, 32}));
		EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 10, 64, 32}));
		EXPECT_EQ(t->m_end_block, 0x1Fu); // the first page only

		// A target without a valid area keeps everything.
		t->m_valid = GSRect{};
		// The end block is set to a value that a recalculation for 8 x 8 pixels would not give, so
		// an unwanted update would be noticed.
		t->m_end_block = 0x3FFF;
		t->LimitToRect(GSRect{0, 0, 8, 8});
		EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 10, 64, 32}));
		EXPECT_EQ(t->m_end_block, 0x3FFFu);
	}

	// --- Target creation -------------------------------------------------------------------------------

	TEST_F(TextureCacheQueryTest, CreatedTargetsStartAtTheFrontWithTheirFormatDefaults)
	{
		m_options.upscale_multiplier = 2.0f;
		m_device.SetOptions(m_options);
		struct Case
		{
			uint32_t psm;
			int type;
			float scale;
			int tex_w, tex_h;
			int alpha;
			bool bits32, downscaled;
		};
		// Texture sizes are the unscaled 64 x 32 times the scale, so 1.5 gives 96 x 48. The 24-bit
		// formats start with alpha 128 and count as 32-bit. Downscaled is expected at scale 1
		// under an upscale setting of 2, but not at 1.5.
		const Case cases[] = {
			{PSMCT32, 0, 1.0f, 64, 32, 0, true, true},
			{PSMCT24, 0, 1.5f, 96, 48, 128, true, false},
			{PSMCT16, 0, 2.0f, 128, 64, 0, false, false},
			{PSMZ24, 1, 1.5f, 96, 48, 128, true, false},
			{PSMZ16S, 1, 1.0f, 64, 32, 0, false, true},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << "psm " << std::hex << c.psm);
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = 0x300;
			TEX0.TBW = 1;
			TEX0.PSM = c.psm;
			Target* t = Target::Create(*m_cache, TEX0, 64, 32, c.scale, c.type, true);
			ASSERT_NE(t, nullptr);
			EXPECT_EQ(Front(c.type), t);
			EXPECT_EQ(t->m_texture->GetWidth(), c.tex_w);
			EXPECT_EQ(t->m_texture->GetHeight(), c.tex_h);
			EXPECT_EQ(t->m_texture->IsDepthStencil(), c.type == 1);
			EXPECT_EQ(t->m_unscaled_size, (GSSize{64, 32}));
			// Nothing has been drawn yet, so the end block is the start block. It grows when the
			// valid area does.
			EXPECT_EQ(t->m_end_block, 0x300u);
			EXPECT_EQ(t->m_alpha_max, c.alpha);
			EXPECT_EQ(t->m_alpha_min, c.alpha);
			EXPECT_EQ(t->m_32_bits_fmt, c.bits32);
			EXPECT_EQ(t->m_downscaled, c.downscaled);
			EXPECT_EQ(t->m_used, c.type == 0);
			EXPECT_FALSE(t->m_valid_rgb || t->m_valid_alpha_low || t->m_valid_alpha_high);
			ExpectCountersMatchLiveSurfaces();
		}

		// A texture that cannot be made leaves nothing behind.
		const uint64_t before = m_cache->GetTargetMemoryUsage();
		m_device.fail_creates = 2;
		GIFRegTEX0 TEX0{};
		EXPECT_EQ(Target::Create(*m_cache, TEX0, 64, 32, 1.0f, 0, true), nullptr);
		// Creating at an address already in use does not replace anything: the three colour cases
		// are all still listed, and the failed creation adds no fourth.
		EXPECT_EQ(m_cache->GetTargets(0).size(), 3);
		EXPECT_EQ(m_cache->GetTargetMemoryUsage(), before);
	}

	TEST(TextureCacheClearValueTest, ClearValuesConvertBetweenDepths)
	{
		struct Case
		{
			uint32_t value, src, dst;
			double expected; // in units of 2^-32
		};
		// A narrower depth keeps the low bits: 0x12345678 becomes 0x5678. A 16-bit source is a
		// colour packed to 5 bits a channel: 0xF8 >> 3 = 0x1F for red, the same moved up 5 bits
		// for green (0x3E0) and 10 for blue (0x7C00), with the top alpha bit at 0x8000.
		const Case cases[] = {
			{0xFFFFFFFF, 32, 32, 4294967295.0},
			{0xFFFFFFFF, 32, 24, 0xFFFFFF},
			{0x12345678, 32, 16, 0x5678},
			{0x000000F8, 16, 16, 0x1F}, // red
			{0x0000F800, 16, 16, 0x3E0}, // green
			{0x00F80000, 16, 16, 0x7C00}, // blue
			{0x80000000, 16, 16, 0x8000}, // alpha
			{0x80F8F8F8, 16, 16, 0xFFFF},
		};
		for (const Case& c : cases)
		{
			// Exact comparison works because dividing by 2^32 changes just the exponent.
			// 0xFFFFFFFF needs 32 bits and rounds to 1.0 as a float, on both sides alike.
			EXPECT_EQ(GSTextureCache::ConvertDepthClearValue(c.value, c.src, c.dst),
				static_cast<float>(c.expected / 4294967296.0))
				<< std::hex << c.value << " " << std::dec << c.src << " to " << c.dst;
		}
	}

	// --- Display growth and alpha scaling --------------------------------------------------------------

	TEST_F(TextureCacheQueryTest, DisplayGrowthAddsTheNewStripsUpTo1280Rows)
	{
		struct Case
		{
			int w, h; // target size
			uint32_t display_bp;
			int display_w, display_h;
			GSSize size;
			std::vector<GSRect> dirty;
		};
		// Each side takes the larger of the old and the displayed size. Where both grow, the right
		// strip has the full height and the bottom strip stops at the old width, so the corner is
		// loaded once. In the last case 10 x 32 blocks make a page row, so the display starts at
		// 35 x 32 = 1120; with 448 rows it would reach 1568 and is cut to 1280.
		const Case cases[] = {
			{640, 448, 0, 640, 512, {640, 512}, {GSRect{0, 448, 640, 512}}},
			{512, 448, 0, 640, 512, {640, 512}, {GSRect{512, 0, 640, 512}, GSRect{0, 448, 512, 512}}},
			{512, 512, 0, 640, 448, {640, 512}, {GSRect{512, 0, 640, 448}}},
			{640, 448, 0, 640, 448, {640, 448}, {}}, // already large enough
			// The display starts 1120 rows down: the target stops at 1280 rows.
			{640, 448, 10 * 32 * 35, 640, 448, {640, 1280}, {GSRect{0, 448, 640, 1280}}},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.display_w << "x" << c.display_h);
			Target* t = MakeTarget(PSMCT32, 0, 10, c.w, c.h, 2.0f);
			GIFRegTEX0 TEX0{};
			TEX0.TBP0 = c.display_bp;
			TEX0.TBW = 10;
			m_cache->ExtendTargetToDisplay(t, TEX0, c.display_w, c.display_h);
			EXPECT_EQ(t->m_unscaled_size, c.size);
			EXPECT_EQ(t->m_texture->GetWidth(), c.size.width * 2);
			EXPECT_EQ(t->m_texture->GetHeight(), c.size.height * 2);
			ASSERT_EQ(t->m_dirty.size(), c.dirty.size());
			for (size_t i = 0; i < c.dirty.size(); i++)
				EXPECT_EQ(t->m_dirty[i].r, c.dirty[i]);
			EXPECT_EQ(t->m_valid, (GSRect{0, 0, c.size.width, c.size.height}));
			EXPECT_EQ(t->m_end_block,
				GSLocalMemory::GetEndBlockAddress(0, 10, PSMCT32, GSRect{0, 0, c.size.width, c.size.height}));
			if (!c.dirty.empty())
			{
				// A request of 0 x 0 that may not grow just reads the remembered size, so this
				// shows that the growth was stored for the frame buffer.
				EXPECT_EQ(m_cache->GetTargetHeight(0, 10, PSMCT32, 0, 0, false), c.size);
			}
			ExpectCountersMatchLiveSurfaces();
			m_cache->RemoveAll(true, true, false);
		}

		// Without a larger texture nothing changes.
		Target* t = MakeTarget(PSMCT32, 0, 10, 640, 448);
		GSTexture* old = t->m_texture;
		GIFRegTEX0 TEX0{};
		TEX0.TBW = 10;
		// The cases above ran at scale 2, so the pool has no 640 x 512 texture that could satisfy
		// the request without a creation.
		m_device.fail_creates = 2;
		m_cache->ExtendTargetToDisplay(t, TEX0, 640, 512);
		EXPECT_EQ(t->m_texture, old);
		EXPECT_EQ(t->m_unscaled_size, (GSSize{640, 448}));
		EXPECT_TRUE(t->m_dirty.empty());
		ExpectCountersMatchLiveSurfaces();
	}

	TEST_F(TextureCacheQueryTest, AlphaScalingRedrawsOnlyColourTargetsWithAlpha)
	{
		// Its alpha would call for scaling, but a depth target has none to scale, so it must not
		// even be marked.
		Target* z = MakeTarget(PSMZ32, 0x1000, 1, 64, 32);
		z->m_alpha_max = 255;
		z->ScaleRTAlpha();
		EXPECT_FALSE(z->m_rt_alpha_scale);

		Target* black = MakeTarget(PSMCT32, 0, 1, 64, 32);
		GSTexture* old = black->m_texture;
		black->ScaleRTAlpha();
		EXPECT_TRUE(black->m_rt_alpha_scale); // nothing to redraw, but marked
		EXPECT_EQ(black->m_texture, old);

		Target* t = MakeTarget(PSMCT32, 0x200, 2, 128, 64, 2.0f);
		t->m_valid = GSRect{0, 0, 64, 64};
		t->m_alpha_max = 128;
		// The order matters: unscaling needs the mark that the first pass leaves behind.
		for (const bool scale : {true, false})
		{
			SCOPED_TRACE(scale ? "scale" : "unscale");
			m_device.stretches.clear();
			GSTexture* before = t->m_texture;
			if (scale)
				t->ScaleRTAlpha();
			else
				t->UnscaleRTAlpha();
			EXPECT_EQ(t->m_rt_alpha_scale, scale);
			// A texture can't be read and drawn to in the same draw, so the result goes to a new
			// one that takes the old one's place.
			EXPECT_NE(t->m_texture, before);
			ASSERT_EQ(m_device.stretches.size(), 1u);
			const auto& call = m_device.stretches[0];
			EXPECT_EQ(call.src, before);
			EXPECT_EQ(call.dst, t->m_texture);
			// The valid area of 64 x 64 is 128 x 128 at scale 2, half the width and the full
			// height of the 256 x 128 texture.
			EXPECT_EQ(call.dst_rect, (GSRectF{0, 0, 128, 128})); // the valid area, scaled
			EXPECT_EQ(call.src_rect, (GSRectF{0, 0, 0.5f, 1.0f}));
			EXPECT_EQ(call.convert,
				GSConvert::Make(scale ? ShaderConvert::RTA_CORRECTION : ShaderConvert::RTA_DECORRECTION));
		}

		// A failed allocation still changes the mark (a size the pool does not hold).
		Target* u = MakeTarget(PSMCT32, 0x800, 2, 96, 40);
		u->m_alpha_max = 128;
		m_device.fail_creates = 2;
		GSTexture* kept = u->m_texture;
		u->ScaleRTAlpha();
		EXPECT_TRUE(u->m_rt_alpha_scale);
		EXPECT_EQ(u->m_texture, kept);
		ExpectCountersMatchLiveSurfaces();
	}

	TEST_F(TextureCacheQueryTest, CoveredTargetsAreCopiedInAndDeleted)
	{
		for (const int inside_rt : {0, 1})
		{
			SCOPED_TRACE(inside_rt);
			SetInsideRt(inside_rt);
			Target* t = MakeTarget(PSMCT32, 0, 2, 128, 128, 2.0f); // blocks 0 to 0xFF
			Target* m = MakeTarget(PSMCT32, 0x80, 2, 128, 32, 2.0f); // two page rows down
			// Draw number and drawn area are set by hand. The drawn area is half the height of m,
			// so that a copy of just that part can be told from a copy of the whole.
			m->m_last_draw = 5;
			m->m_drawn_since_read = GSRect{0, 0, 128, 16};
			// These three start inside t but can't be copied in as they are: one has another
			// width, one another format, and one is depth. They must survive.
			Target* wider = MakeTarget(PSMCT32, 0x40, 4, 256, 32);
			Target* shallow = MakeTarget(PSMCT16, 0x40, 2, 128, 64);
			Target* depth = MakeTarget(PSMZ32, 0x80, 2, 128, 32);
			Source* src = MakeTargetSource(m, 4);
			src->m_shared_texture = false;
			// The texture is noted now because m is deleted by the call below, and its members
			// can't be read afterwards.
			GSTexture* m_texture = m->m_texture;
			ASSERT_TRUE(Access::AddSource(*m_cache, src));
			t->m_valid_rgb = false;
			m_device.stretches.clear();

			m_cache->CopyCoveredTargets(t, src);
			std::vector<Target*> left;
			for (Target* x : m_cache->GetTargets(0))
				left.push_back(x);
			if (inside_rt == 0)
			{
				EXPECT_EQ(left.size(), 4u);
				EXPECT_EQ(src->m_from_target, m);
			}
			else
			{
				EXPECT_EQ(left, (std::vector<Target*>{shallow, wider, t}));
				EXPECT_EQ(Front(1), depth);
				ASSERT_EQ(m_device.stretches.size(), 1u);
				EXPECT_EQ(m_device.stretches[0].dst, t->m_texture);
				EXPECT_EQ(m_device.stretches[0].src_rect, (GSRectF{0, 0, 1, 0.5f}));
				// Block 0x80 is two page rows down, so the 16 drawn rows land at 64 to 80 in t, or
				// 128 to 160 at scale 2. They are the upper half of m's 32 rows, hence 0.5 in the
				// source rectangle.
				EXPECT_EQ(m_device.stretches[0].dst_rect, (GSRectF{0, 128, 256, 160}));
				EXPECT_TRUE(t->m_valid_rgb);
				EXPECT_EQ(t->m_drawn_since_read, (GSRect{0, 64, 128, 80}));
				// The source made from the covered target now belongs to the cover, with the old texture.
				EXPECT_EQ(src->m_from_target, t);
				EXPECT_EQ(src->m_texture, m_texture);
				EXPECT_EQ(Access::Sources(*m_cache).m_surfaces.count(src), 1u);
			}
			ExpectCountersMatchLiveSurfaces();
			m_cache->RemoveAll(true, true, false);
		}
	}
} // namespace
