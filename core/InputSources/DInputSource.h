// DInputSource: the game controllers of DirectInput 8, loaded at run time. Takes every attached
// game controller, reads it in the standard joystick layout (DInputJoyState) and reports axis,
// button and hat changes; no rumble, icons or automatic mapping. The device number is the device's
// position in the source's list, so losing a device renumbers the ones after it.
//
// DirectInput is reached through DInputLoader, a table of the calls the source makes. This system
// has no DirectInput library: its loader loads nothing, so Initialize fails and SDL serves these
// controllers.
#pragma once

#include "core/Input/InputSource.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The joystick state record of the standard data format: 272 bytes, read at byte offsets.
struct DInputJoyState
{
	static constexpr uint32_t SIZE = 272;
	static constexpr uint32_t POV_OFFSET = 32; // 4 × 32-bit POV values
	static constexpr uint32_t BUTTONS_OFFSET = 48; // 128 button bytes
	std::array<uint8_t, SIZE> bytes;
};

using DInputGuid = std::array<uint8_t, 16>;

// One attached device as the enumeration reports it; names in UTF-8.
struct DInputDeviceInstance
{
	DInputGuid instance_guid{};
	std::string product_name;
	std::string instance_name;
};

struct DInputCapabilities
{
	uint32_t axes = 0;
	uint32_t buttons = 0;
	uint32_t povs = 0;
};

// The calls of the loaded DirectInput library, its DirectInput object and its devices. A device is
// an opaque handle that create_device hands out and release_device gives back. Results are the
// library's (0 success, negative failure, small positive values other successes).
struct DInputFunctions
{
	static constexpr uint32_t COOP_EXCLUSIVE = 0x01;
	static constexpr uint32_t COOP_NONEXCLUSIVE = 0x02;
	static constexpr uint32_t COOP_BACKGROUND = 0x08;

	void* context = nullptr;
	// Creates the DirectInput object (version 0x0800); null when the library lacks the export.
	int32_t (*create)(void* context) = nullptr;
	void (*release)(void* context) = nullptr;
	// The attached game controllers.
	int32_t (*enum_devices)(void* context, std::vector<DInputDeviceInstance>* instances) = nullptr;
	int32_t (*create_device)(void* context, const DInputGuid& instance_guid, void** device) = nullptr;
	void (*release_device)(void* context, void* device) = nullptr;
	int32_t (*set_cooperative_level)(void* context, void* device, void* window, uint32_t flags) = nullptr;
	// The standard joystick format (DInputJoyState).
	int32_t (*set_data_format)(void* context, void* device) = nullptr;
	int32_t (*acquire)(void* context, void* device) = nullptr;
	int32_t (*get_capabilities)(void* context, void* device, DInputCapabilities* caps) = nullptr;
	// The range of the axis at a byte offset of the state.
	int32_t (*set_range)(void* context, void* device, uint32_t offset, int32_t min, int32_t max) = nullptr;
	int32_t (*get_range)(void* context, void* device, uint32_t offset, int32_t* min, int32_t* max) = nullptr;
	int32_t (*poll)(void* context, void* device) = nullptr;
	int32_t (*get_state)(void* context, void* device, DInputJoyState* state) = nullptr;
	int32_t (*get_device_info)(void* context, void* device, DInputDeviceInstance* instance) = nullptr;
};

// How the source reaches the platform's DirectInput library.
struct DInputLoader
{
	void* context = nullptr;
	// Loads the library and fills the table; false when no library loads.
	bool (*load)(void* context, DInputFunctions* functions) = nullptr;
	// Frees what load loaded.
	void (*unload)(void* context) = nullptr;
};

class DInputSource final : public InputSource
{
public:
	static constexpr uint32_t MAX_BUTTONS = 128;
	static constexpr uint32_t MAX_HATS = 4;
	static constexpr uint32_t NUM_HAT_DIRECTIONS = 4;
	// Hat directions are keyed as buttons from here: HAT_BUTTON_BASE + 4 × hat + direction.
	static constexpr uint32_t HAT_BUTTON_BASE = MAX_BUTTONS;

	static constexpr int32_t RESULT_NO_EFFECT = 1;
	static constexpr int32_t RESULT_NOT_ACQUIRED = static_cast<int32_t>(0x8007000Cu);
	static constexpr int32_t RESULT_INPUT_LOST = static_cast<int32_t>(0x8007001Eu);

	// This system's loader: it finds no library.
	static const DInputLoader& GetHostLoader();

	explicit DInputSource(const DInputLoader& loader = GetHostLoader());
	~DInputSource() override;

	bool Initialize(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock) override;
	void ApplySettings(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock) override;
	bool RescanDevices() override;
	void Shutdown() override;
	bool IsInitialized() const override;
	void Poll() override;

	std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) override;
	std::string KeyToString(InputBindingKey key, bool display, bool migration) override;
	std::string KeyToIcon(InputBindingKey key) override;
	std::vector<std::pair<std::string, std::string>> EnumerateDevices() override;
	std::vector<InputBindingKey> EnumerateMotors() override;
	bool GetGenericBindingMapping(std::string_view device,
		std::vector<std::pair<GenericInputBinding, std::string>>* mapping) override;
	InputLayout GetDeviceLayout(uint32_t device_index) override;
	void SetMotorPairState(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
		float small_intensity) override;
	void SetMotorState(InputBindingKey key, float intensity) override;

	// The directions (bit 0 up, 1 down, 2 left, 3 right) a POV value presses.
	static uint32_t GetHatDirections(uint32_t pov);

private:
	struct Device
	{
		void* device = nullptr;
		DInputJoyState last_state{};
		DInputGuid instance_guid{};
		std::vector<uint32_t> axis_offsets;
		uint32_t num_buttons = 0;
		uint32_t num_hats = 0;
		bool needs_poll = true;
	};

	bool AddDevice(Device& device, const std::string& name);
	void CheckForStateChanges(size_t index, const DInputJoyState& new_state);
	void ReleaseDevices();
	void ReleaseDirectInput();
	void UnloadLibrary();

	DInputLoader m_loader;
	DInputFunctions m_functions{};
	bool m_loaded = false;
	bool m_created = false;
	void* m_window = nullptr;
	std::vector<Device> m_devices;
};
