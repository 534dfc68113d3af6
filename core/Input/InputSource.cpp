// The host input sources' shared part: motor pairs set one motor at a time, key constructors, the
// device number of a key text and the inversion switch.
#include "core/Input/InputSource.h"

#include "common/StringUtil.h"
#include "core/Host.h"

// Makes up to two separate SetMotorState calls. A key of zero bits can stand for an unbound motor,
// because the external source types start at 2 and so none of their keys is zero.
void InputSource::SetMotorPairState(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
	float small_intensity)
{
	if (large_key.bits != 0)
		SetMotorState(large_key, large_intensity);
	if (small_key.bits != 0)
		SetMotorState(small_key, small_intensity);
}

namespace
{
	InputBindingKey MakeSourceKey(InputSourceType source, uint32_t device_index, InputSubtype subtype, uint32_t data)
	{
		// Starting from zero matters because keys are compared by their whole 64 bits, so a stray
		// modifier or unused bit would make equal inputs differ.
		InputBindingKey key{};
		key.source_type = source;
		// The field has 8 bits, so device 256 would share the keys of device 0.
		key.source_index = device_index & 0xFFu;
		key.source_subtype = subtype;
		key.data = data;
		return key;
	}
} // namespace

InputBindingKey InputSource::ButtonKey(InputSourceType source, uint32_t device_index, uint32_t button)
{
	return MakeSourceKey(source, device_index, InputSubtype::Button, button);
}

InputBindingKey InputSource::AxisKey(InputSourceType source, uint32_t device_index, uint32_t axis)
{
	return MakeSourceKey(source, device_index, InputSubtype::Axis, axis);
}

InputBindingKey InputSource::HatKey(InputSourceType source, uint32_t device_index, uint32_t hat, uint32_t direction,
	uint32_t directions_per_hat)
{
	// With 4 directions per hat, hat 1 and direction 2 give 6. A direction must stay below
	// directions_per_hat, or it runs into the next hat's numbers.
	return MakeSourceKey(source, device_index, InputSubtype::Hat, hat * directions_per_hat + direction);
}

InputBindingKey InputSource::MotorKey(InputSourceType source, uint32_t device_index, uint32_t motor)
{
	return MakeSourceKey(source, device_index, InputSubtype::Motor, motor);
}

std::optional<int32_t> InputSource::ParseDeviceNumber(std::string_view device, std::string_view prefix)
{
	if (!device.starts_with(prefix))
		return std::nullopt;
	device.remove_prefix(prefix.size());
	std::string_view rest;
	const std::optional<int32_t> number = StringUtil::FromChars<int32_t>(device, 10, &rest);
	// "SDL--1" parses as -1 and is refused here.
	if (!number.has_value() || number.value() < 0)
		return std::nullopt;
	return number;
}

bool InputSource::IgnoreInversion()
{
	return Host::GetBaseBoolSettingValue("InputSources", "IgnoreInversion", false);
}
