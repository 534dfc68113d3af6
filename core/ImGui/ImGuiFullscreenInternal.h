// What the parts of the full-screen widget library call and keep for each other (not for the menus).
#pragma once

#include "core/ImGui/ImGuiFullscreen.h"

#include "common/Timer.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ImGuiFullscreenInternal
{
	// EndLayout's steps.
	void DrawFileSelector();
	void DrawChoiceDialog();
	void DrawInputDialog();
	void DrawMessageDialog();
	void DrawProgressDialogs();
	void DrawNotifications();
	void DrawToast();
	// drawn = false, hovered last frame = hovered, hovered = false.
	void RotateMenuHighlight();

	void ClearEnumChoicePending();
	void ClearProgressDialogs();
	// Lists `dir` (empty: the root folders) as the file selector's current directory.
	void SetFileSelectorDirectory(std::string dir);

	// The shared frame of the dialogs: the column of rows and the queued focus reset.
	void BeginDialogRows();
	void EndDialogRows();

	// Least-recently-used map: each entry carries the stamp of its last use.
	template <typename V>
	class LRUCache
	{
	public:
		explicit LRUCache(size_t capacity) : m_capacity(capacity) {}

		V* Lookup(const std::string& key)
		{
			auto it = m_items.find(key);
			if (it == m_items.end())
				return nullptr;
			it->second.stamp = ++m_counter;
			return &it->second.value;
		}

		V* Insert(const std::string& key, V value)
		{
			if (m_items.size() >= m_capacity)
			{
				const size_t count = m_items.size() - m_capacity + 1;
				for (size_t i = 0; i < count; i++)
					EvictOne();
			}
			Item& item = m_items[key];
			item.value = std::move(value);
			item.stamp = ++m_counter;
			return &item.value;
		}

		bool Remove(const std::string& key) { return m_items.erase(key) > 0; }

		void Trim()
		{
			while (m_items.size() > m_capacity)
				EvictOne();
		}

		void Clear() { m_items.clear(); }

	private:
		struct Item
		{
			V value{};
			uint64_t stamp = 0;
		};

		void EvictOne()
		{
			auto oldest = m_items.end();
			for (auto it = m_items.begin(); it != m_items.end(); ++it)
			{
				if (oldest == m_items.end() || it->second.stamp < oldest->second.stamp)
					oldest = it;
			}
			if (oldest != m_items.end())
				m_items.erase(oldest);
		}

		std::unordered_map<std::string, Item> m_items;
		size_t m_capacity;
		uint64_t m_counter = 0;
	};

	// A corner of the menu highlight sliding towards its target.
	struct AnimatedPoint
	{
		ImVec2 current{};
		ImVec2 start{};
		ImVec2 target{};
		float elapsed = 0.0f;
		float duration = 1.0f;

		void Advance(float dt)
		{
			if (current.x == target.x && current.y == target.y)
				return;
			elapsed += dt;
			const float eased = static_cast<float>(1.0 - std::pow(2.0, -8.0 * elapsed / duration));
			const float f = std::min(1.0f, eased + 0.05f);
			auto step = [f](float from, float to) {
				const float v = from + f * (to - from);
				return std::clamp(v, std::min(from, to), std::max(from, to));
			};
			current = ImVec2(step(start.x, target.x), step(start.y, target.y));
		}

		void Jump(const ImVec2& p)
		{
			current = start = target = p;
		}

		void Retarget(const ImVec2& p)
		{
			if (target.x == p.x && target.y == p.y)
				return;
			start = current;
			target = p;
			elapsed = 0.0f;
			duration = 0.5f;
		}
	};

	struct Notification
	{
		std::string key;
		std::string title;
		std::string text;
		std::string image_path;
		Timer::Value start_time;
		Timer::Value move_time;
		float duration;
		float target_y;
		float last_y;
	};

	// A progress dialog: its message, the hash of its id and its bar's range and value (a bar whose
	// range is empty sweeps).
	struct ProgressDialog
	{
		std::string message;
		ImGuiID id;
		int32_t min;
		int32_t max;
		int32_t value;
	};

	// A row of the file selector: a folder (the parent's row and the root folders included) or a
	// file that passed the filters.
	struct FileSelectorItem
	{
		std::string display_name;
		std::string full_path;
		bool is_file;
	};

	// --- State the library's files keep ----------------------------------------------------------------

	// The texture cache and its loader (the quit flag under the loader's mutex).
	extern LRUCache<ImGuiFullscreen::TexturePtr> s_texture_cache;
	extern std::mutex s_loader_mutex;
	extern bool s_loader_quit;

	// The footer: the text of this frame, the one shown and the cross-fade's time left.
	extern std::string s_footer_text;
	extern std::string s_last_footer_text;
	extern float s_footer_transition;

	// The menu highlight's corners.
	extern AnimatedPoint s_highlight_min;
	extern AnimatedPoint s_highlight_max;

	// The choice dialog (its title carries the "##choice_dialog" suffix) and the message dialog.
	extern bool s_choice_dialog_open;
	extern std::string s_choice_dialog_title;
	extern ImGuiFullscreen::ChoiceDialogOptions s_choice_dialog_options;
	extern std::string s_message_dialog_title;
	extern std::string s_message_dialog_message;

	// The progress dialogs, oldest first (the oldest is shown), under their mutex: any thread opens,
	// updates and closes them.
	extern std::mutex s_progress_mutex;
	extern std::vector<ProgressDialog> s_progress_dialogs;

	// The file selector's current directory (empty: the list of root folders) and its rows.
	extern std::string s_file_selector_current_directory;
	extern std::vector<FileSelectorItem> s_file_selector_items;

	// The notifications no drawn frame has removed yet, oldest first, and the toast.
	extern std::vector<Notification> s_notifications;
	extern std::string s_toast_title;
	extern std::string s_toast_message;
} // namespace ImGuiFullscreenInternal
