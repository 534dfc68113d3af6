// GS entry points. Stand-in until the GS core exists: the GS that opens here has no device and
// draws nothing; each vertical sync presents an empty frame, so the host still sees every frame
// (with zero draws in the performance counters). The GS core's issue replaces this file.

#include "core/GS/GS.h"
#include "core/GS/MTGS.h"

#include "core/Config.h"
#include "core/GSDumpReplayer.h"
#include "core/HostHooks.h"

#include <atomic>
#include <cstring>

GSPrivRegSet gsPrivRegs;

namespace
{
	std::atomic<bool> s_gs_open{false};
	std::atomic<GSRendererType> s_renderer{GSRendererType::Auto};
} // namespace

void gsReset()
{
	MTGS::ResetGS(true);
	std::memset(gsPrivRegs.bytes, 0, sizeof(gsPrivRegs.bytes));
}

bool GSopen(GSRendererType renderer)
{
	s_renderer.store(renderer, std::memory_order_relaxed);
	s_gs_open.store(true, std::memory_order_release);
	return true;
}

void GSclose()
{
	s_gs_open.store(false, std::memory_order_release);
}

void GSvsync(bool registers_written)
{
	// Every vertical sync presents a frame, with the dump overlay while a dump plays.
	Host::BeginPresentFrame();
	if (GSDumpReplayer::IsReplayingDump())
		GSDumpReplayer::RenderUI();
}

void GSreset(bool hardware_reset)
{
}

int32_t GSfreeze(uint32_t mode, GSFreezeData* data)
{
	// No state is kept: sizing reports an empty block, saving writes nothing, any state loads.
	if (mode == static_cast<uint32_t>(FreezeAction::Size) && data)
		data->size = 0;
	return 0;
}

bool GSIsHardwareRenderer()
{
	return s_gs_open.load(std::memory_order_acquire) && s_renderer.load(std::memory_order_relaxed) != GSRendererType::SW;
}

void GSQueueSnapshot(const std::string& path, uint32_t gsdump_frames)
{
}

void GSJoinSnapshotThreads()
{
}
