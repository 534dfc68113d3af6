// HWConfigDumper: writes a GSHWDrawConfig as indented text for a person to read beside the other
// per-draw dumps. DumpHWConfig writes that text into a file.
#pragma once

#include "core/GS/Renderers/Common/GSHWDrawConfig.h"

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

class HWConfigDumper
{
public:
	HWConfigDumper();

	// The top-level lines and each section whose flag is set.
	void Dump(const GSHWDrawConfig& conf, bool ps = true, bool vs = true, bool blend = true, bool depth = true,
		bool sampler = true, bool alpha_second_pass = true, bool blend_multi_pass = true, bool cb_vs = true,
		bool cb_ps = true);

	// One sub-record at the current depth.
	void DumpPSSelector(const GSHWDrawConfig::PSSelector& ps);
	void DumpBlendState(const GSHWDrawConfig::BlendState& bs);
	void DumpDepthStencil(const GSHWDrawConfig::DepthStencilSelector& dss);

	// "<label>: Cs * <src> + Cd * <dst>" and its subtracting forms.
	void DumpBlendEquation(std::string_view label, uint32_t op, uint32_t src_factor, uint32_t dst_factor);
	void DumpIntVector(std::string_view label, int32_t x, int32_t y, int32_t z, int32_t w);
	void DumpFloatVector(std::string_view label, float x, float y, float z, float w);

	std::string_view GetText() const { return std::string_view(m_buffer.data(), m_buffer.size()); }

private:
	template <typename... T>
	void Line(fmt::format_string<T...> format, T&&... args)
	{
		for (int i = 0; i < m_depth; i++)
			m_buffer.push_back('\t');
		fmt::format_to(std::back_inserter(m_buffer), format, std::forward<T>(args)...);
		m_buffer.push_back('\n');
	}

	void DumpVector2(std::string_view label, const GSHWDrawConfig::Vec2& v);
	void DumpVector4(std::string_view label, const GSHWDrawConfig::Vec4& v);
	void DumpVector4(std::string_view label, const GSHWDrawConfig::IVec4& v);

	fmt::basic_memory_buffer<char, 500> m_buffer;
	int m_depth = 0;
};

// Writes the whole configuration (the sections whose flags are set) into the file; a file that
// cannot be written is skipped silently.
void DumpHWConfig(const std::string& path, const GSHWDrawConfig& conf, bool ps = true, bool vs = true,
	bool blend = true, bool depth = true, bool sampler = true, bool alpha_second_pass = true,
	bool blend_multi_pass = true, bool cb_vs = true, bool cb_ps = true);
