// The OpenGL device on the software driver, as the OpenGL device tests bring it up: the default
// set-up with the GL debug output on, which must stay silent.

#include "tests/core/GS/Renderers/AllDevices/DeviceUnderTest.h"

#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"

#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <cstdio>
#include <cstdlib>

namespace AllDevices
{
	namespace
	{
		// True when this process runs with the texture-barrier and framebuffer-fetch extensions hidden
		// from the driver (a CTest entry of its own): the device must take the copy path then.
		bool BarriersHidden()
		{
			// Both names must appear with a leading minus; an unset variable, or one that hides a
			// single extension, gives false.
			const char* env = std::getenv("MESA_EXTENSION_OVERRIDE");
			return env && std::string(env).find("-GL_ARB_texture_barrier") != std::string::npos &&
				   std::string(env).find("-GL_EXT_shader_framebuffer_fetch") != std::string::npos;
		}

		class OpenGLDeviceUnderTest final : public DeviceUnderTest
		{
		public:
			~OpenGLDeviceUnderTest() override
			{
				// Start may have failed half way, so the device can be null here. The global is
				// cleared before the object is freed, so it is not left pointing at a dead device.
				m_log.reset();
				if (m_device)
					m_device->Destroy();
				g_render_device = nullptr;
				m_device.reset();
			}

			bool Start(Variant variant, std::string*, std::string* failure) override
			{
				m_folders = std::make_unique<GLTestSupport::ScopedFolders>();
				GLTestSupport::g_window = WindowInfo();
				m_options.UseDebugDevice = variant == Variant::Default;
				m_options.DisableFramebufferFetch = variant == Variant::NoFramebufferFetch;
				m_options.DisableVertexShaderExpand = variant == Variant::NoVertexShaderExpand;
				// The other variants leave this option at its own default.
				if (variant == Variant::NoTextureBarriers)
					m_options.OverrideTextureBarriers = 0;
				// Captures the log of Create for the failure text and ends with Start, before
				// BeforeTest opens the next capture.
				TestLogCapture log;
				m_device = std::make_unique<GSDeviceOGL>();
				m_device->SetHost(TestDeviceHost::Get());
				m_device->SetOptions(m_options);
				// On a false return below the pointer stays set; Acquire then drops this object,
				// and the destructor destroys the device and clears the global.
				g_render_device = m_device.get();
				if (!m_device->Create(GSVSyncMode::FIFO, false, nullptr))
				{
					*failure = "GSDeviceOGL::Create failed on the software driver:\n" + log.Text();
					return false;
				}
				const GSDevice::FeatureSupport& f = m_device->Features();
				// Checked only when the extensions are hidden: texture_barrier 1, or
				// framebuffer_copy 0, then fails the set-up, and with it each test that asks for
				// it.
				if (BarriersHidden() && (f.texture_barrier || !f.framebuffer_copy))
				{
					*failure = "with the barrier extensions hidden the device must copy the targets a draw reads";
					return false;
				}
				std::printf("OpenGL device paths: texture_barrier %d, framebuffer_copy %d, framebuffer_fetch %d, "
							"vs_expand %d, depth_feedback %d\n",
					f.texture_barrier, f.framebuffer_copy, f.framebuffer_fetch, f.vs_expand, f.depth_feedback);
				return true;
			}

			GSDevice* Dev() override { return m_device.get(); }

			bool RenderImGuiToTarget(GSTexture* target) override
			{
				m_device->RenderImGuiToTarget(target);
				return true;
			}

			void BeforeTest() override { m_log = std::make_unique<TestLogCapture>(Console::LogLevel::Verbose); }

			void AfterTest() override
			{
				// The text is copied out first because the reset ends the capture; the
				// expectations below then run with this capture closed.
				const std::string log = m_log ? m_log->Text() : std::string();
				m_log.reset();
				EXPECT_EQ(log.find("T:Error"), std::string::npos) << "the GL debug output reported errors:\n" << log;
				EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
			}

		private:
			// Declared before the device, so the folders are destroyed after it.
			std::unique_ptr<GLTestSupport::ScopedFolders> m_folders;
			KorvuConfig::GSOptions m_options;
			std::unique_ptr<GSDeviceOGL> m_device;
			std::unique_ptr<TestLogCapture> m_log;
		};
	} // namespace

	std::unique_ptr<DeviceUnderTest> CreateOpenGL()
	{
		return std::make_unique<OpenGLDeviceUnderTest>();
	}
} // namespace AllDevices
