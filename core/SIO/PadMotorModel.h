// PadMotorModel: what the Jogcon and the NeGcon share: two motors driven like the DualShock 2's, the
// shared configuration commands, the basic configuration mode and a state block of the light, the
// lock, the stage and the motors. Each model has its own poll and names, and the way its mode byte
// goes.
#pragma once

#include "core/SIO/PadBase.h"

#include <cstdint>

class PadMotorModel : public PadBase
{
public:
	// What sets one model apart in the shared part.
	struct Model
	{
		// The state block's marker ("PadJogcon"); the log lines name the model's functions after it.
		const char* marker;
		const char* sendFunction; // "virtual PadJogcon::SendCommandByte"
		const char* configFunction; // "PadJogcon::Config"
		const char* summaryName; // the configuration summary's "Jogcon"
		PadSharedReplies replies;
		// The mode byte outside configuration mode: a fixed one (the NeGcon's), or 0 when it is the
		// model's mode byte, which command 0x44 then sets from the light (0x73 lit, 0x41 dark).
		uint8_t fixedMode;
	};

	[[nodiscard]] bool Freeze(StateWrapper& sw) override;
	uint8_t SendCommandByte(uint8_t commandByte) override;

protected:
	// `model` outlives the controller (a constant of the model's file); the mode byte starts as
	// `initialMode`.
	PadMotorModel(uint32_t unifiedSlot, uint64_t disconnectCountdown, const Model& model, uint8_t initialMode);

	// Command 0x42 from its third byte on.
	virtual uint8_t Poll(uint8_t commandByte) = 0;

	PadMotors m_motors;

private:
	uint8_t CommandTable(uint8_t commandByte);

	const Model& m_model;
};
