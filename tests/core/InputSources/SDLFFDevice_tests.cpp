// The wheels' SDL force-feedback device: what happens without the SDL source, without a joystick
// and without haptics (SDL's virtual joysticks have none, and the wheel goes on without force
// feedback), and the effects against a stand-in haptic device: kinds, steering axis, infinite
// length, clamps, restarts, stops, failures and the order of destruction.

#include "core/InputSources/SDLFFDevice.h"

#include "common/MemorySettingsInterface.h"
#include "core/Host.h"
#include "core/Input/InputManager.h"
#include "core/InputSources/InputSourceFactory.h"
#include "core/InputSources/SDLInputSource.h"
#include "core/USB/UsbPad.h"
#include "tests/TestLogCapture.h"
#include "tests/core/USB/UsbTestSupport.h"
#include "tests/support/TestHost.h"
#include "tests/support/SDLHaptics.h"
#include "tests/support/TestInputSources.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
	const char* FFStandInKind(Uint16 type)
	{
		switch (type)
		{
			case SDL_HAPTIC_CONSTANT:
				return "constant";
			case SDL_HAPTIC_SPRING:
				return "spring";
			case SDL_HAPTIC_DAMPER:
				return "damper";
			case SDL_HAPTIC_FRICTION:
				return "friction";
			default:
				return "?";
		}
	}

	// Turns an effect into one line of text, so that a whole series of calls can be compared as a
	// list of strings. SDL_HapticEffect is a union, so the type decides which member may be read.
	// Of the per-axis arrays in a condition the first entry is printed: rs and ls are the
	// saturations, rc and lc the coefficients, db the deadband, c the centre.
	std::string FFStandInEffect(const SDL_HapticEffect* e)
	{
		if (e->type == SDL_HAPTIC_CONSTANT)
		{
			return fmt::format("constant dir={} len={} level={}", e->constant.direction.type,
				e->constant.length == SDL_HAPTIC_INFINITY ? "inf" : "finite", e->constant.level);
		}
		const SDL_HapticCondition& c = e->condition;
		return fmt::format("{} dir={} len={} rs={} ls={} rc={} lc={} db={} c={}", FFStandInKind(e->type),
			c.direction.type, c.length == SDL_HAPTIC_INFINITY ? "inf" : "finite", c.right_sat[0], c.left_sat[0],
			c.right_coeff[0], c.left_coeff[0], c.deadband[0], c.center[0]);
	}

	// The stand-in haptic device: what it is asked, as text, and what it answers.
	class FFStandIn final : public SDLHaptics::Device
	{
	public:
		// The mask that Query answers with. It has to be set before the device is created, because
		// that is when the supported effects are chosen.
		unsigned int features = 0;
		// The failure switches change the answer and not the record: a refused call still shows up
		// in calls.
		bool fail_new = false;
		bool fail_update = false;
		bool fail_run = false;
		bool fail_autocentre = false;
		// Moves on with successful creations alone, so ids follow the order of creation. If the
		// damper is the one supported effect, it gets id 0.
		int next_id = 0;
		std::vector<std::string> calls;

		unsigned int Query() override { return features; }
		int NewEffect(SDL_HapticEffect* e) override
		{
			calls.push_back("new " + FFStandInEffect(e));
			if (fail_new)
			{
				// SDL reports failures through its own error text; setting it here lets the tests
				// find this wording again in the log.
				SDL_SetError("no room");
				return -1;
			}
			return next_id++;
		}
		int UpdateEffect(int id, SDL_HapticEffect* e) override
		{
			calls.push_back(fmt::format("update {} {}", id, FFStandInEffect(e)));
			if (fail_update)
			{
				SDL_SetError("update refused");
				return -1;
			}
			return 0;
		}
		int RunEffect(int id, Uint32 iterations) override
		{
			calls.push_back(fmt::format("run {} {}", id, iterations == SDL_HAPTIC_INFINITY ? "inf" : "finite"));
			if (fail_run)
			{
				SDL_SetError("run refused");
				return -1;
			}
			return 0;
		}
		int StopEffect(int id) override
		{
			calls.push_back(fmt::format("stop {}", id));
			return 0;
		}
		void DestroyEffect(int id) override { calls.push_back(fmt::format("destroy {}", id)); }
		int SetAutocenter(int value) override
		{
			calls.push_back(fmt::format("autocentre {}", value));
			if (fail_autocentre)
			{
				SDL_SetError("autocentre refused");
				return -1;
			}
			return 0;
		}
		void Close() override { calls.push_back("close"); }
	};

	// Autocentre is a feature bit in the same mask but not an effect, so this mask leads to four
	// created effects and not five.
	constexpr unsigned int FF_ALL_FEATURES =
		SDL_HAPTIC_CONSTANT | SDL_HAPTIC_SPRING | SDL_HAPTIC_DAMPER | SDL_HAPTIC_FRICTION | SDL_HAPTIC_AUTOCENTER;

	struct FFWheelDeleter
	{
		// A wheel is taken down through its own table of operations, so a plain delete is not
		// used.
		void operator()(USBDevice* dev) const { dev->ops.destroy(dev); }
	};

	class SDLFFDeviceTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			{
				// The inner scope lets go of the settings lock before the input manager is shut
				// down.
				auto lock = Host::GetSettingsLock();
				m_saved_base = TestHost::SwapBaseSettingsLayer(&m_base);
			}
			TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Run);
			InputManager::Shutdown();
		}

		void TearDown() override
		{
			// Tests that never start the source leave this null. The manager owns the source, so
			// it must be shut down here, before InputManager::Shutdown, and the plain pointer is
			// cleared afterwards.
			if (m_source)
				m_source->Shutdown();
			m_source = nullptr;
			SDLHaptics::Install(nullptr);
			usb_pad::SetFFDeviceFactory(nullptr);
			InputManager::Shutdown();
			TestHost::Reset();
			auto lock = Host::GetSettingsLock();
			TestHost::SwapBaseSettingsLayer(m_saved_base);
		}

		MemorySettingsInterface m_base;
		SettingsInterface* m_saved_base = nullptr;

		// The SDL source as the input manager's, with one virtual joystick ("SDL-0").
		void StartSourceWithJoystick()
		{
			auto source = std::make_unique<SDLInputSource>();
			{
				std::unique_lock lock(m_settings_mutex);
				ASSERT_TRUE(source->Initialize(m_si, lock));
			}
			// The plain pointer is taken before the move hands the source to the manager; after
			// the move the local one is null.
			m_source = source.get();
			TestInputSources::SetInputSource(InputSourceType::SDL, std::move(source));

			SDL_VirtualJoystickDesc desc{};
			desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
			desc.type = SDL_JOYSTICK_TYPE_WHEEL;
			desc.naxes = 3;
			desc.nbuttons = 8;
			desc.name = "Test Wheel";
			ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0) << SDL_GetError();
			m_source->Poll();
			m_source->Poll();
			// Checks that the polls really brought the joystick in. A fatal failure here ends this
			// helper and not the test that called it.
			ASSERT_NE(m_source->GetJoystickForDevice("SDL-0"), nullptr);
		}

		std::unique_ptr<usb_pad::FFDevice> CreateOnStandIn(unsigned int features)
		{
			m_standin.features = features;
			SDLHaptics::Install(&m_standin);
			return usb_pad::SDLFFDevice::Create("SDL-0");
		}

		// Hands over the record and leaves it empty, so each expectation covers the calls made
		// since the last one.
		std::vector<std::string> TakeCalls()
		{
			std::vector<std::string> calls;
			calls.swap(m_standin.calls);
			return calls;
		}

		MemorySettingsInterface m_si;
		std::recursive_mutex m_settings_mutex;
		SDLInputSource* m_source = nullptr;
		FFStandIn m_standin;
	};
} // namespace

TEST_F(SDLFFDeviceTest, NothingWithoutTheSdlSource)
{
	TestLogCapture log;
	EXPECT_EQ(usb_pad::SDLFFDevice::Create("SDL-0"), nullptr);
	// A missing source is passed over in silence, unlike a missing joystick, which is logged.
	EXPECT_EQ(log.Text(), "");
}

TEST_F(SDLFFDeviceTest, NoJoystickAndNoHapticsAreReported)
{
	StartSourceWithJoystick();
	TestLogCapture log;
	EXPECT_EQ(usb_pad::SDLFFDevice::Create("SDL-7"), nullptr);
	// An identifier of another source takes the same path as an unknown SDL number: no joystick is
	// found for it.
	EXPECT_EQ(usb_pad::SDLFFDevice::Create("Keyboard"), nullptr);
	// SDL's virtual joysticks have no haptics.
	EXPECT_EQ(usb_pad::SDLFFDevice::Create("SDL-0"), nullptr);
	const std::string text = log.Text();
	EXPECT_NE(text.find("No SDL_Joystick for SDL-7. Cannot use FF."), std::string::npos) << text;
	EXPECT_NE(text.find("No SDL_Joystick for Keyboard. Cannot use FF."), std::string::npos) << text;
	EXPECT_NE(text.find("Haptic is not supported on SDL-0."), std::string::npos) << text;
}

TEST_F(SDLFFDeviceTest, WheelGoesOnWithoutForceFeedback)
{
	StartSourceWithJoystick();
	// As the VM manager does: the factories of the sources, the force-feedback one among them.
	InputSources::InstallFactories();
	MemorySettingsInterface si;
	si.SetStringValue("USB1", "Pad_FFDevice", "SDL-0");
	usb_pad::PadDevice proxy;
	TestLogCapture log;
	std::unique_ptr<USBDevice, FFWheelDeleter> wheel(proxy.CreateDevice(si, 0, 1));
	ASSERT_NE(wheel, nullptr);
	EXPECT_TRUE(log.Contains("Haptic is not supported on SDL-0."));
	// A null ff_device is a normal state for a wheel, so code that uses it has to check first.
	EXPECT_EQ(static_cast<usb_pad::PadDeviceState*>(wheel.get())->ff_device, nullptr);

	UsbTestPort port;
	port.Plug(wheel.get());
	UsbTestTransfer t;
	// The output packet must be accepted although no force-feedback device is there to act on it.
	EXPECT_EQ(t.Run(wheel.get(), USB_TOKEN_OUT, 2, {0x11, 0x00, 0xFF, 0, 0, 0, 0}), USBPacketStatus::Success);
	proxy.SetBindingValue(wheel.get(), 0, 1.0f);
	EXPECT_EQ(t.Run(wheel.get(), USB_TOKEN_IN, 1, {}, 8), USBPacketStatus::Success);
	EXPECT_EQ(t.Received(), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0x11}));

	// An unknown identifier after a settings change: the wheel still reports.
	si.SetStringValue("USB1", "Pad_FFDevice", "SDL-4");
	// The changed identifier makes the wheel try again to get a device; the failure is logged and
	// the wheel stays in use.
	proxy.UpdateSettings(wheel.get(), si);
	EXPECT_TRUE(log.Contains("No SDL_Joystick for SDL-4. Cannot use FF."));
	EXPECT_EQ(t.Run(wheel.get(), USB_TOKEN_IN, 1, {}, 8), USBPacketStatus::Success);
}

TEST_F(SDLFFDeviceTest, EffectsOnAStandInHaptic)
{
	StartSourceWithJoystick();
	std::unique_ptr<usb_pad::FFDevice> ff = CreateOnStandIn(FF_ALL_FEATURES);
	ASSERT_NE(ff, nullptr);
	EXPECT_FALSE(ff->dropout_workaround);
	// Made once, in this order, along the steering axis with infinite length.
	EXPECT_EQ(TakeCalls(), (std::vector<std::string>{
							   "new constant dir=3 len=inf level=0",
							   "new spring dir=3 len=inf rs=0 ls=0 rc=0 lc=0 db=0 c=0",
							   "new damper dir=3 len=inf rs=0 ls=0 rc=0 lc=0 db=0 c=0",
							   "new friction dir=3 len=inf rs=0 ls=0 rc=0 lc=0 db=0 c=0",
						   }));

	// Constant: updated when the level changes, started once unless the workaround is on.
	ff->ApplyConstant(40000);
	// 40000 was already held to 32767, so this is the same level again and causes neither an
	// update nor a run. The next call changes the level and is sent as an update alone, since the
	// effect is running.
	ff->ApplyConstant(32767);
	ff->ApplyConstant(-5);
	EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"update 0 constant dir=3 len=inf level=32767", "run 0 inf",
							   "update 0 constant dir=3 len=inf level=-5"}));
	// With the workaround on, each call runs the effect again. The unchanged -5 gives a run
	// without an update, and -70000 is held to -32768 and gives both.
	ff->dropout_workaround = true;
	ff->ApplyConstant(-5);
	ff->ApplyConstant(-70000);
	EXPECT_EQ(TakeCalls(),
		(std::vector<std::string>{"run 0 inf", "update 0 constant dir=3 len=inf level=-32768", "run 0 inf"}));

	// Conditions: every field held to SDL's range; started on first use only.
	ff->ApplySpring({-40000, 70000, 40000, -40000, -1, 65536});
	// The fields come in the order centre, deadband, left and right coefficient, left and right
	// saturation, which the expected text lists from the other end. Centre and coefficients are
	// held to -32768 to 32767, deadband and saturations to 0 to 65535. This second call finds the
	// spring running, so it updates without a run.
	ff->ApplySpring({100, 200, 300, -300, 400, 500});
	ff->ApplyDamper({0, 0, 16383, -24575, 65535, 65535});
	ff->ApplyFriction({0, 0, 25699, -12849, 32767, 32767});
	EXPECT_EQ(TakeCalls(), (std::vector<std::string>{
							   "update 1 spring dir=3 len=inf rs=65535 ls=0 rc=-32768 lc=32767 db=65535 c=-32768",
							   "run 1 inf",
							   "update 1 spring dir=3 len=inf rs=500 ls=400 rc=-300 lc=300 db=200 c=100",
							   "update 2 damper dir=3 len=inf rs=65535 ls=65535 rc=-24575 lc=16383 db=0 c=0",
							   "run 2 inf",
							   "update 3 friction dir=3 len=inf rs=32767 ls=32767 rc=-12849 lc=25699 db=0 c=0",
							   "run 3 inf",
						   }));

	// Stops: running effects only; other kinds are ignored. A stopped effect starts again.
	ff->StopEffect(usb_pad::EFFECT_SPRING);
	// The spring is already stopped, so this adds no call. The numbers 7 and -1 below name no
	// effect and are ignored as well.
	ff->StopEffect(usb_pad::EFFECT_SPRING);
	ff->StopEffect(7);
	ff->StopEffect(-1);
	// Stopping cleared the running mark, so this call gives a run again after its update.
	ff->ApplySpring({});
	ff->ApplyAutoCentre(100);
	ff->ApplyAutoCentre(0);
	EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"stop 1", "update 1 spring dir=3 len=inf rs=0 ls=0 rc=0 lc=0 db=0 c=0",
							   "run 1 inf", "autocentre 100", "autocentre 0"}));

	// Destruction: running effects stopped, all destroyed, friction first; then the haptic closed.
	ff->StopEffect(usb_pad::EFFECT_DAMPER);
	TakeCalls();
	ff.reset();
	// The damper was stopped beforehand, so it is destroyed without another stop. Ids go from 3
	// down to 0, the reverse of their creation, and close comes last because the effects belong to
	// the open haptic.
	EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"stop 3", "destroy 3", "destroy 2", "stop 1", "destroy 1", "stop 0",
							   "destroy 0", "close"}));
}

TEST_F(SDLFFDeviceTest, MissingFeaturesLeaveEffectsInert)
{
	StartSourceWithJoystick();
	TestLogCapture log;
	std::unique_ptr<usb_pad::FFDevice> ff = CreateOnStandIn(SDL_HAPTIC_DAMPER);
	// One supported effect is enough for a device; the others are logged as missing and their
	// calls do nothing.
	ASSERT_NE(ff, nullptr);
	for (const char* line : {"(SDLFFDevice) Constant effect is not supported on 'SDL-0'",
			 "(SDLFFDevice) Spring effect is not supported on 'SDL-0'",
			 "(SDLFFDevice) Friction effect is not supported on 'SDL-0'",
			 "(SDLFFDevice) Autocenter effect is not supported on 'SDL-0'"})
	{
		EXPECT_TRUE(log.Contains(line)) << line;
	}
	EXPECT_FALSE(log.Contains("Damper effect is not supported"));
	TakeCalls();
	ff->ApplyConstant(100);
	ff->ApplySpring({});
	ff->ApplyFriction({});
	ff->ApplyAutoCentre(50);
	// The constant effect was never made, so there is nothing to stop and no call goes out.
	ff->StopEffect(usb_pad::EFFECT_CONSTANT);
	ff->ApplyDamper({});
	EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"update 0 damper dir=3 len=inf rs=0 ls=0 rc=0 lc=0 db=0 c=0",
							   "run 0 inf"}));
	ff.reset();
	EXPECT_EQ(TakeCalls(), (std::vector<std::string>{"stop 0", "destroy 0", "close"}));
}

TEST_F(SDLFFDeviceTest, FailedCallsAreLogged)
{
	StartSourceWithJoystick();
	TestLogCapture log;
	m_standin.fail_new = true;
	std::unique_ptr<usb_pad::FFDevice> ff = CreateOnStandIn(FF_ALL_FEATURES);
	// Even with all four creations refused the device exists. Its effects have no id, so they are
	// neither updated nor run, and its end is a bare close.
	ASSERT_NE(ff, nullptr);
	for (const char* kind : {"constant", "spring", "damper", "friction"})
		EXPECT_TRUE(log.Contains(fmt::format("SDL_CreateHapticEffect() for {} failed: no room", kind))) << kind;
	TakeCalls();
	ff->ApplyConstant(1);
	ff->ApplySpring({});
	EXPECT_TRUE(TakeCalls().empty());
	ff.reset();
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{"close"});

	// Updates and runs that fail: logged, and a run that failed is tried again next time.
	m_standin = {};
	m_standin.fail_update = true;
	m_standin.fail_run = true;
	m_standin.fail_autocentre = true;
	ff = CreateOnStandIn(FF_ALL_FEATURES);
	TakeCalls();
	// A refused update does not hold back the run: both messages are expected below for the
	// constant effect.
	ff->ApplyConstant(1);
	ff->ApplySpring({});
	ff->ApplyDamper({});
	ff->ApplyFriction({});
	ff->ApplyAutoCentre(10);
	for (const char* line : {"SDL_UpdateHapticEffect() for constant failed: update refused",
			 "SDL_RunHapticEffect() for constant failed: run refused",
			 "SDL_UpdateHapticEffect() for spring failed: update refused",
			 "SDL_RunHapticEffect() for spring failed: run refused",
			 "SDL_UpdateHapticEffect() for damper failed: update refused",
			 "SDL_RunHapticEffect() for damper failed: run refused",
			 "SDL_UpdateHapticEffect() for friction failed: update refused",
			 "SDL_UpdateHapticEffect() for friction failed: run refused",
			 "SDL_SetHapticAutocenter() failed: autocentre refused"})
	{
		EXPECT_TRUE(log.Contains(line)) << line;
	}
	TakeCalls();
	// Updates would still be refused, but none is made because the level stays at 1. The first
	// call tries the run again and succeeds; the second finds the effect running and sends
	// nothing.
	m_standin.fail_run = false;
	ff->ApplyConstant(1);
	ff->ApplyConstant(1);
	EXPECT_EQ(TakeCalls(), std::vector<std::string>{"run 0 inf"});
}
