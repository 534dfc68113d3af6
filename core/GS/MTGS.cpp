// The GS ring. Stand-in until the GS thread exists: every command is executed at once on the
// posting thread by the stand-in GS (GS.cpp), and GS packets are consumed as soon as they are
// posted. The GS ring's issue replaces this file with the thread and its ring.

#include "core/GS/MTGS.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/GifUnit.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace
{
	std::atomic<bool> s_open{false};

	std::mutex s_observer_mutex;
	MTGS::CommandObserver s_observer;

	void Observe(const MTGS::RingCommand& command, std::span<const uint8_t> payload = {})
	{
		std::unique_lock lock(s_observer_mutex);
		if (s_observer)
			s_observer(command, payload);
	}

	MTGS::RingCommand MakeCommand(MTGS::RingCommandType type, uint32_t data0, uint32_t data1 = 0, uint32_t data2 = 0)
	{
		return MTGS::RingCommand{type, data0, data1, data2};
	}

	MTGS::RingCommand MakePointerCommand(MTGS::RingCommandType type, uint32_t data0, const void* pointer)
	{
		const uint64_t address = reinterpret_cast<uintptr_t>(pointer);
		return MTGS::RingCommand{type, data0, static_cast<uint32_t>(address), static_cast<uint32_t>(address >> 32)};
	}

	// Executes a GS_PACKET: the GS reads the bytes out of the path buffer and consumes them.
	void ExecuteGSPacket(uint32_t offset, uint32_t size, uint32_t path)
	{
		GifPath& gif_path = gifUnit.gifPath[path];
		if (s_open.load(std::memory_order_acquire))
		{
			std::span<const uint8_t> bytes;
			if (offset != 0xFFFFFFFFu && static_cast<uint64_t>(offset) + size <= GifPath::BUFFER_SIZE)
				bytes = std::span<const uint8_t>(gif_path.GetBuffer() + offset, size);
			Observe(MakeCommand(MTGS::RingCommandType::GSPacket, offset, size, path), bytes);
		}
		gif_path.readAmount.fetch_sub(static_cast<int32_t>(size), std::memory_order_acq_rel);
	}
} // namespace

bool MTGS::StartThread()
{
	if (s_open.load(std::memory_order_acquire))
		return true;

	if (!GSopen(EmuConfig.GS.Renderer))
	{
		Console::Error("GS failed to open.");
		return false;
	}

	s_open.store(true, std::memory_order_release);
	return true;
}

void MTGS::ShutdownThread()
{
	CloseGS();
}

void MTGS::CloseGS()
{
	if (!s_open.exchange(false, std::memory_order_acq_rel))
		return;
	GSclose();
}

bool MTGS::IsOpen()
{
	return s_open.load(std::memory_order_acquire);
}

void MTGS::ResetGS(bool hardware_reset)
{
	// A closed GS drops what is queued; the reset reaches only an open one.
	if (!IsOpen())
		return;
	Observe(MakeCommand(RingCommandType::Reset, hardware_reset ? 1 : 0));
	GSreset(hardware_reset);
}

void MTGS::PostVsyncStart(bool registers_written)
{
	if (!IsOpen())
		return;

	uint8_t payload[VSYNC_PAYLOAD_SIZE] = {};
	std::memcpy(payload, gsPrivRegs.bytes, 240);
	std::memcpy(payload + 240, gsPrivRegs.bytes + GSPrivRegSet::CSR_OFFSET, 4);
	std::memcpy(payload + 244, gsPrivRegs.bytes + GSPrivRegSet::IMR_OFFSET, 4);
	std::memcpy(payload + 248, gsPrivRegs.bytes + GSPrivRegSet::SIGLBLID_OFFSET, 8);
	const uint32_t written = registers_written ? 1 : 0;
	std::memcpy(payload + 256, &written, sizeof(written));

	Observe(MakeCommand(RingCommandType::Vsync, 17), payload);
	GSvsync(registers_written);
}

void MTGS::InitAndReadFIFO(uint8_t* mem, uint32_t qwc)
{
	// The stand-in GS has no local memory to download: the transfer reads as zeros.
	std::memset(mem, 0, static_cast<size_t>(qwc) * 16);
	if (IsOpen())
		Observe(MakePointerCommand(RingCommandType::InitAndReadFIFO, qwc, mem));
}

void MTGS::Freeze(FreezeAction mode, FreezeData& data)
{
	if (!IsOpen())
	{
		Console::Error("MTGS::Freeze: the GS thread is not open.");
		data.retval = -1;
		return;
	}

	data.retval = GSfreeze(static_cast<uint32_t>(mode), data.fdata);
	Observe(MakePointerCommand(RingCommandType::Freeze, static_cast<uint32_t>(mode), &data));
}

void MTGS::WaitGS(bool sync_registers, bool weak_wait, bool is_mtvu)
{
	// Every command has been executed when it was posted.
}

void MTGS::WaitGSWeak(bool is_mtvu)
{
	WaitGS(false, true, is_mtvu);
}

void MTGS::SendCompletedGSPacket(const GSPacket& packet, uint32_t path)
{
	gifUnit.gifPath[path].readAmount.fetch_add(static_cast<int32_t>(packet.size), std::memory_order_acq_rel);
	ExecuteGSPacket(packet.offset, packet.size, path);
}

void MTGS::SendBlankGSPacket(uint32_t size, uint32_t path)
{
	gifUnit.gifPath[path].readAmount.fetch_add(static_cast<int32_t>(size), std::memory_order_acq_rel);
	ExecuteGSPacket(0xFFFFFFFFu, size, path);
}

void MTGS::RunOnGSThread(std::function<void()> func)
{
	func();
}

void MTGS::ResizeDisplayWindow(int width, int height, float scale)
{
}

void MTGS::ApplySettings()
{
}

void MTGS::SetVSyncMode()
{
}

void MTGS::GameChanged()
{
}

void MTGS::SetCommandObserver(CommandObserver observer)
{
	std::unique_lock lock(s_observer_mutex);
	s_observer = std::move(observer);
}
