// The overlays never read the VM's configuration on the GS thread: the VM hands the GS thread the
// values they show when the GS opens and with every settings update, and a change shows at the next
// frame.

#include "tests/support/TestHostVM.h"
#include "tests/support/TestOverlayTexts.h"
#include "tests/core/GSDumpTestSupport.h"
#include "VMManagerTestSupport.h"

#include "common/Error.h"
#include "core/GS/MTGS.h"
#include "core/ImGui/ImGuiOverlays.h"
#include "core/USB/USB.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	class VMOverlaySettingsTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void TearDown() override
		{
			VMManagerTest::TearDown();
			MTGS::CloseGS();
			TestHost::Reset();
		}

		// The values the GS thread's overlays use now.
		static ImGuiOverlays::EmuSettings OnGSThread()
		{
			ImGuiOverlays::EmuSettings settings;
			MTGS::RunOnGSThread([&settings]() { settings = TestOverlays::EmuSettings(); });
			MTGS::WaitGS(false, false, false);
			return settings;
		}
	};

	TEST_F(VMOverlaySettingsTest, GSThreadGetsTheValuesAtOpenAndWithEverySettingsUpdate)
	{
		TestHost::Reset();
		Base().SetIntValue("DovOvad/Speedhacks", "EECycleRate", -2);
		VMManager::ApplySettings();

		GSDumpTestSupport::DumpBuilder dump;
		dump.Header("SLES-00001", 0x1234u, {}, GSDumpTestSupport::Noise(8192, 1));
		dump.Transfer(3, GSDumpTestSupport::Noise(32, 0)).VSync(0);
		const std::string path = File("overlay.gs");
		GSDumpTestSupport::WriteWholeFile(path, dump.bytes());
		VMBootParameters params;
		params.boot_path = path;
		Error error;
		ASSERT_EQ(VMManager::Initialize(params, &error), VMBootResult::Success) << error.GetDescription();

		EXPECT_EQ(OnGSThread().ee_cycle_rate, -2);
		EXPECT_EQ(USB::GetPortDeviceType(0), EmuConfig.USB[0].DeviceType);

		// A speed-hack change alone (the GS options unchanged) reaches the GS thread too.
		Base().SetIntValue("DovOvad/Speedhacks", "EECycleRate", 1);
		Base().SetFloatValue("Framerate", "TurboScalar", 3.0f);
		VMManager::ApplySettings();
		const ImGuiOverlays::EmuSettings now = OnGSThread();
		EXPECT_EQ(now.ee_cycle_rate, 1);
		EXPECT_EQ(now.turbo_scalar, 3.0f);
		EXPECT_EQ(now, ImGuiOverlays::TakeEmuSettings(EmuConfig));

		// The GS closes with the VM, and the overlays forget the values: the next GS is given its own.
		VMManager::Shutdown(false);
		ASSERT_FALSE(MTGS::IsOpen());
		EXPECT_EQ(TestOverlays::EmuSettings(), ImGuiOverlays::EmuSettings());
	}
} // namespace
