// SpinPredictor: predicts how long the GPU will sit idle after each submission of a frame, from the
// measured submissions of an earlier frame that looked alike, and converts that idle time into spin
// cycles at the measured rate of the spin dispatch. Three frame lists are kept in a ring; each holds
// one record per submission (its render-pass count and, once the GPU has finished it, its begin and
// end in nanoseconds) and a marker per read-back. GS thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class SpinPredictor
{
public:
	static constexpr uint32_t NUM_FRAMES = 3;
	// The work of a read-back marker.
	static constexpr uint64_t MARKER_WORK = ~0ull;
	// Record ids are (frame << 28) | index; ids from this value up are invalid.
	static constexpr uint32_t INVALID_ID = 0x30000000u;
	// Prediction before any spin has been measured.
	static constexpr uint32_t UNMEASURED_PREDICTION = 128;

	struct Record
	{
		uint64_t work = 0; // render passes of the submission, MARKER_WORK for a read-back
		uint32_t begin = 0; // nanoseconds, 0 until the timings arrive
		uint32_t end = 0;

		bool IsMarker() const { return work == MARKER_WORK; }
		bool HasTimes() const { return begin != end; }
	};

	struct Work
	{
		uint32_t id; // of the record appended
		uint32_t predicted_cycles; // spin cycles that fill the predicted idle gap after it
	};

	// A read-back happened: a marker in the current frame, and the reference moves past its own.
	void MarkSyncPoint();

	// Appends a submission of `work` render passes and predicts the idle gap that follows it.
	Work AddWork(uint64_t work);

	// The first work record of frame `frame` after the reference position, else the first of the
	// frame after it; null when neither has one.
	const Record* FindNextWork(uint32_t frame) const;

	// The GPU times of a submission; ids that are invalid or no longer in their list are ignored.
	void SetWorkTimes(uint32_t id, uint32_t begin, uint32_t end);

	// One measured spin dispatch: `cycles` took end - begin nanoseconds.
	void UpdateSpinRate(uint32_t cycles, uint32_t begin, uint32_t end);

	// A frame was presented: choose the earlier frame that predicts the next, and start the next.
	void EndFrame();

	// How alike frame list `u` is to `x` (higher is more alike).
	static int32_t Similarity(const std::vector<Record>& u, const std::vector<Record>& x);

	// A non-negative quantity truncated to 32 bits, saturating instead of overflowing.
	static uint32_t TruncateToU32(double value);

	double GetSpinRate() const { return m_spin_rate; }
	const std::vector<Record>& GetFrame(uint32_t frame) const { return m_frames[frame]; }

private:
	// The first work record of frame `frame` at or after `start`; null when none.
	const Record* FirstWorkFrom(uint32_t frame, size_t start) const;

	double m_spin_rate = 0.0; // cycles per nanosecond
	double m_duration_sum = 0.0;
	double m_cycle_sum = 0.0;
	std::array<std::vector<Record>, NUM_FRAMES> m_frames;
	uint32_t m_current_frame = 0;
	uint32_t m_reference_frame = 0;
	uint32_t m_reference_position = 0;
};
