// PadBase: one emulated controller in one of the eight positions (two ports, four multitap slots
// each). The ports feed it the bytes of the controller protocol one at a time: the address byte
// starts a command (BeginCommand), every later byte goes through SendCommandByte. The framing that
// every connected model shares (mode byte, 0x5A, configuration mode) lives here; the models add
// their inputs and command tables.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>

class StateWrapper;

// The motors of a model that vibrates: the two motor bytes of the last poll and the map command
// 0x4D sets (which poll byte drives which motor; anything but 0 or 1 drives none).
struct PadMotors
{
	uint8_t smallMotor = 0;
	uint8_t largeMotor = 0;
	uint8_t smallMotorMap = 0xFF;
	uint8_t largeMotorMap = 0xFF;
};

// How a model answers the configuration commands 0x45 to 0x4D, which every model shares but for
// these bytes.
struct PadSharedReplies
{
	// 0x45's first byte: the model's identifier.
	uint8_t modelByte;
	// 0x45's third byte is 0x01 while the analog light is on; a model that is always analog
	// answers 0x01 whatever the light.
	bool alwaysAnalog;
	// 0x46's last byte for stage 0 and for stage 1.
	uint8_t lastStage0;
	uint8_t lastStage1;
	// The model drops the acknowledge line at the last byte of each of these commands.
	bool ackOffAtLastByte;
};

namespace Pad
{
	enum class ControllerType : uint8_t;
	struct ControllerInfo;
} // namespace Pad

class PadBase
{
public:
	static constexpr uint32_t NUM_RAW_INPUTS = 32;

	// `unifiedSlot` is the position 0 to 7; `disconnectCountdown` the SIO2 commands for which the
	// position still answers as empty (50 for a controller replaced while the VM runs, else 0).
	explicit PadBase(uint32_t unifiedSlot, uint64_t disconnectCountdown = 0);
	virtual ~PadBase();

	// The model's description; its type is the description's.
	virtual const Pad::ControllerInfo& GetInfo() const = 0;
	virtual Pad::ControllerType GetType() const;
	// Applies a host input (0.0 released to 1.0 fully pressed) to the input at `bindIndex` of the
	// model's binding list.
	virtual void Set(uint32_t bindIndex, float value) = 0;
	// Sets the sticks directly, left then right, (x, y) pairs with 0x7F as the centre (input recording
	// replay). A model without sticks drops them.
	virtual void SetRawAnalogs(const std::tuple<uint8_t, uint8_t>, const std::tuple<uint8_t, uint8_t>) {}
	// Sets a button directly: (pressed, pressure byte) (input recording replay).
	virtual void SetRawPressureButton(uint32_t bindIndex, const std::tuple<bool, uint8_t> value) = 0;
	// The axis dead zone and scale, and the button dead zone, that the models with such inputs apply.
	void SetAxisScale(float deadzone, float scale)
	{
		m_axisDeadzone = deadzone;
		m_axisScale = scale;
	}
	void SetButtonDeadzone(float deadzone) { m_buttonDeadzone = deadzone; }
	// Motor 0 is the large motor, 1 the small one. A model without vibration keeps no scales and
	// answers 0.
	float GetVibrationScale(uint32_t motor) const;
	void SetVibrationScale(uint32_t motor, float scale);
	// Pressure modifier and stick inversion (x, y): only a model with pressure buttons and two sticks
	// keeps them; the others answer 0 and drop them.
	virtual float GetPressureModifier() const { return 0.0f; }
	virtual void SetPressureModifier(float) {}
	virtual void SetAnalogInvertL(bool, bool) {}
	virtual void SetAnalogInvertR(bool, bool) {}
	// The input's current value for the input display (read from the GS thread).
	virtual float GetEffectiveInput(uint32_t bindIndex) const = 0;
	uint8_t GetRawInput(uint32_t bindIndex) const { return bindIndex < NUM_RAW_INPUTS ? m_rawInputs[bindIndex] : 0; }
	// The sticks, (x, y) with 0x7F as the centre; a model without a stick answers the centre.
	virtual std::tuple<uint8_t, uint8_t> GetRawLeftAnalog() const { return {0x7F, 0x7F}; }
	virtual std::tuple<uint8_t, uint8_t> GetRawRightAnalog() const { return {0x7F, 0x7F}; }
	// The button word; a set bit is a released button.
	virtual uint32_t GetButtons() const { return m_buttons; }
	// An input's pressure byte; a model without pressure inputs answers 0.
	virtual uint8_t GetPressure(uint32_t) const { return 0; }
	bool GetAnalogLight() const { return m_analogLight; }
	bool GetAnalogLocked() const { return m_analogLocked; }
	// The "PadBase" block; models append their own after it. False on a marker mismatch, a failed
	// stream or a position out of range (nothing is changed then).
	[[nodiscard]] virtual bool Freeze(StateWrapper& sw);
	// One byte of the command in progress in, the reply byte out.
	virtual uint8_t SendCommandByte(uint8_t commandByte) = 0;

	// The address byte of a command arrived: the next byte is the command byte.
	void BeginCommand() { m_commandBytes = 1; }

	uint64_t GetDisconnectCountdown() const { return m_disconnectCountdown; }
	// One SIO2 command went by: one less while the position still shows as empty.
	void CountDownDisconnect()
	{
		if (m_disconnectCountdown != 0)
			m_disconnectCountdown--;
	}

protected:
	// Takes one command byte through the framing every connected model shares and counts it: the
	// byte without an address byte before it answers 0x00, the command byte answers 0xF3 in
	// configuration mode and `modeByte` outside it (warning of a configuration-only command, which
	// is carried out all the same; `function` names the model's SendCommandByte), the next one 0x5A.
	// From the third byte on `table` answers: it is called with the byte while m_currentCommand and
	// m_commandBytes (3 and on) say where the command stands.
	template <typename Table>
	uint8_t FrameCommandByte(uint8_t commandByte, const char* function, uint8_t modeByte, Table&& table)
	{
		uint8_t reply;
		if (!FrameHeaderByte(commandByte, function, modeByte, &reply))
			reply = table(commandByte);
		m_commandBytes++;
		return reply;
	}

	// Bytes 0 to 2 of a command; false (and nothing answered) from byte 3 on.
	bool FrameHeaderByte(uint8_t commandByte, const char* function, uint8_t modeByte, uint8_t* reply);

	// Command 0x43's byte at index 3: non-zero enters configuration mode, zero leaves it; a repeated
	// enter or an exit outside it is logged with `name` and changes nothing. True when the byte left
	// configuration mode: the model then writes its configuration summary.
	bool HandleConfigModeByte(uint8_t commandByte, const char* name);

	// Command 0x44's bytes: byte 3 turns the analog light on (non-zero) or off, byte 4 locks the
	// analog button (3) or frees it. True for byte 3, after which a model that follows the light with
	// its mode byte picks it.
	bool HandleSetModeByte(uint8_t commandByte);

	// Command 0x4F's bytes 3 to 5 gather `responseBytes`, the mask of the poll's reply bytes; after
	// byte 5 the mask picks the light and the mode byte (`analogResponse`: analog, `pressureResponse`:
	// analog with pressures, anything else digital). Byte 8 answers 0x5A, the others 0x00.
	uint8_t HandleResponseBytesByte(uint32_t& responseBytes, uint8_t commandByte, uint32_t analogResponse,
		uint32_t pressureResponse, uint8_t digitalMode, uint8_t analogMode, uint8_t pressureMode);

	// Commands 0x45 (model and light), 0x46 and 0x4C (the constant stage and its tables), 0x47
	// and 0x4D (the motor map of `motors`; a model without motors passes null and answers 0xFF),
	// answered the way `replies` says. False, with nothing answered, for any other command.
	bool AnswerSharedCommand(uint8_t commandByte, const PadSharedReplies& replies, PadMotors* motors, uint8_t* reply);

	// The poll's motor bytes: byte 3 is the small motor's; byte 4 the large motor's, after which
	// both drive the host's motors through the map.
	void TakePollMotorByte(PadMotors& motors, uint8_t commandByte) const;

	// Marks button-word bit `bit` pressed (cleared) or released (set).
	void SetButtonBit(uint32_t bit, bool pressed)
	{
		const uint32_t mask = 1u << bit;
		m_buttons = pressed ? (m_buttons & ~mask) : (m_buttons | mask);
	}

	// Drops the acknowledge line at the last byte of a configuration command.
	void AckOffAtLastByte() const;

	// "P{port}/S{slot}" of the summary lines, both counted from 1.
	std::tuple<uint32_t, uint32_t> GetPortAndSlotForDisplay() const;

	// The configuration summary of a model that has no more to tell than the analog light and lock.
	void LogBasicConfigSummary(const char* model) const;

	// A model's own state block after its marker: each field in turn (the stream's Do of its type);
	// on reading the fields change only once the whole block read without error. False on an error.
	template <typename Wrapper, typename... Fields>
	[[nodiscard]] static bool FreezeFields(Wrapper& sw, Fields&... fields)
	{
		std::tuple<Fields...> copies(fields...);
		std::apply([&sw](Fields&... copy) { (sw.Do(&copy), ...); }, copies);
		if (sw.HasError())
			return false;
		if (sw.IsReading())
			std::tie(fields...) = copies;
		return true;
	}

	// The "PadBase" block, then the model's block under `marker`: its fields in turn, as
	// FreezeFields reads and writes them.
	template <typename Wrapper, typename... Fields>
	[[nodiscard]] bool FreezeModel(Wrapper& sw, const char* marker, Fields&... fields)
	{
		if (!PadBase::Freeze(sw) || !sw.DoMarker(marker))
			return false;
		return FreezeFields(sw, fields...);
	}

	uint64_t m_disconnectCountdown;
	uint8_t m_rawInputs[NUM_RAW_INPUTS] = {};
	uint8_t m_unifiedSlot;
	bool m_inConfigMode = false;
	uint8_t m_modeId = 0;
	uint8_t m_currentCommand = 0;
	uint64_t m_commandBytes = 0;
	bool m_analogLight = false;
	bool m_analogLocked = false;
	// Stage 0 or 1 of the configuration tables commands 0x46 and 0x4C answer.
	bool m_constantStage = false;
	// Released buttons are set bits: all released.
	uint32_t m_buttons = 0xFFFFFFFFu;
	float m_axisScale = 1.0f;
	float m_axisDeadzone = 0.0f;
	float m_buttonDeadzone = 0.0f;
	// Index 0 is the large motor's scale, 1 the small motor's.
	std::array<float, 2> m_vibrationScale = {1.0f, 1.0f};
};
