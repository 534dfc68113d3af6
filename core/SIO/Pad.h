// Pad: the emulated controllers and their configuration. Eight unified positions (0 port 1, 1 port
// 2, 2-4 the multitap slots of port 1, 5-7 those of port 2) each hold a pad object; an empty
// position holds a not-connected pad. The settings sections "Pad1" to "Pad8" choose each
// position's controller type, its scales and inversions, and up to 16 macro (turbo) buttons that
// press a set of the pad's inputs while a bound host key is held or toggled.
#pragma once

#include "core/InputBindingInfo.h"
#include "core/SIO/PadBase.h"
#include "core/SettingInfo.h"

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;
class StateWrapper;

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

	using SettingInfo = ::SettingInfo;

	// What a controller type is: its name (the value of "Type"), icon glyph, inputs, settings and
	// motors.
	struct ControllerInfo
	{
		ControllerType type;
		const char* name;
		const char* display_name;
		const char* icon_name; // glyph, may be null
		std::span<const InputBindingInfo> bindings;
		VibrationCapabilities vibration_caps = VibrationCapabilities::NoVibration;
		std::span<const SettingInfo> settings = {};

		// The display name translated in the context "Pad".
		const char* GetLocalizedName() const;
	};

	// A macro button: the inputs it presses, and the host keys bound to it with their last state.
	struct MacroButton
	{
		std::vector<uint32_t> buttons; // bind indexes of the pad's type
		std::map<uint64_t, bool> key_states; // pressed flag by key bits
		float pressure = 0.0f; // the value the buttons get while the macro is on
		uint16_t toggle_frequency = 0; // frames between turbo flips, 0 for none
		uint16_t toggle_counter = 0;
		bool output_state = false; // the buttons are pressed
		bool trigger_state = false; // the macro is active
		bool toggle_mode = false; // a press switches the macro on or off
	};

	inline constexpr uint32_t NUM_CONTROLLER_PORTS = 8;
	inline constexpr uint32_t NUM_MACRO_BUTTONS_PER_CONTROLLER = 16;
	// Commands for which a controller plugged in while a VM exists answers as absent, so that the
	// game sees it reconnect.
	inline constexpr uint64_t DEFAULT_EJECT_TICKS = 50;

	// --- Controller types --------------------------------------------------------------------------

	// "Pad<position + 1>".
	std::string GetConfigSection(uint32_t pad_index);
	// DualShock 2 at position 0, not connected elsewhere.
	ControllerType GetDefaultPadType(uint32_t pad);
	// The record of a type; null for a value past the last type.
	const ControllerInfo* GetControllerInfoByType(ControllerType type);
	// The record whose name is exactly `name`, or null.
	const ControllerInfo* GetControllerInfoByName(std::string_view name);
	// The record of the section's "Type" (the position's default type when absent), null when the
	// value names no type.
	const ControllerInfo* GetConfigControllerType(const SettingsInterface& si, const char* section, uint32_t pad);
	// (name, translated display name) of every type in type order.
	std::vector<std::pair<const char*, const char*>> GetControllerTypeNames();

	// --- Pad objects -------------------------------------------------------------------------------

	// Puts a new pad of the type at the position (an unknown type: not connected) and returns it;
	// the old pad goes when its last reader lets it go.
	std::shared_ptr<PadBase> CreateController(uint32_t unified_slot, ControllerType type, uint64_t eject_ticks);
	// The slot's pad (never null; 0 to 7). The pad stays alive while the caller holds it, also when
	// the CPU thread replaces it meanwhile; any thread.
	std::shared_ptr<PadBase> GetPad(uint32_t unified_slot);
	std::shared_ptr<PadBase> GetPadByPortAndSlot(uint32_t port, uint32_t slot);
	// Puts `pad` into its slot (null: a not-connected pad); the CPU thread on a settings change.
	void SetPad(uint32_t unified_slot, std::shared_ptr<PadBase> pad);
	// The slot holds a pad of a type other than not connected (false above 7).
	bool IsControllerConnected(uint32_t unified_slot);
	// Hands a bound host value (0..1) to the pad of a position below 8.
	void SetControllerInput(uint32_t unified_slot, uint32_t bind_index, float value);
	// Destroys the eight pads (each position then reads as not connected).
	void Shutdown();

	// --- Configuration -----------------------------------------------------------------------------

	// Applies the layered settings (under the settings lock) to the eight positions: a pad whose
	// type or multitap changed is made anew, every pad gets its scales and inversions, and the macro
	// buttons are rebuilt.
	void LoadConfig(const SettingsInterface& si);
	// Clears "InputSources", "Hotkeys", "Pad" and the eight pad sections and writes the default
	// sources, types, type settings and the keyboard bindings of the first pad.
	void SetDefaultControllerConfig(SettingsInterface& si);
	// Writes the default hotkey bindings into "Hotkeys".
	void SetDefaultHotkeyConfig(SettingsInterface& si);
	// Writes the bindings of the position's type from a device's generic mapping; true when at least
	// one binding was written.
	bool MapController(SettingsInterface& si, uint32_t controller,
		const std::vector<std::pair<GenericInputBinding, std::string>>& mapping);
	// Deletes, in section "Pad<port + 1>", every binding key of the controller type configured there.
	void ClearPortBindings(SettingsInterface& si, uint32_t port);
	// Copies the pad configuration, the pad bindings and macros, and the hotkeys as asked; a key the
	// source lacks is deleted from the destination.
	void CopyConfiguration(SettingsInterface* dest_si, const SettingsInterface& src_si, bool copy_pad_config = true,
		bool copy_pad_bindings = true, bool copy_hotkey_bindings = true);
	// The names of the "*.ini" files of the input-profiles folder, sorted, without extension.
	std::vector<std::string> GetInputProfileNames();

	// --- Macro buttons -------------------------------------------------------------------------------

	// A host key bound to a macro button reported `pressed`.
	void UpdateMacroKeyState(InputBindingKey key, uint32_t unified_slot, uint32_t index, bool pressed);
	// Once per frame: the turbo of the active macros.
	void UpdateMacroButtons();
	// The macro button `index` (0 to 15) of a position (0 to 7).
	MacroButton& GetMacroButton(uint32_t pad, uint32_t index);
	// Presses (with the macro's pressure) or releases the macro's buttons by its output state.
	void ApplyMacroOutput(uint32_t pad, const MacroButton& mb);

	// --- State -------------------------------------------------------------------------------------

	// The "PAD" section: each position's type and its pad's own state. A saved type other than the
	// configured one is read into a passing pad and the configured controller is plugged in again.
	[[nodiscard]] bool DoState(StateWrapper& sw);
} // namespace Pad
