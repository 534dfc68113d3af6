#include "core/GS/Renderers/SW/GSRingHeap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
	// The ring a block lives in, as stored in front of it.
	const void* RingOf(const void* prefix)
	{
		const void* ring;
		std::memcpy(&ring, static_cast<const uint8_t*>(prefix) - 8, sizeof(ring));
		return ring;
	}

	size_t OffsetInRing(const void* prefix)
	{
		return static_cast<size_t>(static_cast<const uint8_t*>(prefix) - static_cast<const uint8_t*>(RingOf(prefix)));
	}

	// Shows that the heap's current ring `ring`, filled to no more than about 40 KiB, is 128 KiB: it
	// takes a block of nearly half that behind what it holds (a 64 KiB ring takes none above
	// 32 KiB), and not one of more than half (a 256 KiB ring would).
	void ExpectCurrentRingIs128KiB(GSRingHeap& heap, const void* ring)
	{
		void* near_half = heap.AllocatePlain(60000, 31);
		ASSERT_TRUE(near_half);
		EXPECT_EQ(RingOf(static_cast<uint8_t*>(near_half) - 8), ring);
		void* over_half = heap.AllocatePlain(70000, 31);
		ASSERT_TRUE(over_half);
		EXPECT_NE(RingOf(static_cast<uint8_t*>(over_half) - 8), ring);
		GSRingHeap::FreePlain(near_half);
		GSRingHeap::FreePlain(over_half);
	}

	struct Counted
	{
		static inline std::atomic<int> s_destroyed{0};
		explicit Counted(int v) : value(v) {}
		virtual ~Counted() { s_destroyed++; }
		int value;
	};

	struct CountedChild : Counted
	{
		explicit CountedChild(int v) : Counted(v) {}
		~CountedChild() override { s_child_destroyed++; }
		static inline std::atomic<int> s_child_destroyed{0};
		char payload[200] = {};
	};
} // namespace

TEST(GSRingHeap, FirstRingBlocksAreAlignedAndPlacedInOrder)
{
	const size_t live = GSRingHeap::GetLiveRingCount();
	{
		GSRingHeap heap; // its first ring is 64 KiB (BlockEndingAtTheRingEndFitsAndOneByteMoreWraps)
		EXPECT_EQ(GSRingHeap::GetLiveRingCount(), live + 1);

		void* a = heap.AllocatePlain(100, 63);
		void* b = heap.AllocatePlain(10, 31);
		ASSERT_TRUE(a && b);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
		EXPECT_LT(a, b);
		EXPECT_EQ(RingOf(static_cast<uint8_t*>(a) - 8), RingOf(static_cast<uint8_t*>(b) - 8));
		// Behind the 64-byte ring header.
		EXPECT_GE(OffsetInRing(static_cast<uint8_t*>(a) - 8), 64u + 8u);
		std::memset(a, 0xAB, 100);
		std::memset(b, 0xCD, 10);
		GSRingHeap::FreePlain(a);
		GSRingHeap::FreePlain(b);
		GSRingHeap::FreePlain(nullptr);
	}
	EXPECT_EQ(GSRingHeap::GetLiveRingCount(), live);
}

// Rings are only 32-byte aligned in memory: a larger alignment must hold for the address itself,
// wherever the ring lies, also for alignments near the ring's own size.
TEST(GSRingHeap, EveryPowerOfTwoAlignmentHoldsForTheAddress)
{
	GSRingHeap heap;
	for (int bit = 0; bit <= 20; bit++)
	{
		const size_t align = size_t(1) << bit;
		for (const size_t prefix : {size_t(0), size_t(8), size_t(24)})
		{
			for (const size_t size : {size_t(1), size_t(100), size_t(5000)})
			{
				void* block = heap.Allocate(size, align - 1, prefix);
				ASSERT_TRUE(block) << align << " " << prefix << " " << size;
				const uintptr_t data = reinterpret_cast<uintptr_t>(block) + prefix;
				EXPECT_EQ(data % align, 0u) << "alignment " << align << ", prefix " << prefix << ", size " << size;
				// Behind the ring's header and inside the ring it was placed in: the whole block is
				// written (the address sanitizer reports a write past the ring's end).
				EXPECT_GE(OffsetInRing(block), 64u + 8u);
				std::memset(block, 0x5A, prefix + size);
				GSRingHeap::Free(block, prefix + size);
			}
		}
	}
}

// Blocks of mixed alignments and sizes, freed in the order they came, around and across rings:
// each stays aligned, inside its ring and apart from every other live block.
TEST(GSRingHeap, MixedAlignmentsWrapAroundWithoutOverlap)
{
	struct Live
	{
		uint8_t* data;
		size_t size;
		uint8_t fill;
	};
	const size_t alignments[] = {1, 16, 64, 256, 4096, 64, 16384, 32, 8192};
	const size_t sizes[] = {24, 700, 3000, 9000, 1};
	GSRingHeap heap;
	std::vector<Live> live;
	size_t next = 0;
	const auto free_oldest = [&live, &next]() {
		const Live& oldest = live[next++];
		for (size_t i = 0; i < oldest.size; i++)
			ASSERT_EQ(oldest.data[i], oldest.fill) << "block " << (next - 1) << " was overwritten at byte " << i;
		GSRingHeap::FreePlain(oldest.data);
	};
	for (size_t n = 0; n < 2000; n++)
	{
		const size_t align = alignments[n % std::size(alignments)];
		const size_t size = sizes[n % std::size(sizes)];
		uint8_t* data = static_cast<uint8_t*>(heap.AllocatePlain(size, align - 1));
		ASSERT_TRUE(data) << n;
		ASSERT_EQ(reinterpret_cast<uintptr_t>(data) % align, 0u) << "block " << n << ", alignment " << align;
		// Written whole: past its ring's end the address sanitizer reports it, over another live
		// block that block's check does.
		const uint8_t fill = static_cast<uint8_t>(n * 37 + 1);
		std::memset(data, fill, size);
		live.push_back({data, size, fill});
		// Ten to fourteen blocks alive at a time.
		while (live.size() - next > 10 + (n % 5))
		{
			free_oldest();
			if (testing::Test::HasFatalFailure())
				return;
		}
	}
	while (next < live.size())
	{
		free_oldest();
		if (testing::Test::HasFatalFailure())
			return;
	}
}

TEST(GSRingHeap, LargeRequestStartsABiggerRingAndTheOldOneGoesWhenEmpty)
{
	const size_t live = GSRingHeap::GetLiveRingCount();
	GSRingHeap heap;
	void* small = heap.AllocatePlain(64, 31);
	ASSERT_TRUE(small);

	// 40000 bytes is more than half of 64 KiB.
	void* big = heap.AllocatePlain(40000 - 16, 31);
	ASSERT_TRUE(big);
	const void* const ring = RingOf(static_cast<uint8_t*>(big) - 8);
	EXPECT_NE(RingOf(static_cast<uint8_t*>(small) - 8), ring);
	EXPECT_EQ(GSRingHeap::GetLiveRingCount(), live + 2);

	ExpectCurrentRingIs128KiB(heap, ring); // leaves a third ring current
	EXPECT_EQ(GSRingHeap::GetLiveRingCount(), live + 3);

	// A retired ring goes with its last block; the current one stays while the heap lives.
	GSRingHeap::FreePlain(small);
	EXPECT_EQ(GSRingHeap::GetLiveRingCount(), live + 2);
	GSRingHeap::FreePlain(big);
	EXPECT_EQ(GSRingHeap::GetLiveRingCount(), live + 1);
}

TEST(GSRingHeap, BlockEndingAtTheRingEndFitsAndOneByteMoreWraps)
{
	GSRingHeap heap;
	// Fill up to a known position: blocks of 8192 bytes of data with an 8-byte prefix.
	std::vector<void*> blocks;
	for (int i = 0; i < 6; i++)
	{
		void* p = heap.Allocate(8192 - 16, 15, 8);
		ASSERT_TRUE(p);
		blocks.push_back(p);
	}
	// Free the first two so that quarter 0 becomes free.
	const size_t end_of_last = OffsetInRing(blocks.back()) + 8 + 8192 - 16;
	GSRingHeap::Free(blocks[0], 8192 - 16 + 8);
	GSRingHeap::Free(blocks[1], 8192 - 16 + 8);

	// Exactly to the end of the ring: data ends at byte 65536.
	const size_t remaining = 65536 - end_of_last;
	ASSERT_GT(remaining, 16u);
	void* last = heap.Allocate(remaining - 16, 0, 8);
	ASSERT_TRUE(last);
	EXPECT_EQ(OffsetInRing(last) + 8 + remaining - 16, 65536u);
	EXPECT_EQ(RingOf(last), RingOf(blocks.back()));

	// The next one wraps to just behind the header of the same ring: the ring ends at 64 KiB.
	void* wrapped = heap.Allocate(100, 0, 8);
	ASSERT_TRUE(wrapped);
	EXPECT_EQ(RingOf(wrapped), RingOf(last));
	EXPECT_EQ(OffsetInRing(wrapped), 64u + 8u);

	GSRingHeap::Free(wrapped, 108);
	GSRingHeap::Free(last, remaining - 16 + 8);
	for (size_t i = 2; i < blocks.size(); i++)
		GSRingHeap::Free(blocks[i], 8192 - 16 + 8);
}

TEST(GSRingHeap, QuarterStillInUseMakesANewRing)
{
	GSRingHeap heap;
	void* keep = heap.Allocate(1000, 0, 8); // holds quarter 0
	ASSERT_TRUE(keep);
	const void* first_ring = RingOf(keep);
	std::vector<std::pair<void*, size_t>> blocks;
	// Walk around the ring until the allocation would wrap into quarter 0.
	for (int i = 0; i < 9; i++)
	{
		void* p = heap.Allocate(7000, 0, 8);
		ASSERT_TRUE(p);
		blocks.emplace_back(p, 7008);
	}
	for (auto& [p, size] : blocks)
		GSRingHeap::Free(p, size);
	// Quarters 1-3 are free now, quarter 0 is not: wrapping there is refused.
	void* p = heap.Allocate(7000, 0, 8);
	ASSERT_TRUE(p);
	EXPECT_NE(RingOf(p), first_ring);
	ExpectCurrentRingIs128KiB(heap, RingOf(p));
	GSRingHeap::Free(p, 7008);
	GSRingHeap::Free(keep, 1008);
}

TEST(GSRingHeap, RefusesToGrowPast64MiB)
{
	GSRingHeap heap;
	constexpr size_t block = 20u << 20;
	std::string err;
	// Two more blocks of 20 MiB join `first` in its ring; the next takes another ring, which it
	// returns (null when an allocation failed). The ring is then 64 MiB.
	const auto fill_ring = [&heap, &err](void* first, std::vector<void*>& blocks) -> void* {
		for (int i = 0; i < 2; i++)
		{
			void* p = heap.Allocate(block, 31, 8);
			if (!p)
				return nullptr;
			blocks.push_back(p);
			EXPECT_EQ(RingOf(p), RingOf(first));
		}
		testing::internal::CaptureStderr();
		void* next = heap.Allocate(block, 31, 8);
		err = testing::internal::GetCapturedStderr();
		if (next)
		{
			EXPECT_NE(RingOf(next), RingOf(first));
		}
		return next;
	};

	void* a = heap.Allocate(block, 31, 8);
	ASSERT_TRUE(a);
	std::vector<void*> blocks{a};
	void* d = fill_ring(a, blocks);
	ASSERT_TRUE(d);
	EXPECT_EQ(err, "GSRingHeap: Refusing to grow to 128mb\n");
	for (void* p : blocks)
		GSRingHeap::Free(p, block + 8);

	// The ring it made instead is 64 MiB again.
	blocks = {d};
	void* g = fill_ring(d, blocks);
	ASSERT_TRUE(g);
	blocks.push_back(g);
	for (void* p : blocks)
		GSRingHeap::Free(p, block + 8);
}

TEST(GSRingHeap, ImpossibleRequestFailsAndTheHeapStaysUsable)
{
	GSRingHeap heap;
	void* before = heap.AllocatePlain(256, 31);
	ASSERT_TRUE(before);

	EXPECT_EQ(heap.Allocate(size_t(1) << 40, 31, 8), nullptr);
	EXPECT_EQ(heap.AllocatePlain(~size_t(0) - 4, 31), nullptr);

	void* after = heap.AllocatePlain(256, 31);
	ASSERT_TRUE(after);
	EXPECT_EQ(RingOf(static_cast<uint8_t*>(after) - 8), RingOf(static_cast<uint8_t*>(before) - 8));
	GSRingHeap::FreePlain(before);
	GSRingHeap::FreePlain(after);
}

TEST(GSRingHeap, SharedObjectIsDestroyedByTheLastRelease)
{
	Counted::s_destroyed = 0;
	CountedChild::s_child_destroyed = 0;
	GSRingHeap heap;

	GSRingHeap::SharedPtr<Counted> base;
	{
		GSRingHeap::SharedPtr<CountedChild> child = heap.MakeShared<CountedChild>(7);
		ASSERT_TRUE(child);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(child.get()) % 32, 0u);
		EXPECT_EQ(child.use_count(), 1u);
		base = child;
		EXPECT_EQ(child.use_count(), 2u);
	}
	EXPECT_EQ(Counted::s_destroyed, 0);
	EXPECT_EQ(base->value, 7);

	// Released first by this thread, then by another: the other one destroys it.
	GSRingHeap::SharedPtr<Counted> copy = base;
	base.reset();
	EXPECT_EQ(Counted::s_destroyed, 0);
	std::thread worker([c = std::move(copy)]() mutable { c.reset(); });
	worker.join();
	EXPECT_EQ(Counted::s_destroyed, 1);
	EXPECT_EQ(CountedChild::s_child_destroyed, 1);
}

TEST(GSRingHeap, BlocksFreedOnOtherThreadsAreReused)
{
	GSRingHeap heap;
	const size_t live = GSRingHeap::GetLiveRingCount();
	uint8_t* const first = static_cast<uint8_t*>(heap.AllocatePlain(8, 7));
	ASSERT_TRUE(first);
	const void* const ring = RingOf(first - 8);
	GSRingHeap::FreePlain(first);
	std::vector<GSRingHeap::SharedPtr<Counted>> batch;
	for (int round = 0; round < 50; round++)
	{
		for (int i = 0; i < 40; i++)
		{
			batch.push_back(heap.MakeShared<Counted>(i));
			ASSERT_TRUE(batch.back());
		}
		std::thread([b = std::move(batch)]() mutable { b.clear(); }).join();
		batch.clear();
	}
	// Steady use within the first ring.
	uint8_t* const last = static_cast<uint8_t*>(heap.AllocatePlain(8, 7));
	ASSERT_TRUE(last);
	EXPECT_EQ(RingOf(last - 8), ring);
	GSRingHeap::FreePlain(last);
	EXPECT_EQ(GSRingHeap::GetLiveRingCount(), live);
}
