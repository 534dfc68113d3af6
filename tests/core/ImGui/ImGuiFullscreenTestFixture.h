// What the tests of the full-screen widget library and of the menus built on it share: a real ImGui
// context at a fixed display size with the staged fonts, a manual clock that moves by a fixed frame
// time, a device in memory whose textures can be read back, the widget library started through the
// full-screen UI (theme "Dark", the staged placeholder), and one frame run between BeginLayout and
// EndLayout.
#pragma once

#include "core/Config.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiFullscreen.h"
#include "core/ImGui/ImGuiManager.h"

#include "common/RGBA8Image.h"
#include "common/Timer.h"
#include "tests/core/ImGui/ImGuiTestFonts.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestImGuiInput.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace ImGuiFullscreenTest
{
	// A texture of the memory device: its size and pixels as uploaded.
	struct MemoryTexture
	{
		uint32_t width;
		uint32_t height;
		std::vector<uint32_t> pixels;
	};

	// Makes the UI's textures in memory and counts them; a test can make the next creates or uploads
	// fail.
	class MemoryDevice
	{
	public:
		static MemoryDevice& Get()
		{
			static MemoryDevice s_device;
			return s_device;
		}

		void Install()
		{
			std::unique_lock lock(m_mutex);
			m_live.clear();
			created = recycled = 0;
			fail_create = fail_upload = false;
			ImGuiFullscreen::SetTextureHooks(&s_hooks);
		}

		static const MemoryTexture* Read(const GSTexture* texture)
		{
			return reinterpret_cast<const MemoryTexture*>(texture);
		}

		size_t LiveCount()
		{
			std::unique_lock lock(m_mutex);
			return m_live.size();
		}

		std::atomic<int> created{0};
		std::atomic<int> recycled{0};
		std::atomic<bool> fail_create{false};
		std::atomic<bool> fail_upload{false};

	private:
		static GSTexture* Create(uint32_t width, uint32_t height)
		{
			MemoryDevice& d = Get();
			if (d.fail_create)
				return nullptr;
			MemoryTexture* const t = new MemoryTexture{width, height, std::vector<uint32_t>(size_t(width) * height)};
			std::unique_lock lock(d.m_mutex);
			d.m_live.insert(t);
			d.created++;
			return reinterpret_cast<GSTexture*>(t);
		}

		static bool Upload(GSTexture* texture, const void* pixels, uint32_t pitch)
		{
			if (Get().fail_upload)
				return false;
			MemoryTexture* const t = reinterpret_cast<MemoryTexture*>(texture);
			for (uint32_t y = 0; y < t->height; y++)
				std::memcpy(&t->pixels[size_t(y) * t->width], static_cast<const uint8_t*>(pixels) + size_t(y) * pitch,
					t->width * 4);
			return true;
		}

		static void Recycle(GSTexture* texture)
		{
			MemoryDevice& d = Get();
			MemoryTexture* const t = reinterpret_cast<MemoryTexture*>(texture);
			{
				std::unique_lock lock(d.m_mutex);
				d.m_live.erase(t);
				d.recycled++;
			}
			delete t;
		}

		static void* Handle(const GSTexture* texture) { return const_cast<GSTexture*>(texture); }
		static uint32_t Width(const GSTexture* texture) { return Read(texture)->width; }
		static uint32_t Height(const GSTexture* texture) { return Read(texture)->height; }

		static constexpr ImGuiFullscreen::TextureHooks s_hooks = {
			&Create, &Upload, &Recycle, &Handle, &Width, &Height};

		std::mutex m_mutex;
		std::set<MemoryTexture*> m_live;
	};

	class Fixture : public ::testing::Test
	{
	protected:
		static constexpr double FRAME_TIME = 1.0 / 60.0;

		void SetUp() override
		{
			ManualClock::Set(Timer::ConvertSecondsToValue(1000.0));
			TestImGuiInput::Reset();
			MemoryDevice::Get().Install();
			ImGuiTestFonts::UseTextFace();
			ASSERT_TRUE(ImGuiManager::Initialize(m_options, DisplayWidth(), DisplayHeight(), 1.0f));
			ImGui::GetIO().IniFilename = nullptr;
			ASSERT_TRUE(ImGuiManager::InitializeFullscreenUI());
			ASSERT_TRUE(FullscreenUI::IsInitialized());
			// The sizes the layout asked for are baked at the next frame start.
			Frame();
		}

		void TearDown() override
		{
			ImGuiManager::Shutdown(true);
			TestImGuiInput::Reset();
			ManualClock::Release();
			ImGuiFullscreen::SetTextureHooks(nullptr);
		}

		virtual int DisplayWidth() const { return 1280; }
		virtual int DisplayHeight() const { return 720; }

		// One frame `dt` seconds after the previous one: input queued before it is applied at its
		// start; `draw` runs between BeginLayout and EndLayout.
		void Frame(const std::function<void()>& draw = {}, double dt = FRAME_TIME)
		{
			ManualClock::Advance(Timer::ConvertSecondsToValue(dt));
			ImGuiManager::NewFrame();
			ImGuiFullscreen::UploadAsyncTextures();
			ImGuiFullscreen::BeginLayout();
			if (draw)
				draw();
			ImGuiFullscreen::EndLayout();
			ImGuiFullscreen::ResetCloseMenuIfNeeded();
			ImGui::Render();
		}

		// Presses and releases a key over two frames.
		void Tap(ImGuiCompatKey key, const std::function<void()>& draw)
		{
			ImGuiCompat::AddKeyEvent(key, true);
			Frame(draw);
			ImGuiCompat::AddKeyEvent(key, false);
			Frame(draw);
		}

		static ImGuiID NavId() { return GImGui->NavId; }
		static ImGuiWindow* NavWindow() { return GImGui->NavWindow; }
		static ImGuiID IdIn(const char* window, const char* item)
		{
			ImGuiWindow* const w = ImGui::FindWindowByName(window);
			return w ? w->GetID(item) : 0;
		}
		static bool IsPopupOpenNamed(const char* name)
		{
			for (const ImGuiPopupData& popup : GImGui->OpenPopupStack)
			{
				if (popup.Window && std::strcmp(popup.Window->Name, name) == 0)
					return true;
			}
			return false;
		}

		KorvuConfig::GSOptions m_options;
	};
} // namespace ImGuiFullscreenTest
