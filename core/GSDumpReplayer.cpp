// Runner-facing controls of the dump replayer. Stand-in: the dump replayer's and live ring's
// issues replace it.

#include "core/GSDumpReplayer.h"

#include "common/Error.h"

#include <atomic>

namespace
{
	std::atomic<bool> s_is_runner{false};
	std::atomic<int32_t> s_loop_count{0};
	std::atomic<uint32_t> s_frame_number{0};
	std::string s_live_ring_name;
} // namespace

bool GSDumpReplayer::IsRunner()
{
	return s_is_runner.load(std::memory_order_relaxed);
}

void GSDumpReplayer::SetIsRunner(bool is_runner)
{
	s_is_runner.store(is_runner, std::memory_order_relaxed);
}

void GSDumpReplayer::SetLoopCount(int32_t loop_count)
{
	s_loop_count.store(loop_count - 1, std::memory_order_relaxed);
}

int32_t GSDumpReplayer::GetLoopCount()
{
	return s_loop_count.load(std::memory_order_relaxed);
}

uint32_t GSDumpReplayer::GetFrameNumber()
{
	return s_frame_number.load(std::memory_order_relaxed);
}

void GSDumpReplayer::SetLiveRingName(std::string_view name)
{
	s_live_ring_name = name;
}

const std::string& GSDumpReplayer::GetLiveRingName()
{
	return s_live_ring_name;
}

bool GSDumpReplayer::OpenLiveSource(Error* error)
{
	Error::SetString(error, "the live GS ring is not available in this build.");
	return false;
}

bool GSDumpReplayer::WriteLiveBootDump(const std::string& path, Error* error)
{
	Error::SetString(error, "the live GS ring is not available in this build.");
	return false;
}

void GSDumpReplayer::SetLivePadState(uint32_t buttons, uint32_t sticks)
{
	// No live source can be open yet.
}

void GSDumpReplayer::RequestLiveQuit()
{
	// No live source can be open yet.
}
