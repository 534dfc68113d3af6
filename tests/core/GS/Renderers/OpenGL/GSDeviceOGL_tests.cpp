#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "tests/TestLogCapture.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace GLTestSupport;

namespace
{
	// One surfaceless device on the software driver for the suite, brought up with the debug output
	// on and its log captured.
	class GSDeviceOGLTest : public ::testing::Test
	{
	protected:
		static void SetUpTestSuite()
		{
			s_folders = std::make_unique<ScopedFolders>();
			s_log = std::make_unique<TestLogCapture>(Console::LogLevel::Verbose);
			InstallOSDCapture();
			ClearRecords();
			g_window = WindowInfo();
			s_options = std::make_unique<KorvuConfig::GSOptions>();
			s_options->UseDebugDevice = true;
			s_device = std::make_unique<GSDeviceOGL>();
			s_device->SetOptions(*s_options);
			s_created = s_device->Create(GSVSyncMode::FIFO, false);
			s_create_log = s_log->Text();
		}

		static void TearDownTestSuite()
		{
			if (s_device)
				s_device->Destroy();
			s_device.reset();
			s_log.reset();
			s_folders.reset();
			s_options.reset();
		}

		void SetUp() override { ASSERT_TRUE(s_created) << s_create_log; }

		static inline std::unique_ptr<ScopedFolders> s_folders;
		static inline std::unique_ptr<TestLogCapture> s_log;
		static inline std::unique_ptr<KorvuConfig::GSOptions> s_options;
		static inline std::unique_ptr<GSDeviceOGL> s_device;
		static inline bool s_created = false;
		static inline std::string s_create_log;
	};
} // namespace

TEST_F(GSDeviceOGLTest, SurfacelessDeviceComesUpOnTheSoftwareDriverAndLogsItsDriver)
{
	EXPECT_EQ(s_device->GetRenderAPI(), RenderAPI::OpenGL);
	EXPECT_FALSE(s_device->HasSurface());
	EXPECT_NE(s_device->GetName().find("llvmpipe"), std::string::npos) << s_device->GetName();
	for (const char* line : {"GL_VENDOR: ", "GL_VERSION: ", "GL_RENDERER: llvmpipe", "GL_SHADING_LANGUAGE_VERSION: ",
			 "GL_EXTENSIONS: GL_", "GL: Using hardware for point expansion, vertex expanding for line expansion and "
								   "vertex expanding for sprite expansion."})
		EXPECT_NE(s_create_log.find(line), std::string::npos) << line;
	// The debug output was on for the whole bring-up and found no fault.
	EXPECT_EQ(s_create_log.find("T:Error"), std::string::npos) << s_create_log;
	EXPECT_TRUE(g_reported_errors.empty());

	const GSDevice::FeatureSupport& f = s_device->Features();
	EXPECT_TRUE(f.vs_expand);
	EXPECT_TRUE(f.primitive_id);
	EXPECT_TRUE(f.texture_barrier);
	EXPECT_FALSE(f.framebuffer_copy);
	EXPECT_TRUE(f.provoking_vertex_last);
	EXPECT_TRUE(f.point_expand);
	EXPECT_FALSE(f.line_expand);
	EXPECT_TRUE(f.bptc_textures);
	EXPECT_TRUE(f.stencil_buffer);
	EXPECT_TRUE(f.test_and_sample_depth);
	EXPECT_TRUE(f.cas_sharpening);
	EXPECT_FALSE(f.depth_feedback); // DepthFeedbackMode 1 with a texture barrier
	EXPECT_FALSE(f.line_aa);
	EXPECT_FALSE(f.rov);
	EXPECT_GE(f.max_texture_size, 1024u);
}

TEST_F(GSDeviceOGLTest, EveryBuiltInProgramAndBufferExists)
{
	for (uint32_t i = 0; i < GSDeviceOGL::NUM_CONVERT_PROGRAMS; i++)
		EXPECT_TRUE(s_device->GetConvertProgram(i).IsValid()) << i;
	for (uint32_t i = 0; i < 8; i++)
		EXPECT_TRUE(s_device->GetPresentProgram(i).IsValid()) << i;
	for (uint32_t i = 0; i < 2; i++)
		EXPECT_TRUE(s_device->GetMergeProgram(i).IsValid()) << i;
	for (uint32_t i = 0; i < 5; i++)
		EXPECT_TRUE(s_device->GetInterlaceProgram(i).IsValid()) << i;
	for (uint32_t i = 0; i < 4; i++)
		EXPECT_TRUE(s_device->GetPrimIDInitProgram(i).IsValid()) << i;
	EXPECT_TRUE(s_device->GetShadeBoostProgram().IsValid());
	EXPECT_TRUE(s_device->GetFXAAProgram().IsValid());
	EXPECT_TRUE(s_device->GetCASProgram(false).IsValid());
	EXPECT_TRUE(s_device->GetCASProgram(true).IsValid());
	EXPECT_TRUE(s_device->GetImGuiProgram().IsValid());
	EXPECT_NE(s_device->GetExpandVAO(), 0u);
	EXPECT_EQ(s_device->GetAA1VAO(), 0u);
	EXPECT_NE(s_device->GetTextureUploadBuffer(), nullptr);

	// The uniforms the utility draws set are found by their names.
	const GLProgram& downsample = s_device->GetConvertProgram(34);
	ASSERT_EQ(downsample.GetUniformCount(), 4u);
	for (uint32_t i = 0; i < 4; i++)
		EXPECT_GE(downsample.GetUniformLocation(i), 0) << i;
	const GLProgram& yuv = s_device->GetConvertProgram(39);
	ASSERT_EQ(yuv.GetUniformCount(), 1u);
	EXPECT_GE(yuv.GetUniformLocation(0), 0);
	EXPECT_GE(s_device->GetMergeProgram(1).GetUniformLocation(0), 0);
	EXPECT_GE(s_device->GetInterlaceProgram(0).GetUniformLocation(0), 0);
	EXPECT_GE(s_device->GetShadeBoostProgram().GetUniformLocation(0), 0);
	EXPECT_GE(s_device->GetImGuiProgram().GetUniformLocation(0), 0);
	// const0 (the scale) is only read when scaling; const1 and srcOffset always.
	for (uint32_t i = 0; i < 3; i++)
		EXPECT_GE(s_device->GetCASProgram(false).GetUniformLocation(i), 0) << i;
	EXPECT_GE(s_device->GetCASProgram(true).GetUniformLocation(1), 0);
	EXPECT_GE(s_device->GetCASProgram(true).GetUniformLocation(2), 0);
}
