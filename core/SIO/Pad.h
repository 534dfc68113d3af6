// Pad: the emulated controllers and their settings. Eight unified slots each hold a pad object;
// an empty slot holds a not-connected pad. There are no controller types of our own yet: a slot
// gets another pad only through SetPad (tests install types of their own).
#pragma once

#include "core/InputBindingInfo.h"
#include "core/SIO/PadBase.h"

#include <cstdint>
#include <memory>
#include <span>

class SettingsInterface;

namespace Pad
{
	// 0 is the not-connected type.
	enum class ControllerType : uint8_t
	{
		NotConnected,
		DualShock2,
		Guitar,
		Jogcon,
		Negcon,
		Popn,
		Count
	};

	enum class VibrationCapabilities : uint8_t
	{
		NoVibration,
		LargeSmallMotors,
		SingleMotor,
	};

	// What a controller type is: its name, icon glyph and inputs.
	struct ControllerInfo
	{
		ControllerType type;
		const char* name;
		const char* display_name;
		const char* icon_name; // glyph, may be null
		std::span<const InputBindingInfo> bindings;
		VibrationCapabilities vibration_caps = VibrationCapabilities::NoVibration;
	};

	inline constexpr uint32_t NUM_CONTROLLER_PORTS = 8;
} // namespace Pad

namespace Pad
{
	// Deletes, in section "Pad<port + 1>", every binding key of the controller type configured there.
	void ClearPortBindings(SettingsInterface& si, uint32_t port);

	// The slot's pad (never null; 0 to 7). The pad stays alive while the caller holds it, also when
	// the CPU thread replaces it meanwhile; any thread.
	std::shared_ptr<PadBase> GetPad(uint32_t unified_slot);
	// Puts `pad` into its slot (null: a not-connected pad); the CPU thread on a settings change.
	void SetPad(uint32_t unified_slot, std::shared_ptr<PadBase> pad);
	// The slot holds a pad of a type other than not connected.
	bool IsControllerConnected(uint32_t unified_slot);
	// Empties every slot.
	void ResetPads();

	// The record of a controller type, null for a type without one. So far only the not-connected
	// and DualShock 2 records exist.
	const ControllerInfo* GetControllerInfoByType(ControllerType type);
	// Hands a bound host value (0..1) to the pad of a position below 8.
	void SetControllerInput(uint32_t unified_slot, uint32_t bind_index, float value);
	// A host key bound to a macro button reported `pressed`. The macro buttons do not exist yet: the
	// report is dropped.
	void UpdateMacroKeyState(InputBindingKey key, uint32_t unified_slot, uint32_t index, bool pressed);
} // namespace Pad
