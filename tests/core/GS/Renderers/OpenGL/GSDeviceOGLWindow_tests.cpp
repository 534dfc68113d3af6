// The device on an X11 window of a private virtual X server, in each vsync mode.

#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "tests/TestLogCapture.h"
#include "tests/TestXServer.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"

#include <gtest/gtest.h>
// After the test framework: the X headers define None, Bool and the like.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

using namespace GLTestSupport;

TEST(GSDeviceOGLWindowTest, WindowDeviceComesUpInEachVSyncModeAndPresentsABlackFrame)
{
	const std::optional<std::string> xvfb = TestXServer::FindXvfb();
	if (!xvfb.has_value())
		GTEST_SKIP() << "Xvfb is not installed; window devices are not tested";
	TestXServer server;
	const std::string display_name = server.Start(*xvfb);
	ASSERT_FALSE(display_name.empty()) << "Xvfb did not start";
	Display* display = XOpenDisplay(display_name.c_str());
	ASSERT_NE(display, nullptr);
	const int screen = DefaultScreen(display);
	// A white window: the device's first frame is black.
	const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 320, 240, 0,
		WhitePixel(display, screen), WhitePixel(display, screen));
	XMapWindow(display, window);
	XSync(display, 0);

	WindowInfo wi;
	wi.type = WindowInfo::Type::X11;
	wi.display_connection = display;
	wi.window_handle = reinterpret_cast<void*>(static_cast<uintptr_t>(window));
	wi.surface_width = 320;
	wi.surface_height = 240;

	// One cache folder for the three devices: the later ones load every program from it.
	ScopedFolders folders;
	const struct
	{
		GSVSyncMode mode;
		GSVSyncMode read_back;
	} modes[] = {
		{GSVSyncMode::Disabled, GSVSyncMode::Disabled},
		{GSVSyncMode::FIFO, GSVSyncMode::FIFO},
		{GSVSyncMode::Mailbox, GSVSyncMode::FIFO}, // no mailbox on GL
	};
	bool first = true;
	for (const auto& m : modes)
	{
		SCOPED_TRACE(static_cast<int>(m.mode));
		TestLogCapture log;
		ClearRecords();
		g_window = wi;
		KorvuConfig::GSOptions options;
		GSDeviceOGL device;
		device.SetOptions(options);
		ASSERT_TRUE(device.Create(m.mode, false)) << log.Text();
		EXPECT_TRUE(device.HasSurface());
		EXPECT_EQ(device.GetWindowWidth(), 320);
		EXPECT_EQ(device.GetWindowHeight(), 240);
		EXPECT_EQ(device.GetVSyncMode(), m.read_back);
		EXPECT_FALSE(log.Contains("GL: Failed to set swap interval")) << log.Text();
		if (first)
		{
			EXPECT_GT(device.GetProgramCache().GetCompileCount(), 0u);
		}
		else
		{
			// A later run finds every program in the files the first one wrote.
			EXPECT_TRUE(log.Contains("entries from '")) << log.Text();
			EXPECT_EQ(device.GetProgramCache().GetCompileCount(), 0u);
		}

		unsigned long pixel = ~0ul;
		for (int i = 0; i < 200 && pixel != 0; i++)
		{
			if (i > 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			XImage* image = XGetImage(display, window, 160, 120, 1, 1, AllPlanes, ZPixmap);
			if (image)
			{
				pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
				XDestroyImage(image);
			}
		}
		EXPECT_EQ(pixel, 0ul);

		// Changing the mode later follows the same rule.
		device.SetVSyncMode(GSVSyncMode::Mailbox, false);
		EXPECT_EQ(device.GetVSyncMode(), GSVSyncMode::FIFO);
		device.Destroy();
		EXPECT_EQ(device.GetGLContext(), nullptr);
		first = false;

		// Paint the window white again for the next device.
		XClearWindow(display, window);
		XSync(display, 0);
	}
	g_window = WindowInfo();

	XDestroyWindow(display, window);
	XCloseDisplay(display);
}
