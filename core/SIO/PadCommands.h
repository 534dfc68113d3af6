// The fixed replies of the configuration commands that several controller models share, by byte
// index within the command (3 is the first byte after the 0x5A). Byte 8 is the last byte of each;
// later bytes answer 0x00. The models add their own actions and the acknowledge line.
#pragma once

#include <cstdint>

namespace PadCommands
{
	inline constexpr uint64_t LAST_BYTE = 8;

	// 0x40: 00 00 02 00 00 5A.
	constexpr uint8_t Reply40(uint64_t byteIndex)
	{
		return byteIndex == 5 ? 0x02 : byteIndex == 8 ? 0x5A : 0x00;
	}

	// 0x41 of a controller with analog inputs: FF FF 03 00 00 5A.
	constexpr uint8_t Reply41Analog(uint64_t byteIndex)
	{
		return (byteIndex == 3 || byteIndex == 4) ? 0xFF : byteIndex == 5 ? 0x03 : byteIndex == 8 ? 0x5A : 0x00;
	}

	// 0x45: `first` 02 `third` 02 01 00.
	constexpr uint8_t Reply45(uint64_t byteIndex, uint8_t first, uint8_t third)
	{
		switch (byteIndex)
		{
			case 3:
				return first;
			case 4:
			case 6:
				return 0x02;
			case 5:
				return third;
			case 7:
				return 0x01;
			default:
				return 0x00;
		}
	}

	// 0x46: 00 00 01, then 02 00 for stage 0 or 01 01 for stage 1, then the stage's last byte.
	constexpr uint8_t Reply46(uint64_t byteIndex, bool stage, uint8_t lastStage0, uint8_t lastStage1)
	{
		switch (byteIndex)
		{
			case 5:
				return 0x01;
			case 6:
				return stage ? 0x01 : 0x02;
			case 7:
				return stage ? 0x01 : 0x00;
			case 8:
				return stage ? lastStage1 : lastStage0;
			default:
				return 0x00;
		}
	}

	// 0x47: 00 00 02 00 01 00.
	constexpr uint8_t Reply47(uint64_t byteIndex)
	{
		return byteIndex == 5 ? 0x02 : byteIndex == 7 ? 0x01 : 0x00;
	}

	// 0x4C: 00 00 00, 04 for stage 0 or 07 for stage 1, 00 00.
	constexpr uint8_t Reply4C(uint64_t byteIndex, bool stage)
	{
		return byteIndex == 6 ? (stage ? 0x07 : 0x04) : 0x00;
	}
} // namespace PadCommands
