/*
 * Turns DirectInput joystick states into input events and converts between binding strings and
 * binding keys. Initialize loads the function table, creates the DirectInput object and finds a
 * window, then RescanDevices opens controllers through AddDevice, which records their axes and a
 * first state. Poll reads each device and passes the state to CheckForStateChanges, which
 * dispatches the differences and updates the stored copy. Parsing, formatting and dispatch share
 * one numbering: axes by position in axis_offsets, buttons from 0, hat directions from
 * HAT_BUTTON_BASE. Teardown goes devices, object, library, because the release calls go through
 * the library's own table.
 */
#include "core/InputSources/DInputSource.h"

#include "core/HostHooks.h"
#include "core/Input/InputManager.h"
#include "core/InputSources/InputSourceFactory.h"

#include "common/Console.h"
#include "common/StringUtil.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace
{
	// The axes a device may have, by byte offset of the state, in the order they are looked for.
	constexpr std::array<uint32_t, 8> DINPUT_AXIS_OFFSETS = {
		0, // X
		4, // Y
		8, // Z
		20, // Z rotation
		12, // X rotation
		16, // Y rotation
		24, // slider 1
		28, // slider 2
	};

	// Names of a device's axes 0 to 7 (by position in its list, not by field).
	constexpr std::array<const char*, 8> DINPUT_AXIS_NAMES = {
		"X Axis", "Y Axis", "Z Axis", "Z Rotation", "X Rotation", "Y Rotation", "Slider 1", "Slider 2"};

	// The position here is the direction's number in a key and its bit in GetHatDirections, so the
	// order cannot change on its own.
	constexpr std::array<const char*, DInputSource::NUM_HAT_DIRECTIONS> DINPUT_HAT_DIRECTIONS = {"Up", "Down", "Left", "Right"};

	// No DirectInput library on this system.
	bool DInputHostLoad(void*, DInputFunctions*)
	{
		return false;
	}

	void DInputHostUnload(void*)
	{
	}

	const DInputLoader DINPUT_HOST_LOADER = {nullptr, &DInputHostLoad, &DInputHostUnload};

	// Tests the sign, not for zero: positive results such as RESULT_NO_EFFECT (1) count as
	// success, while RESULT_INPUT_LOST (0x8007001E) is negative as an int32_t.
	bool DInputFailed(int32_t result)
	{
		return result < 0;
	}

	// Copies the bytes because the array has no int32_t alignment guarantee and a pointer cast
	// would break aliasing rules. There is no bounds check: offset + 4 must stay within
	// DInputJoyState::SIZE.
	int32_t DInputReadInt32(const DInputJoyState& state, uint32_t offset)
	{
		int32_t value;
		std::memcpy(&value, state.bytes.data() + offset, sizeof(value));
		return value;
	}

	void DInputWriteInt32(DInputJoyState& state, uint32_t offset, int32_t value)
	{
		std::memcpy(state.bytes.data() + offset, &value, sizeof(value));
	}

	// Carries only the source type and device number, with no axis or button, so it stands for the
	// device as a whole in disconnect reports.
	InputBindingKey DInputDeviceKey(size_t index)
	{
		InputBindingKey key{};
		key.source_type = InputSourceType::DInput;
		key.source_index = static_cast<uint32_t>(index);
		return key;
	}

	// "+Axis", "-Axis" or "FullAxis" already taken off: the axis number, and "~" right after it
	// inverts.
	std::optional<InputBindingKey> ParseDInputAxis(uint32_t device, std::string_view rest, InputModifier modifier)
	{
		std::string_view end;
		// The end view receives what follows the digits: "2~" gives axis 2 with "~" left over, "2"
		// leaves nothing. Without a number there is no key.
		const std::optional<uint32_t> axis = StringUtil::FromChars<uint32_t>(rest, 10, &end);
		if (!axis.has_value())
			return std::nullopt;

		InputBindingKey key = InputSource::AxisKey(InputSourceType::DInput, device, *axis);
		key.modifier = modifier;
		// Only an exact "~" inverts; other trailing text is ignored and leaves the axis
		// uninverted.
		key.invert = (end == "~") ? 1 : 0;
		return key;
	}
} // namespace

std::unique_ptr<InputSource> InputSources::CreateDInputSource()
{
	return std::make_unique<DInputSource>();
}

const DInputLoader& DInputSource::GetHostLoader()
{
	return DINPUT_HOST_LOADER;
}

// The loader table is copied, so the argument may be a temporary, but whatever its context points
// to must outlive the source.
DInputSource::DInputSource(const DInputLoader& loader)
	: m_loader(loader)
{
}

// Frees everything without reporting disconnections, unlike Shutdown. After a Shutdown each of the
// three steps finds nothing left to do.
DInputSource::~DInputSource()
{
	ReleaseDevices();
	ReleaseDirectInput();
	UnloadLibrary();
}

// Expects settings_lock to be held and returns with it held on every path. A failure may leave the
// library loaded or the object created; the m_loaded and m_created flags let the next Initialize,
// Shutdown or the destructor free them.
bool DInputSource::Initialize(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock)
{
	// What a failed start left behind goes before the library it came from.
	ReleaseDirectInput();
	UnloadLibrary();
	DInputFunctions functions;
	if (!m_loader.load || !m_loader.load(m_loader.context, &functions))
	{
		Console::Error("Failed to load DInput module.");
		return false;
	}
	m_functions = functions;
	// Set before the table is checked, so a library that loaded but lacks a function is still
	// unloaded later.
	m_loaded = true;

	const DInputFunctions& f = m_functions;
	// The rest of the class calls these pointers without testing them, so a newly used function
	// belongs in this check too.
	if (!f.create || !f.release || !f.enum_devices || !f.create_device || !f.release_device ||
		!f.set_cooperative_level || !f.set_data_format || !f.acquire || !f.get_capabilities || !f.set_range ||
		!f.get_range || !f.poll || !f.get_state || !f.get_device_info)
	{
		Console::Error("Failed to get DInput function pointers.");
		return false;
	}

	ReleaseDirectInput();
	const int32_t result = f.create(f.context);
	if (DInputFailed(result))
	{
		Console::Error("DirectInput8Create() failed: %08X", static_cast<uint32_t>(result));
		return false;
	}
	m_created = true;

	// The lock is dropped while the host is asked for its window, so settings may change in
	// between; nothing read from them earlier may be relied on afterwards.
	settings_lock.unlock();
	const std::optional<WindowInfo> wi = Host::GetRunnerWindowInfo();
	settings_lock.lock();

	// Devices are tied to the program's top-level window.
	if (!wi.has_value() || wi->type == WindowInfo::Type::Surfaceless || !wi->window_handle)
	{
		Console::Error("Missing top level window, cannot add DInput devices.");
		return false;
	}

	// Must precede RescanDevices, since AddDevice passes the window to set_cooperative_level. A
	// non-null window is also what IsInitialized tests, so finding no controllers still counts as
	// a successful start.
	m_window = wi->window_handle;
	RescanDevices();
	return true;
}

void DInputSource::ApplySettings(SettingsInterface& si, std::unique_lock<std::recursive_mutex>& settings_lock)
{
}

// Needs the function table filled by Initialize. Returns true only when a device was added;
// devices dropped by the Poll call do not affect the result.
bool DInputSource::RescanDevices()
{
	// Drops the devices that went away first.
	Poll();

	// Emptied again if the enumeration fails, so the loop below adds nothing and the devices
	// already open stay.
	std::vector<DInputDeviceInstance> instances;
	if (DInputFailed(m_functions.enum_devices(m_functions.context, &instances)))
		instances.clear();
	Console::VerboseWriteLn("Enumerated %zu devices", instances.size());

	bool added = false;
	for (const DInputDeviceInstance& inst : instances)
	{
		// The instance GUID identifies a device that is already open; skipping it keeps its number
		// and stored state and avoids a second handle.
		if (std::any_of(m_devices.begin(), m_devices.end(),
				[&inst](const Device& d) { return d.instance_guid == inst.instance_guid; }))
		{
			continue;
		}

		void* handle = nullptr;
		if (DInputFailed(m_functions.create_device(m_functions.context, inst.instance_guid, &handle)) || !handle)
		{
			Console::Warning("Failed to create instance of device [%s, %s]", inst.product_name.c_str(),
				inst.instance_name.c_str());
			continue;
		}

		Device device;
		device.device = handle;
		device.instance_guid = inst.instance_guid;
		if (!AddDevice(device, inst.product_name))
		{
			// AddDevice leaves the handle alone when it refuses a device, so it is given back
			// here.
			m_functions.release_device(m_functions.context, handle);
			continue;
		}

		// Taken before the push, so it is the new device's position: with two devices open, the
		// next one becomes "DInput-2".
		const size_t index = m_devices.size();
		m_devices.push_back(std::move(device));
		InputManager::ReportDeviceConnected(fmt::format("DInput-{}", index), inst.product_name);
		added = true;
	}

	return added;
}

void DInputSource::Shutdown()
{
	// Goes from the last device to the first so that the numbers of those still open stay valid
	// while each one is reported.
	while (!m_devices.empty())
	{
		const size_t index = m_devices.size() - 1;
		InputManager::ReportDeviceDisconnected(DInputDeviceKey(index), fmt::format("DInput-{}", index));
		m_functions.release_device(m_functions.context, m_devices.back().device);
		m_devices.pop_back();
	}

	ReleaseDirectInput();
	// Makes IsInitialized return false from here on.
	m_window = nullptr;
	UnloadLibrary();
}

bool DInputSource::IsInitialized() const
{
	return m_window != nullptr;
}

// Reads every device once. The index moves on only when the device stays, because an erase shifts
// the next one into the same position.
void DInputSource::Poll()
{
	for (size_t i = 0; i < m_devices.size();)
	{
		Device& device = m_devices[i];
		if (device.needs_poll)
			m_functions.poll(m_functions.context, device.device);

		DInputJoyState state;
		int32_t result = m_functions.get_state(m_functions.context, device.device, &state);
		// Only an exact zero is taken as a filled state; any other value goes on to the checks
		// below.
		if (result == 0)
		{
			CheckForStateChanges(i, state);
			i++;
			continue;
		}

		if (result == RESULT_NOT_ACQUIRED || result == RESULT_INPUT_LOST)
		{
			// The device may only have lost its acquisition, so it is acquired again and read once
			// more before being given up. Success here keeps its number and stored state.
			if (m_functions.acquire(m_functions.context, device.device) == 0 &&
				m_functions.get_state(m_functions.context, device.device, &state) == 0)
			{
				CheckForStateChanges(i, state);
				i++;
				continue;
			}

			// Gone: the next device takes this number and is read in this pass.
			InputManager::ReportDeviceDisconnected(DInputDeviceKey(i), fmt::format("DInput-{}", i));
			m_functions.release_device(m_functions.context, device.device);
			// The device reference is invalid after this erase, so reporting and releasing come
			// first.
			m_devices.erase(m_devices.begin() + static_cast<ptrdiff_t>(i));
			continue;
		}

		// Other results keep the device open with its stored state unchanged, and it is tried
		// again on the next pass.
		Console::Warning("GetDeviceState() failed: %08X", static_cast<uint32_t>(result));
		i++;
	}
}

// Reads the text form that KeyToString writes without display, such as "DInput-0" with "-Axis1~"
// or "Button3". It does not look at m_devices, so bindings for controllers that are not attached
// still parse.
std::optional<InputBindingKey> DInputSource::ParseKeyString(std::string_view device, std::string_view binding)
{
	const std::optional<int32_t> number = ParseDeviceNumber(device, "DInput-");
	if (!number.has_value() || binding.empty())
		return std::nullopt;
	const uint32_t index = static_cast<uint32_t>(*number);

	if (binding.starts_with("+Axis") || binding.starts_with("-Axis"))
	{
		// Both signed prefixes are five characters long, so the rest starts at the axis number,
		// and the first character alone tells the two apart.
		return ParseDInputAxis(index, binding.substr(5),
			(binding[0] == '-') ? InputModifier::Negate : InputModifier::Plain);
	}

	if (binding.starts_with("FullAxis"))
		return ParseDInputAxis(index, binding.substr(8), InputModifier::FullAxis);

	if (binding.starts_with("Hat"))
	{
		// Five characters are the least that hold "Hat", one digit and some direction text. The
		// size test comes first so that binding[3] is not read past the end.
		if (binding.size() < 5 || binding[3] < '0' || binding[3] > '9')
			return std::nullopt;

		const uint32_t hat = static_cast<uint32_t>(binding[3] - '0');
		if (hat >= MAX_HATS)
			return std::nullopt;

		const std::string_view direction = binding.substr(4);
		// The direction must match in full. "Hat1Down" gives 128 + 1 * 4 + 1 = 133, the key
		// CheckForStateChanges dispatches for it.
		for (uint32_t i = 0; i < NUM_HAT_DIRECTIONS; i++)
		{
			if (direction == DINPUT_HAT_DIRECTIONS[i])
				return ButtonKey(InputSourceType::DInput, index, HAT_BUTTON_BASE + hat * NUM_HAT_DIRECTIONS + i);
		}
		return std::nullopt;
	}

	if (binding.starts_with("Button"))
	{
		const std::optional<uint32_t> button = StringUtil::FromChars<uint32_t>(binding.substr(6));
		if (!button.has_value() || *button >= MAX_BUTTONS)
			return std::nullopt;
		return ButtonKey(InputSourceType::DInput, index, *button);
	}

	return std::nullopt;
}

// The display form is for people and counts buttons, hats and unnamed axes from 1; the other form
// counts from 0 and can be read back by ParseKeyString. Keys of other sources, or beyond the last
// hat direction, give an empty string.
std::string DInputSource::KeyToString(InputBindingKey key, bool display, bool migration)
{
	std::string ret;
	if (key.source_type != InputSourceType::DInput)
		return ret;

	const uint32_t device = key.source_index;
	if (key.source_subtype == InputSubtype::Axis)
	{
		if (display)
		{
			// "Full " keeps its space here because an axis name follows; the stored form joins it
			// to "Axis" as "FullAxis", as the parser expects.
			const char* const prefix =
				(key.modifier == InputModifier::FullAxis) ? "Full " : ((key.modifier == InputModifier::Negate) ? "-" : "+");
			const char* const suffix = key.invert ? "~" : "";
			if (key.data < DINPUT_AXIS_NAMES.size())
				ret = fmt::format("DInput-{} {}{}{}", device, prefix, DINPUT_AXIS_NAMES[key.data], suffix);
			else
				ret = fmt::format("DInput-{} {}Axis {}{}", device, prefix, static_cast<uint64_t>(key.data) + 1, suffix);
		}
		else
		{
			const char* const prefix =
				(key.modifier == InputModifier::FullAxis) ? "Full" : ((key.modifier == InputModifier::Negate) ? "-" : "+");
			// A stored string loses its "~" when IgnoreInversion() is true, except during
			// migration, which keeps it regardless.
			const char* const suffix = (key.invert && (migration || !IgnoreInversion())) ? "~" : "";
			ret = fmt::format("DInput-{}/{}Axis{}{}", device, prefix, static_cast<uint32_t>(key.data), suffix);
		}
	}
	else if (key.source_subtype == InputSubtype::Button && key.data < MAX_BUTTONS)
	{
		if (display)
			ret = fmt::format("DInput-{} Button {}", device, key.data + 1);
		else
			ret = fmt::format("DInput-{}/Button{}", device, static_cast<uint32_t>(key.data));
	}
	else if (key.source_subtype == InputSubtype::Button && key.data < HAT_BUTTON_BASE + MAX_HATS * NUM_HAT_DIRECTIONS)
	{
		// Data 133 gives hat (133 - 128) / 4 = 1 and direction 133 % 4 = 1, so "Hat1Down", shown
		// as "Hat 2 Down". The remainder works without subtracting the base only because
		// HAT_BUTTON_BASE is a multiple of 4.
		const uint32_t hat = (key.data - HAT_BUTTON_BASE) / NUM_HAT_DIRECTIONS;
		const char* const direction = DINPUT_HAT_DIRECTIONS[key.data % NUM_HAT_DIRECTIONS];
		if (display)
			ret = fmt::format("DInput-{} Hat {} {}", device, hat + 1, direction);
		else
			ret = fmt::format("DInput-{}/Hat{}{}", device, hat, direction);
	}
	return ret;
}

std::string DInputSource::KeyToIcon(InputBindingKey key)
{
	return {};
}

std::vector<std::pair<std::string, std::string>> DInputSource::EnumerateDevices()
{
	std::vector<std::pair<std::string, std::string>> ret;
	ret.reserve(m_devices.size());
	for (size_t i = 0; i < m_devices.size(); i++)
	{
		DInputDeviceInstance inst;
		std::string name;
		// A failed query or an empty name becomes "Unknown" instead of skipping the entry, so each
		// open device is listed under its number.
		if (!DInputFailed(m_functions.get_device_info(m_functions.context, m_devices[i].device, &inst)))
			name = std::move(inst.product_name);
		if (name.empty())
			name = "Unknown";
		ret.emplace_back(fmt::format("DInput-{}", i), std::move(name));
	}
	return ret;
}

std::vector<InputBindingKey> DInputSource::EnumerateMotors()
{
	return {};
}

bool DInputSource::GetGenericBindingMapping(std::string_view device,
	std::vector<std::pair<GenericInputBinding, std::string>>* mapping)
{
	return false;
}

InputLayout DInputSource::GetDeviceLayout(uint32_t device_index)
{
	return InputLayout::Unknown;
}

void DInputSource::SetMotorPairState(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
	float small_intensity)
{
}

void DInputSource::SetMotorState(InputBindingKey key, float intensity)
{
}

// Works in hundredths of a degree clockwise from up. Each direction covers a range that overlaps
// its neighbours by 4500, so diagonals press two: 4500 gives up and right (bits 0 and 3), 9000
// only right.
uint32_t DInputSource::GetHatDirections(uint32_t pov)
{
	// Only the low 16 bits are compared, so both 0xFFFF and 0xFFFFFFFF mean a centred hat.
	const uint32_t v = pov & 0xFFFFu;
	if (v == 0xFFFFu)
		return 0;

	uint32_t directions = 0;
	// Up is the one range that wraps past zero, hence "or" where the others use "and".
	if (v < 9000 || v >= 31500)
		directions |= 1u << 0;
	if (v >= 13500 && v < 27000)
		directions |= 1u << 1;
	if (v >= 22500)
		directions |= 1u << 2;
	if (v >= 4500 && v < 18000)
		directions |= 1u << 3;
	return directions;
}

// Prepares an opened handle and fills in the device's axes, counts and first state. On false the
// caller still owns the handle and must release it.
bool DInputSource::AddDevice(Device& device, const std::string& name)
{
	const DInputFunctions& f = m_functions;
	void* const dev = device.device;

	// Exclusive access is tried first and shared access is the fallback; only when both are
	// refused is the device rejected. Background access lets it be read while the window is not in
	// front.
	if (DInputFailed(f.set_cooperative_level(f.context, dev, m_window,
			DInputFunctions::COOP_BACKGROUND | DInputFunctions::COOP_EXCLUSIVE)))
	{
		if (DInputFailed(f.set_cooperative_level(f.context, dev, m_window,
				DInputFunctions::COOP_BACKGROUND | DInputFunctions::COOP_NONEXCLUSIVE)))
		{
			Console::Error("Failed to set cooperative level for '%s'", name.c_str());
			return false;
		}
		Console::Warning("Failed to set exclusive mode for '%s'", name.c_str());
	}

	// DirectInput needs the data format before a device can be acquired.
	if (DInputFailed(f.set_data_format(f.context, dev)))
	{
		Console::Error("Failed to set data format for '%s'", name.c_str());
		return false;
	}

	if (DInputFailed(f.acquire(f.context, dev)))
	{
		Console::Error("Failed to acquire device '%s'", name.c_str());
		return false;
	}

	DInputCapabilities caps;
	if (DInputFailed(f.get_capabilities(f.context, dev, &caps)))
	{
		Console::Error("Failed to get capabilities for '%s'", name.c_str());
		return false;
	}

	for (const uint32_t offset : DINPUT_AXIS_OFFSETS)
	{
		// The result is not looked at; the get_range call after it decides whether the axis
		// exists. Positions in axis_offsets become axis numbers: a device with offsets 0, 4 and 20
		// has axes 0, 1 and 2.
		f.set_range(f.context, dev, offset, -32768, 32767);
		int32_t min, max;
		if (!DInputFailed(f.get_range(f.context, dev, offset, &min, &max)))
			device.axis_offsets.push_back(offset);
	}

	// "No effect" means the device needs no polling, so Poll skips the call for it. Other non-zero
	// results are only logged and polling stays on.
	const int32_t poll_result = f.poll(f.context, dev);
	if (poll_result == RESULT_NO_EFFECT)
		device.needs_poll = false;
	else if (poll_result != 0)
		Console::Warning("Polling device '%s' failed: %08X", name.c_str(), static_cast<uint32_t>(poll_result));

	// The state at opening becomes the baseline, so controls already held or off centre cause no
	// event until they change.
	DInputJoyState state;
	const int32_t state_result = f.get_state(f.context, dev, &state);
	if (state_result == 0)
		device.last_state = state;
	else
		Console::Warning("GetDeviceState() for '%s' failed: %08X", name.c_str(), static_cast<uint32_t>(state_result));

	// Capped to what the state record and the key numbering hold; a larger count would read past
	// the button bytes or run into the hat keys.
	device.num_buttons = std::min(caps.buttons, MAX_BUTTONS);
	device.num_hats = std::min(caps.povs, MAX_HATS);

	Console::WriteLn("%s has %u buttons, %u axes, %u hats", name.c_str(), device.num_buttons,
		static_cast<uint32_t>(device.axis_offsets.size()), device.num_hats);

	// A device with no buttons, axes or hats has nothing to bind and is turned away.
	return device.num_buttons > 0 || !device.axis_offsets.empty() || device.num_hats > 0;
}

// Compares the new state with last_state field by field and stores each changed value before
// dispatching it, so a control that holds still sends nothing on later polls.
void DInputSource::CheckForStateChanges(size_t index, const DInputJoyState& new_state)
{
	Device& device = m_devices[index];
	DInputJoyState& last = device.last_state;
	const uint32_t n = static_cast<uint32_t>(index);

	for (uint32_t j = 0; j < device.axis_offsets.size(); j++)
	{
		const uint32_t offset = device.axis_offsets[j];
		const int32_t value = DInputReadInt32(new_state, offset);
		if (value == DInputReadInt32(last, offset))
			continue;

		DInputWriteInt32(last, offset, value);
		// The two halves have different divisors because the range is uneven: -32768 gives exactly
		// -1.0 and 32767 exactly 1.0.
		const float scaled = static_cast<float>(value) / (value < 0 ? 32768.0f : 32767.0f);
		InputManager::DispatchInputEvent(AxisKey(InputSourceType::DInput, n, j), scaled);
	}

	for (uint32_t j = 0; j < device.num_buttons; j++)
	{
		const uint8_t value = new_state.bytes[DInputJoyState::BUTTONS_OFFSET + j];
		uint8_t& stored = last.bytes[DInputJoyState::BUTTONS_OFFSET + j];
		if (value == stored)
			continue;

		stored = value;
		// Any non-zero byte counts as pressed.
		InputManager::DispatchInputEvent(ButtonKey(InputSourceType::DInput, n, j), value ? 1.0f : 0.0f);
	}

	for (uint32_t h = 0; h < device.num_hats; h++)
	{
		const uint32_t offset = DInputJoyState::POV_OFFSET + h * 4;
		const uint32_t value = static_cast<uint32_t>(DInputReadInt32(new_state, offset));
		const uint32_t old_value = static_cast<uint32_t>(DInputReadInt32(last, offset));
		if (value == old_value)
			continue;

		// Comparing directions, not raw angles, sends only real presses and releases: from 0 to
		// 4500 up stays held and only right is pressed. Going from 0 to 1000 is stored but sends
		// no event.
		const uint32_t old_directions = GetHatDirections(old_value);
		const uint32_t new_directions = GetHatDirections(value);
		DInputWriteInt32(last, offset, static_cast<int32_t>(value));

		// Hats are keyed as the key strings' "HatNDirection" buttons, whatever the button count.
		for (uint32_t d = 0; d < NUM_HAT_DIRECTIONS; d++)
		{
			const uint32_t bit = 1u << d;
			if ((old_directions ^ new_directions) & bit)
			{
				InputManager::DispatchInputEvent(
					ButtonKey(InputSourceType::DInput, n, HAT_BUTTON_BASE + h * NUM_HAT_DIRECTIONS + d),
					(new_directions & bit) ? 1.0f : 0.0f);
			}
		}
	}
}

// Must run while m_functions is still filled, so before UnloadLibrary.
void DInputSource::ReleaseDevices()
{
	for (Device& device : m_devices)
		m_functions.release_device(m_functions.context, device.device);
	m_devices.clear();
}

void DInputSource::ReleaseDirectInput()
{
	if (m_created)
	{
		m_functions.release(m_functions.context);
		m_created = false;
	}
}

// The table is cleared with the library because its pointers would lead into unloaded code.
// Devices and the DirectInput object must already be released.
void DInputSource::UnloadLibrary()
{
	if (m_loaded)
	{
		if (m_loader.unload)
			m_loader.unload(m_loader.context);
		m_loaded = false;
		m_functions = {};
	}
}
