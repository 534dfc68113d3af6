// The EE's hardware reset reaches the USB controller through the hook the VM manager installs.
#include "VMManagerTestSupport.h"

#include "core/EE/HwRegisters.h"
#include "core/USB/OHCI.h"
#include "core/USB/USBHost.h"

namespace
{
	class UsbHardwareResetTest : public VMManagerTestSupport::VMManagerTest
	{
	protected:
		void TearDown() override
		{
			USB::Close();
			VMManagerTest::TearDown();
		}
	};

	TEST_F(UsbHardwareResetTest, AHardwareResetHardResetsTheUSBController)
	{
		USB::SetControllerGuest(&USB::IopGuest()); // as the VM manager wires it
		ASSERT_TRUE(USB::Open());
		const uint32_t enable = OHCI::BASE + OHCI::HcInterruptEnable;
		const uint32_t control = OHCI::BASE + OHCI::HcControl;
		// Interrupts the guest enabled and a control word it wrote.
		USB::WriteOHCIRegister(enable, 0x2);
		USB::WriteOHCIRegister(control, 0x3);
		ASSERT_EQ(USB::ReadOHCIRegister(enable) & 0x2u, 0x2u);
		ASSERT_EQ(USB::ReadOHCIRegister(control) & 0x3u, 0x3u);

		hwResetRegisters();

		// As after the controller's hard reset: only the master interrupt enable, control cleared.
		EXPECT_EQ(USB::ReadOHCIRegister(enable), 1u << 31);
		EXPECT_EQ(USB::ReadOHCIRegister(control), 0u);
	}
} // namespace
