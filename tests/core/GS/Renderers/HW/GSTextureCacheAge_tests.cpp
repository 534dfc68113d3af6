// Ageing of the texture cache on the recording device: sources, hash-cache entries, targets and
// remembered frame-buffer sizes go at their ages, the hash cache is trimmed to 800 unused entries,
// and the memory counters follow what is freed.

#include "tests/core/GS/Renderers/HW/GSTextureCacheTestFixture.h"

#include <algorithm>
#include <map>
#include <string>

namespace
{
	class TextureCacheAgeTest : public TextureCacheQueryTest
	{
	protected:
		void SetPreloading(uint8_t level)
		{
			m_options.texture_preloading = level;
			m_device.SetOptions(m_options);
		}

		// A source of a 2^tw x 2^th texture entered in the cache.
		Source* AddSource(uint32_t tw, uint32_t th, int page)
		{
			Source* s = MakeSource(page, 1);
			s->m_TEX0.TW = tw;
			s->m_TEX0.TH = th;
			EXPECT_TRUE(Access::AddSource(*m_cache, s));
			return s;
		}

		// Hash-cache entry `n` with an 8x8 texture, counted: the texture at block n (texels of their
		// own) filed as a lookup with full preloading files it, or a replacement handed in under a
		// key of its own; then given its age and users.
		void AddHashEntry(uint32_t n, uint16_t age, uint32_t refcount, bool replacement = false)
		{
			GSTextureCache::HashCacheEntry* e = nullptr;
			GSTextureCache::HashCacheKey key;
			if (replacement)
			{
				key.TEX0Hash = n;
				m_cache->InjectHashCacheTexture(
					key, m_device.CreateTexture(8, 8, 1, GSTexture::Format::Color).release(), {0, 255});
				e = &Access::HashCache(*m_cache).at(key);
			}
			else
			{
				SetPreloading(2);
				GSLocalMemory::WritePixel32(*m_mem, 0, 0, n + 1, n, 1);
				e = GSHWTest::FileInHashCache(*m_cache, n, 3, &key);
			}
			ASSERT_NE(e, nullptr);
			e->refcount = refcount;
			e->age = age;
			m_keys[n] = key;
		}

		const GSTextureCache::HashCacheKey& Key(uint32_t n) { return m_keys.at(n); }
		bool HasHashEntry(uint32_t n) { return Access::HashCache(*m_cache).count(Key(n)) != 0; }

		std::map<uint32_t, GSTextureCache::HashCacheKey> m_keys;

		static constexpr uint64_t ENTRY_BYTES = 8 * 8 * 4;

		bool HasTarget(const Target* t)
		{
			for (int type = 0; type < 2; type++)
				for (const Target* o : m_cache->GetTargets(type))
					if (o == t)
						return true;
			return false;
		}

		// A colour target with its block range set.
		Target* AgedTarget(uint32_t bp, int32_t age)
		{
			Target* t = MakeTarget(PSMCT32, bp, 1, 64, 32);
			t->m_end_block = bp + 31;
			t->m_age = age;
			return t;
		}
	};

	// How many calls a source not looked up again survives, by its size and the preloading level.
	TEST_F(TextureCacheAgeTest, SourcesGoAfterThreeFramesOrThirtyForSmallPreloadedTextures)
	{
		struct Case
		{
			const char* name;
			uint32_t tw, th;
			uint8_t preloading;
			bool from_hash_cache;
			int survives;
		};
		const Case cases[] = {
			{"256 x 256", 8, 8, 2, false, 30},
			{"2048 x 2048", 11, 11, 2, false, 3},
			{"1024 x 256", 10, 8, 2, false, 30},
			{"1024 x 512", 10, 9, 2, false, 3},
			{"256 x 256 without preloading", 8, 8, 0, false, 3},
			{"256 x 256 from the hash cache", 8, 8, 2, true, 3},
		};
		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.name);
			SetPreloading(c.preloading);
			Source* s = AddSource(c.tw, c.th, 3);
			GSTextureCache::HashCacheEntry entry;
			if (c.from_hash_cache)
			{
				// Its texture belongs to the entry.
				m_cache->AddSourceMemory(-static_cast<int64_t>(GSTextureCache::TextureBytes(s->m_texture)));
				entry.texture = s->m_texture;
				entry.refcount = 1;
				s->m_from_hash_cache = &entry;
			}
			const uint64_t bytes = m_cache->GetSourceMemoryUsage();
			ASSERT_EQ(bytes == 0, c.from_hash_cache);
			for (int i = 0; i < c.survives; i++)
				m_cache->IncAge();
			// Still there: its texture counted, or its reference to the entry held.
			ASSERT_EQ(m_cache->GetSourceMemoryUsage(), bytes);
			ASSERT_EQ(entry.refcount, c.from_hash_cache ? 1u : 0u);
			EXPECT_EQ(s->m_age, c.survives);
			m_cache->IncAge();
			// Gone: uncounted, the reference let go.
			EXPECT_EQ(m_cache->GetSourceMemoryUsage(), 0u);
			if (c.from_hash_cache)
			{
				EXPECT_EQ(entry.refcount, 0u);
				delete entry.texture;
			}
		}
	}

	TEST_F(TextureCacheAgeTest, UnusedHashCacheEntriesGoAfterThirtyFramesAndUsedOnesStay)
	{
		AddHashEntry(1, 29, 0);
		AddHashEntry(2, 30, 0);
		AddHashEntry(3, 500, 2);
		m_cache->AgeHashCache();
		EXPECT_TRUE(HasHashEntry(1));
		EXPECT_FALSE(HasHashEntry(2));
		EXPECT_TRUE(HasHashEntry(3));
		EXPECT_EQ(Access::HashCache(*m_cache).at(Key(1)).age, 30);
		EXPECT_EQ(Access::HashCache(*m_cache).at(Key(3)).age, 500) << "an entry in use does not age";
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 2 * ENTRY_BYTES);
	}

	TEST_F(TextureCacheAgeTest, HashCacheOverEightHundredEntriesLosesItsOldestUnusedOnes)
	{
		// 900 unused entries, 100 each of the ages 0 to 8: the 100 oldest go (aged 9 after this call).
		for (uint32_t i = 0; i < 900; i++)
			AddHashEntry(i, static_cast<uint16_t>(i % 9), 0);
		m_cache->AgeHashCache();
		ASSERT_EQ(Access::HashCache(*m_cache).size(), 800u);
		size_t aged_8 = 0;
		for (const auto& [key, e] : Access::HashCache(*m_cache))
		{
			EXPECT_LE(e.age, 8) << "block " << key.TEX0.TBP0;
			aged_8 += e.age == 8;
		}
		EXPECT_EQ(aged_8, 100u);
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 800 * ENTRY_BYTES);

		// At or under the limit nothing is trimmed, however often ageing runs (and nothing is left of
		// the candidates of an earlier call).
		for (int i = 0; i < 5; i++)
			m_cache->AgeHashCache();
		EXPECT_EQ(Access::HashCache(*m_cache).size(), 800u);
		m_cache->RemoveFromHashCache(Access::HashCache(*m_cache).begin());
		for (int i = 0; i < 5; i++)
			m_cache->AgeHashCache();
		EXPECT_EQ(Access::HashCache(*m_cache).size(), 799u);
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 799 * ENTRY_BYTES);
	}

	TEST_F(TextureCacheAgeTest, HashCacheKeepsMoreThanEightHundredEntriesWhenThatManyAreInUse)
	{
		for (uint32_t i = 0; i < 850; i++)
			AddHashEntry(i, 0, 1);
		for (uint32_t i = 850; i < 900; i++)
			AddHashEntry(i, 5, 0);
		m_cache->AgeHashCache();
		EXPECT_EQ(Access::HashCache(*m_cache).size(), 850u) << "only the unused entries can go";
		for (uint32_t i = 0; i < 850; i++)
			ASSERT_TRUE(HasHashEntry(i));

		// Everything in use: nothing goes, and the next call starts from a fresh candidate list.
		m_cache->AgeHashCache();
		EXPECT_EQ(Access::HashCache(*m_cache).size(), 850u);
	}

	TEST_F(TextureCacheAgeTest, RemovedEntriesLeaveTheirOwnCounter)
	{
		AddHashEntry(1, 0, 0, false);
		AddHashEntry(2, 0, 0, true);
		auto& map = Access::HashCache(*m_cache);
		m_cache->RemoveFromHashCache(map.find(Key(2)));
		EXPECT_EQ(GSTextureCacheTestAccess::ReplacementMemoryUsage(*m_cache), 0u);
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), ENTRY_BYTES);
		auto next = m_cache->RemoveFromHashCache(map.find(Key(1)));
		EXPECT_EQ(next, map.end());
		EXPECT_EQ(m_cache->GetHashCacheMemoryUsage(), 0u);
	}

	TEST_F(TextureCacheAgeTest, TargetsUnusedForSixtyFramesGoOnlyWhenTheyNoLongerMatter)
	{
		Target* young = AgedTarget(0x000, 59);
		Target* kept = AgedTarget(0x100, 60);
		Target* covered = AgedTarget(0x200, 60);
		Target* over = AgedTarget(0x210, 0); // overlaps `covered`'s blocks
		Target* dirty = AgedTarget(0x300, 60);
		dirty->AddDirtyRect(GSRect{0, 0, 64, 32}, PSMCT32, 1, 15, false);

		m_cache->IncAge();
		EXPECT_TRUE(HasTarget(young));
		EXPECT_EQ(young->m_age, 60);
		EXPECT_TRUE(HasTarget(kept));
		EXPECT_EQ(kept->m_age, 10) << "a survivor is examined again 50 frames later";
		EXPECT_FALSE(HasTarget(covered));
		EXPECT_TRUE(HasTarget(over));
		EXPECT_FALSE(HasTarget(dirty));
		ExpectCountersMatchLiveSurfaces();
	}

	TEST_F(TextureCacheAgeTest, TargetHeightsGoOnTheCallAfterTheyReach120)
	{
		// Two sizes remembered at once; a lookup of one makes it young again, so each is asked once.
		m_cache->GetTargetHeight(0, 10, PSMCT32, 640, 448, true);
		m_cache->GetTargetHeight(1, 10, PSMCT32, 640, 448, true);
		for (int i = 0; i < 120; i++)
			m_cache->IncAge();
		EXPECT_EQ(m_cache->GetTargetHeight(0, 10, PSMCT32, 1, 1, false), (GSSize{640, 448})) << "known at 120";
		m_cache->IncAge();
		EXPECT_EQ(m_cache->GetTargetHeight(1, 10, PSMCT32, 1, 1, false), (GSSize{1, 1})) << "forgotten on the call after";
	}
} // namespace
