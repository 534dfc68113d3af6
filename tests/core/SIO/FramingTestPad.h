// A connected controller of the tests' own on the shared framing: it polls (0x42: 0xAA 0x55, the
// last byte ending the transfer), enters and leaves configuration mode (0x43) and answers 0x45
// with 0x01 0x02; every other command answers 0x00. It counts its configuration summaries.
#pragma once

#include "core/SIO/Pad.h"
#include "core/SIO/PadBase.h"
#include "core/SIO/Sio0.h"
#include "core/StateWrapper.h"

class FramingTestPad final : public PadBase
{
public:
	FramingTestPad(uint32_t unifiedSlot, uint8_t modeId) : PadBase(unifiedSlot) { m_modeId = modeId; }

	Pad::ControllerType GetType() const override { return Pad::ControllerType::DualShock2; }
	const Pad::ControllerInfo& GetInfo() const override
	{
		static constexpr Pad::ControllerInfo info{Pad::ControllerType::DualShock2, "Framing", "Framing", nullptr, {}};
		return info;
	}
	void Set(uint32_t, float) override {}
	void SetRawPressureButton(uint32_t, const std::tuple<bool, uint8_t>) override {}
	float GetEffectiveInput(uint32_t) const override { return 0.0f; }
	std::tuple<uint8_t, uint8_t> GetRawLeftAnalog() const override { return {0x7F, 0x7F}; }
	std::tuple<uint8_t, uint8_t> GetRawRightAnalog() const override { return {0x7F, 0x7F}; }
	uint8_t GetPressure(uint32_t) const override { return 0; }

	bool Freeze(StateWrapper& sw) override
	{
		if (!PadBase::Freeze(sw) || !sw.DoMarker("FramingTestPad"))
			return false;
		sw.Do(&summaries);
		return !sw.HasError();
	}

	uint8_t SendCommandByte(uint8_t commandByte) override
	{
		return FrameCommandByte(commandByte, "virtual FramingTestPad::SendCommandByte", m_modeId,
			[this](uint8_t value) -> uint8_t {
				switch (m_currentCommand)
				{
					case 0x42:
						if (m_commandBytes == 3)
							return 0xAA;
						g_Sio0.SetAcknowledge(false);
						return 0x55;
					case 0x43:
						if (m_commandBytes == 3 && HandleConfigModeByte(value, "FramingTestPad::Config"))
							summaries++;
						if (m_commandBytes >= 4)
							g_Sio0.SetAcknowledge(false);
						return 0x00;
					case 0x45:
						if (m_commandBytes == 3)
							return 0x01;
						g_Sio0.SetAcknowledge(false);
						return 0x02;
					default:
						return 0x00;
				}
			});
	}

	uint64_t GetCommandBytes() const { return m_commandBytes; }
	uint8_t GetCurrentCommand() const { return m_currentCommand; }
	uint8_t GetModeId() const { return m_modeId; }
	std::tuple<uint32_t, uint32_t> PortAndSlotForDisplay() const { return GetPortAndSlotForDisplay(); }

	uint32_t summaries = 0;
};

// Whether a controller of any model is in configuration mode, as its saved block holds it: every
// model's block starts with the shared framing's (marker, position, configuration flag).
inline bool SavedInConfigMode(PadBase& pad)
{
	StateWrapper::VectorMemoryStream out;
	StateWrapper writer(&out, StateWrapper::Mode::Write, 1);
	if (!pad.Freeze(writer))
		return false;
	StateWrapper::ReadOnlyMemoryStream in(out.GetBuffer().data(), static_cast<uint32_t>(out.GetBuffer().size()));
	StateWrapper reader(&in, StateWrapper::Mode::Read, 1);
	uint8_t position = 0;
	bool config = false;
	if (!reader.DoMarker("PadBase"))
		return false;
	reader.Do(&position);
	reader.DoBool(&config);
	return config && !reader.HasError();
}
