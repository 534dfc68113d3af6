#include "core/GS/Renderers/Vulkan/SpinPredictor.h"

#include <cstdlib>
#include <limits>

namespace
{
	// Each older measurement weighs 15/16 of the one after it.
	constexpr double SPIN_DECAY = 15.0 / 16.0;

	// Within a factor two of each other (integer halves).
	bool SimilarWork(uint64_t a, uint64_t b)
	{
		return a / 2 <= b && b / 2 <= a;
	}
} // namespace

uint32_t SpinPredictor::TruncateToU32(double value)
{
	if (!(value > 0.0))
		return 0;
	if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
		return std::numeric_limits<uint32_t>::max();
	return static_cast<uint32_t>(value);
}

void SpinPredictor::MarkSyncPoint()
{
	m_frames[m_current_frame].push_back(Record{MARKER_WORK, 0, 0});

	// The reference frame had a read-back at the matching point: continue after it.
	const std::vector<Record>& ref = m_frames[m_reference_frame];
	while (m_reference_position < ref.size())
	{
		const bool passed_marker = ref[m_reference_position].IsMarker();
		m_reference_position++;
		if (passed_marker)
			break;
	}
}

SpinPredictor::Work SpinPredictor::AddWork(uint64_t work)
{
	std::vector<Record>& current = m_frames[m_current_frame];
	Work result;
	result.id = (m_current_frame << 28) | static_cast<uint32_t>(current.size());
	result.predicted_cycles = 0;
	current.push_back(Record{work, 0, 0});

	const std::vector<Record>& ref = m_frames[m_reference_frame];
	if (m_reference_frame != m_current_frame && m_reference_position < ref.size() &&
		!ref[m_reference_position].IsMarker())
	{
		const Record* cur = &ref[m_reference_position];
		const Record* next = FindNextWork(m_reference_frame);

		// The frame just before this one may still be executing: its records then have no times
		// yet, and the frame before it stands in.
		const bool prev = (m_reference_frame == (m_current_frame + NUM_FRAMES - 1) % NUM_FRAMES);
		if (prev && (!cur->HasTimes() || !next || !next->HasTimes()))
		{
			const uint32_t before = (m_reference_frame + NUM_FRAMES - 1) % NUM_FRAMES;
			const std::vector<Record>& older = m_frames[before];
			if (m_reference_position < older.size() && !older[m_reference_position].IsMarker())
			{
				cur = &older[m_reference_position];
				next = FindNextWork(before);
			}
		}

		if (next && cur->HasTimes() && next->HasTimes() && m_spin_rate != 0.0 && SimilarWork(work, cur->work))
		{
			// The gap from this submission's end (stretched by an eighth of its length) to the next
			// one's begin.
			const uint32_t cur_end = cur->end + ((cur->end - cur->begin) >> 3);
			const int32_t gap = static_cast<int32_t>(next->begin - cur_end);
			if (gap > 0)
				result.predicted_cycles = TruncateToU32(m_spin_rate * static_cast<double>(gap));
		}
		m_reference_position++;
	}

	if (m_spin_rate == 0.0)
		result.predicted_cycles = UNMEASURED_PREDICTION;

	return result;
}

const SpinPredictor::Record* SpinPredictor::FirstWorkFrom(uint32_t frame, size_t start) const
{
	const std::vector<Record>& list = m_frames[frame];
	for (size_t i = start; i < list.size(); i++)
	{
		if (!list[i].IsMarker())
			return &list[i];
	}
	return nullptr;
}

const SpinPredictor::Record* SpinPredictor::FindNextWork(uint32_t frame) const
{
	if (const Record* rec = FirstWorkFrom(frame, static_cast<size_t>(m_reference_position) + 1))
		return rec;
	return FirstWorkFrom((frame + 1) % NUM_FRAMES, 0);
}

void SpinPredictor::SetWorkTimes(uint32_t id, uint32_t begin, uint32_t end)
{
	if (id >= INVALID_ID)
		return;
	std::vector<Record>& list = m_frames[id >> 28];
	const uint32_t index = id & 0x0FFFFFFFu;
	if (index >= list.size())
		return;
	list[index].begin = begin;
	list[index].end = end;
}

void SpinPredictor::UpdateSpinRate(uint32_t cycles, uint32_t begin, uint32_t end)
{
	m_duration_sum = SPIN_DECAY * m_duration_sum + static_cast<double>(end - begin);
	m_cycle_sum = SPIN_DECAY * m_cycle_sum + static_cast<double>(cycles);
	// Without any measured duration yet there is no rate to speak of (and no division by zero).
	if (m_duration_sum > 0.0)
		m_spin_rate = m_cycle_sum / m_duration_sum;
}

int32_t SpinPredictor::Similarity(const std::vector<Record>& u, const std::vector<Record>& x)
{
	const auto count_markers = [](const std::vector<Record>& list) {
		size_t n = 0;
		for (const Record& r : list)
			n += r.IsMarker() ? 1 : 0;
		return n;
	};

	int32_t score = 16 - std::abs(static_cast<int32_t>(u.size()) - static_cast<int32_t>(x.size()));
	if (count_markers(u) == count_markers(x))
		score += 65536;

	size_t i = 0;
	size_t j = 0;
	while (i < u.size() && j < x.size())
	{
		const bool u_work = !u[i].IsMarker();
		const bool x_work = !x[j].IsMarker();
		if (u_work && x_work)
		{
			if (u[i].work == x[j].work)
				score += 256;
			else if (SimilarWork(u[i].work, x[j].work))
				score += 16;
			i++;
			j++;
		}
		else if (u_work)
		{
			i++;
		}
		else if (x_work)
		{
			j++;
		}
		else
		{
			score += 4096;
			i++;
			j++;
		}
	}

	// Both lists ran out together.
	if (i == u.size() && j == x.size())
		score += 4096;

	return score;
}

void SpinPredictor::EndFrame()
{
	const uint32_t u = m_current_frame;
	const uint32_t p1 = (u + NUM_FRAMES - 1) % NUM_FRAMES;
	const uint32_t p2 = (u + NUM_FRAMES - 2) % NUM_FRAMES;

	// The next frame is predicted from the frame that stands to it as the last frame's best match
	// stood to the last frame: the last frame itself, or the one before it when frames alternate.
	const int32_t score_p1 = Similarity(m_frames[u], m_frames[p1]);
	const int32_t score_p2 = Similarity(m_frames[u], m_frames[p2]);
	m_reference_frame = (score_p2 <= score_p1) ? u : p1;
	m_reference_position = 0;

	m_current_frame = (u + 1) % NUM_FRAMES;
	m_frames[m_current_frame].clear();
}
