// The indicators over the game picture (active challenges' badges, the measured-progress box, the
// leaderboard trackers) and the pause menu's panel of active challenges. Both draw into ImGui's
// background list on the GS thread under the achievements lock; indicators fade in when shown and
// out when hidden, and the ones that faded out are removed here.

#include "core/Achievements/AchievementsInternal.h"
#include "core/Achievements/AchievementsLayout.h"

#include "common/Console.h"
#include "core/Config.h"
#include "core/Host.h"
#include "core/ImGui/ImGuiCompat.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiFullscreenText.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

namespace
{
	using namespace Achievements;

	// Seconds an indicator takes to fade in and out, and the opacity at which a hidden one goes.
	constexpr double kOverlayFadeInSeconds = 0.1;
	constexpr double kOverlayFadeOutSeconds = 0.5;
	// With a fade-out of 0.5 s, a hidden indicator gets down to this opacity about 0.495 s after
	// its timer started: 1 - 0.495 / 0.5 = 0.01.
	constexpr float kOverlayRemoveOpacity = 0.01f;

	constexpr const char* kOverlayStopwatchGlyph = "\xef\x8b\xb2"; // U+F2F2

	double OverlayElapsedSeconds(const Timer& timer)
	{
		// A start value equal to or ahead of the current counter counts as zero seconds, so the
		// fade formulas don't get a negative time.
		const Timer::Value now = Timer::GetCurrentValue();
		return (now > timer.GetStartValue()) ? Timer::ConvertValueToSeconds(now - timer.GetStartValue()) : 0.0;
	}

	// Both ramps are linear and read the same timer, so it has to be restarted when `active`
	// flips; otherwise an indicator shown for longer than 0.5 s would vanish at once instead of
	// fading. Shown for 0.05 s gives 0.5; hidden for 0.125 s gives 0.75.
	float IndicatorOpacity(const Timer& timer, bool active)
	{
		const double t = OverlayElapsedSeconds(timer);
		if (active)
			return (t < kOverlayFadeInSeconds) ? static_cast<float>(t / kOverlayFadeInSeconds) : 1.0f;
		return (t < kOverlayFadeOutSeconds) ? static_cast<float>(1.0 - t / kOverlayFadeOutSeconds) : 0.0f;
	}

	bool IndicatorGone(float opacity, bool active)
	{
		// The `active` test matters on the first frame of a fade-in, when the opacity is also near
		// zero but the indicator must stay.
		return !active && opacity <= kOverlayRemoveOpacity;
	}

	ImU32 OverlayColour(float r, float g, float b, float a)
	{
		return ImGui::ColorConvertFloat4ToU32(ImVec4(r, g, b, std::clamp(a, 0.0f, 1.0f)));
	}

	// The anchor of an "OverlayPosition", the alignment of items there and the stacking direction.
	struct OverlayAnchor
	{
		// The drawing code moves this point along `direction` after an item, so it marks where the
		// next one goes.
		ImVec2 point;
		// 0 left/top, 1 centre/middle, 2 right/bottom.
		int align_x;
		int align_y;
		// A unit step along one axis, with y growing downwards; it is multiplied by an item's size
		// plus the margin.
		ImVec2 direction;
	};

	// Positions number a 3 by 3 grid row by row from the top left. Stacking runs away from the
	// screen edge: the top row stacks down, the bottom row up, middle left to the right and middle
	// right to the left; the centre stacks up.
	OverlayAnchor GetOverlayAnchor(uint8_t position, const ImVec2& display, float margin)
	{
		const float W = display.x;
		const float H = display.y;
		switch (std::min<uint8_t>(position, 8))
		{
			case 0:
				return {ImVec2(margin, margin), 0, 0, ImVec2(0.0f, 1.0f)};
			case 1:
				return {ImVec2(W * 0.5f, margin), 1, 0, ImVec2(0.0f, 1.0f)};
			case 2:
				return {ImVec2(W - margin, margin), 2, 0, ImVec2(0.0f, 1.0f)};
			case 3:
				return {ImVec2(margin, H * 0.5f), 0, 1, ImVec2(1.0f, 0.0f)};
			case 4:
				return {ImVec2(W * 0.5f, H * 0.5f), 1, 1, ImVec2(0.0f, -1.0f)};
			case 5:
				return {ImVec2(W - margin, H * 0.5f), 2, 1, ImVec2(-1.0f, 0.0f)};
			case 6:
				return {ImVec2(margin, H - margin), 0, 2, ImVec2(0.0f, -1.0f)};
			case 7:
				return {ImVec2(W * 0.5f, H - margin), 1, 2, ImVec2(0.0f, -1.0f)};
			case 8:
			default:
				return {ImVec2(W - margin, H - margin), 2, 2, ImVec2(0.0f, -1.0f)};
		}
	}

	// Top-left corner of an item of `size` placed at the anchor.
	ImVec2 PlaceAtAnchor(const OverlayAnchor& anchor, const ImVec2& size)
	{
		// At position 8 on a 1920x1080 display with a margin of 10, the anchor is (1910, 1070), so
		// a 50x50 item gets its corner at (1860, 1020).
		const float x = (anchor.align_x == 0) ? anchor.point.x :
						(anchor.align_x == 1) ? anchor.point.x - size.x * 0.5f :
												anchor.point.x - size.x;
		const float y = (anchor.align_y == 0) ? anchor.point.y :
						(anchor.align_y == 1) ? anchor.point.y - size.y * 0.5f :
												anchor.point.y - size.y;
		return ImVec2(x, y);
	}

	// The badge's texture, or null when there is none to draw (no path, or none loaded).
	GSTexture* OverlayBadgeTexture(const std::string& path)
	{
		// Asked for again on each draw, so a badge whose texture isn't ready yet is skipped by the
		// callers and appears on a later frame.
		return path.empty() ? nullptr : ImGuiFullscreen::GetCachedTextureAsync(path);
	}

	void DrawOverlayBox(ImDrawList* dl, const ImVec2& min, const ImVec2& max, float opacity)
	{
		const float rounding = LayoutUnits(1.0f);
		// The fill has half the outline's alpha, so the game stays visible through the box; both
		// scale with `opacity` and fade together.
		dl->AddRectFilled(min, max, OverlayColour(0.13f, 0.13f, 0.13f, 0.5f * opacity), rounding);
		dl->AddRect(min, max, OverlayColour(0.8f, 0.8f, 0.8f, opacity), rounding, 0, 1.0f);
	}

	// How much of `text` fits in `width` (whole UTF-8 characters).
	const char* OverlayFitText(const ImGuiFullscreen::FontPair& font, const char* text, const char* text_end, float width)
	{
		// Stays at the start when not even the first character fits, which makes the result an
		// empty prefix.
		const char* fit = text;
		const char* p = text;
		while (p < text_end)
		{
			const char* next = p + 1;
			// UTF-8 continuation bytes have the form 10xxxxxx, so this steps over the rest of a
			// character: for C3 A9 `next` moves on two bytes. The bound keeps a sequence cut short
			// from running past the end.
			while (next < text_end && (static_cast<unsigned char>(*next) & 0xC0) == 0x80)
				next++;
			// Measures the whole prefix from the start rather than adding up single characters, so
			// the result matches the width the prefix has when drawn in one call.
			if (ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, text, next).x > width)
				break;
			fit = next;
			p = next;
		}
		return fit;
	}
} // namespace

// Draws challenges, progress box and trackers in that order from one anchor, which is moved on
// after each group or box. An indicator is drawn first and tested for removal afterwards, with the
// same opacity.
void Achievements::DrawIndicatorOverlays()
{
	// Any frame of the full-screen UI shows a failed entry fetch's notification.
	FlushLeaderboardFetchFailure();

	const bool overlays = EmuConfig.Achievements.Overlays;
	const bool lb_overlays = EmuConfig.Achievements.LBOverlays;
	if (!HasActiveGame() || (!overlays && !lb_overlays))
		return;

	// Held to the end of the function: the lists are changed while they are walked, and the
	// achievement pointers in them are read.
	auto lock = GetLock();
	ModuleState& state = State();

	const ImGuiFullscreen::FontPair& font = ImGuiFullscreen::BodyFont;
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float M = LayoutUnits(10.0f);
	const float B = LayoutUnits(50.0f);
	// Clamped here as well as in GetOverlayAnchor because `position` is compared directly below; a
	// setting of 20 acts as 8 in both places.
	const uint8_t position = std::min<uint8_t>(EmuConfig.Achievements.OverlayPosition, 8);
	OverlayAnchor anchor = GetOverlayAnchor(position, display, M);
	ImDrawList* const dl = ImGui::GetBackgroundDrawList();

	if (overlays && !state.active_challenges.empty())
	{
		ImVec2 corner = PlaceAtAnchor(anchor, ImVec2(B, B));
		const bool horizontal = (anchor.direction.x != 0.0f);
		// Badges line up in a row even where the anchor stacks vertically. From the right-hand
		// corners the row grows to the left, as growing right would leave the screen.
		const float step_x = horizontal ? anchor.direction.x : ((position == 2 || position == 8) ? -1.0f : 1.0f);
		for (auto it = state.active_challenges.begin(); it != state.active_challenges.end();)
		{
			const float opacity = IndicatorOpacity(it->time, it->active);
			// A badge without a texture takes no slot in the row, but the removal test below still
			// applies to it.
			if (GSTexture* const badge = OverlayBadgeTexture(it->badge_path))
			{
				ImGuiCompat::AddImage(dl, ImGuiFullscreen::GetTextureHandle(badge), corner, ImVec2(corner.x + B, corner.y + B),
					ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), OverlayColour(1.0f, 1.0f, 1.0f, opacity));
				corner.x += step_x * (B + M);
			}
			if (IndicatorGone(opacity, it->active))
			{
				Console::VerboseWriteLn("Achievements: Remove challenge indicator");
				// Erasing invalidates the iterator, so the loop goes on from the one returned and
				// increments only when nothing was erased.
				it = state.active_challenges.erase(it);
			}
			else
			{
				++it;
			}
		}
		anchor.point.x += anchor.direction.x * (B + M);
		anchor.point.y += anchor.direction.y * (B + M);
	}

	if (overlays && state.has_progress_indicator)
	{
		ProgressIndicator& indicator = state.progress_indicator;
		const float opacity = IndicatorOpacity(indicator.time, indicator.active);
		// The achievement may be null; the text is then empty and the box shrinks to the badge and
		// its margins.
		const std::string text = indicator.achievement ? indicator.achievement->measured_progress : std::string();
		const ImVec2 text_size = ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, text.c_str(), text.c_str() + text.size());
		// Across: margin, badge, margin, text, margin. In layout units, a text 80 wide gives 80 +
		// 50 + 30 = 160, and the height is 50 + 20 = 70.
		const ImVec2 box_size(text_size.x + B + 3.0f * M, B + 2.0f * M);
		const ImVec2 box_min = PlaceAtAnchor(anchor, box_size);
		const ImVec2 box_max(box_min.x + box_size.x, box_min.y + box_size.y);
		DrawOverlayBox(dl, box_min, box_max, opacity);
		if (GSTexture* const badge = OverlayBadgeTexture(indicator.badge_path))
		{
			const ImVec2 badge_min(box_min.x + M, box_min.y + M);
			ImGuiCompat::AddImage(dl, ImGuiFullscreen::GetTextureHandle(badge), badge_min,
				ImVec2(badge_min.x + B, badge_min.y + B), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
				OverlayColour(1.0f, 1.0f, 1.0f, opacity));
		}
		// The badge's space is counted whether or not it was drawn, so the text doesn't jump when
		// the texture arrives.
		const ImVec2 text_pos(box_min.x + M + B + M, box_min.y + (box_size.y - text_size.y) * 0.5f);
		const ImVec4 clip(text_pos.x, box_min.y, box_max.x, box_max.y);
		ImGuiFullscreenText::Add(dl, font, text_pos, OverlayColour(1.0f, 1.0f, 1.0f, opacity), text.c_str(),
			text.c_str() + text.size(), 0.0f, &clip);

		if (IndicatorGone(opacity, indicator.active))
		{
			Console::VerboseWriteLn("Achievements: Remove progress indicator");
			// Dropping the pointer along with the flag leaves no reference to the achievement
			// behind once the box is gone.
			indicator.badge_path.clear();
			indicator.achievement = nullptr;
			state.has_progress_indicator = false;
		}
		anchor.point.x += anchor.direction.x * (box_size.x + M);
		anchor.point.y += anchor.direction.y * (box_size.y + M);
	}

	if (lb_overlays && !state.leaderboard_trackers.empty())
	{
		for (auto it = state.leaderboard_trackers.begin(); it != state.leaderboard_trackers.end();)
		{
			const float opacity = IndicatorOpacity(it->time, it->active);
			// The box's width follows the text's length, not its glyphs, so it keeps still as the
			// value changes.
			const std::string sample = std::string(kOverlayStopwatchGlyph) + std::string(it->text.size(), '0');
			const ImVec2 sample_size =
				ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, sample.c_str(), sample.c_str() + sample.size());
			const ImVec2 box_size(sample_size.x + 2.0f * M, sample_size.y + 2.0f * M);
			const ImVec2 box_min = PlaceAtAnchor(anchor, box_size);
			const ImVec2 box_max(box_min.x + box_size.x, box_min.y + box_size.y);
			DrawOverlayBox(dl, box_min, box_max, opacity);

			const ImU32 colour = OverlayColour(1.0f, 1.0f, 1.0f, opacity);
			const ImVec4 clip(box_min.x, box_min.y, box_max.x, box_max.y);
			const ImVec2 text_size =
				ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, it->text.c_str(), it->text.c_str() + it->text.size());
			// Right-aligned against the inner margin while the stopwatch stays at the left, so
			// changes in the text's width are taken up by the gap between them.
			ImGuiFullscreenText::Add(dl, font, ImVec2(box_max.x - M - text_size.x, box_min.y + M), colour, it->text.c_str(),
				it->text.c_str() + it->text.size(), 0.0f, &clip);
			ImGuiFullscreenText::Add(dl, font, ImVec2(box_min.x + M, box_min.y + M), colour, kOverlayStopwatchGlyph, nullptr,
				0.0f, &clip);

			if (IndicatorGone(opacity, it->active))
			{
				Console::VerboseWriteLn("Achievements: Remove tracker indicator");
				it = state.leaderboard_trackers.erase(it);
			}
			else
			{
				++it;
			}
			// Uses the local `box_size`, as `it` already points to the next tracker or the end. A
			// tracker removed in this frame was still drawn, so it keeps its place until the next
			// one.
			anchor.point.x += anchor.direction.x * (box_size.x + M);
			anchor.point.y += anchor.direction.y * (box_size.y + M);
		}
	}
}

// Reads the same list as DrawIndicatorOverlays but ignores the fade and removes nothing, so a
// challenge that is fading out stays listed at full opacity until the overlay code erases it.
void Achievements::DrawPauseMenuChallenges()
{
	FlushLeaderboardFetchFailure();

	if (!HasActiveGame())
		return;

	auto lock = GetLock();
	ModuleState& state = State();
	if (state.active_challenges.empty())
		return;

	const ImGuiFullscreen::FontPair& font = ImGuiFullscreen::BodyFont;
	const ImVec2 display = ImGui::GetIO().DisplaySize;
	const float I = LayoutUnits(26.0f);
	const float M = LayoutUnits(10.0f);
	const float T = LayoutUnits(300.0f);
	const float L1 = LayoutLineHeight(ImGuiFullscreen::BodyFont);
	const float L2 = LayoutLineHeight(ImGuiFullscreen::TitleFont);
	const float TH = M + L1 + M;
	// A row is margin, icon, margin, text, margin: 10 + 26 + 10 + 300 + 10 = 356 layout units.
	const float RW = T + 3.0f * M + I;

	// Leaves one margin between the panel and the right edge of the display.
	const float left = display.x - RW - M;
	// Below the pause menu's title block.
	const float top = M + LayoutUnits(18.0f) + L2 + 2.0f * L1;
	const float height = TH + static_cast<float>(state.active_challenges.size()) * (I + M);

	ImDrawList* const dl = ImGui::GetBackgroundDrawList();
	dl->AddRectFilled(ImVec2(left, top), ImVec2(left + RW, top + height), IM_COL32(0x21, 0x21, 0x21, 200),
		LayoutUnits(10.0f));

	const std::string title = Host::TranslateToString("Achievements", "Active Challenge Achievements");
	ImGuiFullscreenText::Add(dl, font, ImVec2(left + M, top + M), IM_COL32(255, 255, 255, 255), title.c_str(),
		title.c_str() + title.size());

	ImVec2 row(left + M, top + TH);
	for (const ChallengeIndicator& indicator : state.active_challenges)
	{
		GSTexture* const badge = OverlayBadgeTexture(indicator.badge_path);
		// Skips before `row.y` advances, so the following challenges close up without a gap.
		if (!badge)
			continue;

		ImGuiCompat::AddImage(dl, ImGuiFullscreen::GetTextureHandle(badge), row, ImVec2(row.x + I, row.y + I));

		const std::string name = indicator.achievement ? indicator.achievement->title : std::string();
		const char* const begin = name.c_str();
		const char* const end = begin + name.size();
		// Centres the line of text vertically on the icon.
		const ImVec2 text_pos(row.x + I + M, row.y + (I - L1) * 0.5f);
		const ImVec4 clip(text_pos.x, row.y, text_pos.x + T, row.y + I);
		const ImU32 white = IM_COL32(255, 255, 255, 255);
		// The limit is one margin short of the text column, 290 of 300 units, which leaves room
		// for the dots after a shortened title; the clip rectangle cuts off whatever still goes
		// beyond the column.
		if (ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, begin, end).x > T - M)
		{
			const char* const cut = OverlayFitText(font, begin, end, T - M);
			ImGuiFullscreenText::Add(dl, font, text_pos, white, begin, cut, 0.0f, &clip);
			// Measures the shortened part so that the dots start right where it ends.
			const float cut_width = ImGuiFullscreenText::Measure(font, FLT_MAX, 0.0f, begin, cut).x;
			ImGuiFullscreenText::Add(dl, font, ImVec2(text_pos.x + cut_width, text_pos.y), white, "...", nullptr, 0.0f, &clip);
		}
		else
		{
			ImGuiFullscreenText::Add(dl, font, text_pos, white, begin, end, 0.0f, &clip);
		}
		row.y += I + M;
	}
}
