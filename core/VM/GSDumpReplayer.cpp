// The dump replayer: the EE execution provider that plays a GS dump packet by packet.

#include "core/VM/GSDumpReplayer.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/HostSys.h"
#include "common/Path.h"
#include "common/Threading.h"
#include "common/Timer.h"
#include "core/Config.h"
#include "core/GS/GS.h"
#include "core/GS/MTGS.h"
#include "core/GS/Renderers/Base/GSCapture.h"
#include "core/GSDumpFile.h"
#include "core/GIF/GifUnit.h"
#include "core/EE/HwRegisters.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/IOP/R3000A.h"
#include "core/R5900.h"
#include "core/RunFailure.h"
#include "core/VM/VMManager.h"
#include "core/VU/VUmicro.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>
#include <xmmintrin.h>

#include <fmt/format.h>
#include <imgui.h>

std::atomic<bool> GSDumpReplayer::Internal::s_running{false};

namespace
{
	constexpr const char* TR_CONTEXT = "GSDumpReplayer";

	// Old-style PATH1 transfers belong to a 16 KiB window.
	constexpr uint64_t PATH1_OLD_BUFFER_SIZE = 16384;

	// A transfer is handed to its GIF path in pieces of at most this many bytes (a multiple of 16,
	// well below the path buffer's size), so that a large one cannot overrun the buffer.
	constexpr uint64_t MAX_TRANSFER_CHUNK = 0x400000;

	std::unique_ptr<GSDumpSource> s_dump;

	// The replayer's own VU interpreters, installed while a dump plays.
	InterpVU0 s_vu0_interpreter;
	InterpVU1 s_vu1_interpreter;

	std::atomic<bool> s_is_runner{false};
	std::atomic<int32_t> s_loop_count{0};

	// Read by the GS thread for the overlay: plain words without a lock.
	std::atomic<uint64_t> s_packet_index{0};
	std::atomic<uint64_t> s_packet_count{0};
	std::atomic<uint32_t> s_frame_number{0};

	// The next frame the GS presents, numbered within its pass, and the loop count of that pass.
	std::atomic<uint32_t> s_output_frame{0};
	std::atomic<int32_t> s_output_loops{0};

	bool s_state_load_pending = false;

	// A transfer that is not a whole number of quadwords has been cut short once in this dump.
	bool s_partial_quadword_reported = false;

	using GSDumpReplayer::Internal::s_running;

	uint64_t s_next_frame_time = 0;

	std::string s_live_ring_name;
	GSDumpReplayer::Options s_options;

	void NothingToDo()
	{
	}

	void ClearNothing(uint32_t address, uint32_t size)
	{
	}

	R5900Cpu s_cpu_provider = {
		NothingToDo,
		NothingToDo,
		GSDumpReplayer::ReplayerReset,
		GSDumpReplayer::ReplayerStep,
		GSDumpReplayer::ReplayerExecute,
		GSDumpReplayer::ReplayerExitExecution,
		NothingToDo,
		ClearNothing,
	};

	// The GIF unit can take a PATH3 transfer now: PATH3 active, or no path active and PATH3 not
	// masked (or masked with its packet unfinished); not paused, no image download, no SIGNAL queued.
	bool CanTakePath3Now()
	{
		return gifUnit.CanDoPath3() && !(psHu32(GifReg::STAT) & GifReg::STAT_DIR);
	}

	void CopyToPrivilegedRegisters(const uint8_t* data, uint64_t size)
	{
		if (data)
			std::memcpy(gsPrivRegs.bytes, data, std::min<uint64_t>(size, GSPrivRegSet::SIZE));
	}

	// Gives the GS the dump's starting state: its registers and, when it has one, its GS state.
	void LoadDumpState()
	{
		const std::vector<uint8_t>& regs = s_dump->GetRegsData();
		CopyToPrivilegedRegisters(regs.data(), regs.size());

		const std::vector<uint8_t>& state = s_dump->GetStateData();
		if (state.empty())
			return;

		int32_t result = -1;
		if (state.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
		{
			// A load only reads the block.
			GSFreezeData freeze_data = {static_cast<int32_t>(state.size()), const_cast<uint8_t*>(state.data())};
			MTGS::FreezeData record = {&freeze_data, 0};
			MTGS::Freeze(FreezeAction::Load, record);
			result = record.retval;
		}
		if (result != 0)
			Host::ReportFormattedErrorAsync("GSDumpReplayer", "Failed to load GS state.");
	}

	void PaceVSync()
	{
		const uint64_t frequency = HostSys::GetTickFrequency();
		const uint64_t period = GSDumpReplayer::GetVSyncPeriod(VMManager::GetTargetSpeed(), frequency);
		if (period == 0)
			return;

		const GSDumpReplayer::VSyncWait wait =
			GSDumpReplayer::PlanVSyncWait(s_next_frame_time, HostSys::GetTickCount(), frequency);
		if (wait.sleep_ms > 0)
			HostSys::Sleep(wait.sleep_ms);
		while (HostSys::GetTickCount() < wait.spin_until)
			Threading::SpinWait();

		s_next_frame_time = GSDumpReplayer::GetNextFrameTime(s_next_frame_time, period, HostSys::GetTickCount());
	}

	// A dump holds no sound: while a capture records audio, the sound side's output is silence,
	// one field's worth (at the NTSC rate) per replayed vsync, in the sound side's packets.
	void DeliverSilenceForCapture()
	{
		static double s_due_frames = 0.0;
		if (!GSCapture::IsCapturing() || !GSCapture::IsCapturingAudio())
		{
			s_due_frames = 0.0;
			return;
		}
		static const std::array<float, GSCapture::NUM_FRAMES_IN_PACKET * 2> silence = {};
		s_due_frames += GSCapture::AUDIO_SAMPLE_RATE / static_cast<double>(GSCapture::NTSC_FRAME_RATE);
		while (s_due_frames >= GSCapture::NUM_FRAMES_IN_PACKET)
		{
			GSCapture::DeliverAudioPacket(silence.data());
			s_due_frames -= GSCapture::NUM_FRAMES_IN_PACKET;
		}
	}

	// What every replayed vertical sync ends with: the frame goes to the GS, the VM's per-vsync
	// work runs, and the CPU thread's queue is pumped.
	void VSyncTailImpl()
	{
		DeliverSilenceForCapture();
		MTGS::PostVsyncStart(false);
		VMManager::Internal::VSyncOnCPUThread();
		if (VMManager::Internal::IsExecutionInterrupted())
			s_running.store(false, std::memory_order_release);
		Host::PumpMessagesOnCPUThread();
	}

	void ReadFIFO(const GSDumpPacket& packet)
	{
		if (!packet.data || packet.length < sizeof(uint32_t))
			return;

		uint32_t qwc;
		std::memcpy(&qwc, packet.data, sizeof(qwc));
		if (qwc > GSDumpFile::MAX_READ_FIFO2_QUADWORDS)
		{
			Console::Error("(GSDumpReplayer) FIFO read of %u quadwords is larger than any GS transfer, skipping.", qwc);
			return;
		}

		std::vector<uint8_t> buffer(static_cast<size_t>(qwc) * 16 + 16);
		MTGS::InitAndReadFIFO(buffer.data(), qwc);
	}

	void ReplayTransfer(const GSDumpPacket& packet)
	{
		switch (static_cast<GSDumpTransferPath>(packet.path))
		{
			case GSDumpTransferPath::Path1New:
			case GSDumpTransferPath::Path2:
			case GSDumpTransferPath::Path3:
				GSDumpReplayer::TransferGIFPath(packet.path - 1, packet.data, packet.length);
				break;

			case GSDumpTransferPath::Path1Old:
			{
				if (packet.length > PATH1_OLD_BUFFER_SIZE)
				{
					Console::Error("GSDumpReplayer: Path1Old transfer exceeds 16KB buffer. Skipping transfer");
					break;
				}
				std::vector<uint8_t> buffer(PATH1_OLD_BUFFER_SIZE);
				if (packet.data)
					std::memcpy(buffer.data(), packet.data, packet.length);
				GSDumpReplayer::TransferGIFPath(0, buffer.data(), packet.length);
				break;
			}

			default:
				// Other path bytes carry nothing to replay.
				break;
		}
	}

	// Before the vertical sync of packet `index` is posted: the frame presented after it is the
	// next of its pass or, after the pass's last VSync, the first of the next pass. (The frame
	// number of the replayer restarts at the pass's last packet instead, which comes later when
	// packets follow the last VSync.)
	void AdvanceOutputFrame(uint64_t index)
	{
		if (index != s_dump->GetLastFrameIndex())
		{
			s_output_frame.fetch_add(1, std::memory_order_relaxed);
			return;
		}
		s_output_frame.store(0, std::memory_order_relaxed);
		// The loop count of the pass that follows: already counted down when this VSync is the
		// pass's last packet, else one less than now.
		int32_t loops = s_loop_count.load(std::memory_order_relaxed);
		const bool wrapped = (s_packet_index.load(std::memory_order_relaxed) == 0);
		if (!wrapped && loops > 0)
			loops--;
		else if (!wrapped && loops == 0)
			loops = -1;
		else if (wrapped && !s_running.load(std::memory_order_relaxed))
			loops = -1;
		s_output_loops.store(loops, std::memory_order_relaxed);
	}

	void ReplayOnePacket(const GSDumpPacket& packet, uint64_t index)
	{
		switch (static_cast<GSDumpPacketType>(packet.type))
		{
			case GSDumpPacketType::Transfer:
				ReplayTransfer(packet);
				break;

			case GSDumpPacketType::VSync:
				s_frame_number.fetch_add(1, std::memory_order_relaxed);
				AdvanceOutputFrame(index);
				PaceVSync();
				VSyncTailImpl();
				break;

			case GSDumpPacketType::ReadFIFO2:
				ReadFIFO(packet);
				break;

			case GSDumpPacketType::Registers:
				CopyToPrivilegedRegisters(packet.data, packet.length);
				break;

			default:
				Console::Error("(GSDumpReplayer) Unknown packet type %u, skipping.", static_cast<unsigned>(packet.type));
				break;
		}
	}
} // namespace

// --- Dump ---------------------------------------------------------------------------------------

bool GSDumpReplayer::Initialize(const char* filename, Error* error, ProgressCallback* progress)
{
	const Timer timer;
	Console::WriteLn("(GSDumpReplayer) Reading file '%s'...", filename);

	Error local_error;
	s_dump.reset();
	std::unique_ptr<GSDumpFile> dump = GSDumpFile::OpenGSDump(filename, &local_error);
	if (!dump || !dump->ReadFile(&local_error, progress))
	{
		if (dump && dump->WasLoadStopped())
		{
			Error::SetStringFmt(error, Host::TranslateToStringView(TR_CONTEXT, "Stopped reading '{}' before it was read whole."),
				Path::GetFileName(filename));
		}
		else
		{
			Error::SetStringFmt(error, Host::TranslateToStringView(TR_CONTEXT, "Failed to open or read '{}': {}"),
				Path::GetFileName(filename), local_error.GetDescription());
		}
		s_packet_count.store(0, std::memory_order_relaxed);
		return false;
	}

	Console::WriteLn("(GSDumpReplayer) Read file in %.2f ms.", timer.GetTimeMilliseconds());
	Initialize(std::move(dump), filename);
	return true;
}

void GSDumpReplayer::Initialize(std::unique_ptr<GSDumpSource> dump, std::string_view filename)
{
	s_dump = std::move(dump);
	s_partial_quadword_reported = false;

	std::atomic_ref(eeActiveCpu).store(&s_cpu_provider, std::memory_order_release);
	// The IOP executes nothing while a dump plays.
	iopActiveCpu = &iopNullCpu;
	vu0Provider = &s_vu0_interpreter;
	vu1Provider = GetLiveVU1Provider();

	s_packet_count.store(s_dump->GetPacketCount(), std::memory_order_relaxed);
	s_packet_index.store(0, std::memory_order_relaxed);
	s_frame_number.store(0, std::memory_order_relaxed);
	s_output_frame.store(0, std::memory_order_relaxed);
	s_state_load_pending = true;
	s_loop_count.store(-1, std::memory_order_relaxed);
	s_output_loops.store(-1, std::memory_order_relaxed);

	// A dump that lost its end still plays what came before; the run then ends as failed.
	if (!s_dump->GetDamage().empty())
	{
		RunFailure::Report(fmt::format("(GSDumpReplayer) The dump '{}' is damaged: {}. {}", Path::GetFileName(filename),
			s_dump->GetDamage(),
			s_dump->IsDamageLocated() ? "The frames before the damage are played." :
										"Every frame is played as it was read, and any of them may be wrong."));
	}
}

void GSDumpReplayer::Shutdown()
{
	Console::WriteLn("(GSDumpReplayer) Shutting down.");

	std::atomic_ref(eeActiveCpu).store(nullptr, std::memory_order_release);
	iopActiveCpu = nullptr;
	vu0Provider = nullptr;
	vu1Provider = nullptr;

	s_running.store(false, std::memory_order_release);
	Internal::CloseLiveRecording();
	CloseLiveSource();
	s_dump.reset();
	s_packet_count.store(0, std::memory_order_relaxed);
	s_packet_index.store(0, std::memory_order_relaxed);
}

bool GSDumpReplayer::IsReplayingDump()
{
	return static_cast<bool>(s_dump);
}

uint32_t GSDumpReplayer::GetDumpCRC()
{
	return s_dump ? s_dump->GetCRC() : 0;
}

std::string GSDumpReplayer::GetDumpSerial()
{
	// A dump without a serial but with a CRC takes the serial of the game list's entry with that
	// CRC; without a game list it has none.
	if (!s_dump)
		return std::string();
	std::string serial = s_dump->GetSerial();
	if (serial.empty() && s_dump->GetCRC() != 0)
	{
		if (const VMManager::GameListHooks* hooks = VMManager::GetGameListHooks())
			serial = hooks->get_serial_for_crc(s_dump->GetCRC());
	}
	return serial;
}

BaseVUmicroCPU* GSDumpReplayer::GetLiveVU1Provider()
{
	return Internal::GetLiveVU1Choice(&s_vu1_interpreter);
}

R5900Cpu* GSDumpReplayer::GetCpuProvider()
{
	return &s_cpu_provider;
}

// --- Runner controls ----------------------------------------------------------------------------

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
	s_output_loops.store(loop_count - 1, std::memory_order_relaxed);
}

int32_t GSDumpReplayer::GetLoopCount()
{
	return s_loop_count.load(std::memory_order_relaxed);
}

uint32_t GSDumpReplayer::GetFrameNumber()
{
	return s_frame_number.load(std::memory_order_relaxed);
}

uint32_t GSDumpReplayer::GetOutputFrameNumber()
{
	return IsLiveMode() ? GetFrameNumber() : s_output_frame.load(std::memory_order_relaxed);
}

int32_t GSDumpReplayer::GetOutputLoopCount()
{
	return IsLiveMode() ? GetLoopCount() : s_output_loops.load(std::memory_order_relaxed);
}

uint32_t GSDumpReplayer::GetPacketIndex()
{
	return static_cast<uint32_t>(s_packet_index.load(std::memory_order_relaxed));
}

uint32_t GSDumpReplayer::GetPacketCount()
{
	return static_cast<uint32_t>(s_packet_count.load(std::memory_order_relaxed));
}

void GSDumpReplayer::RenderUI()
{
	if (IsLiveMode())
	{
		Internal::RenderLiveMenu();
		return;
	}
	if (!ImGuiManager::HasContext() || !ImGuiManager::GetFixedFont())
		return;

	// Two shadowed lines in the fixed-width face at the OSD size, on the side of the screen where the
	// OSD messages go; the messages stack clear of them.
	const KorvuConfig::GSOptions& options = GSGetOptions();
	ImFont* const font = ImGuiManager::GetFixedFont();
	const float scale = ImGuiManager::GetGlobalScale();
	const float font_size = ImGuiManager::GetOSDFontSize();
	const float margin = std::ceil(options.OsdMargin * scale);
	const float shadow = std::ceil(scale);
	const float spacing = std::ceil(5.0f * scale);
	const float window_width = ImGuiManager::GetWindowWidth();
	ImDrawList* const dl = ImGui::GetBackgroundDrawList();

	float y = margin;
	const auto draw_line = [&](const std::string& text) {
		const char* const begin = text.c_str();
		const char* const end = begin + text.size();
		const ImVec2 size = font->CalcTextSizeA(font_size, FLT_MAX, 0.0f, begin, end);
		const float x = ImGuiOverlays::GetAnchorPositionX(options.OsdMessagesPos, margin, size.x, window_width, y).x;
		dl->AddText(font, font_size, ImVec2(x + shadow, y + shadow), IM_COL32(0, 0, 0, 100), begin, end);
		dl->AddText(font, font_size, ImVec2(x, y), IM_COL32(255, 255, 255, 255), begin, end);
		ImGuiManager::ReserveOSDArea(x, y, x + size.x + shadow, y + size.y + shadow);
		y += size.y + spacing;
	};
	draw_line(fmt::format("Dump Frame: {}", GetFrameNumber()));
	draw_line(fmt::format("Packet Number: {}/{}", GetPacketIndex(), GetPacketCount()));
}

// --- Provider operations ------------------------------------------------------------------------

void GSDumpReplayer::ReplayerReset()
{
	s_state_load_pending = true;
	s_packet_index.store(0, std::memory_order_relaxed);
	s_frame_number.store(0, std::memory_order_relaxed);
	s_output_frame.store(0, std::memory_order_relaxed);
	s_output_loops.store(s_loop_count.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void GSDumpReplayer::ReplayerStep()
{
	if (!s_dump)
	{
		s_running.store(false, std::memory_order_release);
		return;
	}

	if (s_state_load_pending)
	{
		LoadDumpState();
		s_state_load_pending = false;
	}

	if (IsLiveMode())
	{
		Internal::LiveStep();
		return;
	}

	const size_t packets = s_dump->GetPacketCount();
	if (packets == 0)
	{
		// Nothing to replay, however many passes were asked for.
		Console::WriteLn("(GSDumpReplayer) The dump has no packets to replay.");
		Host::RequestVMShutdown(false, false, false);
		s_running.store(false, std::memory_order_release);
		return;
	}

	uint64_t index = s_packet_index.load(std::memory_order_relaxed);
	if (index >= packets)
		index = 0;

	const uint64_t next_index = (index + 1) % packets;
	s_packet_index.store(next_index, std::memory_order_relaxed);
	if (next_index == 0)
	{
		// The last packet of a pass: the frame count restarts, and the last pass ends the run.
		s_frame_number.store(0, std::memory_order_relaxed);
		const int32_t loops = s_loop_count.load(std::memory_order_relaxed);
		if (loops > 0)
		{
			s_loop_count.store(loops - 1, std::memory_order_relaxed);
		}
		else if (loops == 0)
		{
			Host::RequestVMShutdown(false, false, false);
			s_running.store(false, std::memory_order_release);
		}
	}

	ReplayOnePacket(s_dump->GetPacket(index), index);
}

void GSDumpReplayer::ReplayerExecute()
{
	// A dump without a VSync shows nothing however long it plays (a file of zeros is one of empty
	// transfers): the run fails at once instead of replaying it.
	if (s_dump && !IsLiveMode() && s_dump->GetFrameCount() == 0)
	{
		const size_t packets = s_dump->GetPacketCount();
		if (packets == 0)
			Console::WriteLn("(GSDumpReplayer) The dump has no packets to replay.");
		RunFailure::Report(fmt::format("(GSDumpReplayer) The dump has no frame to show: none of its {} packets is a "
									   "VSync.",
			packets));
		Host::RequestVMShutdown(false, false, false);
		s_running.store(false, std::memory_order_release);
		return;
	}

	s_running.store(true, std::memory_order_release);
	// A stop requested just before the flag was set must not be lost.
	if (VMManager::Internal::IsExecutionInterrupted())
		s_running.store(false, std::memory_order_release);

	s_next_frame_time = HostSys::GetTickCount();
	_mm_setcsr(EmuConfig.Cpu.FPUFPCR.bitmask);

	while (s_running.load(std::memory_order_acquire))
		ReplayerStep();
}

void GSDumpReplayer::ReplayerExitExecution()
{
	s_running.store(false, std::memory_order_release);
}

void GSDumpReplayer::TransferGIFPath(uint32_t path_index, const uint8_t* data, uint64_t size)
{
	if (path_index > 2 || !data)
		return;

	// The GS takes whole quadwords, and every packet on a path must start on one: a tail that is
	// not a whole quadword cannot be used and would put the path's later data out of line.
	const uint64_t tail = size % 16;
	if (tail != 0)
	{
		if (!s_partial_quadword_reported)
		{
			s_partial_quadword_reported = true;
			Console::Warning("(GSDumpReplayer) Dropping the last %u bytes of a PATH%u transfer of %llu bytes: the GS takes "
							 "whole 16-byte quadwords. Later partial quadwords in this dump are dropped without a message.",
				static_cast<unsigned>(tail), path_index + 1, static_cast<unsigned long long>(size));
		}
		size -= tail;
	}

	// Live PATH3 data may go through the GIF unit as a FIFO transfer, or to the GS as a live packet.
	const bool gif_path3 = s_options.gif_path3;
	const bool raw_path3 = s_options.raw_path3;
	const bool live_path3 = (path_index == 2) && IsLiveMode();

	GifPath& path = gifUnit.gifPath[path_index];
	while (size > 0)
	{
		const uint32_t chunk = static_cast<uint32_t>(std::min(size, MAX_TRANSFER_CHUNK));
		if (live_path3 && gif_path3 && CanTakePath3Now())
		{
			gifUnit.TransferGSPacket(GIF_TRANS_DMA, data, chunk, false);
			data += chunk;
			size -= chunk;
			continue;
		}
		if (!path.CopyPacketData(data, chunk))
			return;

		GSPacket packet;
		packet.offset = path.curOffset;
		packet.size = chunk;
		path.curOffset += chunk;
		if (live_path3 && raw_path3)
			MTGS::SendLiveGSPacket(packet);
		else
			MTGS::SendCompletedGSPacket(packet, path_index);

		data += chunk;
		size -= chunk;
	}
}

// --- Pacing -------------------------------------------------------------------------------------

uint64_t GSDumpReplayer::GetVSyncPeriod(float target_speed, uint64_t tick_frequency)
{
	const double fps_value = static_cast<double>(target_speed) * 60.0;
	// Also catches NaN and negative speeds.
	if (!(fps_value >= 1.0))
		return 0;

	const uint32_t fps = (fps_value >= 4294967295.0) ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(fps_value);
	return (tick_frequency + fps / 2) / fps;
}

GSDumpReplayer::VSyncWait GSDumpReplayer::PlanVSyncWait(uint64_t next_frame_time, uint64_t now, uint64_t tick_frequency)
{
	VSyncWait wait = {0, next_frame_time};
	const int64_t one_ms = static_cast<int64_t>(tick_frequency / 1000);
	if (one_ms <= 0)
		return wait;

	const int64_t remaining = static_cast<int64_t>(next_frame_time - now) - one_ms;
	if (remaining > one_ms)
		wait.sleep_ms = static_cast<uint32_t>(std::min<int64_t>(remaining / one_ms, std::numeric_limits<uint32_t>::max()));
	return wait;
}

uint64_t GSDumpReplayer::GetNextFrameTime(uint64_t next_frame_time, uint64_t period, uint64_t now)
{
	return std::max(next_frame_time + period, now);
}

// --- Options ------------------------------------------------------------------------------------

void GSDumpReplayer::SetOptions(const Options& options)
{
	s_options = options;
}

const GSDumpReplayer::Options& GSDumpReplayer::GetOptions()
{
	return s_options;
}

// --- Live stream --------------------------------------------------------------------------------

void GSDumpReplayer::SetLiveRingName(std::string_view name)
{
	s_live_ring_name = name;
}

const std::string& GSDumpReplayer::GetLiveRingName()
{
	return s_live_ring_name;
}

bool GSDumpReplayer::Internal::IsRunning()
{
	return s_running.load(std::memory_order_acquire);
}

void GSDumpReplayer::Internal::IncrementFrameNumber()
{
	s_frame_number.fetch_add(1, std::memory_order_relaxed);
}

void GSDumpReplayer::Internal::VSyncTail()
{
	VSyncTailImpl();
}
