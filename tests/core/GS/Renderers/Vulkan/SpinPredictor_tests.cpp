// The read-back spin's predictor: record ids, timings, the decayed spin rate, the idle gaps it predicts
// from a reference frame (with the fall-back to the frame before a still-running one and the read-back
// markers), the choice of the reference frame, and the cycles a predicted gap is worth.

#include "core/GS/Renderers/Vulkan/SpinPredictor.h"
#include "core/GS/Renderers/Vulkan/VKReadbackSpin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
	using Record = SpinPredictor::Record;
	constexpr uint64_t M = SpinPredictor::MARKER_WORK;

	std::vector<Record> SpinList(std::initializer_list<uint64_t> works)
	{
		std::vector<Record> list;
		for (uint64_t w : works)
			list.push_back(Record{w, 0, 0});
		return list;
	}

	// A predictor whose rate is one cycle per nanosecond.
	SpinPredictor MeasuredPredictor()
	{
		SpinPredictor p;
		p.UpdateSpinRate(1000, 0, 1000);
		return p;
	}

	struct TimedWork
	{
		uint64_t work;
		uint32_t begin;
		uint32_t end;
	};

	// Fills the current frame with submissions (markers through MarkSyncPoint) and their times.
	void FillFrame(SpinPredictor& p, const std::vector<TimedWork>& works)
	{
		for (const TimedWork& w : works)
		{
			if (w.work == M)
			{
				p.MarkSyncPoint();
				continue;
			}
			const SpinPredictor::Work added = p.AddWork(w.work);
			p.SetWorkTimes(added.id, w.begin, w.end);
		}
	}
} // namespace

TEST(SpinPredictor, IdsCountWithinTheFrameAndPredict128CyclesUntilMeasured)
{
	SpinPredictor p;
	EXPECT_EQ(p.AddWork(3).id, 0u);
	const SpinPredictor::Work second = p.AddWork(3);
	EXPECT_EQ(second.id, 1u);
	EXPECT_EQ(second.predicted_cycles, 128u);

	p.EndFrame();
	const SpinPredictor::Work next_frame = p.AddWork(3);
	EXPECT_EQ(next_frame.id, (1u << 28) | 0u);
	EXPECT_EQ(next_frame.predicted_cycles, 128u);

	// Two more frames wrap the ring back to frame 0, emptied for its new use.
	p.EndFrame();
	p.EndFrame();
	EXPECT_EQ(p.GetCurrentFrame(), 0u);
	EXPECT_TRUE(p.GetFrame(0).empty());
	EXPECT_EQ(p.AddWork(1).id, 0u);
}

TEST(SpinPredictor, WorkTimesOnlyReachRecordsThatExist)
{
	SpinPredictor p;
	p.AddWork(2);
	p.AddWork(2);

	const struct
	{
		uint32_t id;
		bool stored;
	} cases[] = {
		{1, true},
		{2, false}, // past the list
		{(1u << 28) | 0, false}, // frame 1 is empty
		{0x30000000u, false}, // frame 3 does not exist
		{0xFFFFFFFFu, false},
	};
	for (const auto& c : cases)
	{
		p.SetWorkTimes(c.id, 100, 200);
		if (c.stored)
		{
			EXPECT_EQ(p.GetFrame(c.id >> 28)[c.id & 0xFFFFFFF].begin, 100u) << std::hex << c.id;
			EXPECT_EQ(p.GetFrame(c.id >> 28)[c.id & 0xFFFFFFF].end, 200u) << std::hex << c.id;
		}
	}
	EXPECT_FALSE(p.GetFrame(0)[0].HasTimes());
	EXPECT_TRUE(p.GetFrame(1).empty());
}

TEST(SpinPredictor, SpinRateIsADecayedRatioOfCyclesToNanoseconds)
{
	SpinPredictor p;
	// A spin measured as taking no time leaves the rate unknown instead of infinite.
	p.UpdateSpinRate(128, 5000, 5000);
	EXPECT_EQ(p.GetSpinRate(), 0.0);

	const struct
	{
		uint32_t cycles, begin, end;
		double rate;
	} steps[] = {
		// duration sum 1000, cycle sum 15/16 * 128 + 1000 = 1120
		{1000, 0, 1000, 1.12},
		// 937.5 + 1000 ns, 1050 + 3000 cycles
		{3000, 5000, 6000, 4050.0 / 1937.5},
		// the clock wraps at 32 bits: 0x200 ns
		{512, 0xFFFFFF00u, 0x100u, (4050.0 * 15 / 16 + 512) / (1937.5 * 15 / 16 + 512)},
	};
	for (const auto& s : steps)
	{
		p.UpdateSpinRate(s.cycles, s.begin, s.end);
		EXPECT_DOUBLE_EQ(p.GetSpinRate(), s.rate) << s.cycles;
	}
}

TEST(SpinPredictor, PredictsTheGapAfterTheMatchingSubmissionOfTheReferenceFrame)
{
	SpinPredictor p = MeasuredPredictor();
	// Frame 0: three submissions of 4 render passes, 1 us long, 3 us apart.
	FillFrame(p, {{4, 1000, 2000}, {4, 5000, 6000}, {4, 9000, 10000}});
	p.EndFrame();
	ASSERT_EQ(p.GetReferenceFrame(), 0u);

	// The gap runs from the end stretched by an eighth of the length (125 ns) to the next begin.
	const struct
	{
		uint64_t work;
		uint32_t predicted;
		uint32_t position_after;
	} steps[] = {
		{4, 5000 - 2125, 1},
		{2, 9000 - 6125, 2}, // within a factor two
		{4, 0, 3}, // the next submission is this frame's own, which has no times yet
		{4, 0, 3}, // past the reference frame's end
	};
	for (const auto& s : steps)
	{
		const SpinPredictor::Work w = p.AddWork(s.work);
		EXPECT_EQ(w.predicted_cycles, s.predicted) << "position " << s.position_after;
		EXPECT_EQ(p.GetReferencePosition(), s.position_after);
	}
}

TEST(SpinPredictor, NoPredictionForDissimilarWorkOrOverlappingSubmissions)
{
	const struct
	{
		const char* name;
		std::vector<TimedWork> reference;
		uint64_t work;
	} cases[] = {
		{"more than twice the work", {{4, 1000, 2000}, {4, 5000, 6000}}, 10},
		{"less than half the work", {{4, 1000, 2000}, {4, 5000, 6000}}, 1},
		{"next begins before the stretched end", {{4, 1000, 2000}, {4, 2100, 3000}}, 4},
		{"reference without times", {{4, 0, 0}, {4, 5000, 6000}}, 4},
	};
	for (const auto& c : cases)
	{
		SpinPredictor p = MeasuredPredictor();
		FillFrame(p, c.reference);
		p.EndFrame();
		const SpinPredictor::Work w = p.AddWork(c.work);
		EXPECT_EQ(w.predicted_cycles, 0u) << c.name;
		EXPECT_EQ(p.GetReferencePosition(), 1u) << c.name;
	}
}

TEST(SpinPredictor, FallsBackToTheFrameBeforeAReferenceStillRunning)
{
	SpinPredictor p = MeasuredPredictor();
	FillFrame(p, {{4, 1000, 2000}, {4, 5000, 6000}, {4, 9000, 10000}});
	p.EndFrame();
	// Frame 1 alike, but its timings have not arrived.
	FillFrame(p, {{4, 0, 0}, {4, 0, 0}, {4, 0, 0}});
	p.EndFrame();
	ASSERT_EQ(p.GetReferenceFrame(), 1u);
	ASSERT_EQ(p.GetCurrentFrame(), 2u);

	EXPECT_EQ(p.AddWork(4).predicted_cycles, 5000u - 2125u);
	EXPECT_EQ(p.AddWork(4).predicted_cycles, 9000u - 6125u);
}

TEST(SpinPredictor, ReadbackMarkersKeepTheReferenceInStep)
{
	SpinPredictor p = MeasuredPredictor();
	FillFrame(p, {{4, 1000, 2000}, {M, 0, 0}, {4, 5000, 6000}, {4, 9000, 10000}});
	p.EndFrame();

	// The next work record after the first skips the marker.
	EXPECT_EQ(p.AddWork(4).predicted_cycles, 5000u - 2125u);
	// The reference is at its read-back and this frame has not reached its own: no prediction, and
	// the reference waits.
	EXPECT_EQ(p.AddWork(4).predicted_cycles, 0u);
	EXPECT_EQ(p.GetReferencePosition(), 1u);
	p.MarkSyncPoint();
	EXPECT_EQ(p.GetReferencePosition(), 2u);
	EXPECT_EQ(p.AddWork(4).predicted_cycles, 9000u - 6125u);
	EXPECT_TRUE(p.GetFrame(1)[2].IsMarker());
}

TEST(SpinPredictor, SimilarityScores)
{
	const struct
	{
		const char* name;
		std::vector<Record> u;
		std::vector<Record> x;
		int32_t score;
	} cases[] = {
		{"both empty", SpinList({}), SpinList({}), 16 + 65536 + 4096},
		{"same works", SpinList({2, 3}), SpinList({2, 3}), 16 + 65536 + 2 * 256 + 4096},
		{"within a factor two", SpinList({4}), SpinList({3}), 16 + 65536 + 16 + 4096},
		{"more than a factor two", SpinList({8}), SpinList({3}), 16 + 65536 + 4096},
		{"markers match", SpinList({M, 2}), SpinList({M, 2}), 16 + 65536 + 4096 + 256 + 4096},
		{"extra marker in u", SpinList({2, M, 3}), SpinList({2, 3}), 15 + 256},
		// u's 3 meets x's marker and runs out first, x's 3 unmatched
		{"extra marker in x", SpinList({2, 3}), SpinList({2, M, 3}), 15 + 256},
		{"x longer", SpinList({2}), SpinList({2, 5}), 15 + 65536 + 256},
		{"u longer: no end bonus", SpinList({2, 5}), SpinList({2}), 15 + 65536 + 256},
		{"u empty", SpinList({}), SpinList({2, 2, 2}), 13 + 65536},
		{"lengths far apart", SpinList({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), SpinList({1}),
			-3 + 65536 + 256},
	};
	for (const auto& c : cases)
		EXPECT_EQ(SpinPredictor::Similarity(c.u, c.x), c.score) << c.name;
}

TEST(SpinPredictor, AlternatingFramesPredictFromTwoFramesBack)
{
	SpinPredictor p;
	const std::vector<TimedWork> a = {{2, 0, 0}, {2, 0, 0}};
	const std::vector<TimedWork> b = {{9, 0, 0}, {9, 0, 0}, {9, 0, 0}};

	// Nothing to compare with: a tie keeps the frame just ended.
	FillFrame(p, a);
	p.EndFrame();
	EXPECT_EQ(p.GetReferenceFrame(), 0u);

	FillFrame(p, b);
	p.EndFrame();
	EXPECT_EQ(p.GetReferenceFrame(), 1u);

	// Frame 2 is like frame 0, not like frame 1: frame 0 is next like frame 1.
	FillFrame(p, a);
	p.EndFrame();
	EXPECT_EQ(p.GetCurrentFrame(), 0u);
	EXPECT_EQ(p.GetReferenceFrame(), 1u);
	EXPECT_EQ(p.GetReferencePosition(), 0u);

	// Steady frames predict from the last one.
	FillFrame(p, a);
	p.EndFrame();
	FillFrame(p, a);
	p.EndFrame();
	EXPECT_EQ(p.GetReferenceFrame(), 1u);
	EXPECT_EQ(p.GetCurrentFrame(), 2u);
}

TEST(SpinPredictor, SpinCyclesForAPredictedGap)
{
	const struct
	{
		double rate;
		uint32_t predicted;
		bool calibrated;
		uint32_t cycles;
	} cases[] = {
		{0.0, 128, false, 128}, // before the first measurement
		{0.0, 128, true, 128},
		{1.0, 600000, false, 0}, // at most the allowance plus 200 us
		{1.0, 600001, false, 200001},
		{1.0, 400000, true, 0}, // calibrated clocks halve the allowance
		{1.0, 400001, true, 200001},
		{1.0, 20000000, false, 16000000}, // at most 16 ms
		{0.001, 601, false, 201},
		{0.00001, 5000, false, 1024}, // the cap is never below 1024 cycles
		{0.5, 0, false, 0},
	};
	for (const auto& c : cases)
	{
		EXPECT_EQ(VKReadbackSpin::GetSpinCycles(c.rate, c.predicted, c.calibrated), c.cycles)
			<< c.rate << " " << c.predicted << " " << c.calibrated;
	}
}
