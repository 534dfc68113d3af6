// A force-feedback device for the wheel tests that writes every call it gets as a line of text
// ("constant 32767", "spring c=0 db=32896 l=24575 r=-24575 ls=65535 rs=65535", "autocentre 100",
// "stop 1"), and a factory that hands such devices out for host identifiers.
#pragma once

#include "core/USB/UsbPadFF.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class FFRecordingDevice final : public usb_pad::FFDevice
{
public:
	explicit FFRecordingDevice(std::vector<std::string>* calls)
		: m_calls(calls)
	{
	}

	static std::string Condition(const char* kind, const usb_pad::ConditionParameters& p)
	{
		return fmt::format("{} c={} db={} l={} r={} ls={} rs={}", kind, p.center, p.deadband, p.left_coeff,
			p.right_coeff, p.left_saturation, p.right_saturation);
	}

	void ApplyConstant(int32_t level) override { m_calls->push_back(fmt::format("constant {}", level)); }
	void ApplySpring(const usb_pad::ConditionParameters& p) override { m_calls->push_back(Condition("spring", p)); }
	void ApplyDamper(const usb_pad::ConditionParameters& p) override { m_calls->push_back(Condition("damper", p)); }
	void ApplyFriction(const usb_pad::ConditionParameters& p) override { m_calls->push_back(Condition("friction", p)); }
	void ApplyAutoCentre(int value) override { m_calls->push_back(fmt::format("autocentre {}", value)); }
	void StopEffect(int kind) override { m_calls->push_back(fmt::format("stop {}", kind)); }

private:
	std::vector<std::string>* m_calls;
};

// The factory the wheel tests install: "open <identifier>" for every device asked for, none for
// identifiers starting with "missing".
struct FFRecordingFactory
{
	static std::vector<std::string>& Calls()
	{
		static std::vector<std::string> calls;
		return calls;
	}

	static std::unique_ptr<usb_pad::FFDevice> Create(std::string_view identifier)
	{
		Calls().push_back(fmt::format("open {}", identifier));
		if (identifier.starts_with("missing"))
			return nullptr;
		return std::make_unique<FFRecordingDevice>(&Calls());
	}
};
