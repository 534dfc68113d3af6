// The runner window and the main thread's message loop.

#include "runner/RunnerWindow.h"
#include "runner/KeyboardPad.h"
#include "core/VM/GSHotkeys.h"
#include "core/HostHooks.h"
#include "core/InputSources/SDLInputSource.h"
#include "runner/LiveMenu.h"
#include "runner/RunnerGamepad.h"
#include "runner/RunnerState.h"

#include "common/Console.h"
#include "common/Threading.h"
#include "common/linux/HostSignals.h"
#include "core/GS/MTGS.h"
#include "core/VM/GSDumpReplayer.h"
#include "core/VM/VMManager.h"

#include <tuple>
#include <utility>
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <mutex>

namespace
{
	// Client size of the dump window, and the live window's when "OXLE_HOST_WINDOW" gives none.
	constexpr int DUMP_WINDOW_WIDTH = 640;
	constexpr int DUMP_WINDOW_HEIGHT = 480;
	constexpr int LIVE_WINDOW_WIDTH = 1280;
	constexpr int LIVE_WINDOW_HEIGHT = 960;

	// How often the message loop looks at the finished flag when no event arrives.
	constexpr int FINISHED_POLL_MS = 250;

	SDL_Window* s_window = nullptr;
	bool s_live_mode = false;
	std::atomic<bool> s_fullscreen{false};
	Uint32 s_finished_event = static_cast<Uint32>(-1);
	// A fullscreen request from another thread; code 1 asks for fullscreen, 0 for the window.
	Uint32 s_fullscreen_event = static_cast<Uint32>(-1);
	RunnerKeyboardPad s_keyboard_pad;

	std::atomic<bool> s_cpu_thread_finished{false};
	Threading::KernelSemaphore s_finished_semaphore;

	std::mutex s_window_info_mutex;
	WindowInfo s_window_info;

	void UpdateWindowInfoSize(int width, int height)
	{
		std::unique_lock lock(s_window_info_mutex);
		s_window_info.surface_width = static_cast<uint32_t>(std::max(width, 0));
		s_window_info.surface_height = static_cast<uint32_t>(std::max(height, 0));
	}

	void SendPadState()
	{
		GSDumpReplayer::SetLivePadState(s_keyboard_pad.GetButtons(), s_keyboard_pad.GetStickWord());
	}

	void PerformKeyAction(const RunnerKeyboardPad::Action& action)
	{
		if (action.toggle_fullscreen)
			SetRunnerWindowFullscreen();
		if (action.menu_key.has_value())
			LiveMenuKey(*action.menu_key);
		if (action.send_pad)
			SendPadState();
	}

	void OnCloseRequested()
	{
		if (s_live_mode)
			GSDumpReplayer::RequestLiveQuit();
		Runner::RequestStop();
	}

	// A stop signal is acted on once, like a click on the close button; a second signal never gets
	// here (it ends the process in the handler).
	bool s_stop_signal_handled = false;

	void PollStopSignal()
	{
		if (s_stop_signal_handled)
			return;
		const int sig = HostSignals::GetStopSignal();
		if (sig == 0)
			return;

		s_stop_signal_handled = true;
		Runner::GetState().stop_signal.store(sig);
		Console::WriteLn("Stopping on %s; send it again to end at once.", (sig == SIGTERM) ? "SIGTERM" : (sig == SIGQUIT) ? "SIGQUIT" : "SIGINT");
		OnCloseRequested();
	}

	void HandleWindowEvent(const SDL_WindowEvent& event)
	{
		switch (event.event)
		{
			case SDL_WINDOWEVENT_CLOSE:
				OnCloseRequested();
				break;

			case SDL_WINDOWEVENT_SIZE_CHANGED:
			{
				UpdateWindowInfoSize(event.data1, event.data2);
				const bool minimized = (SDL_GetWindowFlags(s_window) & SDL_WINDOW_MINIMIZED) != 0;
				if (s_live_mode && VMManager::HasValidVM() && !minimized && MTGS::IsOpen())
					MTGS::ResizeDisplayWindow(event.data1, event.data2, 1.0f);
			}
			break;

			case SDL_WINDOWEVENT_FOCUS_GAINED:
				RunnerGamepad::SetInputFocus(true);
				break;

			case SDL_WINDOWEVENT_FOCUS_LOST:
				RunnerGamepad::SetInputFocus(false);
				if (s_live_mode)
					PerformKeyAction(s_keyboard_pad.OnFocusLost());
				break;

			default:
				break;
		}
	}

	void HandleKeyEvent(const SDL_KeyboardEvent& event)
	{
		// The GS hotkeys the runner binds; their handlers run on the CPU thread.
		if (const char* name = MapKeyToGSHotkey(event.keysym.scancode, (event.keysym.mod & KMOD_SHIFT) != 0,
				(event.keysym.mod & KMOD_CTRL) != 0))
		{
			// The release goes to the hotkey the press chose, whatever modifiers are held by then.
			static const HotkeyInfo* s_held_hotkey = nullptr;
			if (event.repeat != 0)
				return;
			const bool down = (event.type == SDL_KEYDOWN);
			const HotkeyInfo* hotkey = down ? GSHotkeys::Find(name) : std::exchange(s_held_hotkey, nullptr);
			if (down)
				s_held_hotkey = hotkey;
			if (hotkey)
				Host::RunOnCPUThread([hotkey, down]() { hotkey->handler(down ? 1 : 0); });
			return;
		}

		// Other keys drive nothing outside live mode.
		if (!s_live_mode)
			return;

		const uint8_t key = MapScancodeToRunnerKey(event.keysym.scancode);
		if (event.type == SDL_KEYDOWN)
		{
			const bool is_enter = (event.keysym.scancode == SDL_SCANCODE_RETURN || event.keysym.scancode == SDL_SCANCODE_KP_ENTER);
			const bool fullscreen_combo =
				(event.keysym.scancode == SDL_SCANCODE_F11) || (is_enter && (event.keysym.mod & KMOD_ALT) != 0);
			PerformKeyAction(s_keyboard_pad.OnKeyDown(key, fullscreen_combo, event.repeat != 0, IsLiveMenuOpen()));
		}
		else
		{
			PerformKeyAction(s_keyboard_pad.OnKeyUp(key));
		}
	}

	void HandleEvent(const SDL_Event& event)
	{
		// SDL is pumped only on this thread: a host input source that is up gets its own copy of
		// the controller events.
		SDLInputSource::QueueHostEvent(event);

		switch (event.type)
		{
			case SDL_QUIT:
				OnCloseRequested();
				break;

			case SDL_WINDOWEVENT:
				HandleWindowEvent(event.window);
				break;

			case SDL_KEYDOWN:
			case SDL_KEYUP:
				HandleKeyEvent(event.key);
				break;

			case SDL_CONTROLLERDEVICEADDED:
			case SDL_CONTROLLERDEVICEREMOVED:
			case SDL_CONTROLLERBUTTONDOWN:
			case SDL_CONTROLLERBUTTONUP:
				RunnerGamepad::HandleEvent(event);
				break;

			default:
				if (event.type == s_fullscreen_event && (event.user.code != 0) != s_fullscreen.load())
					SetRunnerWindowFullscreen();
				break;
		}
	}

	// Handles the queued events. The CPU thread's finish event is dropped here: its flag remembers it.
	void DrainEvents()
	{
		SDL_Event event;
		while (SDL_PollEvent(&event))
		{
			if (event.type != s_finished_event)
				HandleEvent(event);
		}
	}

	// Reads a decimal integer as scanf's "%d" would (leading white space, optional sign);
	// false when there are no digits or the value does not fit.
	bool ScanInt(std::string_view text, size_t* pos, int* value)
	{
		size_t i = *pos;
		while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
			i++;

		bool negative = false;
		if (i < text.size() && (text[i] == '+' || text[i] == '-'))
			negative = (text[i++] == '-');

		const size_t digits_start = i;
		int64_t result = 0;
		while (i < text.size() && text[i] >= '0' && text[i] <= '9')
		{
			result = result * 10 + (text[i++] - '0');
			if (result > INT32_MAX + int64_t{1})
				return false;
		}
		if (i == digits_start)
			return false;

		result = negative ? -result : result;
		if (result > INT32_MAX || result < INT32_MIN)
			return false;

		*value = static_cast<int>(result);
		*pos = i;
		return true;
	}

	void FailWindowCreation(const char* message)
	{
		Console::Error("%s", message);
		Console::Error("%s", SDL_GetError());
		Console::Error("Failed to create window.");
	}
} // namespace

std::optional<std::pair<int, int>> RunnerWindow::ParseHostWindowSize(std::string_view text)
{
	size_t pos = 0;
	int width, height;
	if (!ScanInt(text, &pos, &width) || pos >= text.size() || text[pos] != 'x')
		return std::nullopt;
	pos++;
	if (!ScanInt(text, &pos, &height) || width <= 0 || height <= 0)
		return std::nullopt;
	return std::make_pair(width, height);
}

std::pair<int, int> RunnerWindow::FitWindowSize(int width, int height, int room_width, int room_height)
{
	if (room_width <= 0 || room_height <= 0 || width <= 0 || height <= 0 || (width <= room_width && height <= room_height))
		return {width, height};
	// The side that overshoots more, relative to its room, takes the room; the other follows.
	if (static_cast<int64_t>(width) * room_height > static_cast<int64_t>(height) * room_width)
		return {room_width, std::max<int>(1, static_cast<int>(static_cast<int64_t>(height) * room_width / width))};
	return {std::max<int>(1, static_cast<int>(static_cast<int64_t>(width) * room_height / height)), room_height};
}

bool RunnerWindow::Create(bool live_mode, bool start_fullscreen)
{
	s_live_mode = live_mode;
	s_cpu_thread_finished.store(false);

	// The GPU back ends present into X11 windows.
	SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
	// SIGINT, SIGQUIT and SIGTERM are the program's own (a stop request, see RunMessageLoop).
	SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
	{
		FailWindowCreation("Window registration failed.");
		return false;
	}

	s_finished_event = SDL_RegisterEvents(2);
	s_fullscreen_event = s_finished_event + 1;
	if (s_finished_event == static_cast<Uint32>(-1))
	{
		FailWindowCreation("Window registration failed.");
		SDL_QuitSubSystem(SDL_INIT_VIDEO);
		return false;
	}

	int width = DUMP_WINDOW_WIDTH;
	int height = DUMP_WINDOW_HEIGHT;
	if (live_mode)
	{
		width = LIVE_WINDOW_WIDTH;
		height = LIVE_WINDOW_HEIGHT;
		if (const std::optional<std::string>& size_text = Runner::GetState().environment.host_window; size_text.has_value())
		{
			if (const std::optional<std::pair<int, int>> size = ParseHostWindowSize(size_text->c_str()); size.has_value())
			{
				width = size->first;
				height = size->second;
			}
		}
	}

	// The window opens no larger than the display's usable area (the screen less the panels the
	// desktop keeps for itself), with the aspect ratio it was asked for.
	SDL_Rect usable = {};
	const bool have_usable = SDL_GetDisplayUsableBounds(0, &usable) == 0;
	if (have_usable)
		std::tie(width, height) = FitWindowSize(width, height, usable.w, usable.h);

	SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, Runner::GetState().environment.host_no_activate ? "1" : "0");

	s_window = SDL_CreateWindow(live_mode ? "QEL Varnet V3" : "KORVU GS Runner", SDL_WINDOWPOS_UNDEFINED,
		SDL_WINDOWPOS_UNDEFINED, width, height, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
	if (!s_window)
	{
		FailWindowCreation("SDL_CreateWindow failed.");
		SDL_QuitSubSystem(SDL_INIT_VIDEO);
		return false;
	}

	SDL_SysWMinfo wm_info;
	SDL_VERSION(&wm_info.version);
	if (!SDL_GetWindowWMInfo(s_window, &wm_info) || wm_info.subsystem != SDL_SYSWM_X11)
	{
		FailWindowCreation("The window is not an X11 window.");
		SDL_DestroyWindow(s_window);
		s_window = nullptr;
		SDL_QuitSubSystem(SDL_INIT_VIDEO);
		return false;
	}

	{
		std::unique_lock lock(s_window_info_mutex);
		s_window_info = WindowInfo();
		s_window_info.type = WindowInfo::Type::X11;
		s_window_info.display_connection = wm_info.info.x11.display;
		s_window_info.window_handle = reinterpret_cast<void*>(static_cast<uintptr_t>(wm_info.info.x11.window));
	}
	UpdateWindowInfoSize(width, height);

	SDL_ShowWindow(s_window);
	// Once shown, the window manager's frame is known: the frame has to fit as well.
	int top = 0, left = 0, bottom = 0, right = 0;
	if (have_usable && SDL_GetWindowBordersSize(s_window, &top, &left, &bottom, &right) == 0 && (top | left | bottom | right) != 0)
	{
		const auto [framed_width, framed_height] = FitWindowSize(width, height, usable.w - left - right, usable.h - top - bottom);
		if (framed_width != width || framed_height != height)
		{
			width = framed_width;
			height = framed_height;
			SDL_SetWindowSize(s_window, width, height);
			UpdateWindowInfoSize(width, height);
		}
	}
	if (start_fullscreen)
		SetRunnerWindowFullscreen();

	// The live options menu also listens to gamepads while the window has the input focus.
	if (live_mode)
	{
		RunnerGamepad::SetInputFocus((SDL_GetWindowFlags(s_window) & SDL_WINDOW_INPUT_FOCUS) != 0);
		RunnerGamepad::Open();
	}

	DrainEvents();
	return true;
}

void RunnerWindow::Destroy()
{
	if (!s_window)
		return;

	DrainEvents();
	RunnerGamepad::SetInputFocus(false);
	RunnerGamepad::Close();
	SDL_DestroyWindow(s_window);
	s_window = nullptr;
	s_fullscreen = false;
	{
		std::unique_lock lock(s_window_info_mutex);
		s_window_info = WindowInfo();
	}
	SDL_QuitSubSystem(SDL_INIT_VIDEO);
	SDL_Quit();
}

bool RunnerWindow::Exists()
{
	return (s_window != nullptr);
}

void RunnerWindow::RunMessageLoop()
{
	if (!s_window)
	{
		// Woken by the CPU thread's end and by a stop signal.
		while (!s_cpu_thread_finished.load())
		{
			PollStopSignal();
			if (s_cpu_thread_finished.load())
				break;
			s_finished_semaphore.Wait();
		}
		return;
	}

	while (!s_cpu_thread_finished.load())
	{
		PollStopSignal();
		SDL_Event event;
		if (!SDL_WaitEventTimeout(&event, FINISHED_POLL_MS))
			continue;
		if (event.type == s_finished_event)
			break;
		HandleEvent(event);
	}
}

void RunnerWindow::PostCPUThreadFinished()
{
	s_cpu_thread_finished.store(true);
	if (s_window)
	{
		// Wakes the loop at once; the flag ends it even if the event cannot be queued.
		SDL_Event event = {};
		event.type = s_finished_event;
		SDL_PushEvent(&event);
	}
	else
	{
		s_finished_semaphore.Post();
	}
}

void RunnerWindow::RequestFullscreen(bool fullscreen)
{
	if (!s_window || s_fullscreen_event == static_cast<Uint32>(-1))
		return;

	SDL_Event event = {};
	event.type = s_fullscreen_event;
	event.user.code = fullscreen ? 1 : 0;
	SDL_PushEvent(&event);
}

void RunnerWindow::WakeForStopSignal()
{
	s_finished_semaphore.Post();
}

std::optional<WindowInfo> RunnerWindow::GetWindowInfo()
{
	std::unique_lock lock(s_window_info_mutex);
	return s_window_info;
}

void SetRunnerWindowFullscreen()
{
	if (!s_window)
		return;

	const bool fullscreen = !s_fullscreen.load();
	s_fullscreen.store(fullscreen);
	SDL_SetWindowFullscreen(s_window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

bool IsRunnerWindowFullscreen()
{
	return s_fullscreen.load();
}
