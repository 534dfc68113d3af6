// The full-screen UI's settings window in a real window (fsui_window_host: an SDL2 window on a
// private X server, the OpenGL device on the software GL driver), driven by keys typed with xdotool:
// Right and Left switch the page, Escape leaves for the landing page. The program reports its main
// window and page; the window's pixels are read back over X after each key. On the hotkey page a row
// activated with Return captures a chord typed next.

#include "tests/TestXServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros collide with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

// A namespace of its own: the test files of this folder are built as one unit.
namespace FullscreenUIWindowKeysTest
{
	namespace fs = std::filesystem;

	// Generous: the program starts under the sanitizers on a software GL driver.
	constexpr auto WAIT_BOUND = std::chrono::seconds(120);

	bool WaitFor(const std::function<bool()>& condition)
	{
		const auto deadline = std::chrono::steady_clock::now() + WAIT_BOUND;
		while (!condition())
		{
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return true;
	}

	std::string ReadText(const fs::path& path)
	{
		std::ifstream f(path, std::ios::binary);
		std::stringstream ss;
		ss << f.rdbuf();
		return ss.str();
	}

	std::optional<std::string> FindProgram(const char* program)
	{
		const char* path = std::getenv("PATH");
		std::stringstream dirs(path ? path : "/usr/bin");
		std::string dir;
		while (std::getline(dirs, dir, ':'))
		{
			const fs::path candidate = fs::path(dir) / program;
			if (access(candidate.c_str(), X_OK) == 0)
				return candidate.string();
		}
		return std::nullopt;
	}

	// Starts the program with its standard output and error appended to `output`.
	pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& output)
	{
		std::vector<char*> argv;
		for (const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		std::vector<char*> envp;
		for (const std::string& e : env)
			envp.push_back(const_cast<char*>(e.c_str()));
		envp.push_back(nullptr);

		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
		posix_spawn_file_actions_adddup2(&actions, 1, 2);
		pid_t pid = -1;
		const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
		posix_spawn_file_actions_destroy(&actions);
		return (rc == 0) ? pid : -1;
	}

	// The exit code, or -2 when the program had to be killed after the bound.
	int WaitExit(pid_t pid)
	{
		int status = 0;
		if (!WaitFor([&]() { return waitpid(pid, &status, WNOHANG) == pid; }))
		{
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			return -2;
		}
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}

	int IgnoreXError(Display*, XErrorEvent*)
	{
		return 0;
	}

	struct CloseDisplay
	{
		void operator()(Display* display) const { XCloseDisplay(display); }
	};

	// The window's pixels as 0xRRGGBB, rows packed; empty when they cannot be read.
	std::vector<uint32_t> ReadWindow(Display* display, Window window)
	{
		XWindowAttributes attributes = {};
		if (!XGetWindowAttributes(display, window, &attributes) || attributes.width <= 0 || attributes.height <= 0)
			return {};
		XImage* const image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
		if (!image)
			return {};
		std::vector<uint32_t> pixels;
		pixels.reserve(static_cast<size_t>(attributes.width) * static_cast<size_t>(attributes.height));
		for (int y = 0; y < attributes.height; y++)
			for (int x = 0; x < attributes.width; x++)
				pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFFu));
		XDestroyImage(image);
		return pixels;
	}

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
			std::vector<std::string> env;
			for (char** e = environ; *e; e++)
			{
				const std::string entry = *e;
				const std::string name = entry.substr(0, entry.find('='));
				if (name != "DISPLAY" && name != "SDL_VIDEODRIVER")
					env.push_back(entry);
			}
			env.push_back("DISPLAY=" + display);
			env.push_back("SDL_VIDEODRIVER=x11");
			return env;
		}

		bool Xdotool(const std::vector<std::string>& args)
		{
			std::vector<std::string> argv = {m_xdotool};
			argv.insert(argv.end(), args.begin(), args.end());
			const pid_t pid = Spawn(argv, m_env, m_dir / "xdotool.txt");
			return pid > 0 && WaitExit(pid) == 0;
		}

		std::string Output() const { return ReadText(m_dir / "host.txt"); }

		// The program's state lines so far.
		std::vector<std::string> States() const
		{
			std::vector<std::string> states;
			std::stringstream lines(Output());
			std::string line;
			while (std::getline(lines, line))
			{
				if (line.rfind("window=", 0) == 0)
					states.push_back(line);
			}
			return states;
		}

		fs::path m_dir;
		std::string m_xdotool;
		std::vector<std::string> m_env;
		pid_t m_pid = -1;
	};

	TEST_F(FullscreenUIWindowKeys, ArrowsSwitchSettingsPagesAndEscapeLeaves)
	{
		const std::optional<std::string> xvfb = TestXServer::FindXvfb();
		const std::optional<std::string> xdotool = FindProgram("xdotool");
		if (!xvfb.has_value() || !xdotool.has_value())
			GTEST_SKIP() << "Xvfb or xdotool is not installed; the UI's window keys are not tested";
		m_xdotool = *xdotool;

		TestXServer server;
		const std::string display = server.Start(*xvfb);
		ASSERT_FALSE(display.empty()) << "Xvfb did not start";
		m_env = Environment(display);
		const std::unique_ptr<Display, CloseDisplay> x_display(XOpenDisplay(display.c_str()));
		ASSERT_NE(x_display, nullptr);
		XSetErrorHandler(IgnoreXError);

		m_pid = Spawn({GSR_FSUI_WINDOW_HOST, (m_dir / "data").string()}, m_env, m_dir / "host.txt");
		ASSERT_GT(m_pid, 0);

		// Up at the settings window's first page, its frames in the window.
		ASSERT_TRUE(WaitFor([&]() { return !States().empty(); })) << Output();
		ASSERT_EQ(States().front(), "window=Settings page=Interface") << Output();
		const std::string output = Output();
		const size_t xid_at = output.find("xid=");
		ASSERT_NE(xid_at, std::string::npos) << output;
		const Window window = static_cast<Window>(std::stoul(output.substr(xid_at + 4)));
		ASSERT_TRUE(Xdotool({"windowfocus", "--sync", std::to_string(window)}));
		std::vector<uint32_t> frame;
		ASSERT_TRUE(WaitFor([&]() { return IsDrawn(frame = ReadWindow(x_display.get(), window)); }))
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
				frame = ReadWindow(x_display.get(), window);
				return IsDrawn(frame) && CountDiffering(before, frame) > 1000;
			})) << CountDiffering(before, frame) << " pixels changed";
		}

		// A stop request ends it cleanly.
		kill(m_pid, SIGTERM);
		EXPECT_EQ(WaitExit(m_pid), 0) << Output();
		m_pid = -1;
	}
	// The hotkey page in the window: a row activated by the keyboard starts a capture, and a chord of two
	// keys typed meanwhile is stored with both keys, joined by " & ", in press order.
	TEST_F(FullscreenUIWindowKeys, HotkeyRowCapturesATwoKeyChord)
	{
		const std::optional<std::string> xvfb = TestXServer::FindXvfb();
		const std::optional<std::string> xdotool = FindProgram("xdotool");
		if (!xvfb.has_value() || !xdotool.has_value())
			GTEST_SKIP() << "Xvfb or xdotool is not installed; the UI's window keys are not tested";
		m_xdotool = *xdotool;

		TestXServer server;
		const std::string display = server.Start(*xvfb);
		ASSERT_FALSE(display.empty()) << "Xvfb did not start";
		m_env = Environment(display);
		const std::unique_ptr<Display, CloseDisplay> x_display(XOpenDisplay(display.c_str()));
		ASSERT_NE(x_display, nullptr);
		XSetErrorHandler(IgnoreXError);

		m_pid = Spawn({GSR_FSUI_WINDOW_HOST, (m_dir / "data").string()}, m_env, m_dir / "host.txt");
		ASSERT_GT(m_pid, 0);
		ASSERT_TRUE(WaitFor([&]() { return !States().empty(); })) << Output();
		const std::string output = Output();
		const size_t xid_at = output.find("xid=");
		ASSERT_NE(xid_at, std::string::npos) << output;
		const Window xid = static_cast<Window>(std::stoul(output.substr(xid_at + 4)));
		ASSERT_TRUE(Xdotool({"windowfocus", "--sync", std::to_string(xid)}));
		ASSERT_TRUE(WaitFor([&]() { return IsDrawn(ReadWindow(x_display.get(), xid)); })) << Output();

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

		kill(m_pid, SIGTERM);
		EXPECT_EQ(WaitExit(m_pid), 0) << Output();
		m_pid = -1;
	}
} // namespace FullscreenUIWindowKeysTest
