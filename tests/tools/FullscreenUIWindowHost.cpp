// fsui_window_host: the full-screen UI in a real window, driven by the window's keys, for the tests
// that type into it under a private X server.
//
// It opens an SDL2 window on $DISPLAY, the OpenGL device presenting into it, the ImGui layer and the
// full-screen UI over them (as the UI frame tests open them, one thread standing for the CPU and
// GS threads), and opens the settings window. The host names its keys as SDL does, so the layer's
// key map is filled from them; every key event of the window goes to the input manager as a
// keyboard key whose data is the SDL key code. Each frame is presented; whenever the UI's main
// window or settings page changes, a line "window=<type> page=<page>" goes to the standard output.
// Before the first such line it prints "xid=<X window id>". The keyboard keys have SDL's names (without
// their spaces: "LeftCtrl"), so bindings of them have text; whenever a key of section "Hotkeys" of the
// settings changes, a line "Hotkeys/<key>=<value>" goes out too, and "capture=on" or "capture=off"
// whenever an input binding capture begins or ends. Once the UI has drawn three whole frames after
// it applied the last key and mouse-button events the window took, a line "inputs keys=<n> buttons=<m>"
// counts those events so far (a key typed is two: down and up), so that a test types its next key
// once the UI acted on the one before. It ends on SIGTERM or a close request (exit code 0), or after
// ten minutes; a failure to start is exit code 1 with the reason.
//
// Given a GS dump as well, a VM replays it in a loop, on the OpenGL renderer, the GS thread
// presenting into the window and drawing the UI over the frames. By default a CPU thread of the
// program boots it behind the settings window, the CPU-thread calls the UI queues (the settings
// applied) run at each replayed vertical sync, and a line "renderer=<GSRendererType number>" reports
// the renderer the VM runs on whenever it changes. With "play" after the dump, this thread stands for
// the CPU thread instead, the run starts with no UI window open, on-screen messages are dropped until
// the first key, and F1 opens the pause menu (the input manager knows no keyboard key names, so no
// hotkey can be bound to a key).
//
// With "login" in place of a dump, the achievements page is opened with its login window over it,
// typed text and the mouse reach the UI too, and a login of our own answers on a CPU-thread queue
// pumped after each frame: it prints "login-call user=<hex> password=<hex>" (the texts it received,
// byte by byte in hexadecimal) and succeeds. The window's state goes out as "login=<state>" lines, and
// the centres of its user-name field, password field and first button as one line
// "login-fields username=<x>,<y> password=<x>,<y> button=<x>,<y>" whenever they change.
//
// Usage: fsui_window_host <data folder> [<GS dump> [play] | login]   (an existing folder the settings and caches go into)

#include "common/Error.h"
#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/WindowInfo.h"
#include "core/Achievements/Achievements.h"
#include "core/Achievements/AchievementsDirectHost.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/FullscreenUI/FullscreenUIAchievementsLogin.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/Host.h"
#include "core/HostHooks.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiCompatInput.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/InputBindingInfo.h"
#include "core/Input/InputManager.h"
#include "core/GS/GS.h"
#include "core/GS/MTGS.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VM/VMDirectComponents.h"
#include "core/VM/VMManager.h"
#include "tests/support/FullscreenUITestSeams.h"
#include "tests/support/TestHost.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <dlfcn.h>
#include <sys/prctl.h>

// X11's headers (through SDL's window-manager header) define Success, which the VM's boot result
// names too.
#ifdef Success
#undef Success
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The software Vulkan driver is probed for the automatic renderer.
#include "tests/TestVulkanLibrariesPinned.h"
#include "tests/support/TestOSDMessages.h"
#include "tests/support/TestDeviceHost.h"

#if defined(__SANITIZE_ADDRESS__)
// The system libraries behind the window keep a few allocations until exit by design.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libdbus-1.so\n"
		   "leak:libX11.so\n"
		   "leak:libSDL2-2.0.so\n";
}
#endif

namespace
{
	namespace fs = std::filesystem;

	constexpr int WINDOW_WIDTH = 800;
	constexpr int WINDOW_HEIGHT = 450;
	// A bound on the program's life, should the test that started it never end it.
	constexpr auto LIFETIME = std::chrono::minutes(10);

	// (By value: SDL's window-manager header brings X11's macros, None among them.)
	const char* WindowTypeName(FullscreenUI::MainWindowType type)
	{
		static constexpr const char* NAMES[] = {"None", "Landing", "StartGame", "Exit", "GameList",
			"GameListSettings", "Settings", "PauseMenu", "Achievements", "Leaderboards"};
		const size_t index = static_cast<size_t>(type);
		return index < std::size(NAMES) ? NAMES[index] : "?";
	}

	const char* SettingsPageName(FullscreenUI::SettingsPage page)
	{
		static constexpr const char* NAMES[] = {"Summary", "Interface", "BIOS", "Emulation", "Graphics", "OSD",
			"Audio", "MemoryCard", "NetworkHDD", "Folders", "Achievements", "Controller", "Hotkeys", "Advanced",
			"Patches", "Cheats", "GameFixes"};
		static_assert(std::size(NAMES) == static_cast<size_t>(FullscreenUI::SettingsPage::Count));
		const size_t index = static_cast<size_t>(page);
		return index < std::size(NAMES) ? NAMES[index] : "?";
	}

	// The SDL key code of one of the layer's key names. SDL spells most of them the same; where it
	// puts a space between the words ("Left Ctrl", "Keypad 0", "Caps Lock") the name is tried again
	// with the spaces put in. Names SDL spells with a symbol ("Keypad +", "'") are not known.
	std::optional<uint32_t> ParseSDLKeyName(std::string_view name)
	{
		const std::string plain(name);
		SDL_Keycode code = SDL_GetKeyFromName(plain.c_str());
		if (code == SDLK_UNKNOWN && plain.size() > 1)
		{
			std::string spaced;
			for (size_t i = 0; i < plain.size(); i++)
			{
				const char c = plain[i];
				const char prev = (i > 0) ? plain[i - 1] : '\0';
				const bool word_start = (c >= 'A' && c <= 'Z' && prev >= 'a' && prev <= 'z');
				const bool digit_start = (c >= '0' && c <= '9' && ((prev >= 'a' && prev <= 'z') || (prev >= 'A' && prev <= 'Z')));
				if (word_start || digit_start)
					spaced += ' ';
				spaced += c;
			}
			code = SDL_GetKeyFromName(spaced.c_str());
		}
		if (code == SDLK_UNKNOWN)
			return std::nullopt;
		return static_cast<uint32_t>(code);
	}

	// SDL's name of a key code, without spaces ("Left Ctrl" is "LeftCtrl"), the form ParseSDLKeyName
	// reads back.
	std::optional<std::string> SDLKeyCodeName(uint32_t code)
	{
		const char* const name = SDL_GetKeyName(static_cast<SDL_Keycode>(code));
		if (!name || !*name)
			return std::nullopt;
		std::string joined;
		for (const char* c = name; *c; c++)
		{
			if (*c != ' ')
				joined += *c;
		}
		return joined;
	}

	// "Hotkeys/<key>=<value>" lines of the keys whose value changed since the last call.
	void ReportHotkeyChanges(std::map<std::string, std::string>* last)
	{
		std::map<std::string, std::string> now;
		{
			auto lock = Host::GetSettingsLock();
			for (auto& [key, value] : Host::Internal::GetBaseSettingsLayer()->GetKeyValueList("Hotkeys"))
				now[key] = value;
		}
		for (const auto& [key, value] : now)
		{
			const auto it = last->find(key);
			if (it == last->end() || it->second != value)
				std::printf("Hotkeys/%s=%s\n", key.c_str(), value.c_str());
		}
		for (const auto& [key, value] : *last)
		{
			if (now.find(key) == now.end())
				std::printf("Hotkeys/%s=\n", key.c_str());
		}
		std::fflush(stdout);
		*last = std::move(now);
	}

	InputBindingKey KeyboardKey(SDL_Keycode code)
	{
		InputBindingKey key = {};
		key.source_type = InputSourceType::Keyboard;
		key.data = static_cast<uint32_t>(code);
		return key;
	}

	std::vector<uint8_t> ReadWholeFile(const fs::path& path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	}

	int Fail(const std::string& reason)
	{
		std::fprintf(stdout, "error=%s\n", reason.c_str());
		std::fflush(stdout);
		return 1;
	}

	std::string HexBytes(std::string_view text)
	{
		static constexpr char DIGITS[] = "0123456789abcdef";
		std::string hex;
		for (const char c : text)
		{
			hex += DIGITS[static_cast<unsigned char>(c) >> 4];
			hex += DIGITS[static_cast<unsigned char>(c) & 0xF];
		}
		return hex;
	}

	// The login of "login" mode: reports what it received and stores what the client stores.
	bool HostLogin(const char* username, const char* password, Error* error)
	{
		std::printf("login-call user=%s password=%s\n", HexBytes(username).c_str(), HexBytes(password).c_str());
		std::fflush(stdout);
		auto lock = Host::GetSettingsLock();
		SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer();
		base->SetStringValue("Achievements", "Username", username);
		base->SetStringValue("Achievements", "LoginTimestamp", std::to_string(std::time(nullptr)).c_str());
		return true;
	}

	// The achievements module's host: the module's own, but in "login" mode the login above answers
	// in place of the service.
	class WindowAchievementsHost final : public AchievementsDirectHost
	{
	public:
		bool LoginWithService(const char* username, const char* password, Error* error) override
		{
			if (answer_logins.load(std::memory_order_acquire))
				return HostLogin(username, password, error);
			return AchievementsDirectHost::LoginWithService(username, password, error);
		}

		std::atomic<bool> answer_logins{false};
	};
	WindowAchievementsHost s_achievements_host;

	// The key and mouse-button events the window passed on, and the "inputs" line of them. The window's
	// thread counts them and, after each batch, queues a task behind them into the layer's input
	// queue: it runs on the thread that draws the UI once every event before it was applied (a key's
	// second change waits for the frame after its first), and notes that UI frame. The line goes out
	// from the drawing thread, between its frames, once it has drawn that frame and two more.
	class InputReport
	{
	public:
		// The window's thread.
		void CountKey() { m_keys++; }
		void CountButton() { m_buttons++; }
		void QueueMarker()
		{
			if (m_keys == m_queued_keys && m_buttons == m_queued_buttons)
				return;
			m_queued_keys = m_keys;
			m_queued_buttons = m_buttons;
			ImGuiCompat::AddTask([this, keys = m_keys, buttons = m_buttons]() {
				m_applied_keys = keys;
				m_applied_buttons = buttons;
				m_applied_frame = ImGui::GetFrameCount();
			});
		}

		// The drawing thread, between its frames.
		void ReportWhenDrawn()
		{
			// The task runs before the frame that takes the events begins: that frame, two more drawn
			// whole, and the next begun.
			static constexpr int FRAMES_AFTER = 4;
			if (m_applied_frame < 0 || ImGui::GetFrameCount() < m_applied_frame + FRAMES_AFTER ||
				(m_applied_keys == m_reported_keys && m_applied_buttons == m_reported_buttons))
				return;
			m_reported_keys = m_applied_keys;
			m_reported_buttons = m_applied_buttons;
			std::printf("inputs keys=%llu buttons=%llu\n", static_cast<unsigned long long>(m_reported_keys),
				static_cast<unsigned long long>(m_reported_buttons));
			std::fflush(stdout);
		}

	private:
		uint64_t m_keys = 0;
		uint64_t m_buttons = 0;
		uint64_t m_queued_keys = 0;
		uint64_t m_queued_buttons = 0;
		uint64_t m_applied_keys = 0;
		uint64_t m_applied_buttons = 0;
		int m_applied_frame = -1;
		uint64_t m_reported_keys = 0;
		uint64_t m_reported_buttons = 0;
	};
	InputReport s_input_report;

	const char* LoginStateName(TestFullscreenUI::AchievementsLoginState state)
	{
		using TestFullscreenUI::AchievementsLoginState;
		switch (state)
		{
			case AchievementsLoginState::Idle:
				return "Idle";
			case AchievementsLoginState::LoggingIn:
				return "LoggingIn";
			case AchievementsLoginState::LoggedIn:
				return "LoggedIn";
			default:
				return "Closed";
		}
	}

	// The "login=", "login-typed" and "login-fields" lines of what changed since the last frame (the
	// fields' places once they held still for a few frames: the popup sizes itself first).
	void ReportLoginWindow(std::string* last_state, std::string* last_fields)
	{
		static std::string s_candidate_fields;
		static int s_still_frames = 0;
		static std::string s_last_typed;
		const std::string state =
			std::string("login=") + LoginStateName(TestFullscreenUI::GetAchievementsLoginState());
		if (state != *last_state)
		{
			std::printf("%s\n", state.c_str());
			*last_state = state;
		}
		const TestFullscreenUI::DrawnAchievementsLogin frame = TestFullscreenUI::GetDrawnAchievementsLogin();
		if (frame.drawn && frame.username.GetWidth() > 0.0f)
		{
			const auto centre = [](const ImRect& rect) {
				return std::to_string(static_cast<int>(rect.GetCenter().x)) + "," +
					   std::to_string(static_cast<int>(rect.GetCenter().y));
			};
			const std::string fields = "login-fields username=" + centre(frame.username) +
									   " password=" + centre(frame.password) + " button=" + centre(frame.first.rect);
			s_still_frames = (fields == s_candidate_fields) ? (s_still_frames + 1) : 0;
			s_candidate_fields = fields;
			if (s_still_frames >= 5 && fields != *last_fields)
			{
				std::printf("%s\n", fields.c_str());
				*last_fields = fields;
			}
		}
		const std::string typed = "login-typed user=" + HexBytes(TestFullscreenUI::GetAchievementsLoginUsername()) +
								  " password-bytes=" +
								  std::to_string(TestFullscreenUI::GetAchievementsLoginPassword().size());
		if (typed != s_last_typed)
		{
			std::printf("%s\n", typed.c_str());
			s_last_typed = typed;
		}
		std::fflush(stdout);
	}

	std::string StateLine()
	{
		return std::string("window=") + WindowTypeName(TestFullscreenUI::GetMainWindow()) +
			   " page=" + SettingsPageName(TestFullscreenUI::GetSettingsPage());
	}

	// The CPU thread of a replayed dump: boots it, opens the settings window over it, and replays it
	// until asked to stop. At each vertical sync it runs what the UI queued for it and has the GS
	// thread report the UI's state and the renderer when they changed.
	void ReplayDump(const std::string& dump, const std::atomic<bool>* stop, std::atomic<int>* result)
	{
		if (!VMManager::Internal::CPUThreadInitialize())
		{
			std::printf("error=the CPU thread did not start\n");
			std::fflush(stdout);
			result->store(1);
			return;
		}
		VMManager::ApplySettings();
		VMBootParameters params;
		params.boot_path = dump;
		Error error;
		if (VMManager::Initialize(params, &error) != VMBootResult::Success)
		{
			std::printf("error=the dump did not boot: %s\n", error.GetDescription().c_str());
			std::fflush(stdout);
			VMManager::Internal::CPUThreadShutdown();
			result->store(1);
			return;
		}
		GSDumpReplayer::SetLoopCount(0);
		VMManager::SetState(VMState::Running);
		MTGS::RunOnGSThread([]() { FullscreenUI::SwitchToSettings(); });

		TestHost::SetPumpHook([stop]() {
			TestHost::RunQueuedOnCPUThread();
			MTGS::RunOnGSThread([]() {
				static std::string s_last_state;
				static int s_last_renderer = -2;
				const std::string state = StateLine();
				if (state != s_last_state)
				{
					std::printf("%s\n", state.c_str());
					s_last_state = state;
				}
				const int renderer = static_cast<int>(GSGetRendererType());
				if (renderer != s_last_renderer)
				{
					std::printf("renderer=%d\n", renderer);
					s_last_renderer = renderer;
				}
				std::fflush(stdout);
				s_input_report.ReportWhenDrawn();
			});
			if (stop->load())
				VMManager::SetState(VMState::Stopping);
		});
		while (VMManager::GetState() == VMState::Running)
			VMManager::Execute();
		TestHost::SetPumpHook(nullptr);
		VMManager::Shutdown(false);
		VMManager::Internal::CPUThreadShutdown();
		result->store(0);
	}

	// What the program set up, taken down in reverse order whatever step failed.
	struct Session
	{
		SDL_Window* window = nullptr;
		std::unique_ptr<GSDeviceOGL> device;
		bool imgui = false;
		MemorySettingsInterface base;
		bool base_installed = false;

		~Session()
		{
			if (imgui)
				ImGuiManager::Shutdown(true);
			FullscreenUI::SetHooks(nullptr);
			if (device)
			{
				device->Destroy();
				device.reset();
			}
			g_render_device = nullptr;
			TestHost::SetWindow(WindowInfo());
			if (window)
				SDL_DestroyWindow(window);
			SDL_Quit();
			if (base_installed)
			{
				auto lock = Host::GetSettingsLock();
				static_cast<LayeredSettingsInterface*>(Host::GetLayeredSettingsInterface())
					->SetLayer(LayeredSettingsInterface::LayerBase, nullptr);
			}
		}
	};
	// The window's events until a close request, `stopped` or the end of the program's time: keys go
	// to the input manager as keyboard keys.
	void PumpWindowEvents(const std::chrono::steady_clock::time_point& end, const std::function<bool()>& stopped)
	{
		bool quit = false;
		while (!quit && !stopped() && std::chrono::steady_clock::now() < end)
		{
			SDL_Event event;
			while (SDL_PollEvent(&event))
			{
				if (event.type == SDL_QUIT)
				{
					quit = true;
				}
				else if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && !event.key.repeat)
				{
					// Held keys repeat in the UI by its own clock.
					InputManager::DispatchInputEvent(
						KeyboardKey(event.key.keysym.sym), (event.type == SDL_KEYDOWN) ? 1.0f : 0.0f);
					s_input_report.CountKey();
				}
			}
			s_input_report.QueueMarker();
			if (!quit)
				SDL_Delay(10);
		}
	}

	// The dump replayed behind the settings window (the GS thread opens the device and the layer).
	int RunWithDump(Session& session, const std::string& dump, unsigned long xid)
	{
		{
			auto lock = Host::GetSettingsLock();
			session.base.SetIntValue("DovOvad/GS", "Renderer", static_cast<int>(GSRendererType::OGL));
			session.base.SetStringValue("SPU2/Output", "Backend", "Null");
			session.base.SetBoolValue("InputSources", "SDL", false);
		}
		static const std::vector<uint8_t> s_dump_text_face =
			ReadWholeFile(fs::path(EmuFolders::Resources) / "fonts" / "RobotoMono-Medium.ttf");
		if (s_dump_text_face.empty())
			return Fail("no font in " + EmuFolders::Resources);
		ImGuiManager::TextFontSource face;
		face.data = s_dump_text_face;
		ImGuiManager::SetFonts({face});
		FullscreenUI::InstallHooks();
		if (!ImGuiManager::InitializeFullscreenUI())
			return Fail("the full-screen UI did not start");
		// What the UI asks of the CPU thread waits for its next vertical sync.
		TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);

		std::printf("xid=%lu\n", xid);
		std::fflush(stdout);

		std::atomic<bool> stop{false};
		std::atomic<int> result{-1};
		std::thread cpu_thread(&ReplayDump, dump, &stop, &result);
		PumpWindowEvents(std::chrono::steady_clock::now() + LIFETIME, [&result]() { return result.load() >= 0; });
		stop.store(true);
		cpu_thread.join();
		FullscreenUI::SetHooks(nullptr);
		return result.load();
	}

	// The window's events, on the thread that made the window: F1 opens the pause menu, other keys go
	// to the input manager, a close request (SIGTERM among them) ends the run.
	void PollPlayWindow(bool* quit, bool* key_seen)
	{
		SDL_Event event;
		while (SDL_PollEvent(&event))
		{
			if (event.type == SDL_QUIT)
			{
				*quit = true;
			}
			else if ((event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) && !event.key.repeat)
			{
				*key_seen = true;
				if (event.key.keysym.sym != SDLK_F1)
					InputManager::DispatchInputEvent(
						KeyboardKey(event.key.keysym.sym), (event.type == SDL_KEYDOWN) ? 1.0f : 0.0f);
				else if (event.type == SDL_KEYDOWN)
					FullscreenUI::OpenPauseMenu();
				s_input_report.CountKey();
			}
		}
		s_input_report.QueueMarker();
	}

	// Plays the dump until the window closes; the UI's state lines come from the GS thread, which
	// owns it.
	int PlayDump(const std::string& dump, unsigned long xid)
	{
		{
			auto lock = Host::GetSettingsLock();
			SettingsInterface* const base = Host::Internal::GetBaseSettingsLayer();
			base->SetIntValue("DovOvad/GS", "Renderer", static_cast<int>(GSRendererType::OGL));
		}
		// What the UI posts to the CPU thread runs at this thread's next pump.
		TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
		FullscreenUI::InstallHooks();
		if (!ImGuiManager::InitializeFullscreenUI())
			return Fail("the full-screen UI did not start");
		if (!VMManager::Internal::CPUThreadInitialize())
			return Fail("the CPU thread did not start");
		VMManager::ApplySettings();
		VMBootParameters params;
		params.boot_path = dump;
		Error error;
		// (Compared with the first enumerator by value: Xlib's macros, which SDL's window-manager
		// header brings, include one named like it.)
		if (VMManager::Initialize(params, &error) != VMBootResult{})
		{
			VMManager::Internal::CPUThreadShutdown();
			return Fail("the dump did not boot: " + error.GetDescription());
		}
		GSDumpReplayer::SetLoopCount(0);
		VMManager::SetState(VMState::Running);

		std::printf("xid=%lu\n", xid);
		std::fflush(stdout);

		bool quit = false;
		bool key_seen = false;
		const auto pump = [&quit, &key_seen]() {
			PollPlayWindow(&quit, &key_seen);
			// The boot's on-screen messages (warnings about the host's settings) come and go over the
			// frames: until the first key none is shown, so that the frames hold still.
			if (!key_seen)
				MTGS::RunOnGSThread([]() { TestOSD::ClearHere(); });
			if (quit && VMManager::HasValidVM())
				VMManager::SetState(VMState::Stopping);
			TestHost::RunQueuedOnCPUThread();
			MTGS::RunOnGSThread([]() {
				static std::string s_last_state;
				const std::string state = std::string("window=") +
										  WindowTypeName(TestFullscreenUI::GetMainWindow()) +
										  " page=" + SettingsPageName(TestFullscreenUI::GetSettingsPage());
				if (state != s_last_state)
				{
					std::printf("%s\n", state.c_str());
					std::fflush(stdout);
					s_last_state = state;
				}
				s_input_report.ReportWhenDrawn();
			});
		};
		TestHost::SetPumpHook(pump);

		const auto end = std::chrono::steady_clock::now() + LIFETIME;
		while (!quit && std::chrono::steady_clock::now() < end)
		{
			const VMState state = VMManager::GetState();
			if (state == VMState::Running)
			{
				VMManager::Execute();
			}
			else if (state == VMState::Paused)
			{
				// The GS thread presents the paused frame again by itself; the menus still need pumps.
				Host::PumpMessagesOnCPUThread();
				SDL_Delay(10);
			}
			else
			{
				break;
			}
		}
		TestHost::SetPumpHook(nullptr);
		VMManager::Shutdown(false);
		VMManager::Internal::CPUThreadShutdown();
		return 0;
	}
} // namespace

// The VM it runs drives the real components.
VMComponents& Host::GetVMComponents()
{
	static VMDirectComponents s_components;
	return s_components;
}

AchievementsHost& Host::GetAchievementsHost()
{
	return s_achievements_host;
}

int main(int argc, char* argv[])
{
	// Ends with the test that started it.
	prctl(PR_SET_PDEATHSIG, SIGTERM);

	const bool play = (argc == 4 && std::string_view(argv[3]) == "play");
	const bool login = (argc == 3 && std::string_view(argv[2]) == "login");
	if (argc < 2 || argc > 4 || (argc == 4 && !play) || !fs::is_directory(argv[1]))
		return Fail("usage: fsui_window_host <existing data folder> [<GS dump> [play] | login]");
	const std::string dump = (argc >= 3 && !login) ? fs::absolute(argv[2]).string() : std::string();
	const fs::path data = fs::absolute(argv[1]);
	std::error_code ec;
	const fs::path exe = fs::read_symlink("/proc/self/exe", ec);

	// The folders: the resources staged beside the test programs, everything else in the data folder.
	EmuFolders::Resources = (exe.parent_path() / "resources").string();
	EmuFolders::DataRoot = data.string();
	EmuFolders::Settings = (data / "inis").string();
	EmuFolders::Bios = (data / "bios").string();
	EmuFolders::Cache = (data / "cache").string();
	EmuFolders::Logs = (data / "logs").string();
	EmuFolders::GameSettings = (data / "gamesettings").string();
	for (const std::string& folder : {EmuFolders::Settings, EmuFolders::Bios, EmuFolders::Cache, EmuFolders::Logs,
			 EmuFolders::GameSettings})
		fs::create_directories(folder, ec);

	Session session;
	{
		auto lock = Host::GetSettingsLock();
		Host::Internal::SetBaseSettingsLayer(&session.base);
		session.base_installed = true;
	}

	if (SDL_Init(SDL_INIT_VIDEO) != 0)
		return Fail(std::string("SDL_Init: ") + SDL_GetError());
	session.window = SDL_CreateWindow("Full-screen UI keys", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
		WINDOW_WIDTH, WINDOW_HEIGHT, SDL_WINDOW_SHOWN);
	if (!session.window)
		return Fail(std::string("SDL_CreateWindow: ") + SDL_GetError());
	SDL_SysWMinfo wm_info;
	SDL_VERSION(&wm_info.version);
	if (!SDL_GetWindowWMInfo(session.window, &wm_info) || wm_info.subsystem != SDL_SYSWM_X11)
		return Fail("the window is not an X11 window");
	WindowInfo wi;
	wi.type = WindowInfo::Type::X11;
	wi.display_connection = wm_info.info.x11.display;
	wi.window_handle = reinterpret_cast<void*>(static_cast<uintptr_t>(wm_info.info.x11.window));
	wi.surface_width = WINDOW_WIDTH;
	wi.surface_height = WINDOW_HEIGHT;
	TestHost::SetWindow(wi);
	TestHost::SetKeyNameParser(&ParseSDLKeyName);
	if (play)
		return PlayDump(dump, static_cast<unsigned long>(wm_info.info.x11.window));
	if (!dump.empty())
		return RunWithDump(session, dump, wm_info.info.x11.window);
	// The layer's key names, for the hotkey page's captures.
	TestHost::SetInputKeyNames(&ParseSDLKeyName, &SDLKeyCodeName);

	// The device that presents into the window.
	static KorvuConfig::GSOptions s_options;
	session.device = std::make_unique<GSDeviceOGL>();
	session.device->SetHost(TestDeviceHost::Get());
	session.device->SetOptions(s_options);
	g_render_device = session.device.get();
	Error error;
	if (!session.device->Create(GSVSyncMode::Disabled, false, &error))
		return Fail("the OpenGL device: " + error.GetDescription());

	// The layer with the fixed-width font as its text face (the one text face staged there), then
	// the full-screen UI, at the settings window.
	static const std::vector<uint8_t> s_text_face = ReadWholeFile(fs::path(EmuFolders::Resources) / "fonts" / "RobotoMono-Medium.ttf");
	if (s_text_face.empty())
		return Fail("no font in " + EmuFolders::Resources);
	ImGuiManager::TextFontSource face;
	face.data = s_text_face;
	ImGuiManager::SetFonts({face});
	if (!ImGuiManager::Initialize(s_options, session.device->GetWindowWidth(), session.device->GetWindowHeight(), 1.0f,
			&error))
		return Fail("the ImGui layer: " + error.GetDescription());
	session.imgui = true;
	FullscreenUI::InstallHooks();
	if (!ImGuiManager::InitializeFullscreenUI())
		return Fail("the full-screen UI did not start");
	FullscreenUI::SwitchToSettings();
	if (login)
	{
		// What the UI posts to the CPU thread runs after each frame.
		TestHost::SetCPUThreadCalls(TestHost::CPUThreadCalls::Queue);
		s_achievements_host.answer_logins.store(true, std::memory_order_release);
		TestFullscreenUI::SetSettingsPage(FullscreenUI::SettingsPage::Achievements);
		FullscreenUI::OpenAchievementsLoginWindow();
		SDL_StartTextInput();
	}

	std::printf("xid=%lu\n", static_cast<unsigned long>(wm_info.info.x11.window));
	std::fflush(stdout);

	const auto end = std::chrono::steady_clock::now() + LIFETIME;
	std::string last_state;
	std::map<std::string, std::string> last_hotkeys;
	std::string last_login_state;
	std::string last_login_fields;
	bool capturing = false;
	bool quit = false;
	while (!quit && std::chrono::steady_clock::now() < end)
	{
		SDL_Event event;
		while (SDL_PollEvent(&event))
		{
			switch (event.type)
			{
				case SDL_QUIT:
					quit = true;
					break;
				case SDL_KEYDOWN:
				case SDL_KEYUP:
					// Held keys repeat in the UI by its own clock.
					if (!event.key.repeat)
					{
						InputManager::DispatchInputEvent(
							KeyboardKey(event.key.keysym.sym), (event.type == SDL_KEYDOWN) ? 1.0f : 0.0f);
						s_input_report.CountKey();
					}
					break;
				case SDL_TEXTINPUT:
					if (login)
						ImGuiManager::AddTextInput(event.text.text);
					break;
				case SDL_MOUSEMOTION:
					if (login)
						ImGuiCompat::AddMousePosEvent(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
					break;
				case SDL_MOUSEBUTTONDOWN:
				case SDL_MOUSEBUTTONUP:
					if (login && event.button.button >= SDL_BUTTON_LEFT && event.button.button <= SDL_BUTTON_RIGHT)
					{
						// SDL counts left, middle, right; ImGui left, right, middle.
						static constexpr int IMGUI_BUTTONS[] = {0, 2, 1};
						ImGuiCompat::AddMousePosEvent(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
						ImGuiCompat::AddMouseButtonEvent(
							IMGUI_BUTTONS[event.button.button - SDL_BUTTON_LEFT], event.type == SDL_MOUSEBUTTONDOWN);
						s_input_report.CountButton();
					}
					break;
				default:
					break;
			}
		}
		s_input_report.QueueMarker();

		// One presented frame, as the GS thread presents the UI while no game runs.
		if (session.device->BeginPresent(false) == GSDevice::PresentResult::OK)
		{
			FullscreenUI::Render();
			ImGuiManager::RenderOSD();
			session.device->EndPresent();
			ImGuiManager::NewFrame();
		}
		else
		{
			ImGuiManager::SkipFrame();
		}

		const std::string state = std::string("window=") + WindowTypeName(TestFullscreenUI::GetMainWindow()) +
								  " page=" + SettingsPageName(TestFullscreenUI::GetSettingsPage());
		if (state != last_state)
		{
			std::printf("%s\n", state.c_str());
			std::fflush(stdout);
			last_state = state;
		}
		ReportHotkeyChanges(&last_hotkeys);
		if (login)
		{
			TestHost::RunQueuedOnCPUThread();
			ReportLoginWindow(&last_login_state, &last_login_fields);
		}
		if (TestFullscreenUI::IsInputBindingOpen() != capturing)
		{
			capturing = !capturing;
			std::printf("capture=%s\n", capturing ? "on" : "off");
			std::fflush(stdout);
		}
		s_input_report.ReportWhenDrawn();
		SDL_Delay(10);
	}
	return 0;
}
