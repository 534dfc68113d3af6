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

	// `count` submissions of `work` render passes, 1 us long, the idle gap after the i-th (from its
	// end stretched by an eighth of its length to the next begin) being `gap` + i nanoseconds.
	std::vector<TimedWork> GappedFrame(uint64_t work, uint32_t count, uint32_t gap)
	{
		std::vector<TimedWork> works;
		uint32_t begin = 1000;
		for (uint32_t i = 0; i < count; i++)
		{
			works.push_back({work, begin, begin + 1000});
			begin += 1000 + 125 + gap + i;
		}
		return works;
	}

	// What the next submission of `work` render passes is predicted to leave idle, asked of a copy:
	// which record of which frame the predictor stands on. The id tells the frame being recorded.
	SpinPredictor::Work PredictNext(SpinPredictor p, uint64_t work)
	{
		return p.AddWork(work);
	}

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
	// Frame 0: three submissions of 4 render passes, 1 us long, 3 and 6 us apart.
	FillFrame(p, {{4, 1000, 2000}, {4, 5000, 6000}, {4, 12000, 13000}});
	p.EndFrame();

	// Each submission steps on by one record of the reference. The gap runs from the end stretched
	// by an eighth of the length (125 ns) to the next begin.
	const SpinPredictor::Work first = p.AddWork(4);
	EXPECT_EQ(first.predicted_cycles, 5000u - 2125u);
	EXPECT_EQ(p.AddWork(2).predicted_cycles, 12000u - 6125u); // within a factor two
	// The submission after the reference's last is this frame's own first: no prediction while it
	// has no times yet, the gap up to its begin once it has.
	EXPECT_EQ(PredictNext(p, 4).predicted_cycles, 0u);
	p.SetWorkTimes(first.id, 20000, 21000);
	EXPECT_EQ(p.AddWork(4).predicted_cycles, 20000u - 13125u);
	// Past the reference frame's end.
	EXPECT_EQ(p.AddWork(4).predicted_cycles, 0u);
}

TEST(SpinPredictor, NoPredictionForDissimilarWorkOrOverlappingSubmissions)
{
	const struct
	{
		const char* name;
		std::vector<TimedWork> reference;
		uint64_t work;
	} cases[] = {
		{"more than twice the work", {{4, 1000, 2000}, {4, 5000, 6000}, {4, 12000, 13000}}, 10},
		{"less than half the work", {{4, 1000, 2000}, {4, 5000, 6000}, {4, 12000, 13000}}, 1},
		{"next begins before the stretched end", {{4, 1000, 2000}, {4, 2100, 3000}, {4, 12000, 13000}}, 4},
		{"reference without times", {{4, 0, 0}, {4, 5000, 6000}, {4, 12000, 13000}}, 4},
	};
	for (const auto& c : cases)
	{
		SpinPredictor p = MeasuredPredictor();
		FillFrame(p, c.reference);
		p.EndFrame();
		const SpinPredictor::Work w = p.AddWork(c.work);
		EXPECT_EQ(w.predicted_cycles, 0u) << c.name;
		// The reference stepped on all the same: the next submission is matched with the second.
		const uint32_t second_end = c.reference[1].end + (c.reference[1].end - c.reference[1].begin) / 8;
		EXPECT_EQ(p.AddWork(4).predicted_cycles, 12000u - second_end) << c.name;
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

	const SpinPredictor::Work first = p.AddWork(4);
	EXPECT_EQ(first.id >> 28, 2u);
	EXPECT_EQ(first.predicted_cycles, 5000u - 2125u);
	// Frame 1 is the reference: once its times arrive it predicts by itself.
	SpinPredictor timed = p;
	timed.SetWorkTimes((1u << 28) | 1, 30000, 31000);
	timed.SetWorkTimes((1u << 28) | 2, 40000, 41000);
	EXPECT_EQ(timed.AddWork(4).predicted_cycles, 40000u - 31125u);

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
	// the reference waits. This frame's read-back moves it past the marker to the next submission.
	EXPECT_EQ(p.AddWork(4).predicted_cycles, 0u);
	p.MarkSyncPoint();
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
	// Frames of two kinds, A (two submissions of 2 render passes) and B (three of 9); every frame
	// has gaps of its own, so that a prediction names the frame and the record it comes from.
	SpinPredictor p = MeasuredPredictor();

	// Nothing to compare with: a tie keeps the frame just ended.
	FillFrame(p, GappedFrame(2, 2, 1000)); // frame 0, A
	p.EndFrame();
	EXPECT_EQ(PredictNext(p, 2).predicted_cycles, 1000u);

	FillFrame(p, GappedFrame(9, 3, 2000)); // frame 1, B
	p.EndFrame();
	EXPECT_EQ(PredictNext(p, 9).predicted_cycles, 2000u);

	// Frame 2 is like frame 0, not like frame 1: frame 0 is next like frame 1, from its first record.
	FillFrame(p, GappedFrame(2, 2, 3000)); // frame 2, A
	p.EndFrame();
	const SpinPredictor::Work after_alternation = PredictNext(p, 9);
	EXPECT_EQ(after_alternation.id >> 28, 0u);
	EXPECT_EQ(after_alternation.predicted_cycles, 2000u);

	// Steady frames predict from the last one.
	FillFrame(p, GappedFrame(2, 2, 4000)); // frame 0, A
	p.EndFrame();
	FillFrame(p, GappedFrame(2, 2, 5000)); // frame 1, A
	p.EndFrame();
	const SpinPredictor::Work steady = PredictNext(p, 2);
	EXPECT_EQ(steady.id >> 28, 2u);
	EXPECT_EQ(steady.predicted_cycles, 5000u);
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
