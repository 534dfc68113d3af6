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
// whenever an input binding capture begins or ends. It ends on SIGTERM or a close request
// (exit code 0), or after ten minutes; a failure to start is exit code 1 with the reason.
//
// Usage: fsui_window_host <data folder>   (an existing folder the settings and caches go into)

#include "common/Error.h"
#include "common/LayeredSettingsInterface.h"
#include "common/MemorySettingsInterface.h"
#include "common/WindowInfo.h"
#include "core/Config.h"
#include "core/EmuFolders.h"
#include "core/FullscreenUI/FullscreenUIInternal.h"
#include "core/FullscreenUI/FullscreenUIMenus.h"
#include "core/FullscreenUI/FullscreenUISettings.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/Host.h"
#include "core/ImGui/FullscreenUI.h"
#include "core/ImGui/ImGuiManager.h"
#include "core/InputBindingInfo.h"
#include "core/Input/InputManager.h"
#include "tests/support/TestHost.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

	const InputManager::Internal::HostKeyNames s_sdl_key_names = {&ParseSDLKeyName, &SDLKeyCodeName};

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
} // namespace

int main(int argc, char* argv[])
{
	// Ends with the test that started it.
	prctl(PR_SET_PDEATHSIG, SIGTERM);

	if (argc != 2 || !fs::is_directory(argv[1]))
		return Fail("usage: fsui_window_host <existing data folder>");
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
	InputManager::Internal::SetHostKeyNames(&s_sdl_key_names);

	// The device that presents into the window.
	static KorvuConfig::GSOptions s_options;
	session.device = std::make_unique<GSDeviceOGL>();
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

	std::printf("xid=%lu\n", static_cast<unsigned long>(wm_info.info.x11.window));
	std::fflush(stdout);

	const auto end = std::chrono::steady_clock::now() + LIFETIME;
	std::string last_state;
	std::map<std::string, std::string> last_hotkeys;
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
					}
					break;
				default:
					break;
			}
		}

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

		const std::string state = std::string("window=") + WindowTypeName(FullscreenUI::Internal::GetMainWindow()) +
								  " page=" + SettingsPageName(FullscreenUI::Internal::GetSettingsPage());
		if (state != last_state)
		{
			std::printf("%s\n", state.c_str());
			std::fflush(stdout);
			last_state = state;
		}
		ReportHotkeyChanges(&last_hotkeys);
		if (FullscreenUI::Internal::IsInputBindingRunning() != capturing)
		{
			capturing = !capturing;
			std::printf("capture=%s\n", capturing ? "on" : "off");
			std::fflush(stdout);
		}
		SDL_Delay(10);
	}
	return 0;
}
