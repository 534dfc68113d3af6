// Input recording's status for the overlay.

#include "core/Recording/InputRecording.h"

#include "core/GS/MTGS.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiOverlays.h"

#include <fmt/format.h>

#include <string>

namespace
{
	constexpr size_t MAX_TEXT = 64;

	std::string Cut(std::string text)
	{
		if (text.size() > MAX_TEXT)
		{
			// Never split a UTF-8 sequence.
			size_t end = MAX_TEXT;
			while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
				end--;
			text.resize(end);
		}
		return text;
	}
} // namespace

bool InputRecording::isActive()
{
	return false;
}

void InputRecording::InformGSThread(bool recording, std::string_view file, uint32_t frame, uint32_t frame_count,
	uint32_t start_frame, uint32_t undo_count)
{
	std::string active = Cut(fmt::format(
		fmt::runtime(Host::TranslateToStringView("InputRecording", "Input Recording Active: {}")), file));
	std::string frames = Cut(fmt::format(
		fmt::runtime(Host::TranslateToStringView("InputRecording", "Frame: {}/{} ({})")), frame, frame_count,
		start_frame));
	std::string undo =
		Cut(fmt::format(fmt::runtime(Host::TranslateToStringView("InputRecording", "Undo Count: {}")), undo_count));
	MTGS::RunOnGSThread([recording, active = std::move(active), frames = std::move(frames), undo = std::move(undo)]() {
		ImGuiOverlays::SetInputRecordingDisplay(recording, active, frames, undo);
	});
}
