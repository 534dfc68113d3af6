// PadBasicModel: what the models with no more configuration than the analog light and its lock
// share (the guitar, the Jogcon, the NeGcon): the command framing and the command table, the
// shared configuration commands and the basic configuration mode. Each model has its own poll,
// replies and names, and the way its mode byte goes. PadMotorModel adds the two motors the Jogcon
// and the NeGcon drive like the DualShock 2 and their state block.
#pragma once

#include "core/SIO/PadBase.h"

#include <cstdint>

class PadBasicModel : public PadBase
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

	uint8_t SendCommandByte(uint8_t commandByte) override;

protected:
	// `model` outlives the controller (a constant of the model's file); the mode byte starts as
	// `initialMode`. `motors`, the model's own (null for a model without), is not touched before
	// the first command.
	PadBasicModel(uint32_t unifiedSlot, uint64_t disconnectCountdown, const Model& model, uint8_t initialMode,
		PadMotors* motors);

	// Command 0x42 from its third byte on.
	virtual uint8_t Poll(uint8_t commandByte) = 0;

	const Model& m_model;

private:
	uint8_t CommandTable(uint8_t commandByte);

	PadMotors* m_modelMotors;
};

class PadMotorModel : public PadBasicModel
{
public:
	// The light, the lock, the stage and the motors under the model's marker.
	[[nodiscard]] bool Freeze(StateWrapper& sw) override;

protected:
	PadMotorModel(uint32_t unifiedSlot, uint64_t disconnectCountdown, const Model& model, uint8_t initialMode);

	PadMotors m_motors;
};
