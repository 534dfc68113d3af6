#include "core/GS/Renderers/SW/GSRasterizerList.h"
#include "core/GS/Renderers/SW/GSRasterizerWorker.h"

#include "core/Config.h"
#include "core/GS/GSPerformanceCounters.h"
#include "core/VMHooks.h"
#include "tests/core/GS/Renderers/SW/SWTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <thread>

using isa_native::GSRasterizerData;
using isa_native::GSRasterizerList;
using isa_native::GSSingleRasterizer;
using isa_native::IRasterizer;

namespace
{
	std::set<int> Workers(const GSRasterizerList& list, const GSRect& r)
	{
		std::set<int> out;
		std::multiset<int> all;
		list.ForEachWorkerOfRect(r, [&](int w) {
			out.insert(w);
			all.insert(w);
		});
		EXPECT_EQ(out.size(), all.size()) << "a worker received the draw twice";
		return out;
	}

	std::set<std::string> ThreadNames()
	{
		std::set<std::string> names;
		DIR* dir = opendir("/proc/self/task");
		if (!dir)
			return names;
		while (dirent* e = readdir(dir))
		{
			if (e->d_name[0] == '.')
				continue;
			std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
			std::string name;
			std::getline(in, name);
			names.insert(name);
		}
		closedir(dir);
		return names;
	}

	struct CountedDraw : GSRasterizerData
	{
		static inline std::atomic<int> destroyed{0};
		~CountedDraw() override { destroyed++; }
	};

	// A draw a worker cannot let go of until `release` is set: its ring holds it until then. Let go
	// of by the thread that made it (the workers were done first), it ends at once.
	struct HeldDraw : GSRasterizerData
	{
		explicit HeldDraw(const std::atomic<bool>& release) : m_release(release) {}
		~HeldDraw() override
		{
			while (std::this_thread::get_id() != m_maker && !m_release.load())
				std::this_thread::yield();
		}
		const std::atomic<bool>& m_release;
		const std::thread::id m_maker = std::this_thread::get_id();
	};

	double SyncPoints() { return g_perfmon.GetTotal(GSPerfMon::SyncPoint); }

	// A flat sprite over the whole 64 x 128 frame at page 0 of mem.
	void SetUpSprite(GSRasterizerData& d, GSLocalMemory& mem, std::vector<GSVertexSW>& v, uint32_t color)
	{
		SWTest::InitGlobal(d.global, mem, SWTest::Target{}, 0, true);
		d.global.sel.prim = GSScanlinePrimSprite;
		d.global.sel.fwrite = 1;
		d.global.sel.atst = 1;
		d.global.sel.tfx = 4;
		d.global.sel.abe = 1; // drawn run by run
		v = {SWTest::SpriteVertex(0, 0, 0, static_cast<float>(color & 0xFF)), SWTest::SpriteVertex(64, 128, 0, static_cast<float>(color & 0xFF))};
		d.prim_class = GSScanlinePrimSprite;
		d.vertices = v.data();
		d.vertex_count = 2;
		d.scissor = {0, 0, 64, 128};
		d.bounds = {0, 0, 64, 128};
	}
} // namespace

TEST(GSRasterizerList, NoWorkersGivesTheSingleRasterizer)
{
	for (int threads : {0, -1})
	{
		std::unique_ptr<IRasterizer> r = GSRasterizerList::Create(threads);
		ASSERT_TRUE(r);
		EXPECT_NE(dynamic_cast<GSSingleRasterizer*>(r.get()), nullptr);
		EXPECT_TRUE(r->IsSynced());

		// It draws at once.
		GSLocalMemory mem;
		GSRingHeap heap;
		std::vector<GSVertexSW> v;
		auto d = heap.MakeShared<GSRasterizerData>();
		SetUpSprite(*d, mem, v, 9);
		r->Queue(d);
		EXPECT_TRUE(r->IsSynced());
		EXPECT_EQ(GSLocalMemory::ReadPixel32(mem, 63, 127, 0, 1), 9u);
		EXPECT_EQ(r->GetPixels(true), 64 * 128);
		EXPECT_NE(d->draw_scanline, nullptr);
	}
}

TEST(GSRasterizerList, DrawsGoOnlyToTheWorkersOfTheirBands)
{
	SWTest::ScopedThreadHeight height(4);
	std::unique_ptr<IRasterizer> r = GSRasterizerList::Create(4);
	auto* list = dynamic_cast<GSRasterizerList*>(r.get());
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(list->GetWorkerCount(), 4);

	EXPECT_EQ(Workers(*list, {0, 34, 10, 46}), (std::set<int>{2}));
	EXPECT_EQ(Workers(*list, {0, 0, 10, 200}), (std::set<int>{0, 1, 2, 3}));
	EXPECT_EQ(Workers(*list, {0, 15, 10, 17}), (std::set<int>{0, 1}));
	EXPECT_EQ(Workers(*list, {0, 112, 10, 113}), (std::set<int>{3}));
	EXPECT_TRUE(Workers(*list, {0, 40, 10, 40}).empty());
	EXPECT_TRUE(Workers(*list, {10, 40, 10, 80}).empty());
}

TEST(GSRasterizerList, QueueSyncAndPixelCounts)
{
	SWTest::ScopedThreadHeight height(3);
	std::unique_ptr<IRasterizer> r = GSRasterizerList::Create(3);
	auto* list = dynamic_cast<GSRasterizerList*>(r.get());
	ASSERT_NE(list, nullptr);

	const double start = SyncPoints();
	r->Sync();
	EXPECT_EQ(SyncPoints(), start);

	GSLocalMemory mem;
	GSRingHeap heap;
	std::vector<GSVertexSW> v;
	{
		auto d = heap.MakeShared<GSRasterizerData>();
		SetUpSprite(*d, mem, v, 7);
		r->Queue(d);
	}
	// A draw outside the scissor goes nowhere.
	std::vector<GSVertexSW> v2;
	auto outside = heap.MakeShared<GSRasterizerData>();
	SetUpSprite(*outside, mem, v2, 8);
	outside->bounds = {0, 200, 64, 300};
	r->Queue(outside);
	EXPECT_EQ(outside.use_count(), 1u);

	r->Sync();
	EXPECT_TRUE(r->IsSynced());
	// The workers may have emptied their rings before Sync looked, and then nothing is counted.
	EXPECT_LE(SyncPoints() - start, 1.0);
	r->Sync();
	EXPECT_LE(SyncPoints() - start, 1.0);
	EXPECT_EQ(r->GetPixels(true), 64 * 128);
	for (int y = 0; y < 128; y += 9)
		EXPECT_EQ(GSLocalMemory::ReadPixel32(mem, y % 64, y, 0, 1), 7u) << y;

	// The workers named themselves when they started.
	const std::set<std::string> names = ThreadNames();
	for (const char* name : {"GS-SW-0", "GS-SW-1", "GS-SW-2"})
		EXPECT_TRUE(names.count(name)) << name;
}

// A Sync that has to wait for a worker counts a synchronisation point in the statistics. The held
// draw keeps a ring busy until the test lets it go, just before it syncs; the worker can still
// finish first, so a few tries are allowed.
TEST(GSRasterizerList, SyncThatWaitsCountsASyncPoint)
{
	std::unique_ptr<IRasterizer> r = GSRasterizerList::Create(2);
	GSLocalMemory mem;
	GSRingHeap heap;
	bool counted = false;
	for (int attempt = 0; attempt < 100 && !counted; attempt++)
	{
		std::atomic<bool> release{false};
		std::vector<GSVertexSW> v;
		{
			auto d = heap.MakeShared<HeldDraw>(release);
			SetUpSprite(*d, mem, v, 3);
			r->Queue(d);
		}
		if (r->IsSynced())
			continue;
		const double before = SyncPoints();
		release.store(true);
		r->Sync();
		ASSERT_TRUE(r->IsSynced());
		counted = SyncPoints() == before + 1;
		ASSERT_LE(SyncPoints(), before + 1);
	}
	EXPECT_TRUE(counted);
}

TEST(GSRasterizerList, DestroyingTheListReleasesQueuedDraws)
{
	CountedDraw::destroyed = 0;
	GSLocalMemory mem;
	GSRingHeap heap;
	constexpr int draws = 300;
	// Each draw keeps its own vertices: the worker may still read one while the next is set up.
	std::vector<std::vector<GSVertexSW>> v(draws);
	{
		std::unique_ptr<IRasterizer> r = GSRasterizerList::Create(1);
		for (int i = 0; i < draws; i++)
		{
			auto d = heap.MakeShared<CountedDraw>();
			ASSERT_TRUE(d);
			SetUpSprite(*d, mem, v[i], static_cast<uint32_t>(i));
			r->Queue(d);
		}
	}
	EXPECT_EQ(CountedDraw::destroyed, draws);
}

// Pinning follows what the VM manager applied (nothing here: no VM runs), never the configuration
// the CPU thread edits; the VM manager's tests pin booted workers.
TEST(GSRasterizerList, WorkersAreNotPinnedWhileThePinningIsNotApplied)
{
	const bool old = EmuConfig.EnableThreadPinning;
	EmuConfig.EnableThreadPinning = true;
	{
		SWTest::LogCapture log;
		std::unique_ptr<IRasterizer> r = GSRasterizerList::Create(2);
		ASSERT_TRUE(r);
		r->Sync();
		const std::string text = log.Text();
		EXPECT_EQ(text.find("Not pinning SW threads"), std::string::npos) << text;
		EXPECT_EQ(text.find("Pinning GS thread"), std::string::npos) << text;
	}
	EmuConfig.EnableThreadPinning = old;
}

// A worker that has gone to sleep is not woken for each small draw: only once the work queued for it
// reaches the wake amount, or when the producer waits for it (which draws everything queued).
TEST(GSRasterizerList, SleepingWorkerIsWokenForEnoughWorkOrByTheWait)
{
	using isa_native::GSRasterizerWorker;
	GSRingHeap heap;
	std::atomic<int> drawn{0};
	std::unique_ptr<GSRasterizerWorker> worker = GSRasterizerWorker::Create(
		{}, [&drawn](GSRasterizerWorker::Item&) { drawn++; }, {}, nullptr);
	ASSERT_TRUE(worker);
	const auto asleep = [&worker]() {
		for (int i = 0; i < 60000 && !worker->IsAsleep(); i++)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return worker->IsAsleep();
	};
	const GSRingHeap::SharedPtr<GSRasterizerData> item = heap.MakeShared<GSRasterizerData>();
	ASSERT_TRUE(item);

	ASSERT_TRUE(asleep());
	for (int i = 0; i < 3; i++)
		worker->Push(item, 100);
	EXPECT_TRUE(worker->IsAsleep());
	EXPECT_FALSE(worker->IsEmpty());
	EXPECT_EQ(drawn, 0);
	EXPECT_EQ(item.use_count(), 4u);

	// The fourth draw brings the queued work to the wake amount: the worker draws all four by itself.
	worker->Push(item, GSRasterizerWorker::WAKE_WORK - 300);
	for (int i = 0; i < 60000 && drawn != 4; i++)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	EXPECT_EQ(drawn, 4);
	worker->Wait();
	EXPECT_TRUE(worker->IsEmpty());

	// Small draws left untold are drawn by the wait.
	ASSERT_TRUE(asleep());
	worker->Push(item, 1);
	worker->Push(item, 1);
	EXPECT_EQ(drawn, 4);
	worker->Wait();
	EXPECT_EQ(drawn, 6);
	EXPECT_TRUE(worker->IsEmpty());
	EXPECT_EQ(item.use_count(), 1u);
}
