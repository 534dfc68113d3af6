#include "tests/support/GSCommandSeam.h"

#include "core/GS/GS.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace
{
	constexpr uint32_t NO_DATA = 0xFFFFFFFFu;

	std::mutex s_mutex;
	GSCommandSeam::Observer s_observer;
	// Whether an observer is set (written under the mutex): the wrappers skip the lock without one.
	std::atomic<bool> s_observer_set{false};

	// The registers the GS was last opened with: the GS thread's copy, which a VSYNC fills.
	std::atomic<const GSPrivRegSet*> s_regs{nullptr};

	// The packet command the GS thread noted last, until the GS takes its bytes (GS thread).
	struct PendingPacket
	{
		bool pending = false;
		MTGS::RingCommandType type{};
		uint32_t offset = 0;
		uint32_t size = 0;
		uint32_t path = 0;
		const uint8_t* bytes = nullptr;
	};
	thread_local PendingPacket t_packet;

	void Tell(const GSCommandSeam::Command& command)
	{
		if (!s_observer_set.load(std::memory_order_acquire))
			return;
		std::unique_lock lock(s_mutex);
		if (s_observer)
			s_observer(command);
	}

	void TellAddress(MTGS::RingCommandType type, uint32_t data0, const void* address, int32_t* freeze_result = nullptr)
	{
		const uint64_t value = reinterpret_cast<uintptr_t>(address);
		GSCommandSeam::Command command{type, data0, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
		command.freeze_result = freeze_result;
		Tell(command);
	}

	// A transfer of the noted packet's bytes completes its command.
	void TellTransfer(bool live, const uint8_t* mem)
	{
		PendingPacket& packet = t_packet;
		if (!packet.pending || mem != packet.bytes || (packet.type == MTGS::RingCommandType::LiveGSPacket) != live)
			return;
		packet.pending = false;
		GSCommandSeam::Command command{packet.type, packet.offset, packet.size, packet.path};
		command.payload = std::span<const uint8_t>(mem, packet.size);
		Tell(command);
	}
} // namespace

void GSCommandSeam::SetObserver(Observer observer)
{
	std::unique_lock lock(s_mutex);
	s_observer = std::move(observer);
	s_observer_set.store(static_cast<bool>(s_observer), std::memory_order_release);
}

extern "C" bool __real__Z6GSopenRK9GSOptions14GSRendererTypeP12GSPrivRegSet11GSVSyncModebP5Error(const GSOptions& config,
	GSRendererType renderer, GSPrivRegSet* basemem, GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error);
extern "C" bool __wrap__Z6GSopenRK9GSOptions14GSRendererTypeP12GSPrivRegSet11GSVSyncModebP5Error(const GSOptions& config,
	GSRendererType renderer, GSPrivRegSet* basemem, GSVSyncMode vsync_mode, bool allow_present_throttle, Error* error)
{
	s_regs.store(basemem, std::memory_order_release);
	return __real__Z6GSopenRK9GSOptions14GSRendererTypeP12GSPrivRegSet11GSVSyncModebP5Error(
		config, renderer, basemem, vsync_mode, allow_present_throttle, error);
}

extern "C" void __real__Z7GSvsyncjb(uint32_t field, bool registers_written);
extern "C" void __wrap__Z7GSvsyncjb(uint32_t field, bool registers_written)
{
	// The registers as the GS thread set them for this VSYNC, before the GS reads them.
	uint8_t payload[MTGS::VSYNC_PAYLOAD_SIZE] = {};
	if (const GSPrivRegSet* regs = s_regs.load(std::memory_order_acquire))
	{
		std::memcpy(payload, regs->bytes, 240);
		std::memcpy(payload + 240, regs->bytes + GSPrivRegSet::CSR_OFFSET, 4);
		std::memcpy(payload + 244, regs->bytes + GSPrivRegSet::IMR_OFFSET, 4);
		std::memcpy(payload + 248, regs->bytes + GSPrivRegSet::SIGLBLID_OFFSET, 8);
	}
	const uint32_t written = registers_written ? 1 : 0;
	std::memcpy(payload + 256, &written, sizeof(written));

	__real__Z7GSvsyncjb(field, registers_written);
	GSCommandSeam::Command command{MTGS::RingCommandType::Vsync, 17};
	command.payload = payload;
	Tell(command);
}

extern "C" int32_t __real__Z8GSfreezejP12GSFreezeData(uint32_t mode, GSFreezeData* data);
extern "C" int32_t __wrap__Z8GSfreezejP12GSFreezeData(uint32_t mode, GSFreezeData* data)
{
	int32_t result = __real__Z8GSfreezejP12GSFreezeData(mode, data);
	TellAddress(MTGS::RingCommandType::Freeze, mode, data, &result);
	return result;
}

extern "C" void __real__Z7GSresetb(bool hardware_reset);
extern "C" void __wrap__Z7GSresetb(bool hardware_reset)
{
	__real__Z7GSresetb(hardware_reset);
	Tell({MTGS::RingCommandType::Reset, hardware_reset ? 1u : 0u});
}

extern "C" void __real__Z14GSgifSoftResetj(uint32_t mask);
extern "C" void __wrap__Z14GSgifSoftResetj(uint32_t mask)
{
	__real__Z14GSgifSoftResetj(mask);
	Tell({MTGS::RingCommandType::SoftReset, mask});
}

extern "C" void __real__Z13GSgifTransferPKhj(const uint8_t* mem, uint32_t qwc);
extern "C" void __wrap__Z13GSgifTransferPKhj(const uint8_t* mem, uint32_t qwc)
{
	__real__Z13GSgifTransferPKhj(mem, qwc);
	TellTransfer(false, mem);
}

extern "C" void __real__Z17GSgifTransferLivePKhj(const uint8_t* mem, uint32_t qwc);
extern "C" void __wrap__Z17GSgifTransferLivePKhj(const uint8_t* mem, uint32_t qwc)
{
	__real__Z17GSgifTransferLivePKhj(mem, qwc);
	TellTransfer(true, mem);
}

extern "C" void __real__Z17GSInitAndReadFIFOPhj(uint8_t* mem, uint32_t qwc);
extern "C" void __wrap__Z17GSInitAndReadFIFOPhj(uint8_t* mem, uint32_t qwc)
{
	__real__Z17GSInitAndReadFIFOPhj(mem, qwc);
	TellAddress(MTGS::RingCommandType::InitAndReadFIFO, qwc, mem);
}

extern "C" void __real__ZN12GSCrashNotes10SetCommandEjjjjPKvj(
	uint32_t command, uint32_t offset, uint32_t size, uint32_t path, const void* buffer, uint32_t buffer_size);
extern "C" void __wrap__ZN12GSCrashNotes10SetCommandEjjjjPKvj(
	uint32_t command, uint32_t offset, uint32_t size, uint32_t path, const void* buffer, uint32_t buffer_size)
{
	__real__ZN12GSCrashNotes10SetCommandEjjjjPKvj(command, offset, size, path, buffer, buffer_size);
	const auto type = static_cast<MTGS::RingCommandType>(command);
	// The GS takes the bytes of a packet with data inside its buffer; the others end here.
	if (offset == NO_DATA || static_cast<uint64_t>(offset) + size > buffer_size)
	{
		t_packet.pending = false;
		Tell({type, offset, size, path});
		return;
	}
	t_packet = {true, type, offset, size, path, static_cast<const uint8_t*>(buffer) + offset};
}

extern "C" void __real__ZN4MTGS13RunOnGSThreadESt8functionIFvvEE(std::function<void()> func);
extern "C" void __wrap__ZN4MTGS13RunOnGSThreadESt8functionIFvvEE(std::function<void()> func)
{
	// Only what goes into the ring: the CPU thread's functions while the GS is open (others run at
	// once on the calling thread, or go through the GS thread's queue).
	if (!func || !s_observer_set.load(std::memory_order_acquire) || !MTGS::IsCPUThread() || !MTGS::IsOpen())
	{
		__real__ZN4MTGS13RunOnGSThreadESt8functionIFvvEE(std::move(func));
		return;
	}
	__real__ZN4MTGS13RunOnGSThreadESt8functionIFvvEE([func = std::move(func)]() {
		Tell({MTGS::RingCommandType::AsyncCall});
		func();
	});
}
