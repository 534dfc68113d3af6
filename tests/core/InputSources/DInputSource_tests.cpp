// The DirectInput source through a library of our own (a fake loader): key strings in every form,
// adding devices, the state comparison with its axis scaling and hat directions, losing devices;
// and on this system, where no library loads, a source that stays off.

#include "core/InputSources/DInputSource.h"

#include "core/Host.h"
#include "core/Input/InputManager.h"
#include "core/InputSources/InputSourceFactory.h"
#include "tests/TestLogCapture.h"
#include "tests/core/InputSources/InputSourceTestSupport.h"
#include "tests/support/TestHost.h"

#include "common/MemorySettingsInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
	// A DirectInput library with the devices a test attaches.
	struct FakeDInputLibrary
	{
		// One scripted device. Attach hands out a reference to it, and a test changes its fields
		// between polls to play a device that moves, fails or goes away. The library keeps it
		// behind a unique_ptr, so the reference stays good while further devices are attached.
		struct FakeDevice
		{
			DInputDeviceInstance instance;
			DInputCapabilities caps{};
			std::set<uint32_t> axis_offsets; // the axes whose range reads back
			DInputJoyState state{};
			// Results of the next state reads (0 when none is queued).
			std::deque<int32_t> read_results;
			// What acquire answers while attached is false. Even with the default 0 the device
			// stays lost, because get_state goes on answering RESULT_INPUT_LOST until attached is
			// set again.
			int32_t acquire_after_loss = 0;
			// Refuses a cooperative level that asks for COOP_EXCLUSIVE; a request without that
			// flag still succeeds, so a source can fall back to shared use.
			bool exclusive_fails = false;
			bool attached = true;
			bool created = false;
			bool released = false;
			int polls = 0;
		};

		bool loads = true;
		bool window_required = true;
		// In order of attachment, which is also the order of enumeration and so decides the
		// DInput-N numbers. Detached devices keep their place, and tests can still look at them by
		// index after their release.
		std::vector<std::unique_ptr<FakeDevice>> devices;
		// A balance, not a total: Load adds one and Unload takes one away, so 0 after a shutdown
		// means that every load was paired with an unload. The created count of the library works
		// the same way with create and release.
		int loaded = 0;
		int created = 0;

		// The function table's lambdas capture nothing, so the library travels through the context
		// argument and is cast back here.
		static FakeDInputLibrary& From(void* context) { return *static_cast<FakeDInputLibrary*>(context); }
		static FakeDevice& Dev(void* device) { return *static_cast<FakeDevice*>(device); }

		// The id becomes the first byte of the instance GUID. create_device takes the first device
		// whose GUID matches, so ids must differ within a test. The axes are byte offsets into the
		// joystick state, not axis numbers: {0, 4, 20} is a device with three axes.
		FakeDevice& Attach(uint8_t id, const char* name, uint32_t buttons, uint32_t povs, std::set<uint32_t> axes)
		{
			auto dev = std::make_unique<FakeDevice>();
			dev->instance.instance_guid[0] = id;
			dev->instance.product_name = name;
			dev->instance.instance_name = std::string(name) + " instance";
			// The order is axes, buttons, hats. The axis count is taken from the set here, before
			// the next line moves the set away.
			dev->caps = {static_cast<uint32_t>(axes.size()), buttons, povs};
			dev->axis_offsets = std::move(axes);
			// A zeroed state would hold the angle 0 in each hat, which means up, and the first
			// poll would see pressed directions. All four slots are centred, however many hats the
			// device reports.
			for (uint32_t h = 0; h < 4; h++)
				SetPov(*dev, h, 0xFFFFFFFFu);
			devices.push_back(std::move(dev));
			return *devices.back();
		}

		static void SetPov(FakeDevice& dev, uint32_t hat, uint32_t value)
		{
			// Each hat takes four bytes, so hat 3 is written at POV_OFFSET + 12. memcpy puts the
			// value into the byte array without any concern for alignment.
			std::memcpy(dev.state.bytes.data() + DInputJoyState::POV_OFFSET + hat * 4, &value, 4);
		}
		static void SetAxis(FakeDevice& dev, uint32_t offset, int32_t value)
		{
			std::memcpy(dev.state.bytes.data() + offset, &value, 4);
		}

		// Fills the function table with the fake's answers. With loads off it returns false before
		// touching the table or the count, so a failed load needs no Unload to balance it.
		static bool Load(void* context, DInputFunctions* f)
		{
			FakeDInputLibrary& lib = From(context);
			if (!lib.loads)
				return false;
			lib.loaded++;
			f->context = context;
			f->create = [](void* ctx) -> int32_t {
				From(ctx).created++;
				return 0;
			};
			f->release = [](void* ctx) { From(ctx).created--; };
			// Lists the devices attached at the time of the call. A device that is plugged in
			// later is therefore seen at the next enumeration and not before.
			f->enum_devices = [](void* ctx, std::vector<DInputDeviceInstance>* out) -> int32_t {
				for (const auto& dev : From(ctx).devices)
				{
					if (dev->attached)
						out->push_back(dev->instance);
				}
				return 0;
			};
			f->create_device = [](void* ctx, const DInputGuid& guid, void** device) -> int32_t {
				for (const auto& dev : From(ctx).devices)
				{
					// A device named "Broken" is listed by the enumeration but cannot be created:
					// the loop finds no match and the failure code below is returned, with the
					// device pointer left as it was.
					if (dev->instance.instance_guid == guid && dev->instance.product_name != "Broken")
					{
						// The handle given out is a plain pointer into the library's own list. The
						// library stays the owner, which is why release_device just sets a flag
						// and frees nothing.
						dev->created = true;
						*device = dev.get();
						return 0;
					}
				}
				return static_cast<int32_t>(0x80004005u);
			};
			f->release_device = [](void*, void* device) { Dev(device).released = true; };
			f->set_cooperative_level = [](void*, void* device, void* window, uint32_t flags) -> int32_t {
				// A null window is refused for any flags, exclusive or not. Other than that the
				// handle is not looked at, so tests can pass a made-up address.
				if (!window)
					return -1;
				return ((flags & DInputFunctions::COOP_EXCLUSIVE) && Dev(device).exclusive_fails) ? -1 : 0;
			};
			f->set_data_format = [](void*, void*) -> int32_t { return 0; };
			f->acquire = [](void*, void* device) -> int32_t {
				return Dev(device).attached ? 0 : Dev(device).acquire_after_loss;
			};
			f->get_capabilities = [](void*, void* device, DInputCapabilities* caps) -> int32_t {
				*caps = Dev(device).caps;
				return 0;
			};
			f->set_range = [](void*, void*, uint32_t, int32_t, int32_t) -> int32_t { return 0; };
			// This is how the fake tells which axes exist. set_range succeeds for any offset, so
			// the answer here makes the difference: a listed offset reads back -32768 to 32767,
			// another one fails.
			f->get_range = [](void*, void* device, uint32_t offset, int32_t* min, int32_t* max) -> int32_t {
				if (!Dev(device).axis_offsets.count(offset))
					return -1;
				*min = -32768;
				*max = 32767;
				return 0;
			};
			f->poll = [](void*, void* device) -> int32_t {
				Dev(device).polls++;
				return 0;
			};
			f->get_state = [](void*, void* device, DInputJoyState* state) -> int32_t {
				FakeDevice& dev = Dev(device);
				// The loss is checked before the queue, so results queued for a detached device
				// are not used up by its reads.
				if (!dev.attached)
					return DInputSource::RESULT_INPUT_LOST;
				int32_t result = 0;
				// Each read takes one queued result from the front, and an empty queue means
				// success. With {RESULT_NOT_ACQUIRED} queued, the first read fails and the next
				// one succeeds.
				if (!dev.read_results.empty())
				{
					result = dev.read_results.front();
					dev.read_results.pop_front();
				}
				// The state is copied on success alone; after a failed read the caller's buffer
				// still holds what it held before.
				if (result == 0)
					*state = dev.state;
				return result;
			};
			f->get_device_info = [](void*, void* device, DInputDeviceInstance* instance) -> int32_t {
				*instance = Dev(device).instance;
				return 0;
			};
			return true;
		}
		static void Unload(void* context) { From(context).loaded--; }

		// The loader carries a pointer to this library, so the library must outlive the source
		// built from it. The fixture holds it as a member while the sources are locals of the test
		// body, which are destroyed first.
		DInputLoader Loader() { return DInputLoader{this, &Load, &Unload}; }
	};

	// The base settings layer that "IgnoreInversion" is read from, put in for one test and the one
	// before put back at its end.
	class DInputTestBaseLayer
	{
	public:
		// The swap is made under the settings lock, which is held to the end of the constructor.
		// The former layer is kept as a pointer and is not owned.
		DInputTestBaseLayer()
		{
			auto lock = Host::GetSettingsLock();
			m_saved = TestHost::SwapBaseSettingsLayer(&m_base);
		}
		// The former layer goes back in before m_base is destroyed, since members die after this
		// body has run. Otherwise the host would be left with a pointer to a dead layer.
		~DInputTestBaseLayer()
		{
			auto lock = Host::GetSettingsLock();
			TestHost::SwapBaseSettingsLayer(m_saved);
		}
		// A copy would hold the same saved pointer and put it back a second time, so copying is
		// ruled out.
		DInputTestBaseLayer(const DInputTestBaseLayer&) = delete;
		DInputTestBaseLayer& operator=(const DInputTestBaseLayer&) = delete;

		SettingsInterface& Get() { return m_base; }

	private:
		MemorySettingsInterface m_base;
		SettingsInterface* m_saved = nullptr;
	};

	InputBindingKey DInputTestKey(uint32_t device, InputSubtype subtype, uint32_t data,
		InputModifier modifier = InputModifier::Plain, bool invert = false)
	{
		// Zeroing the key first matters because the tests compare the whole bits value: a field
		// left unset would make equal keys differ.
		InputBindingKey key{};
		key.source_type = InputSourceType::DInput;
		key.source_index = device;
		key.source_subtype = subtype;
		key.modifier = modifier;
		key.invert = invert ? 1 : 0;
		key.data = data;
		return key;
	}

	// Gives each test a fresh input manager with recorded events, a window that the source
	// accepts, and the fake library. The source itself is made by the test, which picks the loader
	// and the moment of the start.
	class DInputSourceTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// The hook keeps a reference to events, so the vector must stay alive while the
			// manager can still pass events on. TearDown shuts the manager down while the
			// fixture's members still exist.
			InputSourceTest::ResetAndRecord(events);
			m_saved_window = TestHost::g_window;
			WindowInfo wi;
			wi.type = WindowInfo::Type::X11;
			// Any address other than null will do: the fake library checks that a window is there
			// and does not use it.
			wi.window_handle = reinterpret_cast<void*>(uintptr_t{0x1234});
			TestHost::g_window = wi;
		}
		void TearDown() override
		{
			TestHost::g_window = m_saved_window;
			InputManager::Shutdown();
		}

		// Starts the source the way its interface asks, with the settings lock held, and checks
		// that the lock is still held on return. The result is handed back rather than asserted,
		// because some tests expect the start to fail.
		bool Start(DInputSource& source)
		{
			std::unique_lock lock(settings_mutex);
			const bool result = source.Initialize(settings, lock);
			EXPECT_TRUE(lock.owns_lock());
			return result;
		}

		FakeDInputLibrary lib;
		MemorySettingsInterface settings;
		std::recursive_mutex settings_mutex;
		std::vector<InputSourceTest::Event> events;
		std::optional<WindowInfo> m_saved_window;
	};
} // namespace

// Takes each row both ways: text to key, then key back to the stored text and to the display text.
// The source is not started, so parsing and naming keys need neither a library nor a device.
TEST(DInputSourceKeys, KeyStringsInEveryForm)
{
	// An empty base layer, so that no IgnoreInversion setting left from elsewhere strips the "~"
	// and spoils the way back to text.
	DInputTestBaseLayer layer;
	DInputSource source;
	struct Case
	{
		const char* device;
		const char* input;
		InputBindingKey key;
		const char* display;
	};
	// Key data counts from 0 and display text from 1, so Button127 shows as "Button 128". Hat
	// directions are button keys from 128 on: 128 + hat * 4 + direction, with up 0, down 1, left
	// 2, right 3. Hat1Right is 128 + 4 + 3 = 135. Axes 0 to 7 have names and later ones a number;
	// for index 4294967295 that number is 4294967296, which no longer fits in 32 bits.
	const Case cases[] = {
		{"DInput-0", "Button0", DInputTestKey(0, InputSubtype::Button, 0), "DInput-0 Button 1"},
		{"DInput-2", "Button127", DInputTestKey(2, InputSubtype::Button, 127), "DInput-2 Button 128"},
		{"DInput-0", "+Axis0", DInputTestKey(0, InputSubtype::Axis, 0), "DInput-0 +X Axis"},
		{"DInput-0", "-Axis3", DInputTestKey(0, InputSubtype::Axis, 3, InputModifier::Negate), "DInput-0 -Z Rotation"},
		{"DInput-1", "FullAxis7", DInputTestKey(1, InputSubtype::Axis, 7, InputModifier::FullAxis), "DInput-1 Full Slider 2"},
		{"DInput-0", "+Axis2~", DInputTestKey(0, InputSubtype::Axis, 2, InputModifier::Plain, true), "DInput-0 +Z Axis~"},
		{"DInput-0", "FullAxis4~", DInputTestKey(0, InputSubtype::Axis, 4, InputModifier::FullAxis, true), "DInput-0 Full X Rotation~"},
		{"DInput-0", "-Axis8", DInputTestKey(0, InputSubtype::Axis, 8, InputModifier::Negate), "DInput-0 -Axis 9"},
		{"DInput-0", "+Axis4294967295", DInputTestKey(0, InputSubtype::Axis, 4294967295u), "DInput-0 +Axis 4294967296"},
		{"DInput-0", "Hat0Up", DInputTestKey(0, InputSubtype::Button, 128), "DInput-0 Hat 1 Up"},
		{"DInput-0", "Hat1Right", DInputTestKey(0, InputSubtype::Button, 135), "DInput-0 Hat 2 Right"},
		{"DInput-3", "Hat3Left", DInputTestKey(3, InputSubtype::Button, 142), "DInput-3 Hat 4 Left"},
		{"DInput-0", "Hat2Down", DInputTestKey(0, InputSubtype::Button, 137), "DInput-0 Hat 3 Down"},
	};
	for (const Case& c : cases)
	{
		SCOPED_TRACE(std::string(c.device) + "/" + c.input);
		const std::optional<InputBindingKey> key = source.ParseKeyString(c.device, c.input);
		// Fatal because the key is dereferenced right below; a row that does not parse ends the
		// test here.
		ASSERT_TRUE(key.has_value());
		EXPECT_EQ(key->bits, c.key.bits);
		EXPECT_EQ(source.KeyToString(*key, false, false), std::string(c.device) + "/" + c.input);
		EXPECT_EQ(source.KeyToString(*key, true, false), c.display);
		EXPECT_TRUE(source.KeyToIcon(*key).empty());
	}

	// Characters after a button or axis number are ignored (only a lone "~" inverts).
	EXPECT_EQ(source.ParseKeyString("DInput-0", "Button5x")->bits, DInputTestKey(0, InputSubtype::Button, 5).bits);
	EXPECT_EQ(source.ParseKeyString("DInput-0", "+Axis1~~")->bits, DInputTestKey(0, InputSubtype::Axis, 1).bits);
	EXPECT_EQ(source.ParseKeyString("DInput-0", "+Axis1x")->bits, DInputTestKey(0, InputSubtype::Axis, 1).bits);
	// Minus zero is still zero and passes, while "DInput--3" is among the rejected forms below.
	EXPECT_EQ(source.ParseKeyString("DInput--0", "Button1")->source_index, 0u);
	// The index field of the key keeps the low 8 bits: 258 - 256 = 2. DInput-258 and DInput-2
	// therefore give the same key.
	EXPECT_EQ(source.ParseKeyString("DInput-258", "Button1")->source_index, 2u);
}

TEST(DInputSourceKeys, RejectedForms)
{
	DInputSource source;
	// Names are matched with their case, and numbers take no sign. 4294967296 is 2 to the power of
	// 32: cut to 32 bits it would become 0 and pass for Button0 or +Axis0, so it has to be
	// refused. Hats are stricter than buttons and axes, which ignore trailing characters:
	// "Hat0Upx" fails where "Button5x" is accepted.
	const std::pair<const char*, const char*> rejected[] = {
		{"DInput-", "Button0"},
		{"DInput--", "Button0"},
		{"DInput--3", "Button0"},
		{"DInput-2147483648", "Button0"},
		{"DInput", "Button0"},
		{"dinput-0", "Button0"},
		{"XInput-0", "A"},
		{"SDL-0", "Button0"},
		{"DInput-0", ""},
		{"DInput-0", "button0"},
		{"DInput-0", "Button"},
		{"DInput-0", "Button-1"},
		{"DInput-0", "Button+1"},
		// A button past the 128 a device can report, and one past 32 bits.
		{"DInput-0", "Button128"},
		{"DInput-0", "Button4294967296"},
		{"DInput-0", "Axis0"},
		{"DInput-0", "+Axis"},
		{"DInput-0", "+Axis-1"},
		{"DInput-0", "+Axis4294967296"},
		{"DInput-0", "FullAxis"},
		{"DInput-0", "Full Axis0"},
		{"DInput-0", "+axis0"},
		// Hats: one digit, 0 to 3, and a direction named exactly.
		{"DInput-0", "Hat4Up"},
		{"DInput-0", "Hat9Up"},
		{"DInput-0", "Hat10Up"},
		{"DInput-0", "HatUp"},
		{"DInput-0", "Hat0"},
		{"DInput-0", "Hat0up"},
		{"DInput-0", "Hat0Upx"},
		{"DInput-0", "Hat0 Up"},
		{"DInput-0", "Hat"},
	};
	for (const auto& [device, input] : rejected)
		EXPECT_FALSE(source.ParseKeyString(device, input).has_value()) << device << "/" << input;
}

TEST(DInputSourceKeys, TextOfKeysMadeElsewhere)
{
	DInputSource source;
	// Hat numbers past the four hats, other subclasses and other sources have no text.
	InputBindingKey xinput = DInputTestKey(0, InputSubtype::Button, 0);
	// Apart from its source type this is a valid key for button 0, so the empty text below can
	// come from nothing but the source check.
	xinput.source_type = InputSourceType::XInput;
	// Button 144 is 128 + 4 * 4, which would be the up direction of a fifth hat.
	for (const InputBindingKey& key : {DInputTestKey(0, InputSubtype::Button, 144), DInputTestKey(0, InputSubtype::Button, 0xFFFFFFFFu),
			 DInputTestKey(0, InputSubtype::Motor, 0), DInputTestKey(0, InputSubtype::Hat, 0), xinput})
	{
		EXPECT_TRUE(source.KeyToString(key, false, false).empty()) << key.bits;
		EXPECT_TRUE(source.KeyToString(key, true, false).empty()) << key.bits;
	}
}

TEST(DInputSourceKeys, IgnoreInversionDropsTheSuffixUnlessMigrating)
{
	DInputSource source;
	const InputBindingKey inverted = DInputTestKey(0, InputSubtype::Axis, 2, InputModifier::Plain, true);
	DInputTestBaseLayer layer;
	SettingsInterface& base = layer.Get();
	// The setting affects the stored form alone: the display text keeps its "~", and so does the
	// stored form when the last argument says that settings are being migrated.
	base.SetBoolValue("InputSources", "IgnoreInversion", true);
	EXPECT_EQ(source.KeyToString(inverted, false, false), "DInput-0/+Axis2");
	EXPECT_EQ(source.KeyToString(inverted, false, true), "DInput-0/+Axis2~");
	EXPECT_EQ(source.KeyToString(inverted, true, false), "DInput-0 +Z Axis~");
	// With the setting gone altogether the suffix is back, so a missing value counts as off.
	base.Clear();
	EXPECT_EQ(source.KeyToString(inverted, false, false), "DInput-0/+Axis2~");
}

TEST(DInputSourceHats, PovAnglesToDirections)
{
	// One bit per direction, in the same order as the hat keys: bit 0 is up and key 128, bit 3 is
	// right and key 131 for the first hat.
	constexpr uint32_t U = 1, D = 2, L = 4, R = 8;
	// Angles are hundredths of a degree, clockwise from up, and are rounded down to a step of
	// 4500. So 4499 is still up, 8999 falls back to 4500 for up and right, and 35999 falls back to
	// 31500 for up and left. 0xFFFF is the centre. 0x00010000 has zero in its low 16 bits and
	// reads as up.
	const std::pair<uint32_t, uint32_t> cases[] = {
		{0, U},
		{4499, U},
		{4500, U | R},
		{8999, U | R},
		{9000, R},
		{13500, D | R},
		{17999, D | R},
		{18000, D},
		{22500, D | L},
		{26999, D | L},
		{27000, L},
		{31500, U | L},
		{35999, U | L},
		{0xFFFF, 0},
		{0xFFFFFFFFu, 0}, // only the low 16 bits count
		{0x00010000u, U},
	};
	for (const auto& [pov, directions] : cases)
		EXPECT_EQ(DInputSource::GetHatDirections(pov), directions) << pov;
}

TEST_F(DInputSourceTest, NoLibraryOnThisSystem)
{
	TestLogCapture log;
	// Built without a loader of the test's own, so it takes the default one, which finds no
	// library on this system.
	DInputSource source;
	EXPECT_FALSE(Start(source));
	EXPECT_FALSE(source.IsInitialized());
	EXPECT_TRUE(log.Contains("Failed to load DInput module."));
	// A source that failed to start must still put up with being polled and asked for its devices;
	// it answers with empty lists.
	source.Poll();
	EXPECT_TRUE(source.EnumerateDevices().empty());
	EXPECT_TRUE(source.EnumerateMotors().empty());
}

TEST_F(DInputSourceTest, NeedsTheRunnerWindow)
{
	lib.Attach(1, "Pad", 4, 0, {0});
	// The optional holds a value here, but one without a usable window, so this is a different
	// case from having no window information at all.
	TestHost::g_window = WindowInfo{};
	TestLogCapture log;
	DInputSource source(lib.Loader());
	EXPECT_FALSE(Start(source));
	EXPECT_FALSE(source.IsInitialized());
	EXPECT_TRUE(log.Contains("Missing top level window, cannot add DInput devices."));
	EXPECT_TRUE(source.EnumerateDevices().empty());

	// A later start with the window takes the devices up, without piling up libraries.
	TestHost::g_window->type = WindowInfo::Type::X11;
	TestHost::g_window->window_handle = reinterpret_cast<void*>(uintptr_t{1});
	ASSERT_TRUE(Start(source));
	// Two starts and a count of 1: whatever the failed start loaded was given back or used again.
	// The same holds for the created interface.
	EXPECT_EQ(lib.loaded, 1);
	EXPECT_EQ(lib.created, 1);
	EXPECT_EQ(source.EnumerateDevices().size(), 1u);
}

TEST_F(DInputSourceTest, AddsUsableDevicesOnly)
{
	// Five devices, each with its own outcome: Stick is kept although exclusive mode is refused,
	// Empty has no inputs and is dropped, Broken cannot be created, Big is cut down to the limits,
	// and the nameless one is kept under a substitute name.
	lib.Attach(1, "Stick", 12, 1, {0, 4, 20}).exclusive_fails = true;
	lib.Attach(2, "Empty", 0, 0, {});
	lib.Attach(3, "Broken", 4, 0, {0});
	lib.Attach(4, "Big", 200, 6, {0, 4, 8, 12, 16, 20, 24, 28});
	lib.Attach(5, "", 1, 0, {});
	TestLogCapture log;
	DInputSource source(lib.Loader());
	ASSERT_TRUE(Start(source));
	EXPECT_TRUE(source.IsInitialized());

	EXPECT_TRUE(log.Contains("Failed to set exclusive mode for 'Stick'"));
	EXPECT_TRUE(log.Contains("Stick has 12 buttons, 3 axes, 1 hats"));
	EXPECT_TRUE(log.Contains("Empty has 0 buttons, 0 axes, 0 hats"));
	EXPECT_TRUE(log.Contains("Failed to create instance of device [Broken, Broken instance]"));
	// 200 buttons and 6 POVs are kept at 128 and 4.
	EXPECT_TRUE(log.Contains("Big has 128 buttons, 8 axes, 4 hats"));
	// Empty was created before its capabilities could be read, so dropping it has to release it as
	// well.
	EXPECT_TRUE(lib.devices[1]->released);
	EXPECT_FALSE(lib.devices[0]->released);

	// Numbers are given to the devices that were kept, without gaps: Big was attached fourth but
	// is DInput-1.
	const std::vector<std::pair<std::string, std::string>> expected = {
		{"DInput-0", "Stick"}, {"DInput-1", "Big"}, {"DInput-2", "Unknown"}};
	EXPECT_EQ(source.EnumerateDevices(), expected);
	EXPECT_EQ(source.GetDeviceLayout(0), InputLayout::Unknown);
	std::vector<std::pair<GenericInputBinding, std::string>> mapping;
	EXPECT_FALSE(source.GetGenericBindingMapping("DInput-0", &mapping));

	// The big device's last button and hat reach their keys; button 128 and hat 4 do not exist.
	events.clear();
	// Index 3 is Big's place in the fake library; the events below carry its number in the source,
	// which is 1.
	FakeDInputLibrary::FakeDevice& big = *lib.devices[3];
	big.state.bytes[DInputJoyState::BUTTONS_OFFSET + 127] = 0x80;
	// 27000 is left, which is direction 2, so the key is 128 + 3 * 4 + 2 = 142.
	FakeDInputLibrary::SetPov(big, 3, 27000);
	source.Poll();
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[0].key, DInputTestKey(1, InputSubtype::Button, 127));
	EXPECT_EQ(events[1].key, DInputTestKey(1, InputSubtype::Button, 128 + 3 * 4 + 2));
	EXPECT_EQ(events[1].key, *source.ParseKeyString("DInput-1", "Hat3Left"));

	// Shutdown reports and releases every device, then the library.
	source.Shutdown();
	EXPECT_FALSE(source.IsInitialized());
	EXPECT_TRUE(lib.devices[3]->released);
	EXPECT_EQ(lib.loaded, 0);
	EXPECT_EQ(lib.created, 0);
	EXPECT_TRUE(source.EnumerateDevices().empty());
}

TEST_F(DInputSourceTest, StateChangesInOrder)
{
	// No Z axis: the Z rotation is axis 2.
	FakeDInputLibrary::FakeDevice& dev = lib.Attach(1, "Pad", 12, 2, {0, 4, 20});
	DInputSource source(lib.Loader());
	ASSERT_TRUE(Start(source));
	// The text of a key is made from the axis number alone. Number 2 reads "Z Axis" whichever
	// offset the device has behind it, here 20.
	EXPECT_EQ(source.KeyToString(DInputTestKey(0, InputSubtype::Axis, 2), true, false),
		"DInput-0 +Z Axis");

	// The first poll has nothing to report: the axes rest at 0, no button is down and the hats are
	// centred.
	source.Poll();
	EXPECT_TRUE(events.empty());

	// Both ends of the range reach a full 1: -32768 gives -1.0 and 32767 gives 1.0. In between,
	// -16384 / 32768 gives -0.5.
	FakeDInputLibrary::SetAxis(dev, 0, -32768);
	FakeDInputLibrary::SetAxis(dev, 4, 32767);
	FakeDInputLibrary::SetAxis(dev, 20, -16384);
	FakeDInputLibrary::SetAxis(dev, 8, 1000); // not one of the device's axes
	dev.state.bytes[DInputJoyState::BUTTONS_OFFSET + 0] = 0x80;
	dev.state.bytes[DInputJoyState::BUTTONS_OFFSET + 11] = 0x80;
	dev.state.bytes[DInputJoyState::BUTTONS_OFFSET + 12] = 0x80; // past the button count
	FakeDInputLibrary::SetPov(dev, 0, 0);
	// 13500 is down and right at once, so this hat gives two events: 128 + 4 + 1 = 133 and 128 + 4
	// + 3 = 135.
	FakeDInputLibrary::SetPov(dev, 1, 13500);
	source.Poll();

	// Hats are keyed from 128, not from the button count: hat 0 up is not button 12.
	const std::vector<std::pair<InputBindingKey, float>> expected = {
		{DInputTestKey(0, InputSubtype::Axis, 0), -1.0f},
		{DInputTestKey(0, InputSubtype::Axis, 1), 1.0f},
		{DInputTestKey(0, InputSubtype::Axis, 2), -0.5f},
		{DInputTestKey(0, InputSubtype::Button, 0), 1.0f},
		{DInputTestKey(0, InputSubtype::Button, 11), 1.0f},
		{DInputTestKey(0, InputSubtype::Button, 128), 1.0f},
		{DInputTestKey(0, InputSubtype::Button, 133), 1.0f},
		{DInputTestKey(0, InputSubtype::Button, 135), 1.0f},
	};
	// The fatal check inside ExpectEvents leaves only that function. This wrapper ends the test
	// too, so that events[5] below is not read from a list that is too short.
	ASSERT_NO_FATAL_FAILURE(InputSourceTest::ExpectEvents(events, expected));
	EXPECT_EQ(events[5].key, *source.ParseKeyString("DInput-0", "Hat0Up"));

	// Up to right: up released, then right pressed. Centred releases everything.
	events.clear();
	// Directions are compared in key order, so the release of up (128) comes before the press of
	// right (131). Hat 1 has not moved and stays silent.
	FakeDInputLibrary::SetPov(dev, 0, 9000);
	source.Poll();
	ASSERT_EQ(events.size(), 2u);
	EXPECT_EQ(events[0].key, DInputTestKey(0, InputSubtype::Button, 128));
	EXPECT_EQ(events[0].value, 0.0f);
	EXPECT_EQ(events[1].key, DInputTestKey(0, InputSubtype::Button, 131));
	EXPECT_EQ(events[1].value, 1.0f);

	events.clear();
	FakeDInputLibrary::SetPov(dev, 1, 0xFFFFFFFFu);
	// Changed after the hat but reported before it: the order of events follows the kind of input,
	// not the order in which things changed.
	dev.state.bytes[DInputJoyState::BUTTONS_OFFSET + 0] = 0;
	source.Poll();
	ASSERT_EQ(events.size(), 3u);
	EXPECT_EQ(events[0].key, DInputTestKey(0, InputSubtype::Button, 0));
	EXPECT_EQ(events[0].value, 0.0f);
	EXPECT_EQ(events[1].key, DInputTestKey(0, InputSubtype::Button, 133));
	EXPECT_EQ(events[2].key, DInputTestKey(0, InputSubtype::Button, 135));
	EXPECT_EQ(events[2].value, 0.0f);
}

TEST_F(DInputSourceTest, LosingADeviceRenumbersTheOthers)
{
	lib.Attach(1, "First", 2, 0, {});
	FakeDInputLibrary::FakeDevice& second = lib.Attach(2, "Second", 2, 0, {});
	FakeDInputLibrary::FakeDevice& third = lib.Attach(3, "Third", 2, 0, {});
	TestLogCapture log;
	DInputSource source(lib.Loader());
	ASSERT_TRUE(Start(source));
	ASSERT_EQ(source.EnumerateDevices().size(), 3u);

	// A read error that is not a loss only warns; not-acquired followed by a good read is kept.
	second.read_results = {static_cast<int32_t>(0x80004005u)};
	// The first read uses up this result. After the source has acquired the device again the queue
	// is empty, the second read succeeds, and the device stays.
	third.read_results = {DInputSource::RESULT_NOT_ACQUIRED};
	source.Poll();
	EXPECT_TRUE(log.Contains("GetDeviceState() failed: 80004005"));
	EXPECT_EQ(source.EnumerateDevices().size(), 3u);

	// The first goes away: the second is DInput-0 and is read in the same pass.
	lib.devices[0]->attached = false;
	// The value 1 has no high bit set and must still count as pressed.
	second.state.bytes[DInputJoyState::BUTTONS_OFFSET + 1] = 1;
	source.Poll();
	EXPECT_TRUE(lib.devices[0]->released);
	const std::vector<std::pair<std::string, std::string>> expected = {{"DInput-0", "Second"}, {"DInput-1", "Third"}};
	EXPECT_EQ(source.EnumerateDevices(), expected);
	ASSERT_EQ(events.size(), 1u);
	// The device number in the key is already 0: the list is renumbered before the second device's
	// changes are sent out, so the event matches what EnumerateDevices now says.
	EXPECT_EQ(events[0].key, DInputTestKey(0, InputSubtype::Button, 1));

	// A device whose re-acquire only half works is gone too.
	third.attached = false;
	// An answer of 1 is not negative, yet it is not the plain success of 0 either, and the source
	// gives the device up.
	third.acquire_after_loss = 1;
	source.Poll();
	EXPECT_EQ(source.EnumerateDevices().size(), 1u);
	EXPECT_TRUE(third.released);

	// Devices attached later wait for a new start.
	lib.devices[0]->attached = true;
	// Polling reads the devices taken up at the start and does not look for new ones.
	source.Poll();
	EXPECT_EQ(source.EnumerateDevices().size(), 1u);
	source.Shutdown();
	ASSERT_TRUE(Start(source));
	// The first and the second are attached again or still, and the third is gone, so the new
	// enumeration finds two.
	EXPECT_EQ(source.EnumerateDevices().size(), 2u);
}

TEST_F(DInputSourceTest, SwitchedOnWithoutALibraryTheManagerReportsItNotStarted)
{
	using namespace InputManager::Internal;
	// Without factories for SDL and XInput the reload has the DirectInput source alone to make,
	// and the log is about that one.
	SetInputSourceFactory(InputSourceType::SDL, nullptr);
	SetInputSourceFactory(InputSourceType::XInput, nullptr);
	SetInputSourceFactory(InputSourceType::DInput, &InputSources::CreateDInputSource);
	settings.SetBoolValue("InputSources", "DInput", true);

	TestLogCapture log;
	InputSourceTest::ReloadSources(settings, settings_mutex);
	InputSource* const source = InputManager::GetInputSourceInterface(InputSourceType::DInput);
	// The manager keeps a source that failed to start, so a pointer other than null does not mean
	// that it works; IsInitialized has to be asked as well.
	ASSERT_NE(source, nullptr);
	EXPECT_FALSE(source->IsInitialized());
	EXPECT_TRUE(log.Contains("Failed to load DInput module."));
	EXPECT_TRUE(log.Contains("(InputManager) Source 'DInput' failed to initialize."));
	// The source could parse this text without being started, as the key tests do, but the manager
	// gives no key for a source that is not running.
	EXPECT_TRUE(InputManager::ParseBindingKey("DInput-0/Button0") == std::nullopt);
	InputManager::PollSources();
	InputManager::CloseSources();
	// Looked up afresh, because the manager owned the object behind the earlier pointer, which
	// must not be used after CloseSources.
	EXPECT_EQ(InputManager::GetInputSourceInterface(InputSourceType::DInput), nullptr);
}
