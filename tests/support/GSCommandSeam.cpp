/*
 * Puts an observing target between the GS thread and the real GS entry points. Each override
 * forwards its call to the entry points and describes it as a Command for Tell, which runs the
 * observer under s_mutex. SetObserver replaces the observer under that same mutex, then switches
 * the target.
 */
#include "tests/support/GSCommandSeam.h"

#include "core/GS/GSCommandTarget.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace
{
	std::mutex s_mutex;
	GSCommandSeam::Observer s_observer;
	// Whether an observer is set (written under the mutex): the target skips the lock without one.
	std::atomic<bool> s_observer_set{false};

	void Tell(const GSCommandSeam::Command& command)
	{
		if (!s_observer_set.load(std::memory_order_acquire))
			return;
		// Held while the observer runs, so an observer must not call SetObserver: the mutex is not
		// recursive.
		std::unique_lock lock(s_mutex);
		// Checked again because the observer may have been removed between the flag's load and the
		// lock.
		if (s_observer)
			s_observer(command);
	}

	void TellAddress(MTGS::RingCommandType type, uint32_t data0, const void* address, int32_t* freeze_result = nullptr)
	{
		// Split into two 32-bit halves: 0x123456789 gives data1 0x23456789 and data2 0x1.
		const uint64_t value = reinterpret_cast<uintptr_t>(address);
		GSCommandSeam::Command command{type, data0, static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
		command.freeze_result = freeze_result;
		Tell(command);
	}

	// The GS entry points, each command told to the observer.
	class ObservedTarget final : public GSCommandTarget
	{
	public:
		void Vsync(const MTGS::VsyncPayload& payload) override
		{
			m_gs.Vsync(payload);
			GSCommandSeam::Command command{MTGS::RingCommandType::Vsync, MTGS::VSYNC_PAYLOAD_ENTRIES};
			command.payload = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&payload), sizeof(payload));
			Tell(command);
		}

		int32_t Freeze(uint32_t mode, GSFreezeData* data) override
		{
			int32_t result = m_gs.Freeze(mode, data);
			// The observer gets the address of the local result, so what it writes there is what
			// the next line returns.
			TellAddress(MTGS::RingCommandType::Freeze, mode, data, &result);
			return result;
		}

		void Reset(bool hardware_reset) override
		{
			m_gs.Reset(hardware_reset);
			Tell({MTGS::RingCommandType::Reset, hardware_reset ? 1u : 0u});
		}

		void SoftReset(uint32_t mask) override
		{
			m_gs.SoftReset(mask);
			Tell({MTGS::RingCommandType::SoftReset, mask});
		}

		void Packet(const GSPacketCommand& packet) override
		{
			m_gs.Packet(packet);
			GSCommandSeam::Command command{packet.type, packet.offset, packet.size, packet.path};
			// Without data the payload stays empty, though data1 still carries the packet's size.
			if (packet.data)
				command.payload = std::span<const uint8_t>(packet.data, packet.size);
			Tell(command);
		}

		void InitAndReadFIFO(uint8_t* mem, uint32_t qwc) override
		{
			m_gs.InitAndReadFIFO(mem, qwc);
			TellAddress(MTGS::RingCommandType::InitAndReadFIFO, qwc, mem);
		}

		void Call(const std::function<void()>& function) override
		{
			Tell({MTGS::RingCommandType::AsyncCall});
			m_gs.Call(function);
		}

	private:
		GSCommandTarget& m_gs = GSCommandTarget::EntryPoints();
	};

	ObservedTarget s_target;
} // namespace

void GSCommandSeam::SetObserver(Observer observer)
{
	// Taken before the move below, which leaves `observer` in an unspecified state.
	const bool set = static_cast<bool>(observer);
	{
		std::unique_lock lock(s_mutex);
		s_observer = std::move(observer);
		s_observer_set.store(set, std::memory_order_release);
	}
	// A command that still reaches s_target after a removal finds the flag clear and is only
	// forwarded.
	MTGS::SetCommandTarget(set ? &s_target : &GSCommandTarget::EntryPoints());
}
