// The part of the guitar, the Jogcon and the NeGcon they share.

#include "core/SIO/PadBasicModel.h"

#include "core/SIO/PadCommands.h"
#include "core/StateWrapper.h"

// Runs the commands of the simpler models. SendCommandByte sends each byte through the base
// framing, and from index 3 on CommandTable tries the shared configuration commands before its own
// switch, which leaves 0x42 to the model's Poll. The motors pointer is only stored here, because
// PadMotorModel passes the address of a member that is not yet constructed.
PadBasicModel::PadBasicModel(
	uint32_t unifiedSlot, uint64_t disconnectCountdown, const Model& model, uint8_t initialMode, PadMotors* motors)
	: PadBase(unifiedSlot, disconnectCountdown)
	, m_model(model)
	, m_modelMotors(motors)
{
	m_modeId = initialMode;
}

uint8_t PadBasicModel::SendCommandByte(uint8_t commandByte)
{
	return FrameCommandByte(commandByte, m_model.sendFunction, m_model.fixedMode != 0 ? m_model.fixedMode : m_modeId,
		[this](uint8_t byte) { return CommandTable(byte); });
}

uint8_t PadBasicModel::CommandTable(uint8_t commandByte)
{
	// These models never end a transfer early: they leave the acknowledge line alone.
	uint8_t reply;
	if (AnswerSharedCommand(commandByte, m_model.replies, m_modelMotors, &reply))
		return reply;

	const uint64_t n = m_commandBytes;
	switch (m_currentCommand)
	{
		case 0x40:
			return PadCommands::Reply40(n);
		case 0x41:
			return PadCommands::Reply41Analog(n);
		case 0x42:
			return Poll(commandByte);
		case 0x43:
			// The index test comes first: without it a zero byte at index 4 would leave
			// configuration mode again right after entering.
			if (n == 3 && HandleConfigModeByte(commandByte, m_model.configFunction))
				LogBasicConfigSummary(m_model.summaryName);
			return 0x00;
		// The mode byte changes at byte 3 alone: 0x01 there gives 0x73 and 0x00 gives 0x41, while
		// byte 4 touches just the lock.
		case 0x44:
			// A fixed mode byte stays whatever the light does.
			if (HandleSetModeByte(commandByte) && m_model.fixedMode == 0)
				m_modeId = m_analogLight ? 0x73 : 0x41;
			return 0x00;
		default:
			return 0x00;
	}
}

PadMotorModel::PadMotorModel(uint32_t unifiedSlot, uint64_t disconnectCountdown, const Model& model, uint8_t initialMode)
	: PadBasicModel(unifiedSlot, disconnectCountdown, model, initialMode, &m_motors)
{
}

bool PadMotorModel::Freeze(StateWrapper& sw)
{
	// The mode byte is not listed because the base block already carries it.
	return FreezeModel(sw, m_model.marker, m_analogLight, m_analogLocked, m_constantStage, m_motors.smallMotor,
		m_motors.largeMotor, m_motors.smallMotorMap, m_motors.largeMotorMap);
}
