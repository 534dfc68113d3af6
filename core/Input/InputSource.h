// InputSource: a host input source of controllers (SDL, DInput, XInput). It reads its devices when
// polled, reports their events through InputManager::DispatchInputEvent, and owns the text of its
// keys ("SDL-0/FaceSouth"). The sources themselves live in core/InputSources/; the input manager
// reaches them only through this interface and makes them through the factories installed there.
#pragma once

#include "core/Input/InputManager.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;

class InputSource
{
public:
	virtual ~InputSource() = default;

	// Called right after construction, again after Shutdown, and whatever the source's switch says.
	// The lock is held on entry and on return; a source may let it go around slow work.
	virtual bool Initialize(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock) = 0;
	virtual void ApplySettings(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock) = 0;
	// True when a device appeared or went away.
	virtual bool RescanDevices() = 0;
	// Every device announced as connected is announced as disconnected first.
	virtual void Shutdown() = 0;
	virtual bool IsInitialized() const = 0;
	virtual void Poll() = 0;

	// The key of a device and key text, or nothing when the text is not this source's. A text in
	// an older form sets needs_migration.
	virtual std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) = 0;
	// Settings form ("SDL-0/FaceSouth") or display form ("SDL-0 Cross"); empty for a key that is
	// not this source's. With migration the text keeps what IgnoreInversion would drop.
	virtual std::string KeyToString(InputBindingKey key, bool display, bool migration) = 0;
	// Glyph text of the key ("SDL-0  " and the glyph), empty when none.
	virtual std::string KeyToIcon(InputBindingKey key) = 0;
	// (identifier, display name) of each device.
	virtual std::vector<std::pair<std::string, std::string>> EnumerateDevices() = 0;
	virtual std::vector<InputBindingKey> EnumerateMotors() = 0;
	// True when the device is this source's and the mapping was filled.
	virtual bool GetGenericBindingMapping(std::string_view device,
		std::vector<std::pair<GenericInputBinding, std::string>>* mapping) = 0;
	virtual InputLayout GetDeviceLayout(uint32_t device_index) = 0;
	// Sets each motor whose key is not empty through SetMotorState, the large one first; a source
	// that drives both motors with one device call does better.
	virtual void SetMotorPairState(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
		float small_intensity);
	virtual void SetMotorState(InputBindingKey key, float intensity) = 0;

	// Keys of a source's device; modifier, invert and migration bits clear.
	static InputBindingKey ButtonKey(InputSourceType source, uint32_t device_index, uint32_t button);
	static InputBindingKey AxisKey(InputSourceType source, uint32_t device_index, uint32_t axis);
	// data = hat * directions_per_hat + direction.
	static InputBindingKey HatKey(InputSourceType source, uint32_t device_index, uint32_t hat, uint32_t direction,
		uint32_t directions_per_hat);
	// 0 the large motor, 1 the small one.
	static InputBindingKey MotorKey(InputSourceType source, uint32_t device_index, uint32_t motor);

	// The device number of a key text's device part: `prefix` ("SDL-") and a decimal number that
	// fits 0..INT32_MAX (one leading '-' allowed, so "-0" is 0; what follows the digits ignored).
	// Nothing for another prefix, no digits, an overflow or a negative number. A key keeps the
	// number's low 8 bits as its device index.
	static std::optional<int32_t> ParseDeviceNumber(std::string_view device, std::string_view prefix);

	// "InputSources"/"IgnoreInversion" of the base settings layer: settings texts then leave out the
	// "~" of inverted axes (but not when written for migration).
	static bool IgnoreInversion();
};
