// The input sources' shared part: the device number of a key text and the base motor pair.

#include "core/Input/InputSource.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
	// Records SetMotorState; everything else is empty.
	class MotorRecordingSource final : public InputSource
	{
	public:
		// Holds one entry per SetMotorState call in call order, so a test can check the sequence
		// as well as the values.
		std::vector<std::pair<uint32_t, float>> motors;

		bool Initialize(SettingsInterface&, std::unique_lock<std::recursive_mutex>&) override { return true; }
		void ApplySettings(SettingsInterface&, std::unique_lock<std::recursive_mutex>&) override {}
		bool RescanDevices() override { return false; }
		void Shutdown() override {}
		bool IsInitialized() const override { return true; }
		void Poll() override {}
		std::optional<InputBindingKey> ParseKeyString(std::string_view, std::string_view) override { return std::nullopt; }
		std::string KeyToString(InputBindingKey, bool, bool) override { return {}; }
		std::string KeyToIcon(InputBindingKey) override { return {}; }
		std::vector<std::pair<std::string, std::string>> EnumerateDevices() override { return {}; }
		std::vector<InputBindingKey> EnumerateMotors() override { return {}; }
		bool GetGenericBindingMapping(std::string_view, std::vector<std::pair<GenericInputBinding, std::string>>*) override
		{
			return false;
		}
		InputLayout GetDeviceLayout(uint32_t) override { return InputLayout::Unknown; }
		// Stores the key's data, which for the keys built below is the motor number.
		// SetMotorPairState is not overridden here, so a call to it runs the base class code and
		// ends up in this list.
		void SetMotorState(InputBindingKey key, float intensity) override { motors.emplace_back(key.data, intensity); }
	};
} // namespace

TEST(InputSourceBase, DeviceNumbersOfKeyTexts)
{
	struct Case
	{
		const char* device;
		std::optional<int32_t> number;
	};
	// The number starts right after the prefix and stops at the first other character, so "12abc"
	// gives 12. A minus sign is read, which lets "-0" pass as 0 while -1 is refused. 2147483647 is
	// the largest int32_t; one more gives no number instead of wrapping.
	const Case cases[] = {
		{"XInput-0", 0},
		{"XInput-7", 7},
		{"XInput--0", 0},
		{"XInput-12abc", 12},
		{"XInput-2147483647", 2147483647},
		{"XInput-2147483648", std::nullopt},
		{"XInput-99999999999", std::nullopt},
		{"XInput--1", std::nullopt},
		{"XInput-", std::nullopt},
		{"XInput--", std::nullopt},
		{"XInput-+1", std::nullopt},
		{"xinput-0", std::nullopt},
		{"DInput-0", std::nullopt},
	};
	for (const Case& c : cases)
		EXPECT_EQ(InputSource::ParseDeviceNumber(c.device, "XInput-"), c.number) << c.device;

	// Keys keep the number's low 8 bits.
	const InputBindingKey key = InputSource::HatKey(InputSourceType::DInput, 300, 2, 3, 4);
	// 300 is 0x12C, so the stored index is 0x2C, or 44.
	EXPECT_EQ(key.source_index, 300u & 0xFFu);
	EXPECT_EQ(key.source_subtype, InputSubtype::Hat);
	// Hat number and direction share one value: 2 * 4 + 3 = 11.
	EXPECT_EQ(key.data, 11u);
}

TEST(InputSourceBase, MotorPairSetsEachMotorThatHasAKey)
{
	MotorRecordingSource source;
	const InputBindingKey large = InputSource::MotorKey(InputSourceType::SDL, 0, 0);
	const InputBindingKey small = InputSource::MotorKey(InputSourceType::SDL, 0, 1);
	// A default-constructed key stands for a motor without a binding, and its intensity is
	// dropped: 0.25 never shows up in the list.
	source.SetMotorPairState(large, InputBindingKey{}, 0.75f, 0.25f);
	source.SetMotorPairState(InputBindingKey{}, small, 0.5f, 0.125f);
	// With both keys present the large motor is set first. An intensity of 0 is passed on as well,
	// since that is what stops a motor.
	source.SetMotorPairState(large, small, 1.0f, 0.0f);
	EXPECT_EQ(source.motors, (std::vector<std::pair<uint32_t, float>>{{0, 0.75f}, {1, 0.125f}, {0, 1.0f}, {1, 0.0f}}));
}
