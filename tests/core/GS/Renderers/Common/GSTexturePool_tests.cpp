/*
 * Tests the texture pool of GSDevice, and the FastList container, on a device whose surfaces live
 * in host memory. A texture goes back to the pool when its GSTexturePtr is released, and tests set
 * m_frame by hand because reuse and trimming go by the frame a texture came back in. Pointer
 * identity and created_surfaces tell reuse from creation; LiveTextures and GetPoolMemoryUsage tell
 * pooled from destroyed. Raw pointers taken from a temporary stay usable only while the pool keeps
 * that texture.
 */
#include "tests/core/GS/Renderers/Common/GSDeviceTestSupport.h"
#include "tests/core/GS/Renderers/Common/GSTestDevice.h"

#include "core/GS/Renderers/Common/GSFastList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using Format = GSTexture::Format;
using Type = GSTexture::Type;
using State = GSTexture::State;
using GSDeviceTestSupport::LogCapture;

namespace
{
	class GSTexturePoolTest : public ::testing::Test
	{
	protected:
		// Fills the list of `type` up to `count` textures of 8 x 8 Color, each recycled in the frame
		// it was made, advancing the frame by one after each.
		void FillPool(Type type, int count)
		{
			for (int i = 0; i < count; i++)
			{
				// Since the frame moves on, a later pass can take the texture an earlier one gave
				// back, so the pool may end up with fewer than `count`.
				m_device.FetchSurface(type, 8, 8, 1, Format::Color, false, false).reset();
				m_device.m_frame++;
			}
		}

		GSTestDevice m_device;
		// Declared after m_device so that it is destroyed first, while the device it refers to
		// still exists.
		GSTestDeviceScope m_scope{m_device};
	};
} // namespace

TEST(GSFastListTest, KeepsOrderAcrossGrowthAndErase)
{
	FastList<int> list;
	EXPECT_EQ(list.capacity(), 4);
	EXPECT_TRUE(list.empty());

	// The indices are taken while the list still grows and used afterwards, so this also checks
	// that growth leaves them valid.
	std::vector<uint16_t> index;
	for (int i = 0; i < 20; i++)
		index.push_back(list.InsertFront(i));
	EXPECT_EQ(list.size(), 20);
	// One node is not available to elements, so 20 elements need 21 nodes, more than 16.
	EXPECT_EQ(list.capacity(), 32); // 4 -> 8 -> 16 -> 32
	EXPECT_EQ(list.back(), 0);

	// Unlink the back, one in the middle and the front.
	list.Erase(list.BackIndex());
	list.Erase(index[10]);
	list.Erase(index[19]);
	std::vector<int> walked;
	for (int v : list)
		walked.push_back(v);
	// InsertFront puts the newest first, so the walk descends; 0, 10 and 19 are the erased values,
	// as index[i] holds i.
	EXPECT_EQ(walked, (std::vector<int>{18, 17, 16, 15, 14, 13, 12, 11, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
	EXPECT_EQ(list.back(), 1);

	// Freed nodes are used again before the list grows.
	for (int i = 0; i < 14; i++)
		list.InsertFront(100 + i);
	EXPECT_EQ(list.size(), 31);
	EXPECT_EQ(list.capacity(), 32);

	list.Reset();
	EXPECT_TRUE(list.empty());
	EXPECT_EQ(list.capacity(), 4);
	EXPECT_EQ(list.begin(), list.end());
}

TEST(GSFastListTest, StopsGrowingAt65535Nodes)
{
	LogCapture log;
	GSDeviceTestSupport::NoTerminalInput no_tty;

	FastList<uint32_t> list;
	// InsertFront returns 0 for a refused element, so no valid index is 0. Of 65535 nodes, 65534
	// can hold elements.
	for (uint32_t i = 0; i < 65534; i++)
		ASSERT_NE(list.InsertFront(i), 0) << i;
	// Doubling 32768 would give 65536, which does not fit in 16 bits, so growth ends one short.
	EXPECT_EQ(list.capacity(), 65535);
	EXPECT_FALSE(log.Contains("FastList"));

	EXPECT_EQ(list.InsertFront(99999), 0);
	EXPECT_EQ(list.size(), 65534);
	EXPECT_TRUE(log.Contains("FastList size maxed out at USHRT_MAX (65535) elements, cannot grow futhermore."))
		<< log.Text();
	EXPECT_EQ(*list.begin(), 65533u);
	EXPECT_EQ(list.back(), 0u);
}

TEST_F(GSTexturePoolTest, ARecycledTargetIsHandedOutAgainWithItsClearState)
{
	for (const bool clear : {false, true})
	{
		SCOPED_TRACE(clear);
		GSTexturePtr rt = m_device.CreateRenderTarget(256, 256, Format::Color, false);
		ASSERT_NE(rt, nullptr);
		// A clear colour other than zero, so that the later check for 0 shows the old value is not
		// carried over.
		m_device.ClearRenderTarget(rt.get(), 0x11223344);
		GSTexture* const recycled = rt.get();
		rt.reset();
		// Without this step the texture would count as used in the current frame, and with
		// prefer_reuse false a new one would be made.
		m_device.m_frame++;

		const int created = m_device.created_surfaces;
		GSTexturePtr again = m_device.FetchSurface(Type::RenderTarget, 256, 256, 1, Format::Color, clear, false);
		EXPECT_EQ(again.get(), recycled);
		EXPECT_EQ(m_device.created_surfaces, created);
		EXPECT_EQ(again->GetState(), clear ? State::Cleared : State::Invalidated);
		if (clear)
		{
			EXPECT_EQ(again->GetClearValue(), 0u);
		}
	}
}

TEST_F(GSTexturePoolTest, OnlyExactMatchesAreReused)
{
	GSTexture* const tex = m_device.CreateTexture(64, 32, 1, Format::Color, true).get();
	ASSERT_NE(tex, nullptr); // (back in the pool already)

	struct Request
	{
		const char* what;
		Type type;
		int width, height, levels;
		Format format;
	} misses[] = {
		{"type", Type::RenderTarget, 64, 32, 1, Format::Color},
		{"width", Type::Texture, 32, 32, 1, Format::Color},
		{"height", Type::Texture, 64, 64, 1, Format::Color},
		{"levels", Type::Texture, 64, 32, 2, Format::Color},
		{"format", Type::Texture, 64, 32, 1, Format::UNorm8},
	};
	for (const Request& r : misses)
	{
		SCOPED_TRACE(r.what);
		// prefer_reuse is true, so a miss comes from the one property that differs and not from
		// the texture's being returned in this frame.
		GSTexturePtr other = m_device.FetchSurface(r.type, r.width, r.height, r.levels, r.format, false, true);
		EXPECT_NE(other.get(), tex);
	}
	EXPECT_EQ(m_device.FetchSurface(Type::Texture, 64, 32, 1, Format::Color, false, true).get(), tex);

	// A plain texture keeps its state: only targets get a lazy-clear state from the pool.
	tex->SetState(State::Dirty);
	EXPECT_EQ(m_device.FetchSurface(Type::Texture, 64, 32, 1, Format::Color, true, true).get(), tex);
	EXPECT_EQ(tex->GetState(), State::Dirty);
}

TEST_F(GSTexturePoolTest, WithoutPreferReuseATextureOfThisFrameIsReusedOnlyFromALargePool)
{
	GSTexture* const rt = m_device.CreateRenderTarget(256, 256, Format::Color).get();

	// Same frame, small pool: a new texture.
	GSTexture* const fresh = m_device.FetchSurface(Type::RenderTarget, 256, 256, 1, Format::Color, false, false).get();
	EXPECT_NE(fresh, rt);

	// With prefer_reuse the most recently returned match comes back at once.
	EXPECT_EQ(m_device.FetchSurface(Type::RenderTarget, 256, 256, 1, Format::Color, false, true).get(), fresh);

	// Grow the target list to 300 in this same frame: now the recycled match is handed out.
	while (m_device.created_surfaces < 300)
		m_device.FetchSurface(Type::RenderTarget, 16, 16, 1, Format::Color, false, false).reset();
	// While the list was below 300 each pass had to create a texture, which is what ends the loop;
	// the list now holds 300 targets.
	const int created = m_device.created_surfaces;
	GSTexture* const from_large_pool =
		m_device.FetchSurface(Type::RenderTarget, 256, 256, 1, Format::Color, false, false).get();
	EXPECT_EQ(m_device.created_surfaces, created);
	EXPECT_TRUE(from_large_pool == rt || from_large_pool == fresh);

	// In a later frame the older match is taken without creating anything.
	m_device.m_frame++;
	EXPECT_NE(m_device.FetchSurface(Type::RenderTarget, 256, 256, 1, Format::Color, false, false), nullptr);
	EXPECT_EQ(m_device.created_surfaces, created);
}

TEST_F(GSTexturePoolTest, RecycleTrimsALargePoolByAge)
{
	// Each pair straddles a limit: targets are kept at 19 frames and destroyed at 20, textures at
	// 9 and 10.
	struct Case
	{
		Type type;
		uint32_t age;
		bool destroyed;
	} cases[] = {
		{Type::RenderTarget, 19, false},
		{Type::RenderTarget, 20, true},
		{Type::Texture, 9, false},
		{Type::Texture, 10, true},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << " age " << c.age);
		m_device.PurgePool();
		m_device.m_frame = 1000;

		// The oldest texture, then 299 more recycled `age` frames later.
		m_device.FetchSurface(c.type, 4, 4, 1, Format::Color, false, true).reset();
		m_device.m_frame += c.age;
		std::vector<GSTexturePtr> others;
		for (int i = 0; i < 300; i++)
			others.push_back(m_device.FetchSurface(c.type, 8, 8, 1, Format::Color, false, false));
		for (int i = 0; i < 299; i++)
			others[i].reset();
		// Pool so far: the 4 x 4 texture and 299 others, 300 entries, which is not yet over the
		// limit.
		ASSERT_EQ(m_device.LiveTextures(), 301);

		// The 301st entry makes the list examine its oldest texture.
		others[299].reset();
		EXPECT_EQ(m_device.LiveTextures(), c.destroyed ? 300 : 301);
		// Sizes differ so that the sum shows which texture went: 4 x 4 x 4 = 64 bytes for the
		// oldest, 8 x 8 x 4 = 256 for each other.
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), (c.destroyed ? 0u : 64u) + 300u * 256u);
	}
}

TEST_F(GSTexturePoolTest, AgePoolDestroysTexturesAfterTenFramesAndTargetsAfterTwenty)
{
	m_device.CreateTexture(8, 8, 1, Format::Color).reset();
	m_device.CreateRenderTarget(8, 8, Format::Color).reset();
	ASSERT_EQ(m_device.LiveTextures(), 2);

	std::vector<int> live_after;
	for (int frame = 1; frame <= 20; frame++)
	{
		// AgePool advances the frame itself before checking ages, so both textures, returned in
		// frame 0, are 10 frames old after the tenth call.
		m_device.AgePool();
		live_after.push_back(m_device.LiveTextures());
	}
	EXPECT_EQ(m_device.GetFrameNumber(), 20u);
	for (int frame = 1; frame <= 20; frame++)
	{
		const int expected = (frame < 10) ? 2 : (frame < 20) ? 1 : 0;
		EXPECT_EQ(live_after[frame - 1], expected) << "after frame " << frame;
	}
	EXPECT_EQ(m_device.GetPoolMemoryUsage(), 0u);
}

TEST_F(GSTexturePoolTest, AgePoolStopsAtTheFirstYoungTexture)
{
	// Oldest at the back: recycled at frame 0, then a young one at frame 5 fetched back and forth
	// so that it sits behind an old one.
	GSTexturePtr a = m_device.CreateTexture(8, 8, 1, Format::Color);
	GSTexturePtr b = m_device.CreateTexture(16, 16, 1, Format::Color);
	m_device.m_frame = 5;
	b.reset(); // back: b (frame 5)
	// Turning the frame back breaks the usual order, in which the entry at the back is the oldest.
	m_device.m_frame = 0;
	a.reset(); // front: a (frame 0)
	m_device.m_frame = 9;
	m_device.AgePool(); // frame 10: a is 10 frames old but b, at the back, is not
	// The walk starts at the back and ends at the first texture too young to go, so `a` survives
	// behind `b`.
	EXPECT_EQ(m_device.LiveTextures(), 2);
	for (int i = 0; i < 5; i++)
		m_device.AgePool();
	// At frame 15 `b` is 10 frames old and goes, which lets the walk reach `a`.
	EXPECT_EQ(m_device.LiveTextures(), 0);
}

TEST_F(GSTexturePoolTest, SizesAreClampedAndCountedInMemoryUsage)
{
	GSTexturePtr tiny = m_device.CreateTexture(0, -5, 1, Format::Color);
	EXPECT_EQ(tiny->GetSize(), (GSSize{1, 1}));
	m_device.m_features.max_texture_size = 512;
	GSTexturePtr huge = m_device.CreateRenderTarget(100000, 300, Format::Color);
	EXPECT_EQ(huge->GetSize(), (GSSize{512, 300}));

	// At 100 x 100, UNorm8 takes one byte a pixel. BC7 is counted at four, like Color, though it
	// is compressed, and the three levels add nothing to any figure.
	struct Case
	{
		Format format;
		uint64_t bytes;
	} cases[] = {{Format::UNorm8, 10000}, {Format::ColorHDR, 40000}, {Format::BC7, 40000}, {Format::Color, 40000}};
	uint64_t total = 0;
	for (const Case& c : cases)
	{
		GSTexturePtr t = m_device.CreateTexture(100, 100, 3, c.format);
		EXPECT_EQ(GSDevice::GetPoolTextureMemory(t.get()), c.bytes);
		t.reset();
		total += c.bytes;
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), total);
	}

	// Taking one out subtracts it again.
	GSTexturePtr taken = m_device.CreateTexture(100, 100, 3, Format::UNorm8, true);
	EXPECT_EQ(m_device.GetPoolMemoryUsage(), total - 10000);
	taken.reset();
	tiny.reset();
	huge.reset();
	m_device.PurgePool();
	EXPECT_EQ(m_device.GetPoolMemoryUsage(), 0u);
	EXPECT_EQ(m_device.LiveTextures(), 0);
}

TEST_F(GSTexturePoolTest, AllocationFailurePurgesThePoolAndRetriesOnce)
{
	m_device.CreateRenderTarget(32, 32, Format::Color).reset();
	m_device.CreateTexture(32, 32, 1, Format::Color).reset();
	ASSERT_EQ(m_device.LiveTextures(), 2);

	{
		LogCapture log;
		m_device.fail_creates = 1;
		GSTexturePtr tex = m_device.CreateRenderTarget(640, 448, Format::Color);
		ASSERT_NE(tex, nullptr);
		EXPECT_EQ(m_device.LiveTextures(), 1); // the pool was emptied for the retry
		EXPECT_EQ(m_device.GetPoolMemoryUsage(), 0u);
		EXPECT_TRUE(log.Contains("GS: Memory allocation failure for 640x448 texture. Purging pool and retrying."))
			<< log.Text();
		EXPECT_FALSE(log.Contains("after purging pool"));
	}
	{
		LogCapture log;
		m_device.fail_creates = 2;
		EXPECT_EQ(m_device.CreateDepthStencil(0, 9000), nullptr);
		EXPECT_TRUE(log.Contains("GS: Memory allocation failure for 1x8192 texture after purging pool.")) << log.Text();
		// The 640 x 448 target went to the pool at the end of the block above and was purged by
		// this retry.
		EXPECT_EQ(m_device.LiveTextures(), 0);
	}
	{
		// Without a log nothing is written, and the result is the same.
		m_device.fail_creates = 2;
		EXPECT_EQ(m_device.CreateTexture(4, 4, 1, Format::Color), nullptr);
	}
}

TEST_F(GSTexturePoolTest, CreateOperationsAskForTheirTypeLevelsAndReuse)
{
	GSTexturePtr chain = m_device.CreateTexture(1024, 512, -1, Format::Color);
	// A level count of -1 asks for a chain, here capped at 7 where halving 1024 down to 1 would
	// give 11. The longer side decides: 16 x 4 gives 16, 8, 4, 2, 1, which is 5.
	EXPECT_EQ(chain->GetMipmapLevels(), 7);
	EXPECT_EQ(chain->GetType(), Type::Texture);
	EXPECT_EQ(m_device.CreateTexture(16, 4, -1, Format::Color)->GetMipmapLevels(), 5);

	EXPECT_EQ(m_device.CreateFeedbackRenderTarget(8, 8, Format::Color)->GetType(), Type::RenderTarget | Type::Feedback);
	EXPECT_EQ(m_device.CreateDepthStencil(GSSize{8, 8})->GetType(), Type::DepthStencil);
	m_device.m_features.depth_feedback = true;
	GSTexturePtr ds = m_device.CreateDepthStencil(8, 8, false);
	// The depth_feedback feature adds the Feedback flag although the caller did not ask for it.
	EXPECT_EQ(ds->GetType(), Type::DepthStencil | Type::Feedback);
	EXPECT_EQ(ds->GetFormat(), Format::DepthStencil);
	EXPECT_EQ(ds->GetState(), State::Invalidated);

	GSTexturePtr like = m_device.CreateTextureLikeWithSize(ds.get(), GSSize{3, 5});
	EXPECT_EQ(like->GetType(), ds->GetType());
	EXPECT_EQ(like->GetFormat(), Format::DepthStencil);
	EXPECT_EQ(like->GetSize(), (GSSize{3, 5}));
	EXPECT_EQ(like->GetState(), State::Cleared);
	EXPECT_EQ(m_device.CreateTextureLike(like.get())->GetSize(), (GSSize{3, 5}));

	// Plain textures prefer reuse unless the back end prefers new textures.
	GSTexture* const pooled = chain.get();
	chain.reset();
	EXPECT_EQ(m_device.CreateTexture(1024, 512, 7, Format::Color, false).get(), pooled);
	m_device.m_features.prefer_new_textures = true;
	// `pooled` is in the pool but came back in this frame, so with the preference off a new
	// texture is made; the explicit true below still overrides the feature.
	const GSTexturePtr fresh = m_device.CreateTexture(1024, 512, 7, Format::Color, false);
	EXPECT_NE(fresh.get(), pooled);
	EXPECT_EQ(m_device.CreateTexture(1024, 512, 7, Format::Color, true).get(), pooled);
}

TEST_F(GSTexturePoolTest, OwningPointersGiveTheirTextureBackToTheDevice)
{
	GSTexture* raw = nullptr;
	{
		GSTexturePtr ptr = m_device.CreateRenderTarget(8, 8, Format::Color);
		raw = ptr.get();
	}
	EXPECT_EQ(m_device.GetPoolMemoryUsage(), 256u);
	GSTexturePtr again = m_device.CreateRenderTarget(8, 8, Format::Color);
	EXPECT_EQ(again.get(), raw);
	m_device.Recycle(nullptr); // ignored

	// Without a device the texture is destroyed.
	g_render_device = nullptr;
	again.reset();
	// Put back so that later releases and the fixture's teardown find the device.
	g_render_device = &m_device;
	EXPECT_EQ(m_device.LiveTextures(), 0);
}

TEST_F(GSTexturePoolTest, DestroyReleasesEverythingTheDeviceHolds)
{
	// CreateSurface bypasses the pool, so Destroy has to free these two through the device's own
	// members.
	m_device.m_merge_texture = m_device.CreateSurface(Type::RenderTarget, 8, 8, 1, Format::Color);
	m_device.m_post_texture = m_device.CreateSurface(Type::RenderTarget, 8, 8, 1, Format::Color);
	// Refers to m_post_texture without owning it, so Destroy must also clear it; a stale pointer
	// would outlive its texture.
	m_device.m_current_texture = m_device.m_post_texture.get();
	m_device.SetColorClipTexture(m_device.CreateRenderTarget(8, 8, Format::ColorClip));
	m_device.CopyToFloatTarget(m_device.CreateTexture(8, 8, 1, Format::Color).get(), GSRect{0, 0, 8, 8});
	FillPool(Type::Texture, 5);
	ASSERT_GT(m_device.LiveTextures(), 5);

	m_device.Destroy();
	EXPECT_EQ(m_device.LiveTextures(), 0);
	EXPECT_EQ(m_device.GetCurrent(), nullptr);
	EXPECT_EQ(m_device.GetColorClipTexture(), nullptr);
	EXPECT_EQ(m_device.GetFloatCopyTarget(), nullptr);
	EXPECT_EQ(m_device.GetPoolMemoryUsage(), 0u);

	// The device keeps working after a purge.
	m_device.CreateTexture(8, 8, 1, Format::Color).reset();
	EXPECT_EQ(m_device.LiveTextures(), 1);
}
