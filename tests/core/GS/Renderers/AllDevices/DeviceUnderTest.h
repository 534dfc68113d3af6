// One test program runs the same device tests on every device the tree builds: the headless device
// and, where built, the Vulkan and OpenGL devices on the software drivers. A test names the device
// and the set-up it wants; the program keeps one device up at a time and brings up another only
// when a test asks for a different one.
#pragma once

#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Common/GSTexture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

namespace AllDevices
{
	enum class Backend
	{
		Headless,
		Vulkan,
		OpenGL,
	};

	// How the device is brought up: as by default (with the API's own debug checks where the back end
	// has a cheap form of them), on the paths the settings "DisableFramebufferFetch",
	// "OverrideTextureBarriers" = 0 and "DisableVertexShaderExpand" select, or as a debug device
	// checked by the validation layer (Vulkan).
	enum class Variant
	{
		Default,
		NoFramebufferFetch,
		NoTextureBarriers,
		NoVertexShaderExpand,
		DebugDevice,
	};

	struct Setup
	{
		Backend backend;
		Variant variant;

		bool operator==(const Setup&) const = default;
	};

	class DeviceUnderTest
	{
	public:
		virtual ~DeviceUnderTest() = default;

		// Brings the device up; false with `skip` (nothing to test on this machine) or `failure` set.
		virtual bool Start(Variant variant, std::string* skip, std::string* failure) = 0;

		virtual GSDevice* Dev() = 0;

		// Draws the current ImGui frame into `target` as the present pass draws it over the window;
		// false when the device draws no UI.
		virtual bool RenderImGuiToTarget(GSTexture* target) = 0;

		// Around each test: the device's error reports are cleared before and must be empty after.
		virtual void BeforeTest() { /* no error reports to clear by default */ }
		virtual void AfterTest() { /* no error reports to check by default */ }
	};

	std::unique_ptr<DeviceUnderTest> CreateHeadless();
#if GSR_HAVE_VULKAN
	std::unique_ptr<DeviceUnderTest> CreateVulkan();
#endif
#if GSR_HAVE_OPENGL
	std::unique_ptr<DeviceUnderTest> CreateOpenGL();
#endif

	// The process's running device: the one `setup` wants, started now if another (or none) runs.
	// Null with `skip` or `failure` set when it cannot come up.
	DeviceUnderTest* Acquire(const Setup& setup, std::string* skip, std::string* failure);

	// Stops the running device (at the end of a suite, so that none outlives the test program's
	// globals).
	void Release();

	inline const Setup& SetupOf(const Setup& param) { return param; }
	template <typename... Rest>
	const Setup& SetupOf(const std::tuple<Setup, Rest...>& param)
	{
		return std::get<0>(param);
	}

	// The fixture of every suite of the program: the parameter is the set-up, or a tuple that
	// starts with it. Each set-up gets an instantiation of its own, so that CTest runs them apart.
	template <typename Param>
	class DeviceTest : public ::testing::TestWithParam<Param>
	{
	protected:
		static void TearDownTestSuite() { Release(); }

		void SetUp() override
		{
			std::string skip;
			std::string failure;
			m_device = Acquire(SetupOf(this->GetParam()), &skip, &failure);
			if (!skip.empty())
				GTEST_SKIP() << skip;
			ASSERT_NE(m_device, nullptr) << failure;
			m_device->BeforeTest();
		}

		void TearDown() override
		{
			if (m_device)
				m_device->AfterTest();
		}

		GSDevice* Dev() const { return m_device->Dev(); }

		DeviceUnderTest* m_device = nullptr;
	};

} // namespace AllDevices
