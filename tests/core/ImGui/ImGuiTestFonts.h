// The resource fonts staged beside the test program, and the text face the ImGui tests hand the
// layer (the fixed-width font: no other text face is staged there).
#pragma once

#include "core/ImGui/ImGuiManager.h"

#include "tests/TestResources.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ImGuiTestFonts
{
	inline std::string Path(const std::string& name)
	{
		return TestResources::StagedFolder() + "/fonts/" + name;
	}

	inline std::vector<uint8_t> Read(const std::string& name)
	{
		std::ifstream in(Path(name), std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	// Hands the layer the fixed-width font as its one text face.
	inline void UseTextFace()
	{
		static const std::vector<uint8_t> s_text = Read("RobotoMono-Medium.ttf");
		ImGuiManager::TextFontSource source;
		source.data = s_text;
		ImGuiManager::SetFonts({source});
	}
} // namespace ImGuiTestFonts
