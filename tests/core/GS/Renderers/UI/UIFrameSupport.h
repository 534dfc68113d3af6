// What the UI frame tests share: the devices a frame is drawn on, the UI layer's frame drawn into a
// black target and read back, and pixel channels and closeness (RGBA8 in a 32-bit word, red in the
// low byte), and the clock the frames are drawn at (the manual clock, which the tests set and move).
#pragma once

#include "common/Timer.h"
#include "core/Config.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestDeviceHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace UIFrameSupport
{
	constexpr uint32_t BLACK = 0xFF000000u;

	// The pixel at (x, y) of a frame `Width` pixels wide, rows packed.
	template <int Width>
	inline uint32_t At(const std::vector<uint32_t>& px, int x, int y)
	{
		return px[static_cast<size_t>(y) * Width + static_cast<size_t>(x)];
	}

	inline int Channel(uint32_t pixel, int channel)
	{
		return static_cast<int>((pixel >> (8 * channel)) & 0xFFu);
	}

	// Red, green and blue each within `tolerance`.
	inline bool Near(uint32_t pixel, int r, int g, int b, int tolerance)
	{
		return std::abs(Channel(pixel, 0) - r) <= tolerance && std::abs(Channel(pixel, 1) - g) <= tolerance &&
			   std::abs(Channel(pixel, 2) - b) <= tolerance;
	}

	// How many pixels of two frames of one size differ by more than 8 in some channel.
	inline size_t DifferingPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
	{
		size_t differing = 0;
		for (size_t i = 0; i < a.size(); i++)
		{
			for (int c = 0; c < 4; c++)
			{
				if (std::abs(Channel(a[i], c) - Channel(b[i], c)) > 8)
				{
					differing++;
					break;
				}
			}
		}
		return differing;
	}

	// The `width` x `height` colour target's pixels, rows packed; empty when the read-back fails.
	inline std::vector<uint32_t> ReadBack(GSDevice* device, GSTexture* target, int width, int height)
	{
		std::vector<uint32_t> px(static_cast<size_t>(width) * static_cast<size_t>(height));
		std::unique_ptr<GSDownloadTexture> dl =
			device->CreateDownloadTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height), GSTexture::Format::Color);
		if (!dl)
			return {};
		const GSRect rc{0, 0, width, height};
		dl->CopyFromTexture(rc, target, rc, 0, true);
		dl->Flush();
		if (!dl->Map(rc))
			return {};
		for (int y = 0; y < height; y++)
			std::memcpy(&px[static_cast<size_t>(y) * static_cast<size_t>(width)],
				dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(), static_cast<size_t>(width) * 4u);
		dl->Unmap();
		return px;
	}

	// The UI layer's frame drawn by `device` into a new black `width` x `height` colour target, read
	// back; empty when the target cannot be made or read. Each device kind has its own UI draw (the
	// device interface carries none), hence the template.
	template <typename Device>
	std::vector<uint32_t> RenderUIFrame(Device* device, int width, int height)
	{
		std::unique_ptr<GSTexture> target(
			device->CreateSurface(GSTexture::Type::RenderTarget, width, height, 1, GSTexture::Format::Color));
		EXPECT_NE(target, nullptr);
		if (!target)
			return {};
		// Black written into it (a clear may wait for the target's next use on one device).
		const std::vector<uint32_t> black(static_cast<size_t>(width * height), BLACK);
		EXPECT_TRUE(target->Update(GSRect{0, 0, width, height}, black.data(), width * 4, 0));
		device->RenderImGuiToTarget(target.get());
		return ReadBack(device, target.get(), width, height);
	}

	// `draw` run with a Vulkan device made on the software Vulkan driver (the current device), whose
	// work is waited for before it goes. `*skip` is set to the reason to skip when the driver is not
	// installed (nothing is drawn then); a device that cannot be made is a fatal failure, so callers
	// wrap the call in ASSERT_NO_FATAL_FAILURE.
	template <typename Draw>
	void DrawOnVulkan(const char* cache_folder, std::string* skip, Draw&& draw)
	{
		VKTest::GSDeviceVKSetup setup;
		*skip = setup.Start({.cache_folder = cache_folder, .validation = false, .shared_cache = true});
		if (!skip->empty())
			return;
		std::unique_ptr<GSDeviceVK> device;
		ASSERT_TRUE(VKTest::CreateGSDevice(&device, setup.DeviceOptions())) << VKTest::ReportedErrors();
		draw(device.get());
		device->ExecuteCommandBuffer(GSDeviceVK::CompletionWait::Sleep);
		VKTest::DestroyGSDevice(&device);
		setup.Stop();
	}

	// `draw` run with an OpenGL device made on the software GL driver (the current device), with
	// fresh cache and log folders. A device that cannot be made is a fatal failure, so callers wrap
	// the call in ASSERT_NO_FATAL_FAILURE.
	template <typename Draw>
	void DrawOnOpenGL(Draw&& draw)
	{
		GLTestSupport::ScopedFolders folders;
		GLTestSupport::g_window = WindowInfo();
		KorvuConfig::GSOptions options;
		auto device = std::make_unique<GSDeviceOGL>();
		device->SetHost(TestDeviceHost::Get());
		device->SetOptions(options);
		g_render_device = device.get();
		ASSERT_TRUE(device->Create(GSVSyncMode::FIFO, false, nullptr));
		draw(device.get());
		device->Destroy();
		device.reset();
		g_render_device = nullptr;
	}
} // namespace UIFrameSupport
