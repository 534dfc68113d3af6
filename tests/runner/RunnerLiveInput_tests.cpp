// Live mode's input end to end: gsrunner runs as its own process on a live ring that this test
// creates and feeds (a producer streaming vertical syncs), under a private X server. Keys typed with
// xdotool must reach the ring header's pad fields, F1 and the menu keys must open the menu, change a
// setting and rewrite the options file, the menu's panel must show in the window while it is open,
// and closing the window must ask the producer to quit.

#include "core/GS/GSPrivRegs.h"
#include "core/LiveRing.h"
#include "common/Error.h"
#include "runner/RunnerGamepad.h"
#include "runner/RunnerState.h"
#include "runner/RunnerWindow.h"
#include "tests/TestProcess.h"
#include "tests/TestXServer.h"
#include "tests/runner/RunnerTestCache.h"

#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros collide with ordinary names.
#include "tests/TestXWindow.h"
#include <X11/Xatom.h>


namespace
{
	namespace fs = std::filesystem;

	// The producer's side of the ring: the handshake (no GS state, cleared registers), then one
	// vertical sync after another until the runner asks it to quit, so that the runner's CPU thread
	// keeps pumping its queue. The header fields the runner writes are read back by the test.
	class LiveInputProducer
	{
	public:
		~LiveInputProducer() { Stop(); }

		bool Start(const std::string& suffix, Error* error)
		{
			if (!m_ring.Create(suffix, 64 * 1024, error))
				return false;
			m_thread = std::thread([this]() { Run(); });
			return true;
		}

		void Stop()
		{
			m_stop.store(true);
			if (m_thread.joinable())
				m_thread.join();
		}

		uint32_t Field(uint32_t LiveRingHeader::*field) const
		{
			return LiveRingField::Load(m_ring.GetHeader()->*field);
		}

		uint64_t ReadCount() const { return LiveRingField::Load(m_ring.GetHeader()->read_count); }

	private:
		// Writes all of the bytes unless told to stop or asked to quit.
		bool PutAll(const void* data, size_t size)
		{
			const uint8_t* p = static_cast<const uint8_t*>(data);
			while (size > 0)
			{
				if (m_stop.load() || Field(&LiveRingHeader::quit_request) != 0)
					return false;
				const uint64_t put = m_ring.Put(p, size);
				p += put;
				size -= put;
				if (put == 0)
					m_ring.WaitForSpace(10);
			}
			return true;
		}

		void Run()
		{
			const uint32_t words[2] = {0, 0}; // no header block, a GS state of 0 bytes
			std::vector<uint8_t> registers(GSPrivRegSet::SIZE, 0);
			if (!PutAll(words, sizeof(words)) || !PutAll(registers.data(), registers.size()))
				return;

			const uint8_t vsync[2] = {1, 0};
			while (PutAll(vsync, sizeof(vsync)))
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}

		LiveRing m_ring;
		std::thread m_thread;
		std::atomic<bool> m_stop{false};
	};

	// The top-level window with this title, or 0.
	Window FindWindowByTitle(Display* display, const char* title)
	{
		Window root_return, parent_return;
		Window* children = nullptr;
		unsigned int count = 0;
		if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count))
			return 0;
		Window found = 0;
		for (unsigned int i = 0; i < count && found == 0; i++)
		{
			char* name = nullptr;
			if (XFetchName(display, children[i], &name) && name)
			{
				if (std::string(name) == title)
					found = children[i];
				XFree(name);
			}
		}
		if (children)
			XFree(children);
		return found;
	}

	// What a window manager sends when the user clicks the close button.
	void SendCloseRequest(Display* display, Window window)
	{
		XEvent event = {};
		event.xclient.type = ClientMessage;
		event.xclient.window = window;
		event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
		event.xclient.format = 32;
		event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
		event.xclient.data.l[1] = CurrentTime;
		XSendEvent(display, window, False, NoEventMask, &event);
		XFlush(display);
	}

	class RunnerLiveInput : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::string templ = (fs::temp_directory_path() / "gsr_live_input_XXXXXX").string();
			ASSERT_NE(mkdtemp(templ.data()), nullptr);
			m_dir = templ;
			m_home = m_dir / "home";
			fs::create_directory(m_home);
			RunnerTestCache::Prefill(m_home);
		}

		void TearDown() override
		{
			std::error_code ec;
			fs::remove_all(m_dir, ec);
		}

		// The environment of the programs started: this process's, with the test's home and display.
		std::vector<std::string> Environment(const std::string& display) const
		{
			return TestProcess::Environment({{"HOME", m_home.string()}, {"XDG_CONFIG_HOME", (m_home / ".config").string()},
				{"DISPLAY", display}, {"OXLE_HOST_WINDOW", "320x240"}, {"KORVU_NOCONSOLE", std::nullopt},
				{"OXLE_HOST_NOACTIVATE", std::nullopt}, {"OXLE_NO_GAMEPAD", std::nullopt}});
		}

		// Runs xdotool with these arguments; true when it succeeded.
		bool Xdotool(const std::vector<std::string>& args)
		{
			std::vector<std::string> argv = {m_xdotool};
			argv.insert(argv.end(), args.begin(), args.end());
			const pid_t pid = TestProcess::Spawn(argv, m_env, m_dir / "xdotool.txt");
			return pid > 0 && TestProcess::WaitExit(pid, std::chrono::seconds(30)) == 0;
		}

		fs::path m_dir;
		fs::path m_home;
		std::string m_xdotool;
		std::vector<std::string> m_env;
	};

} // namespace

TEST_F(RunnerLiveInput, KeysMenuAndCloseReachTheProducer)
{
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	const std::optional<std::string> xdotool = TestProcess::FindProgram("xdotool");
	if (!xvfb.has_value() || !xdotool.has_value())
		GTEST_SKIP() << "Xvfb or xdotool is not installed; live input is not tested";
	m_xdotool = *xdotool;

	TestXServer server;
	const std::string display = server.Start(*xvfb);
	ASSERT_FALSE(display.empty()) << "Xvfb did not start";
	m_env = Environment(display);
	// Closed before the server goes.
	const std::unique_ptr<Display, TestXWindow::CloseDisplay> x_display(XOpenDisplay(display.c_str()));
	ASSERT_NE(x_display, nullptr);
	XSetErrorHandler(TestXWindow::IgnoreError);

	// The options file the menu rewrites, with keys of its own that must survive.
	const fs::path options = m_dir / "game.ini";
	{
		std::ofstream f(options);
		f << "[DovOvad/GS]\nMaxAnisotropy = 4\nMyOwnKey = 42\n[Other]\nFoo = bar\n";
	}

	const std::string suffix = "gsrtest_input_" + std::to_string(getpid());
	LiveInputProducer producer;
	Error error;
	ASSERT_TRUE(producer.Start(suffix, &error)) << error.GetDescription();

	const fs::path output = m_dir / "gsrunner.txt";
	const pid_t runner = TestProcess::Spawn({GSR_RUNNER_BINARY, "-live", "-livering", suffix, "-window", "-renderer",
												   "sw", "-ini", options.string()},
		m_env, output);
	ASSERT_GT(runner, 0);

	// Connected, past the handshake, and its window is up.
	ASSERT_TRUE(TestProcess::WaitFor([&]() { return producer.Field(&LiveRingHeader::consumer_connected) != 0; }))
		<< TestProcess::ReadFile(output);
	Window window = 0;
	ASSERT_TRUE(TestProcess::WaitFor([&]() { return (window = FindWindowByTitle(x_display.get(), "QEL Varnet V3")) != 0; }))
		<< TestProcess::ReadFile(output);
	ASSERT_TRUE(TestProcess::WaitFor([&]() { return producer.ReadCount() > 8 + GSPrivRegSet::SIZE; })) << TestProcess::ReadFile(output);
	ASSERT_TRUE(Xdotool({"windowfocus", "--sync", std::to_string(window)}));

	// Each step: the keys, then the pad the producer must see, announced by a new sequence number.
	struct PadStep
	{
		std::vector<std::string> keys;
		uint32_t buttons;
		uint32_t sticks;
	};
	const PadStep pad_steps[] = {
		{{"keydown", "x"}, 0x4000, 0x80808080},
		{{"keydown", "a"}, 0x4000, 0x80808000},
		// Left wins over right.
		{{"keydown", "d"}, 0x4000, 0x80808000},
		{{"keyup", "a"}, 0x4000, 0x808080FF},
		{{"keyup", "x", "d"}, 0x0000, 0x80808080},
		// Up wins over down.
		{{"keydown", "w", "s", "q", "e"}, 0x0C00, 0x80800080},
		{{"keyup", "w"}, 0x0C00, 0x8080FF80},
		{{"keyup", "s", "q", "e"}, 0x0000, 0x80808080},
		// Backspace and right Shift are both Select; releasing one clears it.
		{{"keydown", "BackSpace", "Shift_R"}, 0x0001, 0x80808080},
		{{"keyup", "BackSpace"}, 0x0000, 0x80808080},
		{{"keyup", "Shift_R"}, 0x0000, 0x80808080},
		{{"keydown", "Return", "Control_L", "z", "c", "v", "1", "3", "Up"}, 0xB31A, 0x80808080},
		{{"keyup", "Return", "Control_L", "z", "c", "v", "1", "3", "Up"}, 0x0000, 0x80808080},
	};
	for (const PadStep& step : pad_steps)
	{
		const uint32_t sequence = producer.Field(&LiveRingHeader::pad_sequence);
		std::vector<std::string> args = {step.keys[0]};
		for (size_t i = 1; i < step.keys.size(); i++)
			args.push_back(step.keys[i]);
		ASSERT_TRUE(Xdotool(args)) << step.keys[1];
		EXPECT_TRUE(TestProcess::WaitFor([&]() {
			return producer.Field(&LiveRingHeader::pad_sequence) != sequence &&
				   producer.Field(&LiveRingHeader::pad_buttons) == step.buttons &&
				   producer.Field(&LiveRingHeader::pad_sticks) == step.sticks;
		})) << step.keys[0] << " " << step.keys[1] << ": buttons 0x" << std::hex
			<< producer.Field(&LiveRingHeader::pad_buttons) << " sticks 0x" << producer.Field(&LiveRingHeader::pad_sticks);
	}

	// F1 opens the menu and leaves the pad neutral.
	EXPECT_EQ(producer.Field(&LiveRingHeader::menu_open), 0u);
	ASSERT_TRUE(Xdotool({"keydown", "x"}));
	ASSERT_TRUE(TestProcess::WaitFor([&]() { return producer.Field(&LiveRingHeader::pad_buttons) == 0x4000; }));
	ASSERT_TRUE(Xdotool({"key", "F1"}));
	EXPECT_TRUE(TestProcess::WaitFor([&]() { return producer.Field(&LiveRingHeader::menu_open) == 1; })) << TestProcess::ReadFile(output);
	EXPECT_EQ(producer.Field(&LiveRingHeader::pad_buttons), 0u);
	ASSERT_TRUE(Xdotool({"keyup", "x"}));

	// While it is open, pad keys do not reach the game.
	const uint32_t sequence = producer.Field(&LiveRingHeader::pad_sequence);
	ASSERT_TRUE(Xdotool({"keydown", "z"}));
	EXPECT_TRUE(TestProcess::WaitFor([&]() { return producer.Field(&LiveRingHeader::pad_sequence) != sequence; }));
	EXPECT_EQ(producer.Field(&LiveRingHeader::pad_buttons), 0u);
	ASSERT_TRUE(Xdotool({"keyup", "z"}));

	// Down to "Resolucion interna", Right to 2x: the options file is rewritten with the new value
	// and keeps its own keys.
	ASSERT_TRUE(Xdotool({"key", "Down", "Right"}));
	EXPECT_TRUE(TestProcess::WaitFor([&]() { return TestProcess::ReadFile(options).find("upscale_multiplier = 2\n") != std::string::npos; }))
		<< TestProcess::ReadFile(options);

	// Escape closes the menu.
	ASSERT_TRUE(Xdotool({"key", "Escape"}));
	EXPECT_TRUE(TestProcess::WaitFor([&]() { return producer.Field(&LiveRingHeader::menu_open) == 0; }));

	// The close button asks the producer to quit and ends the run.
	EXPECT_EQ(producer.Field(&LiveRingHeader::quit_request), 0u);
	SendCloseRequest(x_display.get(), window);
	EXPECT_TRUE(TestProcess::WaitFor([&]() { return producer.Field(&LiveRingHeader::quit_request) == 1; }));
	producer.Stop();
	EXPECT_EQ(TestProcess::WaitExit(runner), 0) << TestProcess::ReadFile(output);

	const std::string saved = TestProcess::ReadFile(options);
	for (const char* line : {"MyOwnKey = 42", "Foo = bar", "MaxAnisotropy = 4", "upscale_multiplier = 2", "Renderer = 13",
			 "LoadTextureReplacementsAsync = true"})
	{
		EXPECT_NE(saved.find(line), std::string::npos) << line << " in\n" << saved;
	}
}

// The options panel as the window shows it: F1 draws it over the picture, Down moves its highlight
// one line down, F1 takes it away again.
TEST_F(RunnerLiveInput, MenuPanelIsDrawnInTheWindow)
{
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	const std::optional<std::string> xdotool = TestProcess::FindProgram("xdotool");
	if (!xvfb.has_value() || !xdotool.has_value())
		GTEST_SKIP() << "Xvfb or xdotool is not installed; the panel is not tested";
	m_xdotool = *xdotool;

	TestXServer server;
	const std::string display = server.Start(*xvfb);
	ASSERT_FALSE(display.empty()) << "Xvfb did not start";
	m_env = Environment(display);
	// Tall enough for the whole panel at scale 1.
	for (std::string& entry : m_env)
	{
		if (entry.rfind("OXLE_HOST_WINDOW=", 0) == 0)
			entry = "OXLE_HOST_WINDOW=640x480";
	}
	const std::unique_ptr<Display, TestXWindow::CloseDisplay> x_display(XOpenDisplay(display.c_str()));
	ASSERT_NE(x_display, nullptr);
	XSetErrorHandler(TestXWindow::IgnoreError);

	const fs::path options = m_dir / "game.ini";
	std::ofstream(options) << "[DovOvad/GS]\n";

	const std::string suffix = "gsrtest_panel_" + std::to_string(getpid());
	LiveInputProducer producer;
	Error error;
	ASSERT_TRUE(producer.Start(suffix, &error)) << error.GetDescription();
	const fs::path output = m_dir / "gsrunner.txt";
	const pid_t runner = TestProcess::Spawn({GSR_RUNNER_BINARY, "-live", "-livering", suffix, "-window", "-renderer",
												   "sw", "-ini", options.string()},
		m_env, output);
	ASSERT_GT(runner, 0);

	Window window = 0;
	ASSERT_TRUE(TestProcess::WaitFor([&]() { return (window = FindWindowByTitle(x_display.get(), "QEL Varnet V3")) != 0; }))
		<< TestProcess::ReadFile(output);
	ASSERT_TRUE(TestProcess::WaitFor([&]() { return producer.ReadCount() > 8 + GSPrivRegSet::SIZE; })) << TestProcess::ReadFile(output);
	ASSERT_TRUE(Xdotool({"windowfocus", "--sync", std::to_string(window)}));

	// The window's pixels: how many are the panel's orange outline, and the mean row of the ones
	// in the highlight's blue.
	struct Look
	{
		int outline = 0;
		int highlight = 0;
		double highlight_row = 0.0;
	};
	const auto look = [&]() {
		Look result;
		int width = 0;
		const std::vector<uint32_t> pixels = TestXWindow::Read(x_display.get(), window, &width);
		double rows = 0.0;
		for (size_t i = 0; i < pixels.size(); i++)
		{
			const int r = static_cast<int>((pixels[i] >> 16) & 0xFF);
			const int g = static_cast<int>((pixels[i] >> 8) & 0xFF);
			const int b = static_cast<int>(pixels[i] & 0xFF);
			if (r > 200 && g > 120 && g < 200 && b < 100)
				result.outline++;
			if (b > 130 && r < 90 && g > 40 && g < 130)
			{
				result.highlight++;
				rows += static_cast<double>(i / static_cast<size_t>(width));
			}
		}
		if (result.highlight > 0)
			result.highlight_row = rows / result.highlight;
		return result;
	};

	EXPECT_EQ(look().outline, 0);
	ASSERT_TRUE(Xdotool({"key", "F1"}));
	Look open;
	EXPECT_TRUE(TestProcess::WaitFor([&]() { return (open = look()).outline > 200 && open.highlight > 500; }))
		<< "outline " << open.outline << " highlight " << open.highlight << "\n" << TestProcess::ReadFile(output);

	// One line is 8 + 1.15 x 12 pixels at scale 1.
	ASSERT_TRUE(Xdotool({"key", "Down"}));
	Look moved;
	EXPECT_TRUE(TestProcess::WaitFor([&]() {
		moved = look();
		return moved.highlight > 500 && moved.highlight_row > open.highlight_row + 15.0;
	})) << "row " << open.highlight_row << " then " << moved.highlight_row;
	EXPECT_LT(moved.highlight_row, open.highlight_row + 28.0);

	ASSERT_TRUE(Xdotool({"key", "F1"}));
	Look closed;
	EXPECT_TRUE(TestProcess::WaitFor([&]() { return (closed = look()).outline == 0 && closed.highlight == 0; }))
		<< "outline " << closed.outline << " highlight " << closed.highlight;

	SendCloseRequest(x_display.get(), window);
	EXPECT_TRUE(TestProcess::WaitFor([&]() { return producer.Field(&LiveRingHeader::quit_request) == 1; }));
	producer.Stop();
	EXPECT_EQ(TestProcess::WaitExit(runner), 0) << TestProcess::ReadFile(output);
}

TEST(RunnerLiveWindow, FullscreenRequestsFromAnotherThreadSetTheState)
{
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	if (!xvfb.has_value())
		GTEST_SKIP() << "Xvfb is not installed; the window is not tested";

	TestXServer server;
	const std::string display = server.Start(*xvfb);
	ASSERT_FALSE(display.empty()) << "Xvfb did not start";
	const char* old_display = std::getenv("DISPLAY");
	const std::optional<std::string> saved_display = old_display ? std::optional<std::string>(old_display) : std::nullopt;
	setenv("DISPLAY", display.c_str(), 1);
	Runner::GetState().environment.no_gamepad = true;
	// The server resets (and refuses connections for a moment) when its last client goes; this
	// connection keeps it up between the windows below.
	const std::unique_ptr<Display, TestXWindow::CloseDisplay> keep_server(XOpenDisplay(display.c_str()));
	ASSERT_NE(keep_server, nullptr);

	// The options menu asks from the CPU thread; the main thread's loop carries it out. The same
	// request twice sets the state, it does not toggle it back. One run of the loop per window, as
	// in the program.
	struct Round
	{
		std::vector<bool> requests;
		bool fullscreen;
	};
	const Round rounds[] = {
		{{true, true}, true},
		{{true}, true},
		{{false, false}, false},
		{{true, false, true}, true},
	};
	for (const Round& round : rounds)
	{
		ASSERT_TRUE(RunnerWindow::Create(true, false)) << SDL_GetError();
		std::thread cpu_thread([&round]() {
			for (const bool fullscreen : round.requests)
				RunnerWindow::RequestFullscreen(fullscreen);
			// Once the loop has taken every queued event it has handled all but the last, which it
			// finishes before it looks at the finished flag again.
			TestProcess::WaitFor([]() { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0; });
			RunnerWindow::PostCPUThreadFinished();
		});
		RunnerWindow::RunMessageLoop();
		cpu_thread.join();
		EXPECT_EQ(IsRunnerWindowFullscreen(), round.fullscreen) << round.requests.size() << " requests";
		RunnerWindow::Destroy();
		EXPECT_FALSE(IsRunnerWindowFullscreen());
	}

	// Without a window a request does nothing.
	RunnerWindow::RequestFullscreen(true);
	EXPECT_FALSE(IsRunnerWindowFullscreen());

	Runner::GetState().environment.no_gamepad = false;
	if (saved_display.has_value())
		setenv("DISPLAY", saved_display->c_str(), 1);
	else
		unsetenv("DISPLAY");
}

TEST(RunnerLiveWindow, GamepadButtonsReachTheMenuStepOnlyWithTheFocus)
{
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	if (!xvfb.has_value())
		GTEST_SKIP() << "Xvfb is not installed; the window is not tested";

	TestXServer server;
	const std::string display = server.Start(*xvfb);
	ASSERT_FALSE(display.empty()) << "Xvfb did not start";
	const char* old_display = std::getenv("DISPLAY");
	const std::optional<std::string> saved_display = old_display ? std::optional<std::string>(old_display) : std::nullopt;
	setenv("DISPLAY", display.c_str(), 1);
	Runner::GetState().environment.no_gamepad = false;
	const std::unique_ptr<Display, TestXWindow::CloseDisplay> x_display(XOpenDisplay(display.c_str()));
	ASSERT_NE(x_display, nullptr);
	XSetErrorHandler(TestXWindow::IgnoreError);

	ASSERT_TRUE(RunnerWindow::Create(true, false)) << SDL_GetError();
	const Window window = static_cast<Window>(reinterpret_cast<uintptr_t>(RunnerWindow::GetWindowInfo()->window_handle));

	// A gamepad SDL makes up; its buttons are numbered as SDL's game-controller buttons.
	const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, SDL_CONTROLLER_BUTTON_MAX, 0);
	ASSERT_GE(device, 0) << SDL_GetError();
	SDL_Joystick* joystick = SDL_JoystickOpen(device);
	ASSERT_NE(joystick, nullptr) << SDL_GetError();

	// Shown windows take the focus; make sure of it, as there is no window manager.
	XSetInputFocus(x_display.get(), window, RevertToNone, CurrentTime);
	XSync(x_display.get(), False);

	struct PadCase
	{
		std::vector<SDL_GameControllerButton> held;
		uint16_t word;
	};
	const PadCase cases[] = {
		{{SDL_CONTROLLER_BUTTON_START}, 0x0010},
		{{SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_BUTTON_BACK}, 0x0030},
		{{SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
			 SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
			0x000F},
		{{SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_Y}, 0xF000},
		{{SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
			 SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
			0x03C0},
		{{SDL_CONTROLLER_BUTTON_GUIDE}, 0x0000},
		{{}, 0x0000},
	};

	bool focused = false;
	std::vector<std::string> failures;
	bool unfocused_hidden = false;
	std::thread cpu_thread([&]() {
		focused = TestProcess::WaitFor([]() { return RunnerGamepad::GetButtons().has_value(); }, std::chrono::seconds(60));
		for (const PadCase& c : cases)
		{
			for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++)
				SDL_JoystickSetVirtualButton(joystick, b, 0);
			for (const SDL_GameControllerButton b : c.held)
				SDL_JoystickSetVirtualButton(joystick, b, 1);
			if (!TestProcess::WaitFor([&c]() { return RunnerGamepad::GetButtons() == std::optional<uint16_t>(c.word); },
					std::chrono::seconds(60)))
			{
				failures.push_back(fmt::format("expected 0x{:04X}, have 0x{:04X}", c.word, RunnerGamepad::GetButtons().value_or(0xFFFF)));
			}
		}

		// Focus elsewhere: the menu step sees no gamepad.
		XSetInputFocus(x_display.get(), PointerRoot, RevertToNone, CurrentTime);
		XSync(x_display.get(), False);
		unfocused_hidden = TestProcess::WaitFor([]() { return !RunnerGamepad::GetButtons().has_value(); }, std::chrono::seconds(60));
		RunnerWindow::PostCPUThreadFinished();
	});
	RunnerWindow::RunMessageLoop();
	cpu_thread.join();

	EXPECT_TRUE(focused) << "the window never had the focus";
	EXPECT_TRUE(failures.empty()) << fmt::format("{}", fmt::join(failures, "; "));
	EXPECT_TRUE(unfocused_hidden);

	SDL_JoystickClose(joystick);
	SDL_JoystickDetachVirtual(device);
	RunnerWindow::Destroy();
	EXPECT_FALSE(RunnerGamepad::GetButtons().has_value());

	if (saved_display.has_value())
		setenv("DISPLAY", saved_display->c_str(), 1);
	else
		unsetenv("DISPLAY");
}
