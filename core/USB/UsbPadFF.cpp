// The wheels' force-feedback command decoder.

#include "core/USB/UsbPadFF.h"
#include "core/USB/UsbPadFFInternal.h"

#include "common/Console.h"
#include "core/USB/UsbPad.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace usb_pad
{
	namespace Internal
	{
		// FFVariable sets this with exchange, so a stream of sloped variable forces prints one
		// message instead of one per command. The flag belongs to the process, not to a device,
		// and is atomic because devices may decode on different threads.
		std::atomic<bool> s_ff_variable_force_warned{false};
	} // namespace Internal

	namespace
	{
		// Commands (low nibble of byte 0); 0xF8 as a whole byte is the extended command.
		enum FFCommand : uint8_t
		{
			CMD_DOWNLOAD = 0x00,
			CMD_DOWNLOAD_AND_PLAY = 0x01,
			CMD_PLAY = 0x02,
			CMD_STOP = 0x03,
			CMD_DEFAULT_SPRING_ON = 0x04,
			CMD_DEFAULT_SPRING_OFF = 0x05,
			CMD_RESERVED_1 = 0x06,
			CMD_RESERVED_2 = 0x07,
			CMD_NORMAL_MODE = 0x08,
			CMD_SET_LED = 0x09,
			CMD_SET_WATCHDOG = 0x0A,
			CMD_RAW_MODE = 0x0B,
			CMD_REFRESH_FORCE = 0x0C,
			CMD_FIXED_TIME_LOOP = 0x0D,
			CMD_SET_DEFAULT_SPRING = 0x0E,
			CMD_SET_DEAD_BAND = 0x0F,
		};
		constexpr uint8_t CMD_EXTENDED = 0xF8;

		// How a coefficient nibble becomes a fraction of full scale.
		enum FFCoeffMode
		{
			FF_TABLE_A, // the Driving Force's classic spring
			FF_TABLE_B, // the Driving Force Pro's classic spring and every classic damper
			FF_HIGH_RESOLUTION, // k / 15
		};

		struct FFFraction
		{
			int32_t num;
			int32_t den;
		};

		// Entries 5 and 6 are 3/4 and 2/4, the reverse of table B, so this scale does not rise
		// steadily. Coefficient 5 gives 24575 here and 16383 in table B.
		constexpr FFFraction s_ff_table_a[8] = {{1, 16}, {1, 8}, {3, 16}, {1, 4}, {3, 8}, {3, 4}, {2, 4}, {4, 4}};
		constexpr FFFraction s_ff_table_b[8] = {{1, 16}, {1, 8}, {3, 16}, {1, 4}, {3, 8}, {2, 4}, {3, 4}, {4, 4}};

		// Null until SetFFDeviceFactory stores one; CreateFFDevice then yields null, and a record
		// without a device ignores its force-feedback commands.
		std::atomic<FFDeviceFactory> s_ff_factory{nullptr};

		// x + 1 below 128, so that 0x7F and 0x80 both sit at the centre.
		int32_t FFExpand(uint8_t x)
		{
			return (x < 128) ? x + 1 : x;
		}

		// Returns a signed share of 32767. The product is taken before the division to keep
		// precision, and 32767 * 15 fits easily in 32 bits. At high resolution k = 7 gives 32767 *
		// 7 / 15 = 15291. Springs pass a nibble but dampers pass a whole byte, so both branches
		// have to bound k.
		int32_t FFCoefficient(FFCoeffMode mode, uint32_t k, bool negative)
		{
			int32_t value;
			if (mode == FF_HIGH_RESOLUTION)
			{
				// Coefficients past the scale's end take its end.
				value = 32767 * static_cast<int32_t>(std::min<uint32_t>(k, 15)) / 15;
			}
			else
			{
				// Tables of eight: a larger coefficient takes the last entry.
				const size_t index = (k < 8) ? k : 7;
				const FFFraction& f = (mode == FF_TABLE_A) ? s_ff_table_a[index] : s_ff_table_b[index];
				value = 32767 * f.num / f.den;
			}
			return static_cast<int16_t>(negative ? -value : value);
		}

		// Bytes 2 and 3 are the two ends of the dead band, byte 4 holds the left coefficient in
		// its low nibble and the right one in its high nibble, and byte 6 is the force limit.
		ConditionParameters FFSpringParameters(const uint8_t* data, FFCoeffMode mode)
		{
			const uint8_t d1 = data[2];
			const uint8_t d2 = data[3];
			const uint8_t k = data[4];
			const uint8_t s = data[5];
			const uint8_t clip = data[6];
			ConditionParameters p;
			// Multiplying by 257 stretches a byte exactly over 16 bits: 255 becomes 65535.
			p.left_saturation = clip * 257;
			p.right_saturation = clip * 257;
			p.left_coeff = FFCoefficient(mode, k & 0x0F, (s & 0x0F) != 0);
			p.right_coeff = FFCoefficient(mode, k >> 4, (s >> 4) != 0);
			if (mode == FF_HIGH_RESOLUTION)
			{
				// Each end has 11 bits: eight from its own byte and the low three from byte 5
				// (bits 1 to 3 for d1, bits 5 to 7 for d2), scaled so that 2047 becomes 65535. The
				// midpoints 32767 and 32768 both map to centre 0, which keeps the range symmetric
				// at -32767..32767. Ends of 0 and 2047 give a = 32767, centre 0 and dead band
				// 65535.
				const int32_t D1 = 65535 * ((d1 << 3) | ((s >> 1) & 7)) / 2047;
				const int32_t D2 = 65535 * ((d2 << 3) | (s >> 5)) / 2047;
				const int32_t a = (D1 + D2) >> 1;
				p.center = (a >= 32768) ? a - 32768 : a - 32767;
				p.deadband = D2 - D1;
			}
			else
			{
				// The sum is computed as int, so it cannot wrap before the shift. For d1 = 100 and
				// d2 = 156 the middle is 128, hence centre 0, and the dead band is 56 * 257 =
				// 14392.
				p.center = FFLevelFrom8Bit(static_cast<uint8_t>((d1 + d2) >> 1));
				p.deadband = static_cast<uint8_t>(d2 - d1) * 257;
			}
			return p;
		}

		// Coefficients take whole bytes here, each followed by its own sign byte. Byte 6 counts as
		// a limit only when the caller passes clip; otherwise the damper gets full saturation.
		ConditionParameters FFDamperParameters(const uint8_t* data, FFCoeffMode mode, bool clip)
		{
			ConditionParameters p;
			p.left_coeff = FFCoefficient(mode, data[2], data[3] != 0);
			p.right_coeff = FFCoefficient(mode, data[4], data[5] != 0);
			p.left_saturation = clip ? data[6] * 257 : 0xFFFF;
			p.right_saturation = p.left_saturation;
			return p;
		}

		// Coefficients are full bytes scaled so that 255 gives 32767. Their signs are single bits
		// of byte 5: bit 0 for the left, bit 4 for the right.
		ConditionParameters FFFrictionParameters(const uint8_t* data)
		{
			const int32_t k1 = data[2] * 32767 / 255;
			const int32_t k2 = data[3] * 32767 / 255;
			const uint8_t s = data[5];
			ConditionParameters p;
			p.left_coeff = (s & 0x01) ? -k1 : k1;
			p.right_coeff = (s & 0x10) ? -k2 : k2;
			p.left_saturation = data[4] * 32767 / 255;
			p.right_saturation = p.left_saturation;
			return p;
		}

		// A variable force plays as a constant one only without a slope.
		void FFVariable(FFDevice* ff, const uint8_t* data, uint8_t slots)
		{
			int slot;
			uint8_t level, f, d;
			// Only slots 0 and 2 are handled, and slot 0 wins if both are named. The variable
			// `slot` merely selects the message below.
			if (slots & 0x1)
			{
				slot = 1;
				level = data[2];
				f = data[4];
				d = data[6] & 0x0F;
			}
			else if (slots & 0x4)
			{
				slot = 2;
				level = data[3];
				f = data[5];
				d = data[6] >> 4;
			}
			else
			{
				return;
			}

			// The high nibble of f is the time and the low nibble the step; if either is zero the
			// level never moves. So 0x30 plays as a constant, while 0x31 is not played and leaves
			// the current constant effect untouched.
			if (f < 16 || (f & 0x0F) == 0)
			{
				ff->ApplyConstant(FFLevelFrom8Bit(level));
				return;
			}
			if (Internal::s_ff_variable_force_warned.exchange(true))
				return;
			if (slot == 1)
			{
				Console::VerboseWriteLn("variable force cannot be converted to constant force (l1=%hhu, t1=%hhu, s1=%hhu, d1=%hhu\n",
					level, static_cast<uint8_t>(f >> 4), static_cast<uint8_t>(f & 0x0F), d);
			}
			else
			{
				Console::VerboseWriteLn("variable force cannot be converted to constant force (l2=%hhu, t2=%hhu, s2=%hhu, d2=%hhu\n",
					level, static_cast<uint8_t>(f >> 4), static_cast<uint8_t>(f & 0x0F), d);
			}
		}

		// Slot i has its level in byte 2 + i.
		void FFConstant(FFDevice* ff, const uint8_t* data, uint8_t slots)
		{
			switch (slots)
			{
				case 0x1:
					ff->ApplyConstant(FFLevelFrom8Bit(data[2]));
					break;
				case 0x2:
					ff->ApplyConstant(FFLevelFrom8Bit(data[3]));
					break;
				case 0x4:
					ff->ApplyConstant(FFLevelFrom8Bit(data[4]));
					break;
				case 0x8:
					ff->ApplyConstant(FFLevelFrom8Bit(data[5]));
					break;
				case 0xF:
				{
					// The four slots' forces added up around the centre, held to one byte.
					int32_t m = std::min(FFExpand(data[2]), 255);
					// The sum is clamped after each slot, so slot order matters. Bytes 200, 200,
					// 50, 128 run 200, 255 (from 272), 178, 178; clamping only at the end would
					// give 195.
					for (int i = 3; i <= 5; i++)
						m = std::clamp(m + FFExpand(data[i]) - 128, 0, 255);
					ff->ApplyConstant(FFLevelFrom8Bit(static_cast<uint8_t>(m)));
					break;
				}
				default:
					// No slot, or a mix of some slots: nothing to play.
					break;
			}
		}

		// Needs a non-null ff_device, which DecodeForceFeedbackCommand checks. The type is
		// recorded for each named slot before playing, because a stop command carries only slots
		// and FFStop must look up which effect to end.
		void FFDownloadAndPlay(PadDeviceState* s, const uint8_t* data, uint8_t slots, bool dfp)
		{
			FFDevice* ff = s->ff_device.get();
			const uint8_t type = data[1];
			for (int i = 0; i < 4; i++)
			{
				if (!(slots & (1 << i)))
					continue;
				s->ff_slots.force_type[i] = type;
				if (type == FTYPE_CONSTANT)
					s->ff_slots.constant_level[i] = data[2 + i];
			}

			switch (type)
			{
				case FTYPE_CONSTANT:
					FFConstant(ff, data, slots);
					break;
				case FTYPE_SPRING:
					ff->ApplySpring(FFSpringParameters(data, dfp ? FF_TABLE_B : FF_TABLE_A));
					break;
				case FTYPE_HIGH_RESOLUTION_SPRING:
					ff->ApplySpring(FFSpringParameters(data, FF_HIGH_RESOLUTION));
					break;
				case FTYPE_DAMPER:
					ff->ApplyDamper(FFDamperParameters(data, FF_TABLE_B, false));
					break;
				case FTYPE_HIGH_RESOLUTION_DAMPER:
					ff->ApplyDamper(FFDamperParameters(data, FF_HIGH_RESOLUTION, dfp));
					break;
				case FTYPE_FRICTION:
					ff->ApplyFriction(FFFrictionParameters(data));
					break;
				// Byte 3 is only logged. With 128 in bytes 2 and 4 the product is 64, which scales
				// to a strength of 25.
				case FTYPE_AUTO_CENTER_SPRING:
					Console::VerboseWriteLn("%s: k1 %d k2 %d clip %d\n", "SetAutoCenter", data[2], data[3], data[4]);
					// k1 * clip / 255 scaled so that 255 * 255 gives 100.
					ff->ApplyAutoCentre(static_cast<int>((data[2] * data[4] / 255) * 3289700LL >> 23));
					break;
				case FTYPE_VARIABLE:
					FFVariable(ff, data, slots);
					break;
				default:
					Console::VerboseWriteLn("CMD_DOWNLOAD_AND_PLAY: unhandled force type 0x%02X in slots 0x%02X\n", type,
						slots);
					break;
			}
		}

		// Turns slots back into host effects through the recorded types. StopEffect takes a kind
		// of effect, not a slot, and the recorded type stays in place afterwards.
		void FFStop(PadDeviceState* s, uint8_t slots)
		{
			FFDevice* ff = s->ff_device.get();
			for (int i = 0; i < 4; i++)
			{
				if (!(slots & (1 << i)))
					continue;
				const uint8_t type = s->ff_slots.force_type[i];
				switch (type)
				{
					case FTYPE_CONSTANT:
					// Variable forces are played through ApplyConstant, so they end with the same
					// effect.
					case FTYPE_VARIABLE:
						ff->StopEffect(EFFECT_CONSTANT);
						break;
					case FTYPE_SPRING:
					case FTYPE_HIGH_RESOLUTION_SPRING:
						ff->StopEffect(EFFECT_SPRING);
						break;
					case FTYPE_DAMPER:
					case FTYPE_HIGH_RESOLUTION_DAMPER:
						ff->StopEffect(EFFECT_DAMPER);
						break;
					// Auto-centring is a strength rather than an effect to stop, so zero turns it
					// off.
					case FTYPE_AUTO_CENTER_SPRING:
						ff->ApplyAutoCentre(0);
						break;
					case FTYPE_FRICTION:
						ff->StopEffect(EFFECT_FRICTION);
						break;
					default:
						Console::VerboseWriteLn("CMD_STOP: unhandled force type 0x%02X in slot 0x%02X\n", type, slots);
						break;
				}
			}
		}
	} // namespace

	FFDevice::~FFDevice() = default;

	void SetFFDeviceFactory(FFDeviceFactory factory)
	{
		s_ff_factory.store(factory);
	}

	std::unique_ptr<FFDevice> CreateFFDevice(std::string_view identifier)
	{
		// Loaded once, so the null test and the call use the same pointer even if the factory is
		// replaced in between.
		const FFDeviceFactory factory = s_ff_factory.load();
		return factory ? factory(identifier) : nullptr;
	}

	// Maps a byte to -32767..32767: 0 gives -32767, 127 and 128 both give 0, 64 gives -16254 and
	// 255 gives 32767.
	int32_t FFLevelFrom8Bit(uint8_t level)
	{
		return (FFExpand(level) - 128) * 32767 / 127;
	}

	// `data` must hold at least 7 bytes, since the decoders read up to byte 6. Byte 0 has the slot
	// mask in its high nibble and the command in its low one: 0x11 downloads and plays slot 0,
	// 0xF3 stops all four. Without a device the slot record is not updated either.
	void DecodeForceFeedbackCommand(PadDeviceState* s, const uint8_t* data, bool dfp)
	{
		FFDevice* ff = s->ff_device.get();
		if (!ff)
			return;

		const uint8_t cmd = data[0];
		const uint8_t slots = cmd >> 4;
		// Must come before the switch: the low nibble of 0xF8 is 8 and would otherwise be taken
		// for CMD_NORMAL_MODE.
		if (cmd == CMD_EXTENDED)
		{
			Console::VerboseWriteLn("CMD_EXTENDED: unhandled cmd 0x%02X%02X%02X\n", data[1], data[2], data[3]);
			return;
		}

		switch (cmd & 0x0F)
		{
			// Only the type is kept, which lets a later CMD_STOP find the effect for these slots.
			case CMD_DOWNLOAD:
				for (int i = 0; i < 4; i++)
				{
					if (slots & (1 << i))
						s->ff_slots.force_type[i] = data[1];
				}
				break;

			case CMD_DOWNLOAD_AND_PLAY:
				FFDownloadAndPlay(s, data, slots, dfp);
				break;

			case CMD_PLAY:
			case CMD_RESERVED_1:
			case CMD_RESERVED_2:
			case CMD_SET_WATCHDOG:
			case CMD_REFRESH_FORCE:
			case CMD_FIXED_TIME_LOOP:
				// The host's effects run on their own; these have nothing to drive.
				break;

			case CMD_STOP:
				FFStop(s, slots);
				break;

			case CMD_DEFAULT_SPRING_ON:
				Console::VerboseWriteLn("CMD_DEFAULT_SPRING_ON: unhandled cmd\n");
				break;

			case CMD_DEFAULT_SPRING_OFF:
				if (slots == 0x0F)
					ff->ApplyConstant(0);
				else
					Console::VerboseWriteLn("CMD_DEFAULT_SPRING_OFF: unhandled slots 0x%02X\n", slots);
				break;

			case CMD_NORMAL_MODE:
				Console::VerboseWriteLn("CMD_NORMAL_MODE: unhandled cmd\n");
				break;

			case CMD_SET_LED:
				Console::VerboseWriteLn("CMD_SET_LED: unhandled cmd\n");
				break;

			case CMD_RAW_MODE:
				Console::VerboseWriteLn("CMD_RAW_MODE: unhandled cmd\n");
				break;

			case CMD_SET_DEFAULT_SPRING:
				Console::VerboseWriteLn("CMD_SET_DEFAULT_SPRING: unhandled cmd\n");
				break;

			case CMD_SET_DEAD_BAND:
				Console::VerboseWriteLn("CMD_SET_DEAD_BAND: unhandled cmd\n");
				break;
		}
	}
} // namespace usb_pad
