// InputManager: host input keys and their text form, the binding map from host keys to the pads,
// USB devices and hotkeys, and the dispatch of host input events through it.
//
// A binding in the settings is text: one key per chord part ("Device/Key"), the parts joined with
// " & ", alternatives as a string list under one key (section "Pad1", key "Cross"). The map is
// rebuilt from the settings by ReloadBindings; events run the handlers of the keys they name.
// Everything runs on the CPU thread except the intercept hook, which the UI installs from its own.
#pragma once

#include "core/Input/HotkeyInfo.h"
#include "core/InputBindingInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class SettingsInterface;
class InputSource;

// The map's hash of a masked key: 64-bit FNV-1a over its eight bytes, lowest first.
struct InputBindingKeyHash
{
	size_t operator()(const InputBindingKey& k) const;
};

using InputButtonEventHandler = std::function<void(int32_t pressed)>;
using InputAxisEventHandler = std::function<void(InputBindingKey key, float value)>;
using InputEventHandler = std::variant<InputAxisEventHandler, InputButtonEventHandler>;

namespace InputInterceptHook
{
	enum class CallbackResult : uint8_t
	{
		StopProcessingEvent = 0,
		ContinueProcessingEvent = 1,
		RemoveHookAndStopProcessingEvent = 2,
		RemoveHookAndContinueProcessingEvent = 3,
	};
	using Callback = std::function<CallbackResult(InputBindingKey key, float value)>;
} // namespace InputInterceptHook

namespace InputManager
{
	inline constexpr uint32_t MAX_CHORD_PARTS = 4;
	// The pointer devices whose motion is tracked (only 0 exists).
	inline constexpr uint32_t MAX_POINTER_DEVICES = 1;
	inline constexpr uint32_t MAX_POINTER_AXES = 4;
	// Vibration entries of USB port p use pad index 8 + p.
	inline constexpr uint32_t USB_VIBRATION_PAD_BASE = 8;

	using HostKeyCallback = std::function<void(InputBindingKey key, float value)>;
	struct PointerMoveCallback
	{
		int32_t pointer_index;
		std::function<void(InputBindingKey key, float value)> handler;
	};

	// One bound set of motors; a single-motor controller or USB device uses only the large one.
	struct VibrationEntry
	{
		struct Motor
		{
			InputBindingKey key{};
			uint64_t last_update_time = 0;
			InputSource* source = nullptr;
			float intensity = 0.0f;
		};
		uint32_t pad_index = 0;
		Motor large_motor;
		Motor small_motor;
	};

	// --- Keys and their text ---------------------------------------------------------------------

	const char* InputSourceToString(InputSourceType type);
	// SDL and the keyboard and pointer: on; DInput and XInput: off.
	bool GetInputSourceDefaultEnabled(InputSourceType type);
	// The external source of a type, null for the keyboard, the pointer and a source not made.
	InputSource* GetInputSourceInterface(InputSourceType type);

	// The trimmed, non-empty chord parts of a binding text (views into it).
	std::vector<std::string_view> SplitBindingIntoParts(std::string_view binding);
	std::optional<InputBindingKey> ParseBindingKey(std::string_view binding);
	std::optional<InputBindingKey> ParsePointerKey(std::string_view device, std::string_view key);

	std::string BindingKeyToText(InputBindingInfo::Type binding_type, InputBindingKey key, bool migration = false);
	std::string KeyboardKeyToText(InputBindingKey key, bool display);
	std::string PointerKeyToText(InputBindingKey key, bool display);
	// The chord's settings text; empty when any key has none.
	std::string ConvertInputBindingKeysToString(InputBindingInfo::Type binding_type, const InputBindingKey* keys,
		size_t num_keys, bool migration = false);
	// Replaces the text with its display form (parts joined by " + "); false when nothing converted.
	bool PrettifyInputBinding(std::string& binding, bool use_icons);
	void PrettifyBindingPart(std::string_view part, std::string* out, bool* changed, bool use_icons);

	// --- Bindings --------------------------------------------------------------------------------

	// Rebuilds every binding: hotkeys from `hotkey_si`, pad and USB bindings from `binding_si`, the
	// pointer settings from `si` (the layered settings; its base layer feeds the generic maps).
	void ReloadBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_si,
		bool use_profile, bool hotkeys_from_profile);
	// Registers every text of `bindings` with `handler`; texts an external source marked as old
	// are written back in the current form (to `si` with `use_profile`, else to each layer of the
	// layered `si` that holds exactly this list).
	void RegisterBindings(const std::vector<std::string>& bindings, const InputEventHandler& handler,
		InputBindingInfo::Type binding_type, SettingsInterface& si, const char* section, const char* key,
		bool use_profile);
	// A motor text: the key an external source knows and that source, or nothing.
	std::optional<std::pair<InputBindingKey, InputSource*>> ParseMotorBinding(std::string_view binding);

	// An event of a source. The generic inputs feed the UI's controller navigation (Unknown: taken
	// from the bindings' generic maps). True when the hook took it or the key has bindings.
	bool DispatchInputEvent(InputBindingKey key, float value,
		GenericInputBinding generic_key = GenericInputBinding::Unknown,
		GenericInputBinding generic_negative = GenericInputBinding::Unknown,
		GenericInputBinding generic_positive = GenericInputBinding::Unknown);
	// Fires the bindings of a key; true when it has any.
	bool ProcessBindings(InputBindingKey key, float value, bool skip_button_handlers);

	void SetHook(InputInterceptHook::Callback hook);
	void RemoveHook();

	// --- Sources, polling and vibration ----------------------------------------------------------

	// Creates, initialises, re-configures or shuts down SDL, DInput and XInput from the switches
	// of section "InputSources". The caller holds the settings lock; it is let go around a
	// source's shutdown.
	void ReloadSources(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock);
	// Shuts down (when initialised) and destroys the sources.
	void CloseSources();
	// Closes the sources and forgets what the start-up and the settings put in: the bindings, the
	// hook, the pointer state, the sources' factories and settings writers, the unavailable-source
	// reports and the layout override. The CPU thread's shutdown calls it; the next settings load
	// installs them again.
	void Shutdown();
	// Polls the initialised sources, runs the pointer step and, while the VM runs, sends running
	// motors again every half second. Once per vsync on the CPU thread.
	void PollSources();

	// ("Keyboard", "Keyboard"), ("Mouse", "Mouse"), then the devices of the initialised sources.
	std::vector<std::pair<std::string, std::string>> EnumerateDevices();
	// The generic inputs of a device with the binding text of each ("Keyboard" has a fixed
	// mapping; other devices are asked of the initialised sources). Empty when none knows it.
	std::vector<std::pair<GenericInputBinding, std::string>> GetGenericBindingMapping(std::string_view device);
	// A source found or lost a device: the USB devices (while a VM exists) and the host are told.
	void ReportDeviceConnected(std::string_view identifier, std::string_view device_name);
	void ReportDeviceDisconnected(InputBindingKey key, std::string_view identifier);

	// Motor intensities (0..1) of a pad position's bound motors; repeating the stored values sends
	// nothing. A single-motor binding runs at the greater of the two.
	void SetPadVibrationIntensity(uint32_t pad_index, float large_or_single_motor_intensity, float small_motor_intensity);
	// The same for a USB port.
	void SetUSBVibrationIntensity(uint32_t port, float large_or_single_motor_intensity, float small_motor_intensity);
	// Switches every running motor off; the intensities stay to be sent again.
	void PauseVibration();

	// The controller layout the UI asks for (automatic at start); any thread, no lock.
	void SetLayoutOverride(InputLayout layout);
	InputLayout GetLayoutOverride();

	// --- Pointer ---------------------------------------------------------------------------------

	// Adds motion to a pointer axis (0 X, 1 Y, 2 horizontal wheel, 3 vertical wheel); any thread.
	// Nothing of this program feeds it: a host with a pointer does.
	void UpdatePointerRelativeDelta(uint32_t index, uint32_t axis, float delta);
	// Turns the accumulated motion into axis values and pointer-move calls (once per poll).
	void ProcessPointerMotion();
	std::pair<float, float> GetPointerAbsolutePosition(uint32_t index);
	// There are pointer bindings, so the host should move the pointer relatively.
	bool WantsRelativePointer();

	// --- Hotkeys ---------------------------------------------------------------------------------

	// The hotkey tables the bindings reach (each ends with an all-null entry; null: none), in the
	// order VM, GS, other. The VM manager installs its own; until then there are no hotkeys.
	void SetHotkeyTables(const HotkeyInfo* vm_table, const HotkeyInfo* gs_table, const HotkeyInfo* other_table);
	std::vector<const HotkeyInfo*> GetHotkeyList();

	// --- Pad and USB handlers ----------------------------------------------------------------------

	// Resets the settings the external sources keep of their own (the SDL source's player LED
	// colours) to their defaults; part of the default controller configuration.
	void SetDefaultSourceSettings(SettingsInterface& si);

	// value * scale clamped to 0..1, 0 below a positive dead zone.
	float ApplyScaleAndDeadzone(float value, float scale, float deadzone);

	namespace Internal
	{
		// What makes the source of an external type when a reload needs it (null: the type has no
		// source on this system). The VM manager installs the factories of core/InputSources.
		using SourceFactory = std::unique_ptr<InputSource> (*)();
		void SetInputSourceFactory(InputSourceType type, SourceFactory factory);
		// What resets the settings a source type keeps of its own to their defaults (null: it keeps
		// none); installed with the factories.
		using DefaultSettingsWriter = void (*)(SettingsInterface& si);
		void SetDefaultSettingsWriter(InputSourceType type, DefaultSettingsWriter writer);
	} // namespace Internal
} // namespace InputManager

// The host side of the keyboard keys and pointer (the key names are the host program's, in
// core/HostHooks.h). This program has no key icons.
namespace Host
{
	const char* ConvertKeyCodeToIcon(uint32_t key_code);
	// Told after every bindings reload; nothing here.
	void SetPointerMode(bool relative_mode, bool hide_cursor);
	// A host input device appeared or went away; nothing here.
	void NotifyInputDeviceConnected(std::string_view identifier, std::string_view device_name);
	void NotifyInputDeviceDisconnected(InputBindingKey key, std::string_view identifier);
} // namespace Host
