// The controllers' block of a save state: SIO0's section first, then SIO2's and the multitaps'.

#include "core/IOP/R3000A.h"
#include "core/SIO/Memcard.h"
#include "core/SIO/MemoryCardProtocol.h"
#include "core/SIO/Sio0.h"
#include "core/SIO/Sio2.h"
#include "core/StateWrapper.h"
#include "core/VM/SaveState.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
	std::vector<uint8_t> ControllerStateSave(bool (*section)(StateWrapper&))
	{
		StateWrapper::VectorMemoryStream stream;
		StateWrapper sw(&stream, StateWrapper::Mode::Write, 1);
		EXPECT_TRUE(section(sw));
		return stream.GetBuffer();
	}

	bool ControllerStateLoad(bool (*section)(StateWrapper&), const std::vector<uint8_t>& bytes)
	{
		StateWrapper::ReadOnlyMemoryStream stream(bytes.data(), static_cast<uint32_t>(bytes.size()));
		StateWrapper sw(&stream, StateWrapper::Mode::Read, 1);
		return section(sw);
	}

	bool ControllerStateSio0(StateWrapper& sw)
	{
		return g_Sio0.DoState(sw);
	}

	bool ControllerStateSio2(StateWrapper& sw)
	{
		return g_Sio2.DoState(sw);
	}

	// SIO0 mid-transfer comes back with the block; a block whose SIO0 section names port 2 is
	// refused before SIO2 takes anything from it, and SIO0 stays as it was.
	TEST(ControllerState, Sio0SectionLeadsTheBlockAndARefusedOneStopsIt)
	{
		// SIO2's section reads the cards' change values: the memory-card layer's, as the VM installs.
		MemoryCardProtocol::SetCardSlots(&FileMcd_CardSlots());
		g_Sio0 = Sio0();
		g_Sio2.FullReset();
		g_Sio0.SetCtrl(0x2001);
		g_Sio0.SetBaud(0x0088);
		g_Sio0.SetTxData(0x21);
		g_Sio2.SetSend3(0, 0x0501);
		const std::vector<uint8_t> sio0 = ControllerStateSave(&ControllerStateSio0);
		std::vector<uint8_t> block = ControllerStateSave(&SaveState_FreezeControllers);
		ASSERT_GT(block.size(), sio0.size());
		ASSERT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + sio0.size()), sio0);

		g_Sio0 = Sio0();
		g_Sio2.FullReset();
		ASSERT_TRUE(ControllerStateLoad(&SaveState_FreezeControllers, block));
		EXPECT_EQ(ControllerStateSave(&ControllerStateSio0), sio0);
		EXPECT_EQ(sio0[sio0.size() - 6], 0x21) << "the device byte, six before the section's end";
		EXPECT_EQ(sio0[sio0.size() - 2], 1) << "the port, one before the slot at the section's end";

		block[sio0.size() - 2] = 2; // the port, one before the slot at the section's end
		g_Sio0 = Sio0();
		g_Sio0.SetCtrl(0x0001);
		g_Sio2.FullReset();
		g_Sio2.SetSend3(3, 0x0300);
		const std::vector<uint8_t> sio0Before = ControllerStateSave(&ControllerStateSio0);
		const std::vector<uint8_t> sio2Before = ControllerStateSave(&ControllerStateSio2);
		EXPECT_FALSE(ControllerStateLoad(&SaveState_FreezeControllers, block));
		EXPECT_EQ(ControllerStateSave(&ControllerStateSio0), sio0Before);
		EXPECT_EQ(ControllerStateSave(&ControllerStateSio2), sio2Before);

		g_Sio0 = Sio0();
		g_Sio2.FullReset();
		iopRegs.pendingEvents &= ~(1u << IopEvt_SIO); // armed by the byte written above
	}
} // namespace
