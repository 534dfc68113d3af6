// The framing, configuration-mode handling and state block that every controller shares.

#include "core/SIO/PadBase.h"

#include "common/Console.h"
#include "core/SIO/MemcardSlots.h"
#include "core/SIO/Pad.h"
#include "core/SIO/PadCommands.h"
#include "core/SIO/PadVibration.h"
#include "core/SIO/Sio0.h"
#include "core/StateWrapper.h"

#include <utility>

// Answers the controller protocol one byte at a time, with m_commandBytes as the index of the byte
// in hand. BeginCommand sets it to 1; FrameCommandByte then lets FrameHeaderByte answer indexes 0
// to 2, passes later bytes to the model's table and adds one after the reply. The tables call the
// shared handlers here, which keep light, lock, stage and configuration mode in the pad and the
// motor bytes in the model's PadMotors.
PadBase::PadBase(uint32_t unifiedSlot, uint64_t disconnectCountdown)
	: m_disconnectCountdown(disconnectCountdown)
	, m_unifiedSlot(static_cast<uint8_t>(unifiedSlot))
{
}

PadBase::~PadBase() = default;

Pad::ControllerType PadBase::GetType() const
{
	return GetInfo().type;
}

bool PadBase::FrameHeaderByte(uint8_t commandByte, const char* function, uint8_t modeByte, uint8_t* reply)
{
	switch (m_commandBytes)
	{
		case 0:
			// No address byte came first: this one stands for it.
			*reply = 0x00;
			return true;
		case 1:
			// Kept because the tables pick their answer by it from index 3 on. Outside
			// configuration mode a command such as 0x45 is logged and the transfer goes on.
			m_currentCommand = commandByte;
			if (!m_inConfigMode && commandByte != 0x42 && commandByte != 0x43)
				Console::Warning("%s(%02X) Config-only command was sent to a pad outside of config mode!", function,
					commandByte);
			*reply = m_inConfigMode ? 0xF3 : modeByte;
			return true;
		case 2:
			*reply = 0x5A;
			return true;
		default:
			return false;
	}
}

bool PadBase::HandleConfigModeByte(uint8_t commandByte, const char* name)
{
	if (commandByte != 0)
	{
		if (m_inConfigMode)
			Console::Warning("%s(%02X) Unexpected enter while already in config mode", name, commandByte);
		m_inConfigMode = true;
		return false;
	}
	if (!m_inConfigMode)
	{
		Console::Warning("%s(%02X) Unexpected exit while not in config mode", name, commandByte);
		return false;
	}
	// Reached only on a real change from on to off, so a repeated zero does not log the summary
	// twice.
	m_inConfigMode = false;
	return true;
}

bool PadBase::HandleSetModeByte(uint8_t commandByte)
{
	if (m_commandBytes == 3)
	{
		m_analogLight = (commandByte != 0);
		return true;
	}
	// Any value but 3 unlocks: 2 after 3 frees the button again.
	if (m_commandBytes == 4)
		m_analogLocked = (commandByte == 3);
	return false;
}

uint8_t PadBase::HandleResponseBytesByte(uint32_t& responseBytes, uint8_t commandByte, uint32_t analogResponse,
	uint32_t pressureResponse, uint8_t digitalMode, uint8_t analogMode, uint8_t pressureMode)
{
	switch (m_commandBytes)
	{
		case 3:
			// Plain assignment drops the mask of an earlier command before the next two bytes are
			// OR-ed in, lowest byte first: 0xFF, 0xFF, 0x03 build 0x03FFFF.
			responseBytes = commandByte;
			return 0x00;
		case 4:
			responseBytes |= static_cast<uint32_t>(commandByte) << 8;
			return 0x00;
		case 5:
			responseBytes |= static_cast<uint32_t>(commandByte) << 16;
			// The whole mask has to match: one that equals neither response selects digitalMode
			// and puts the light out, even if command 0x44 had lit it.
			m_analogLight = (responseBytes == pressureResponse || responseBytes == analogResponse);
			m_modeId = responseBytes == pressureResponse ? pressureMode :
					   responseBytes == analogResponse   ? analogMode :
														   digitalMode;
			return 0x00;
		case 8:
			return 0x5A;
		default:
			return 0x00;
	}
}

bool PadBase::AnswerSharedCommand(uint8_t commandByte, const PadSharedReplies& replies, PadMotors* motors,
	uint8_t* reply)
{
	const uint64_t n = m_commandBytes;
	switch (m_currentCommand)
	{
		case 0x45:
			*reply = PadCommands::Reply45(n, replies.modelByte, (replies.alwaysAnalog || m_analogLight) ? 0x01 : 0x00);
			break;
		case 0x46:
			// The stage is taken before the reply is built, so byte 3 itself is answered with the
			// new stage.
			if (n == 3)
				m_constantStage = (commandByte != 0);
			*reply = PadCommands::Reply46(n, m_constantStage, replies.lastStage0, replies.lastStage1);
			break;
		case 0x47:
			*reply = PadCommands::Reply47(n);
			break;
		case 0x4C:
			if (n == 3)
				m_constantStage = (commandByte != 0);
			*reply = PadCommands::Reply4C(n, m_constantStage);
			break;
		case 0x4D:
			// The exchange stores the new map byte and answers the old one: on fresh motors 0x00
			// at byte 3 answers 0xFF, and the next 0x4D answers 0x00 there.
			if (motors && n == 3)
				*reply = std::exchange(motors->smallMotorMap, commandByte);
			else if (motors && n == 4)
				*reply = std::exchange(motors->largeMotorMap, commandByte);
			else
				*reply = 0xFF;
			break;
		default:
			return false;
	}
	if (replies.ackOffAtLastByte)
		AckOffAtLastByte();
	return true;
}

void PadBase::TakePollMotorByte(PadMotors& motors, uint8_t commandByte) const
{
	if (m_commandBytes == 3)
	{
		motors.smallMotor = commandByte;
	}
	else if (m_commandBytes == 4)
	{
		// The small motor's byte has waited since index 3, so both motors are driven once, from
		// bytes of the same poll.
		motors.largeMotor = commandByte;
		PadVibration::ApplyPollMotors(m_unifiedSlot, motors.smallMotor, motors.largeMotor, motors.smallMotorMap,
			motors.largeMotorMap, m_vibrationScale);
	}
}

void PadBase::AckOffAtLastByte() const
{
	if (m_commandBytes == PadCommands::LAST_BYTE)
		g_Sio0.SetAcknowledge(false);
}

std::tuple<uint32_t, uint32_t> PadBase::GetPortAndSlotForDisplay() const
{
	const auto [port, slot] = sioConvertPadToPortAndSlot(m_unifiedSlot);
	return {port + 1, slot + 1};
}

void PadBase::LogBasicConfigSummary(const char* model) const
{
	const auto [port, slot] = GetPortAndSlotForDisplay();
	Console::WriteLnFmt("Pad: {0} Config Finished - P{1}/S{2} - AL: {3} - AB: {4}", model, port, slot,
		m_analogLight ? "On" : "Off", m_analogLocked ? "Locked" : "Usable");
}

float PadBase::GetVibrationScale(uint32_t motor) const
{
	const bool motors = GetInfo().vibration_caps != Pad::VibrationCapabilities::NoVibration;
	return (motors && motor < m_vibrationScale.size()) ? m_vibrationScale[motor] : 0.0f;
}

void PadBase::SetVibrationScale(uint32_t motor, float scale)
{
	if (GetInfo().vibration_caps != Pad::VibrationCapabilities::NoVibration && motor < m_vibrationScale.size())
		m_vibrationScale[motor] = scale;
}

bool PadBase::Freeze(StateWrapper& sw)
{
	if (!sw.DoMarker("PadBase"))
		return false;

	uint8_t unifiedSlot = m_unifiedSlot;
	bool inConfigMode = m_inConfigMode;
	uint8_t modeId = m_modeId;
	uint8_t currentCommand = m_currentCommand;
	uint64_t commandBytes = m_commandBytes;
	// The same calls write and read, so their order and field widths are the block's layout;
	// changing either breaks the reading of existing states.
	sw.Do(&unifiedSlot);
	sw.DoBool(&inConfigMode);
	sw.Do(&modeId);
	sw.Do(&currentCommand);
	sw.Do(&commandBytes);

	if (sw.IsReading())
	{
		// The position names the controller and card tables: one past them is refused whole.
		if (!sw.HasError() && unifiedSlot >= Pad::NUM_CONTROLLER_PORTS)
		{
			// Returning before the assignments below leaves these five fields as they were;
			// position 8 is the first one refused.
			Console::Error("%s(%u) Controller position out of range in save state", "PadBase::Freeze",
				static_cast<unsigned>(unifiedSlot));
			return false;
		}
		m_unifiedSlot = unifiedSlot;
		m_inConfigMode = inConfigMode;
		m_modeId = modeId;
		m_currentCommand = currentCommand;
		m_commandBytes = commandBytes;
	}
	return !sw.HasError();
}
