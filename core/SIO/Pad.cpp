// Controller settings and the slots of the emulated pads.

#include "core/SIO/Pad.h"

#include <array>
#include <mutex>
#include <utility>

namespace
{
	class PadNotConnected final : public PadBase
	{
	public:
		using PadBase::PadBase;
		Pad::ControllerType GetType() const override { return Pad::ControllerType::NotConnected; }
		const Pad::ControllerInfo& GetInfo() const override
		{
			static constexpr Pad::ControllerInfo info{
				Pad::ControllerType::NotConnected, "None", "Not Connected", nullptr, {}};
			return info;
		}
		float GetEffectiveInput(uint32_t) const override { return 0.0f; }
	};

	// A slot's pad is replaced on the CPU thread while the GS thread may read it: readers take a
	// reference under the lock and keep the old pad alive until they let it go.
	std::mutex s_pads_mutex;
	std::array<std::shared_ptr<PadBase>, Pad::NUM_CONTROLLER_PORTS> s_pads;

	std::shared_ptr<PadBase>& Slot(uint32_t unified_slot)
	{
		std::shared_ptr<PadBase>& pad = s_pads[unified_slot % Pad::NUM_CONTROLLER_PORTS];
		if (!pad)
			pad = std::make_shared<PadNotConnected>(unified_slot % Pad::NUM_CONTROLLER_PORTS);
		return pad;
	}
} // namespace

void Pad::ClearPortBindings(SettingsInterface& si, uint32_t port)
{
	// No controller types (and so no binding keys) exist yet: there is nothing to delete.
}

std::shared_ptr<PadBase> Pad::GetPad(uint32_t unified_slot)
{
	std::unique_lock lock(s_pads_mutex);
	return Slot(unified_slot);
}

void Pad::SetPad(uint32_t unified_slot, std::shared_ptr<PadBase> pad)
{
	if (!pad)
		pad = std::make_shared<PadNotConnected>(unified_slot % NUM_CONTROLLER_PORTS);
	std::shared_ptr<PadBase> old;
	{
		std::unique_lock lock(s_pads_mutex);
		old = std::exchange(s_pads[unified_slot % NUM_CONTROLLER_PORTS], std::move(pad));
	}
	// The old pad goes when its last reader lets it go (here, when none holds it).
}

bool Pad::IsControllerConnected(uint32_t unified_slot)
{
	return GetPad(unified_slot)->GetType() != ControllerType::NotConnected;
}

void Pad::ResetPads()
{
	for (uint32_t i = 0; i < NUM_CONTROLLER_PORTS; i++)
		SetPad(i, nullptr);
}
