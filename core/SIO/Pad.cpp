// Controller settings and the slots of the emulated pads.

#include "core/SIO/Pad.h"

#include "core/SIO/PadNotConnected.h"

#include <array>
#include <mutex>
#include <utility>

namespace
{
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

namespace
{
	// clang-format off
	constexpr InputBindingInfo s_dualshock2_bindings[] = {
		{"Up", "D-Pad Up", "\u219F", InputBindingInfo::Type::Button, 0, GenericInputBinding::Up},
		{"Right", "D-Pad Right", "\u21A0", InputBindingInfo::Type::Button, 1, GenericInputBinding::Right},
		{"Down", "D-Pad Down", "\u21A1", InputBindingInfo::Type::Button, 2, GenericInputBinding::Down},
		{"Left", "D-Pad Left", "\u219E", InputBindingInfo::Type::Button, 3, GenericInputBinding::Left},
		{"Triangle", "Triangle", "\u21E1", InputBindingInfo::Type::Button, 4, GenericInputBinding::Triangle},
		{"Circle", "Circle", "\u21E2", InputBindingInfo::Type::Button, 5, GenericInputBinding::Circle},
		{"Cross", "Cross", "\u21E3", InputBindingInfo::Type::Button, 6, GenericInputBinding::Cross},
		{"Square", "Square", "\u21E0", InputBindingInfo::Type::Button, 7, GenericInputBinding::Square},
		{"Select", "Select", "\u21F7", InputBindingInfo::Type::Button, 8, GenericInputBinding::Select},
		{"Start", "Start", "\u21F8", InputBindingInfo::Type::Button, 9, GenericInputBinding::Start},
		{"L1", "L1 (Left Bumper)", "\u21B0", InputBindingInfo::Type::Button, 10, GenericInputBinding::L1},
		{"L2", "L2 (Left Trigger)", "\u21B2", InputBindingInfo::Type::HalfAxis, 11, GenericInputBinding::L2},
		{"R1", "R1 (Right Bumper)", "\u21B1", InputBindingInfo::Type::Button, 12, GenericInputBinding::R1},
		{"R2", "R2 (Right Trigger)", "\u21B3", InputBindingInfo::Type::HalfAxis, 13, GenericInputBinding::R2},
		{"L3", "L3 (Left Stick Button)", "\u21BA", InputBindingInfo::Type::Button, 14, GenericInputBinding::L3},
		{"R3", "R3 (Right Stick Button)", "\u21BB", InputBindingInfo::Type::Button, 15, GenericInputBinding::R3},
		{"Analog", "Analog Toggle", "\u21D4", InputBindingInfo::Type::Button, 16, GenericInputBinding::Analog},
		{"Pressure", "Apply Pressure", "\u21F3", InputBindingInfo::Type::Button, 17, GenericInputBinding::Unknown},
		{"LUp", "Left Stick Up", "\u21BE", InputBindingInfo::Type::HalfAxis, 18, GenericInputBinding::LUp},
		{"LRight", "Left Stick Right", "\u21C0", InputBindingInfo::Type::HalfAxis, 19, GenericInputBinding::LRight},
		{"LDown", "Left Stick Down", "\u21C2", InputBindingInfo::Type::HalfAxis, 20, GenericInputBinding::LDown},
		{"LLeft", "Left Stick Left", "\u21BC", InputBindingInfo::Type::HalfAxis, 21, GenericInputBinding::LLeft},
		{"RUp", "Right Stick Up", "\u21BF", InputBindingInfo::Type::HalfAxis, 22, GenericInputBinding::RUp},
		{"RRight", "Right Stick Right", "\u21C1", InputBindingInfo::Type::HalfAxis, 23, GenericInputBinding::RRight},
		{"RDown", "Right Stick Down", "\u21C3", InputBindingInfo::Type::HalfAxis, 24, GenericInputBinding::RDown},
		{"RLeft", "Right Stick Left", "\u21BD", InputBindingInfo::Type::HalfAxis, 25, GenericInputBinding::RLeft},
		{"LargeMotor", "Large (Low Frequency) Motor", nullptr, InputBindingInfo::Type::Motor, 0, GenericInputBinding::LargeMotor},
		{"SmallMotor", "Small (High Frequency) Motor", nullptr, InputBindingInfo::Type::Motor, 0, GenericInputBinding::SmallMotor},
	};
	// clang-format on

	constexpr Pad::ControllerInfo s_controller_infos[] = {
		{Pad::ControllerType::NotConnected, "None", "Not Connected", nullptr, {}, Pad::VibrationCapabilities::NoVibration},
		{Pad::ControllerType::DualShock2, "DualShock2", "DualShock 2", "\u2441", s_dualshock2_bindings,
			Pad::VibrationCapabilities::LargeSmallMotors},
	};
} // namespace

const Pad::ControllerInfo* Pad::GetControllerInfoByType(ControllerType type)
{
	for (const ControllerInfo& info : s_controller_infos)
	{
		if (info.type == type)
			return &info;
	}
	return nullptr;
}

void Pad::SetControllerInput(uint32_t unified_slot, uint32_t bind_index, float value)
{
	if (unified_slot >= NUM_CONTROLLER_PORTS)
		return;
	GetPad(unified_slot)->Set(bind_index, value);
}

void Pad::UpdateMacroKeyState(InputBindingKey key, uint32_t unified_slot, uint32_t index, bool pressed)
{
}
