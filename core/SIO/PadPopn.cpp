// The Pop'n controller: its inputs and command set.

#include "core/SIO/PadPopn.h"

#include "common/Console.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadCommands.h"
#include "core/SIO/PadModelInfo.h"
#include "core/SIO/Sio0.h"
#include "core/StateWrapper.h"

#include <algorithm>
#include <span>

namespace
{
	// clang-format off
	constexpr InputBindingInfo s_popnBindings[] = {
		{"YellowL", "Yellow (Left)", "\u22C4", InputBindingInfo::Type::Button, PadPopn::YELLOW_LEFT, GenericInputBinding::Circle},
		{"YellowR", "Yellow (Right)", "\u22C5", InputBindingInfo::Type::Button, PadPopn::YELLOW_RIGHT, GenericInputBinding::Up},
		{"BlueL", "Blue (Left)", "\u22C0", InputBindingInfo::Type::Button, PadPopn::BLUE_LEFT, GenericInputBinding::Cross},
		{"BlueR", "Blue (Right)", "\u22C1", InputBindingInfo::Type::Button, PadPopn::BLUE_RIGHT, GenericInputBinding::Square},
		{"WhiteL", "White (Left)", "\u22C6", InputBindingInfo::Type::Button, PadPopn::WHITE_LEFT, GenericInputBinding::Triangle},
		{"WhiteR", "White (Right)", "\u22C7", InputBindingInfo::Type::Button, PadPopn::WHITE_RIGHT, GenericInputBinding::L2},
		{"GreenL", "Green (Left)", "\u22C2", InputBindingInfo::Type::Button, PadPopn::GREEN_LEFT, GenericInputBinding::R1},
		{"GreenR", "Green (Right)", "\u22C3", InputBindingInfo::Type::Button, PadPopn::GREEN_RIGHT, GenericInputBinding::R2},
		{"Red", "Red", "\u22C8", InputBindingInfo::Type::Button, PadPopn::RED, GenericInputBinding::L1},
		{"Start", "Start", "\u21F8", InputBindingInfo::Type::Button, PadPopn::START, GenericInputBinding::Start},
		{"Select", "Select", "\u21F7", InputBindingInfo::Type::Button, PadPopn::SELECT, GenericInputBinding::Select},
	};
	// clang-format on

	constexpr Pad::ControllerInfo s_popnInfo = PadModelInfo::Make(Pad::ControllerType::Popn, "Popn", "Pop'n Music",
		"\u22BF", s_popnBindings, std::span<const SettingInfo>(), Pad::VibrationCapabilities::NoVibration);

	// The button-word bit of each bind index.
	constexpr uint8_t s_popnBindBits[PadPopn::LENGTH] = {5, 12, 6, 7, 4, 0, 3, 1, 2, 11, 8};

	// Right, Down and Left: the controller has no such buttons and reports them pressed.
	constexpr uint32_t POPN_MISSING_BITS = (1u << 13) | (1u << 14) | (1u << 15);

	constexpr uint8_t POPN_MODE_DIGITAL = 0x41;
	// The low digit of a mode byte counts the 16-bit words of a poll's data: 0x41 has one, bytes 3
	// and 4, and 0x73 has three, bytes 3 to 8.
	constexpr uint8_t POPN_MODE_ANALOG = 0x73;
	constexpr uint8_t POPN_MODE_PRESSURE = 0x79;
	constexpr uint32_t POPN_RESPONSE_ANALOG = 0x3F;
	// One bit stands for each data byte of the reply: 18 bits here match the nine words of mode
	// 0x79, as the 6 bits of 0x3F match the three words of 0x73.
	constexpr uint32_t POPN_RESPONSE_PRESSURE = 0x3FFFF;

	// The DualShock 2's replies (model 0x03, analog by its light, its stage tables, the acknowledge
	// line dropped at the last byte) without motors: nothing is mapped.
	constexpr PadSharedReplies s_popnReplies{0x03, false, 0x0A, 0x14, true};
} // namespace

PadPopn::PadPopn(uint32_t unifiedSlot, uint64_t disconnectCountdown)
	: PadBase(unifiedSlot, disconnectCountdown)
{
	// The mode byte is a member of the base, so it can't be set in the initializer list. The
	// controller stays digital until command 0x44 or 0x4F changes it.
	m_modeId = POPN_MODE_DIGITAL;
}

PadPopn::~PadPopn() = default;

const Pad::ControllerInfo& PadPopn::GetControllerInfo()
{
	return s_popnInfo;
}

const Pad::ControllerInfo& PadPopn::GetInfo() const
{
	return GetControllerInfo();
}

void PadPopn::Set(uint32_t bindIndex, float value)
{
	if (bindIndex >= LENGTH)
		return;
	m_rawInputs[bindIndex] = static_cast<uint8_t>(std::clamp(value * 255.0f, 0.0f, 255.0f));
	// The bit follows the input itself and not the converted byte: 0.002 is stored as 0 but still
	// counts as pressed.
	SetButtonBit(s_popnBindBits[bindIndex], value != 0.0f);
}

void PadPopn::SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value)
{
	if (bindIndex >= LENGTH)
		return;
	const auto [pressed, pressure] = value;
	m_rawInputs[bindIndex] = pressure;
	// The two halves of the value are taken as given, so a pressed button may carry a pressure of
	// 0.
	SetButtonBit(s_popnBindBits[bindIndex], pressed);
}

float PadPopn::GetEffectiveInput(uint32_t bindIndex) const
{
	return GetRawInput(bindIndex) / 255.0f;
}

uint32_t PadPopn::GetButtons() const
{
	// A cleared bit means pressed, so masking reports the three missing directions as held, just
	// as Poll does on the wire. m_buttons itself is not altered.
	return m_buttons & ~POPN_MISSING_BITS;
}

bool PadPopn::Freeze(StateWrapper& sw)
{
	// The marker and the order of the fields are the layout of the save state; changing either
	// makes existing states unreadable.
	return FreezeModel(sw, "PadPopn", m_analogLight, m_analogLocked, m_analogPressed, m_constantStage, m_responseBytes);
}

uint8_t PadPopn::SendCommandByte(uint8_t commandByte)
{
	// The shared framing gets the current mode byte and hands the bytes of a command's body to
	// CommandTable.
	return FrameCommandByte(commandByte, "virtual PadPopn::SendCommandByte", m_modeId,
		[this](uint8_t byte) { return CommandTable(byte); });
}

uint8_t PadPopn::CommandTable(uint8_t commandByte)
{
	// The configuration commands are the DualShock 2's, acknowledge line included.
	uint8_t reply;
	// The shared commands come first, and `reply` holds a value only when the call returns true.
	// The null stands for the motors this controller does not have.
	if (AnswerSharedCommand(commandByte, s_popnReplies, nullptr, &reply))
		return reply;

	const uint64_t n = m_commandBytes;
	switch (m_currentCommand)
	{
		case 0x40:
			AckOffAtLastByte();
			return PadCommands::Reply40(n);
		case 0x41:
			AckOffAtLastByte();
			// Mode 0x41 answers zeros to this query; the reply with content needs one of the two
			// analog modes.
			return (m_modeId == POPN_MODE_ANALOG || m_modeId == POPN_MODE_PRESSURE) ? PadCommands::Reply41Analog(n) : 0x00;
		case 0x42:
			return Poll(commandByte);
		case 0x43:
			// The mode switch is taken from byte 3 alone. The test below then sees the new state
			// at later bytes of the same command, so the command that enters configuration mode
			// already ends by this rule.
			if (n == 3 && HandleConfigModeByte(commandByte, "PadPopn::Config"))
				LogConfigSummary();
			// The line drops at the last byte of the frame: byte 4 with one data word, byte 8 with
			// three.
			if (m_inConfigMode && ((n == 4 && m_modeId == POPN_MODE_DIGITAL) || (n == 8 && m_modeId == POPN_MODE_ANALOG)))
				g_Sio0.SetAcknowledge(false);
			return 0x00;
		case 0x44:
			// The mode is worked out from the light again, so this command gives 0x73 or 0x41 and
			// never 0x79, even if pressure mode was on before.
			if (HandleSetModeByte(commandByte))
				m_modeId = m_analogLight ? POPN_MODE_ANALOG : POPN_MODE_DIGITAL;
			AckOffAtLastByte();
			return 0x00;
		case 0x4F:
			return HandleResponseBytesByte(m_responseBytes, commandByte, POPN_RESPONSE_ANALOG, POPN_RESPONSE_PRESSURE,
				POPN_MODE_DIGITAL, POPN_MODE_ANALOG, POPN_MODE_PRESSURE);
		default:
			return 0x00;
	}
}

uint8_t PadPopn::Poll(uint8_t commandByte)
{
	switch (m_commandBytes)
	{
		// Bits 13 to 15 of the word are bits 5 to 7 of this byte. The mask 0x1F clears them and
		// keeps Yellow (Right), Start and Select at bits 4, 3 and 0.
		case 3:
			// Right, Down and Left go out as pressed.
			return static_cast<uint8_t>(m_buttons >> 8) & 0x1F;
		case 4:
			// In digital mode byte 4 ends the poll. Lowering the line makes Sio0::SetTxData close
			// the transfer, so the next byte is read as an address.
			if (m_modeId == POPN_MODE_DIGITAL)
				g_Sio0.SetAcknowledge(false);
			return static_cast<uint8_t>(m_buttons);
		default:
			Console::Warning("%s(%02X) Did not reach a valid return path! Returning zero as a failsafe!", "PadPopn::Poll",
				commandByte);
			return 0x00;
	}
}

void PadPopn::LogConfigSummary() const
{
	// A mask that is neither zero nor one of the two known ones prints as "U"; the hexadecimal
	// value at the end of the line tells such masks apart.
	const char* responseName = m_responseBytes == 0                 ? "D" :
							   m_responseBytes == POPN_RESPONSE_PRESSURE ? "D+A+P" :
							   m_responseBytes == POPN_RESPONSE_ANALOG   ? "D+A" :
																	  "U";
	const auto [port, slot] = GetPortAndSlotForDisplay();
	Console::WriteLnFmt("Pad: Pop'n Config Finished - P{0}/S{1} - AL: {2} - AB: {3} - RB: {4} (0x{5:08X})", port, slot,
		m_analogLight ? "On" : "Off", m_analogLocked ? "Locked" : "Usable", responseName, m_responseBytes);
}
