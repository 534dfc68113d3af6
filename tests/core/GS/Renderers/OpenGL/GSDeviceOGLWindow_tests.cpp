// The device on an X11 window of a private virtual X server, in each vsync mode.

#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "tests/TestLogCapture.h"
#include "tests/TestXServer.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/support/TestDeviceHost.h"
#include "tests/support/TestGLBindings.h"

#include <gtest/gtest.h>

#include <filesystem>
// After the test framework: the X headers define None, Bool and the like.
#include <EGL/egl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace GLTestSupport;

namespace
{
	// The software EGL driver keeps its display object for a connection's address after the device
	// terminates it; a later test's connection opened at the same address would be handed that stale
	// object (and crash creating its surface). So no test's connection is closed: each keeps its
	// address until the program ends.
	void KeepConnection(Display* display)
	{
		static std::vector<Display*> s_kept;
		XSync(display, 0);
		s_kept.push_back(display);
	}
} // namespace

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
		TestDeviceHost::HostOf device_host{device};
		device.SetOptions(options);
		// Every program the device compiles is stored in the cache's index.
		const std::string index = folders.Cache().File(GLProgramCache::INDEX_FILE_NAME);
		const auto index_size = [&index]() {
			std::error_code ec;
			const auto size = std::filesystem::file_size(index, ec);
			return ec ? 0 : size;
		};
		const auto index_before = index_size();
		ASSERT_TRUE(device.Create(m.mode, false, nullptr)) << log.Text();
		EXPECT_TRUE(device.HasSurface());
		EXPECT_EQ(device.GetWindowWidth(), 320);
		EXPECT_EQ(device.GetWindowHeight(), 240);
		EXPECT_EQ(device.GetVSyncMode(), m.read_back);
		EXPECT_FALSE(log.Contains("GL: Failed to set swap interval")) << log.Text();
		if (first)
		{
			EXPECT_GT(index_size(), 4u);
		}
		else
		{
			// A later run finds every program in the files the first one wrote.
			EXPECT_TRUE(log.Contains("entries from '")) << log.Text();
			EXPECT_EQ(index_size(), index_before);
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
		// Destroying the device destroys its context (the display stays initialised).
		const EGLDisplay egl_display = eglGetCurrentDisplay();
		const EGLContext egl_context = eglGetCurrentContext();
		ASSERT_NE(egl_context, EGL_NO_CONTEXT);
		EGLint config_id = 0;
		ASSERT_TRUE(eglQueryContext(egl_display, egl_context, EGL_CONFIG_ID, &config_id));
		device.Destroy();
		EXPECT_FALSE(eglQueryContext(egl_display, egl_context, EGL_CONFIG_ID, &config_id));
		first = false;

		// Paint the window white again for the next device.
		XClearWindow(display, window);
		XSync(display, 0);
	}
	g_window = WindowInfo();

	XDestroyWindow(display, window);
	KeepConnection(display);
}

namespace
{
	// The window's pixel at (x, y) once it shows `want` (or the last one seen).
	unsigned long WaitForPixel(Display* display, Window window, int x, int y, unsigned long want)
	{
		unsigned long pixel = ~0ul;
		for (int i = 0; i < 200 && pixel != want; i++)
		{
			if (i > 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
			if (image)
			{
				pixel = XGetPixel(image, 0, 0) & 0xFFFFFFul;
				XDestroyImage(image);
			}
		}
		return pixel;
	}
} // namespace

TEST(GSDeviceOGLWindowTest, FramesShowUprightSurviveAResizeAndAccumulateGPUTime)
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
	const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 64, 0,
		WhitePixel(display, screen), WhitePixel(display, screen));
	XMapWindow(display, window);
	XSync(display, 0);

	WindowInfo wi;
	wi.type = WindowInfo::Type::X11;
	wi.display_connection = display;
	wi.window_handle = reinterpret_cast<void*>(static_cast<uintptr_t>(window));
	wi.surface_width = 64;
	wi.surface_height = 64;

	ScopedFolders folders;
	TestLogCapture log;
	g_window = wi;
	KorvuConfig::GSOptions options;
	{
		GSDeviceOGL device;
		TestDeviceHost::HostOf device_host{device};
		device.SetOptions(options);
		ASSERT_TRUE(device.Create(GSVSyncMode::Disabled, false, nullptr)) << log.Text();
		g_render_device = &device;

		// Top half red, bottom half blue.
		std::vector<uint32_t> px(4 * 4, 0xFFFF0000u);
		for (int i = 0; i < 8; i++)
			px[i] = 0xFF0000FFu;
		std::unique_ptr<GSTexture> tex = device.CreateSurface(GSTexture::Type::Texture, 4, 4, 1, GSTexture::Format::Color);
		ASSERT_TRUE(tex->Update(GSRect{0, 0, 4, 4}, px.data(), 16));

		// The timer queries as the driver sees them.
		const TestGLBindings::TimerQueryCalls timer_queries;
		EXPECT_TRUE(device.SetGPUTimingEnabled(true));
		const auto present = [&](int w, int h) {
			ASSERT_EQ(device.BeginPresent(false), GSDevice::PresentResult::OK);
			device.PresentRect(tex.get(), GSRectF{0, 0, 1, 1}, nullptr,
				GSRectF{0, 0, static_cast<float>(w), static_cast<float>(h)}, DisplayShader::COPY, 0.0f, false);
			device.EndPresent();
		};
		present(64, 64);
		EXPECT_EQ(WaitForPixel(display, window, 32, 4, 0xFF0000ul), 0xFF0000ul);
		EXPECT_EQ(WaitForPixel(display, window, 32, 60, 0x0000FFul), 0x0000FFul);

		// A larger window: the frame fills it, still upright.
		XResizeWindow(display, window, 96, 80);
		XSync(display, 0);
		device.ResizeWindow(96, 80, 1.0f);
		EXPECT_EQ(device.GetWindowWidth(), 96);
		EXPECT_EQ(device.GetWindowHeight(), 80);
		present(96, 80);
		EXPECT_EQ(WaitForPixel(display, window, 90, 4, 0xFF0000ul), 0xFF0000ul);
		EXPECT_EQ(WaitForPixel(display, window, 90, 76, 0x0000FFul), 0x0000FFul);

		// Timer results arrive within a few frames; at most five are ever pending.
		float gpu_time = 0.0f;
		for (int frame = 0; frame < 200 && gpu_time <= 0.0f; frame++)
		{
			present(96, 80);
			EXPECT_LE(TestGLBindings::TimerQueryCalls::Pending(), 5);
			gpu_time += device.GetAndResetAccumulatedGPUTime();
		}
		EXPECT_GT(gpu_time, 0.0f);
		EXPECT_TRUE(device.SetGPUTimingEnabled(false));
		// The five queries made for the timing are deleted with it.
		EXPECT_EQ(TestGLBindings::TimerQueryCalls::s_made, 5);
		EXPECT_EQ(TestGLBindings::TimerQueryCalls::s_deleted, 5);
		// The context has no timer query open any more.
		const auto get_query = reinterpret_cast<PFNGLGETQUERYIVPROC>(eglGetProcAddress("glGetQueryiv"));
		ASSERT_NE(get_query, nullptr);
		GLint open_query = -1;
		get_query(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &open_query);
		EXPECT_EQ(open_query, 0);
		// Switched on again, the timing measures again: the device forgot the query it had open.
		EXPECT_TRUE(device.SetGPUTimingEnabled(true));
		gpu_time = 0.0f;
		for (int frame = 0; frame < 200 && gpu_time <= 0.0f; frame++)
		{
			present(96, 80);
			gpu_time += device.GetAndResetAccumulatedGPUTime();
		}
		EXPECT_GT(gpu_time, 0.0f);
		EXPECT_TRUE(device.SetGPUTimingEnabled(false));

		// Pipeline statistics, where the driver has them, count the draws between two frames.
		if (device.SetPipelineStatsEnabled(true))
		{
			std::unique_ptr<GSTexture> rt =
				device.CreateSurface(GSTexture::Type::RenderTarget, 8, 8, 1, GSTexture::Format::Color);
			GSDevice::PipelineStats stats;
			for (int frame = 0; frame < 200 && stats.fragment_invocations == 0; frame++)
			{
				device.StretchRect(tex.get(), GSRectF{0, 0, 1, 1}, rt.get(), GSRectF{0, 0, 8, 8},
					GSConvert::Make(ShaderConvert::COPY), false);
				present(96, 80);
				const GSDevice::PipelineStats s = device.GetAndResetPipelineStats();
				stats.vertex_invocations += s.vertex_invocations;
				stats.fragment_invocations += s.fragment_invocations;
			}
			EXPECT_GT(stats.vertex_invocations, 0u);
			EXPECT_GT(stats.fragment_invocations, 0u);
			device.SetPipelineStatsEnabled(false);
		}

		// Without a surface every frame is skipped.
		device.DestroySurface();
		EXPECT_FALSE(device.HasSurface());
		EXPECT_EQ(device.BeginPresent(false), GSDevice::PresentResult::FrameSkipped);
		EXPECT_EQ(device.BeginPresent(true), GSDevice::PresentResult::FrameSkipped);

		tex.reset();
		g_render_device = nullptr;
		device.Destroy();
	}
	g_window = WindowInfo();
	EXPECT_FALSE(log.Contains("T:Error")) << log.Text();
	XDestroyWindow(display, window);
	KeepConnection(display);
}
