// InputSource: a host input source of controllers (SDL, DInput, XInput). It reads its devices when
// polled, reports their events through InputManager::DispatchInputEvent, and owns the text of its
// keys ("SDL-0/FaceSouth"). No source of this program exists yet; the input manager reaches them
// through this interface.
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

	virtual bool Initialize(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock) = 0;
	virtual void ApplySettings(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock) = 0;
	virtual bool ReloadDevices() = 0;
	virtual void Shutdown() = 0;
	virtual bool IsInitialized() const = 0;
	virtual void Poll() = 0;

	// The key of a device and key text, or nothing when the text is not this source's. A text in
	// an older form sets needs_migration.
	virtual std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) = 0;
	virtual std::string KeyToText(InputBindingKey key, bool display, bool migration) = 0;
	// Glyph text of the key, empty when none.
	virtual std::string KeyToIcon(InputBindingKey key) = 0;
	// (identifier, display name) of each device.
	virtual std::vector<std::pair<std::string, std::string>> ListDevices() = 0;
	virtual std::vector<InputBindingKey> EnumerateMotors() = 0;
	// True when the device is this source's and the mapping was filled.
	virtual bool GetGenericMapping(std::string_view device,
		std::vector<std::pair<GenericInputBinding, std::string>>* mapping) = 0;
	virtual InputLayout GetDeviceLayout(uint32_t device_index) = 0;
	virtual void SetMotorPair(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
		float small_intensity) = 0;
	virtual void SetMotor(InputBindingKey key, float intensity) = 0;
};
