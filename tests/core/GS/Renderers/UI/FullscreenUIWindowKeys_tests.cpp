// The full-screen UI's settings window in a real window (fsui_window_host: an SDL2 window on a
// private X server, the OpenGL device on the software GL driver), driven by keys typed with xdotool:
// Right and Left switch the page, Escape leaves for the landing page. The program reports its main
// window and page; the window's pixels are read back over X after each key. With the bundled sample
// replaying behind the window, keys open the graphics page's "Graphics API" choice and pick the
// software renderer, which the VM runs on once the settings are applied. Over the sample's first
// frame playing in the window, keys go through the pause menu to the on-screen display page and
// switch the frame-rate line on.
// On the hotkey page a row activated with Return captures a chord typed next. In the achievements login
// window, a user name and a password typed into its fields reach the login unchanged.

#include "tests/TestProcess.h"
#include "tests/TestXServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros collide with ordinary names.
#include "tests/TestXWindow.h"

// A namespace of its own: the test files of this folder are built as one unit.
namespace FullscreenUIWindowKeysTest
{
	namespace fs = std::filesystem;

	using TestProcess::FindProgram;
	using TestProcess::ReadFile;
	using TestProcess::Spawn;
	using TestProcess::WaitExit;
	using TestProcess::WaitFor;
	using TestXWindow::CloseDisplay;

	// A drawn UI, not a cleared or empty window: mostly not black, with light text on it.
	bool IsDrawn(const std::vector<uint32_t>& pixels)
	{
		size_t not_black = 0;
		size_t light = 0;
		for (uint32_t p : pixels)
		{
			not_black += (p != 0) ? 1 : 0;
			light += (((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && (p & 0xFF) > 0xC0) ? 1 : 0;
		}
		return !pixels.empty() && not_black > pixels.size() / 2 && light > 200;
	}

	size_t CountDiffering(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
	{
		if (a.size() != b.size())
			return a.size() + b.size();
		size_t differing = 0;
		for (size_t i = 0; i < a.size(); i++)
			differing += (a[i] != b[i]) ? 1 : 0;
		return differing;
	}

	class FullscreenUIWindowKeys : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			std::string templ = (fs::temp_directory_path() / "gsr_fsui_keys_XXXXXX").string();
			ASSERT_NE(mkdtemp(templ.data()), nullptr);
			m_dir = templ;
			fs::create_directory(m_dir / "data");
		}

		void TearDown() override
		{
			if (m_pid > 0)
			{
				kill(m_pid, SIGKILL);
				waitpid(m_pid, nullptr, 0);
			}
			std::error_code ec;
			fs::remove_all(m_dir, ec);
		}

		// This process's environment with the private display, and SDL on X11.
		static std::vector<std::string> Environment(const std::string& display)
		{
			return TestProcess::Environment({{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}});
		}

		// Starts a private X server and the host (the data folder, then `extra`), waits for the host's
		// first state line and focuses its window. Skips when Xvfb or xdotool is missing; callers check
		// IsSkipped() after it.
		void StartHost(const std::vector<std::string>& extra)
		{
			const std::optional<std::string> xvfb = TestXServer::FindXvfb();
			const std::optional<std::string> xdotool = FindProgram("xdotool");
			if (!xvfb.has_value() || !xdotool.has_value())
				GTEST_SKIP() << "Xvfb or xdotool is not installed; the UI's window keys are not tested";
			m_xdotool = *xdotool;
			const std::string display = m_server.Start(*xvfb);
			ASSERT_FALSE(display.empty()) << "Xvfb did not start";
			m_env = Environment(display);
			m_x_display.reset(XOpenDisplay(display.c_str()));
			ASSERT_NE(m_x_display, nullptr);
			XSetErrorHandler(TestXWindow::IgnoreError);

			std::vector<std::string> args = {GSR_FSUI_WINDOW_HOST, (m_dir / "data").string()};
			args.insert(args.end(), extra.begin(), extra.end());
			m_pid = Spawn(args, m_env, m_dir / "host.txt");
			ASSERT_GT(m_pid, 0);
			ASSERT_TRUE(WaitFor([&]() { return !States().empty(); })) << Output();
			const std::string output = Output();
			const size_t xid_at = output.find("xid=");
			ASSERT_NE(xid_at, std::string::npos) << output;
			m_window = static_cast<Window>(std::stoul(output.substr(xid_at + 4)));
			ASSERT_TRUE(Xdotool({"windowfocus", "--sync", std::to_string(m_window)}));
		}

		// A stop request: the host must end cleanly.
		void StopHost()
		{
			kill(m_pid, SIGTERM);
			EXPECT_EQ(WaitExit(m_pid), 0) << Output();
			m_pid = -1;
		}

		std::vector<uint32_t> ReadHostWindow() { return TestXWindow::Read(m_x_display.get(), m_window); }

		// Runs xdotool and counts the key and mouse-button events its commands send: "key" two a key
		// (down and up), "keydown" and "keyup" one, "click" two. Text sent with "type" is not counted
		// (its keys depend on the characters): what it typed is waited for by the host's lines of it.
		bool Xdotool(const std::vector<std::string>& args)
		{
			std::vector<std::string> argv = {m_xdotool};
			argv.insert(argv.end(), args.begin(), args.end());
			const pid_t pid = Spawn(argv, m_env, m_dir / "xdotool.txt");
			std::string command;
			for (size_t i = 0; i < args.size(); i++)
			{
				const std::string& arg = args[i];
				if (arg == "key" || arg == "keydown" || arg == "keyup" || arg == "click" || arg == "mousemove" ||
					arg == "type" || arg == "windowfocus")
					command = arg;
				else if (arg == "--delay" || arg == "--window" || arg == "--repeat")
					i++; // the option's value
				else if (arg.rfind("--", 0) == 0)
					continue;
				else if (command == "key")
					m_keys_sent += 2;
				else if (command == "keydown" || command == "keyup")
					m_keys_sent += 1;
				else if (command == "click")
					m_buttons_sent += 2;
			}
			return pid > 0 && WaitExit(pid) == 0;
		}

		// Waits until the host has taken every key and mouse-button event sent so far and the UI drew
		// a few frames after them (its "inputs" lines).
		::testing::AssertionResult WaitInputsTaken()
		{
			uint64_t keys = 0;
			uint64_t buttons = 0;
			const bool taken = WaitFor([&]() {
				const std::vector<std::string> lines = States("inputs ");
				if (lines.empty() ||
					std::sscanf(lines.back().c_str(), "inputs keys=%" SCNu64 " buttons=%" SCNu64, &keys, &buttons) != 2)
					return false;
				return keys >= m_keys_sent && buttons >= m_buttons_sent;
			});
			if (taken)
				return ::testing::AssertionSuccess();
			return ::testing::AssertionFailure() << "the host took " << keys << " of " << m_keys_sent << " key events and "
												 << buttons << " of " << m_buttons_sent << " button events\n"
												 << Output();
		}

		std::string Output() const { return ReadFile(m_dir / "host.txt"); }

		// The program's lines so far that begin with `prefix` (its state lines by default).
		std::vector<std::string> States(const char* prefix = "window=") const
		{
			std::vector<std::string> states;
			std::stringstream lines(Output());
			std::string line;
			while (std::getline(lines, line))
			{
				if (line.rfind(prefix, 0) == 0)
					states.push_back(line);
			}
			return states;
		}

		// Types `key` and waits for the state line it leads to.
		void KeyToState(const char* key, const char* state)
		{
			SCOPED_TRACE(key);
			const size_t seen = States().size();
			ASSERT_TRUE(Xdotool({"key", key}));
			ASSERT_TRUE(WaitFor([&]() { return States().size() > seen; })) << Output();
			EXPECT_EQ(States()[seen], state) << Output();
		}

		// Types the keys one by one; each must bring the state line given (empty: no new line).
		struct KeyStep
		{
			const char* key;
			const char* state;
		};
		void TypeKeys(const std::vector<KeyStep>& steps)
		{
			for (const KeyStep& step : steps)
			{
				SCOPED_TRACE(step.key);
				const size_t seen = States().size();
				ASSERT_TRUE(Xdotool({"key", step.key}));
				if (step.state[0] != '\0')
				{
					ASSERT_TRUE(WaitFor([&]() { return States().size() > seen; })) << Output();
					EXPECT_EQ(States().back(), step.state) << Output();
				}
				else
				{
					// A key the UI takes within its frame: it has drawn a few frames after it before the
					// next one.
					ASSERT_TRUE(WaitInputsTaken());
				}
			}
		}

		fs::path m_dir;
		std::string m_xdotool;
		// The key and mouse-button events sent to the host's window (see Xdotool).
		uint64_t m_keys_sent = 0;
		uint64_t m_buttons_sent = 0;
		std::vector<std::string> m_env;
		// The display is closed before the server stops, the host killed (TearDown) before both.
		TestXServer m_server;
		std::unique_ptr<Display, CloseDisplay> m_x_display;
		Window m_window = 0;
		pid_t m_pid = -1;
	};

	TEST_F(FullscreenUIWindowKeys, ArrowsSwitchSettingsPagesAndEscapeLeaves)
	{
		ASSERT_NO_FATAL_FAILURE(StartHost({}));
		if (IsSkipped())
			return;

		// Up at the settings window's first page, its frames in the window.
		ASSERT_EQ(States().front(), "window=Settings page=Interface") << Output();
		std::vector<uint32_t> frame;
		ASSERT_TRUE(WaitFor([&]() { return IsDrawn(frame = ReadHostWindow()); }))
			<< frame.size() << " pixels\n" << Output();

		// Each key: the state the program reports next, and a drawn frame that differs from the
		// one before the key.
		struct Step
		{
			const char* key;
			const char* state;
		};
		const Step steps[] = {
			{"Right", "window=Settings page=BIOS"},
			{"Left", "window=Settings page=Interface"},
			{"Escape", "window=Landing page=Interface"},
		};
		for (const Step& step : steps)
		{
			SCOPED_TRACE(step.key);
			const size_t seen = States().size();
			ASSERT_TRUE(Xdotool({"key", step.key}));
			ASSERT_TRUE(WaitFor([&]() { return States().size() > seen; })) << Output();
			const std::vector<std::string> states = States();
			EXPECT_EQ(states.size(), seen + 1) << Output();
			EXPECT_EQ(states[seen], step.state) << Output();

			const std::vector<uint32_t> before = frame;
			EXPECT_TRUE(WaitFor([&]() {
				frame = ReadHostWindow();
				return IsDrawn(frame) && CountDiffering(before, frame) > 1000;
			})) << CountDiffering(before, frame) << " pixels changed";
		}

		// A stop request ends it cleanly.
		StopHost();
	}

	TEST_F(FullscreenUIWindowKeys, KeysPickTheSoftwareRendererWhileTheSamplePlays)
	{
		ASSERT_TRUE(fs::exists(GSR_SAMPLE_DUMP)) << GSR_SAMPLE_DUMP << " is written by the build";

		ASSERT_NO_FATAL_FAILURE(StartHost({GSR_SAMPLE_DUMP}));
		if (IsSkipped())
			return;

		// The sample replays on the OpenGL renderer behind the settings window's first page.
		ASSERT_TRUE(WaitFor([&]() { return !States().empty() && !States("renderer=").empty(); })) << Output();
		ASSERT_EQ(States().front(), "window=Settings page=Interface") << Output();
		ASSERT_EQ(States("renderer=").front(), "renderer=12") << Output();

		// To the graphics page, whose first row is the renderer's choice.
		ASSERT_NO_FATAL_FAILURE(KeyToState("Right", "window=Settings page=BIOS"));
		ASSERT_NO_FATAL_FAILURE(KeyToState("Right", "window=Settings page=Emulation"));
		ASSERT_NO_FATAL_FAILURE(KeyToState("Right", "window=Settings page=Graphics"));

		// Open it, move from its first choice down to "Software Renderer" (the sixth of seven) and
		// take it. The keys go one at a time, each once the UI drew a few frames after the one before;
		// after the last, the renderer changes.
		for (const char* key : {"Return", "Down", "Down", "Down", "Down", "Down"})
		{
			SCOPED_TRACE(key);
			ASSERT_TRUE(Xdotool({"key", key}));
			ASSERT_TRUE(WaitInputsTaken());
		}
		ASSERT_TRUE(Xdotool({"key", "Return"}));
		EXPECT_TRUE(WaitFor([&]() { return States("renderer=").size() > 1; })) << Output();
		const std::vector<std::string> renderers = States("renderer=");
		ASSERT_GE(renderers.size(), 2u) << Output();
		EXPECT_EQ(renderers[1], "renderer=13") << Output();

		// A stop request ends it cleanly.
		StopHost();
	}

	// The rectangle that holds every differing pixel of two frames of `width` columns (empty: none).
	struct DiffBox
	{
		int left = -1, top = -1, right = -1, bottom = -1;
		size_t count = 0;
	};
	DiffBox FindDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width)
	{
		DiffBox box;
		for (size_t i = 0; i < a.size() && i < b.size(); i++)
		{
			if (a[i] == b[i])
				continue;
			const int x = static_cast<int>(i % width);
			const int y = static_cast<int>(i / width);
			box.left = (box.count == 0) ? x : std::min(box.left, x);
			box.right = (box.count == 0) ? x : std::max(box.right, x);
			box.top = (box.count == 0) ? y : std::min(box.top, y);
			box.bottom = (box.count == 0) ? y : std::max(box.bottom, y);
			box.count++;
		}
		return box;
	}

	TEST_F(FullscreenUIWindowKeys, KeysSwitchTheFrameRateLineOnOverTheSample)
	{
		// The sample's first frame alone: played in a loop it holds still, so that a frame read after
		// the keys can be compared with one read before them.
		const std::string sample = (m_dir / "sample.gs").string();
		{
			const pid_t gen = Spawn({GSR_GSDUMPGEN, "-frames", "1", sample}, {}, m_dir / "gsdumpgen.txt");
			ASSERT_GT(gen, 0);
			ASSERT_EQ(WaitExit(gen), 0) << ReadFile(m_dir / "gsdumpgen.txt");
		}

		ASSERT_NO_FATAL_FAILURE(StartHost({sample, "play"}));
		if (IsSkipped())
			return;

		// The sample in the window, no menu over it.
		ASSERT_EQ(States().front(), "window=None page=Interface") << Output();
		XWindowAttributes attributes = {};
		ASSERT_TRUE(XGetWindowAttributes(m_x_display.get(), m_window, &attributes));
		const int width = attributes.width;
		const int height = attributes.height;

		// A frame of the sample that holds still (the same pixels read twice, some of them lit).
		const auto settled_frame = [&]() {
			std::vector<uint32_t> frame;
			EXPECT_TRUE(WaitFor([&]() {
				const std::vector<uint32_t> first = ReadHostWindow();
				std::this_thread::sleep_for(std::chrono::milliseconds(200));
				frame = ReadHostWindow();
				return !frame.empty() && frame == first &&
					   std::any_of(frame.begin(), frame.end(), [](uint32_t p) { return p != 0; });
			})) << Output();
			return frame;
		};
		const std::vector<uint32_t> before = settled_frame();
		ASSERT_FALSE(HasFailure());

		// F1 opens the pause menu; up twice (past the wrap to its last item) reaches "Settings";
		// four pages to the right is the on-screen display page, whose ninth row is "Show FPS".
		ASSERT_NO_FATAL_FAILURE(TypeKeys({{"F1", "window=PauseMenu page=Interface"}, {"Up", ""}, {"Up", ""},
			{"Return", "window=Settings page=Interface"}, {"Right", "window=Settings page=BIOS"},
			{"Right", "window=Settings page=Emulation"}, {"Right", "window=Settings page=Graphics"},
			{"Right", "window=Settings page=OSD"}}));
		ASSERT_NO_FATAL_FAILURE(TypeKeys(std::vector<KeyStep>(8, KeyStep{"Down", ""})));
		ASSERT_NO_FATAL_FAILURE(TypeKeys(
			{{"Return", ""}, {"Escape", "window=PauseMenu page=OSD"}, {"Escape", "window=None page=OSD"}}));

		// Only the performance corner (top right, the default) changed.
		std::vector<uint32_t> after;
		DiffBox box;
		EXPECT_TRUE(WaitFor([&]() {
			after = ReadHostWindow();
			box = FindDifference(before, after, width);
			return after.size() == before.size() && box.count > 20 && box.left >= width / 2 &&
				   box.right >= width - 40 && box.bottom < height / 4;
		})) << box.count << " pixels differ in x " << box.left << ".." << box.right << ", y " << box.top << ".."
			<< box.bottom << "\n"
			<< Output();

		StopHost();
	}

	// The hotkey page in the window: a row activated by the keyboard starts a capture, and a chord of two
	// keys typed meanwhile is stored with both keys, joined by " & ", in press order.
	TEST_F(FullscreenUIWindowKeys, HotkeyRowCapturesATwoKeyChord)
	{
		ASSERT_NO_FATAL_FAILURE(StartHost({}));
		if (IsSkipped())
			return;
		ASSERT_TRUE(WaitFor([&]() { return IsDrawn(ReadHostWindow()); })) << Output();

		// Left from the first page wraps to the last (Advanced), then Hotkeys.
		for (const char* state : {"window=Settings page=Advanced", "window=Settings page=Hotkeys"})
		{
			const size_t seen = States().size();
			ASSERT_TRUE(Xdotool({"key", "Left"}));
			ASSERT_TRUE(WaitFor([&]() { return States().size() > seen; })) << Output();
			ASSERT_EQ(States().back(), state) << Output();
		}

		// The page's first row is focused: Return activates it.
		ASSERT_TRUE(Xdotool({"key", "Return"}));
		ASSERT_TRUE(WaitFor([&]() { return Output().find("capture=on") != std::string::npos; })) << Output();

		ASSERT_TRUE(Xdotool({"keydown", "Control_L"}));
		ASSERT_TRUE(Xdotool({"keydown", "a"}));
		ASSERT_TRUE(Xdotool({"keyup", "a"}));
		ASSERT_TRUE(Xdotool({"keyup", "Control_L"}));
		ASSERT_TRUE(WaitFor([&]() { return Output().find("capture=off") != std::string::npos; })) << Output();
		EXPECT_NE(Output().find("Hotkeys/ToggleFullscreen=Keyboard/LeftCtrl & Keyboard/A\n"), std::string::npos)
			<< Output();

		StopHost();
	}
	// The achievements login window in the window: a user name and a password typed with the keyboard
	// into its fields reach the login on the CPU thread byte for byte, and the window then shows the
	// login's success.
	TEST_F(FullscreenUIWindowKeys, TypedLoginReachesTheLoginUnchanged)
	{
		ASSERT_NO_FATAL_FAILURE(StartHost({"login"}));
		if (IsSkipped())
			return;
		ASSERT_EQ(States().front(), "window=Settings page=Achievements") << Output();
		ASSERT_TRUE(WaitFor([&]() { return !States("login-fields ").empty(); })) << Output();
		ASSERT_FALSE(States("login=Idle").empty()) << Output();

		// The centres of the fields and the button, as the host reports them.
		std::map<std::string, std::pair<int, int>> at;
		{
			std::stringstream fields(States("login-fields ").back().substr(13));
			std::string item;
			while (fields >> item)
			{
				const size_t eq = item.find('=');
				const size_t comma = item.find(',');
				ASSERT_NE(eq, std::string::npos) << item;
				ASSERT_NE(comma, std::string::npos) << item;
				at[item.substr(0, eq)] = {std::stoi(item.substr(eq + 1, comma - eq - 1)), std::stoi(item.substr(comma + 1))};
			}
		}
		ASSERT_EQ(at.size(), 3u) << Output();
		const auto click = [&](const char* name) {
			const auto [x, y] = at[name];
			ASSERT_TRUE(Xdotool({"mousemove", "--window", std::to_string(m_window), std::to_string(x), std::to_string(y),
				"click", "1"}));
		};
		const auto hex = [](const std::string& text) {
			static constexpr char DIGITS[] = "0123456789abcdef";
			std::string out;
			for (const char c : text)
			{
				out += DIGITS[static_cast<unsigned char>(c) >> 4];
				out += DIGITS[static_cast<unsigned char>(c) & 0xF];
			}
			return out;
		};
		// A field takes the keys once the UI drew a few frames after the click.
		const auto focus = [&](const char* name) {
			ASSERT_NO_FATAL_FAILURE(click(name));
			ASSERT_TRUE(WaitInputsTaken());
		};
		// The host's line of what the fields hold.
		const auto typed = [&](const std::string& line) { return !States(line.c_str()).empty(); };

		const std::string username = "Pl@yer_1 /?#x";
		const std::string password = "p4ss w0rd!&%$";
		const std::string typed_user = "login-typed user=" + hex(username);
		ASSERT_NO_FATAL_FAILURE(focus("username"));
		ASSERT_TRUE(Xdotool({"type", "--delay", "40", username}));
		ASSERT_TRUE(WaitFor([&]() { return typed(typed_user + " "); })) << Output();
		ASSERT_NO_FATAL_FAILURE(focus("password"));
		ASSERT_TRUE(Xdotool({"type", "--delay", "40", password}));
		ASSERT_TRUE(WaitFor([&]() { return typed(typed_user + " password-bytes=" + std::to_string(password.size())); }))
			<< Output();
		ASSERT_NO_FATAL_FAILURE(click("button"));

		ASSERT_TRUE(WaitFor([&]() { return !States("login-call ").empty(); })) << Output();
		EXPECT_EQ(States("login-call ").front(), "login-call user=" + hex(username) + " password=" + hex(password))
			<< Output();
		EXPECT_EQ(States("login-call ").size(), 1u) << Output();
		EXPECT_TRUE(WaitFor([&]() { return !States("login=LoggedIn").empty(); })) << Output();

		StopHost();
	}
} // namespace FullscreenUIWindowKeysTest
