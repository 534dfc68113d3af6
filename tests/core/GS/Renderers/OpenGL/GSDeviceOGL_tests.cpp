/*
 * Runs the OpenGL device without a window on the software driver and checks what it reports, the
 * shader text it builds, the GL objects it makes and the pixels it draws. One device is created
 * for the whole suite, so the tests share its log, its program cache and its GL context. A test
 * that draws through the shared helpers sets g_render_device first and clears it at the end.
 * Tables of cases drive the static builders, which need no drawing, while state in the context is
 * read back with plain GL queries.
 */
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "core/GS/Renderers/Common/GSShaderCompileStats.h"
#include "tests/TestLogCapture.h"
#include "tests/support/TestGLBindings.h"
#include "tests/support/TestGLExtensions.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/support/TestShaderCompiles.h"
#include "tests/support/TestDeviceHost.h"
#include "tests/core/GS/Renderers/Common/GSHWDrawCases.h"
#include "tests/core/GS/Renderers/Common/GSMergePixelCases.h"
#include "tests/core/GS/Renderers/Common/ImGuiTestFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using namespace GLTestSupport;

namespace
{
	// One surfaceless device on the software driver for the suite, brought up with the debug output
	// on and its log captured.
	class GSDeviceOGLTest : public ::testing::Test
	{
	protected:
		// Runs once before the first test. It makes no assertion itself: the result of Create goes
		// into s_created and the log into s_create_log, and SetUp reports them for each test.
		static void SetUpTestSuite()
		{
			// The folders come before the device, since the device reads and writes its program
			// cache while it is being created.
			s_folders = std::make_unique<ScopedFolders>();
			// The capture must exist before Create, or the bring-up lines that the first test
			// looks for would be lost.
			s_log = std::make_unique<TestLogCapture>(Console::LogLevel::Verbose);
			InstallOSDCapture();
			ClearRecords();
			// A default WindowInfo names no window, which is what makes this device surfaceless. A
			// window left over from another suite would change that.
			g_window = WindowInfo();
			s_options = std::make_unique<KorvuConfig::GSOptions>();
			// Turns on the GL debug output. The checks for "T:Error" lines here and in the
			// teardown depend on it.
			s_options->UseDebugDevice = true;
			s_device = std::make_unique<GSDeviceOGL>();
			s_device->SetHost(TestDeviceHost::Get());
			s_device->SetOptions(*s_options);
			s_created = s_device->Create(GSVSyncMode::FIFO, false, nullptr);
			// A copy, because s_log goes on growing as the tests run. Checks on the bring-up then
			// don't see messages that later tests cause.
			s_create_log = s_log->Text();
		}

		// Destroys the device explicitly while the log is still captured, so that what the
		// teardown itself logs can be examined. Failures are added without leaving the function,
		// so the resets at the end run in either case.
		static void TearDownTestSuite()
		{
			if (s_device)
			{
				// The debug output stays on until the context goes: tearing down raises no GL error.
				const size_t before = s_log->Text().size();
				// Watches the vertex array calls from just before Destroy. The count is compared
				// only if creation succeeded, because a device that failed part of the way may
				// have made fewer than three.
				const TestGLBindings::VertexArrayCalls vertex_arrays;
				s_device->Destroy();
				// Only the text added since `before` counts.
				// DebugOutputReportsGLErrorsWithTheDrawNumber raises an error on purpose, and its
				// line is still in the log at this point.
				const std::string teardown = s_log->Text().substr(before);
				if (teardown.find("T:Error") != std::string::npos)
					ADD_FAILURE() << "GL errors while tearing the device down:\n" << teardown;
				// The vertex layout's array, the expanded draws' (the device expands in the vertex
				// shader) and the UI's; none for edge anti-aliasing, which is off.
				if (s_created && TestGLBindings::VertexArrayCalls::s_deleted != 3)
					ADD_FAILURE() << TestGLBindings::VertexArrayCalls::s_deleted << " vertex arrays released, 3 made";
			}
			// The device goes first, while the log capture, the folders and the options it was set
			// up with still exist.
			s_device.reset();
			s_log.reset();
			s_folders.reset();
			s_options.reset();
		}

		// A fatal failure in SetUp keeps the test body from running, so the tests can use s_device
		// without checking that it came up.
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
	// llvmpipe is Mesa's software rasteriser. The feature values expected below are the ones this
	// driver gives, so another driver would need its own list.
	EXPECT_NE(s_device->GetName().find("llvmpipe"), std::string::npos) << s_device->GetName();
	for (const char* line : {"GL_VENDOR: ", "GL_VERSION: ", "GL_RENDERER: llvmpipe", "GL_SHADING_LANGUAGE_VERSION: ",
			 "GL_EXTENSIONS: GL_", "GL: Using hardware for point expansion, vertex expanding for line expansion and "
								   "vertex expanding for sprite expansion."})
		EXPECT_NE(s_create_log.find(line), std::string::npos) << line;
	// The debug output was on for the whole bring-up and found no fault.
	EXPECT_EQ(s_create_log.find("T:Error"), std::string::npos) << s_create_log;
	EXPECT_TRUE(g_reported_errors.empty());

	const GSDevice::FeatureSupport& f = s_device->Features();
	// The expansion flags agree with the log line checked above: points are expanded by hardware
	// (point_expand), while lines and sprites are expanded in the vertex shader (line_expand is
	// off, vs_expand is on).
	EXPECT_TRUE(f.vs_expand);
	EXPECT_TRUE(f.primitive_id);
	EXPECT_TRUE(f.texture_barrier);
	EXPECT_FALSE(f.framebuffer_copy);
	EXPECT_TRUE(f.provoking_vertex_last);
	EXPECT_TRUE(f.point_expand);
	EXPECT_FALSE(f.line_expand);
	EXPECT_TRUE(f.bptc_textures);
	// The depth format has a stencil exactly when framebuffer fetch is off.
	EXPECT_EQ(f.stencil_buffer, !f.framebuffer_fetch);
	EXPECT_TRUE(f.test_and_sample_depth);
	EXPECT_TRUE(f.cas_sharpening);
	EXPECT_FALSE(f.depth_feedback); // DepthFeedbackMode 1 with a texture barrier
	EXPECT_FALSE(f.line_aa);
	EXPECT_FALSE(f.rov);
	EXPECT_GE(f.max_texture_size, 1024u);
}

// Without a surface there is nothing to present to: every frame is reported skipped, asked to be
// skipped or not, and the device keeps drawing off screen afterwards.
TEST_F(GSDeviceOGLTest, SurfacelessPresentationReportsEveryFrameSkipped)
{
	// Both values of the argument are tried in each of three frames, so a skipped frame must also
	// leave the device ready for the next BeginPresent.
	for (int frame = 0; frame < 3; frame++)
	{
		EXPECT_EQ(s_device->BeginPresent(false), GSDevice::PresentResult::FrameSkipped) << frame;
		EXPECT_EQ(s_device->BeginPresent(true), GSDevice::PresentResult::FrameSkipped) << frame;
	}
	// Read-backs go through the current device.
	g_render_device = s_device.get();
	std::unique_ptr<GSTexture> rt = s_device->CreateSurface(GSTexture::Type::RenderTarget, 4, 4, 1, GSTexture::Format::Color);
	ASSERT_NE(rt, nullptr);
	// The clear colour has four different bytes, so a read-back with swapped channels could not
	// pass.
	s_device->ClearRenderTarget(rt.get(), 0xFF336699u);
	std::unique_ptr<GSDownloadTexture> dl = s_device->CreateDownloadTexture(4, 4, GSTexture::Format::Color);
	ASSERT_NE(dl, nullptr);
	const GSRect rc{0, 0, 4, 4};
	// The order is copy, flush, map: Flush completes the copy, and only then does the mapped
	// memory hold the cleared colour.
	dl->CopyFromTexture(rc, rt.get(), rc, 0, true);
	dl->Flush();
	ASSERT_TRUE(dl->Map(rc));
	uint32_t pixel = 0;
	std::memcpy(&pixel, dl->GetMapPointer(), 4);
	EXPECT_EQ(pixel, 0xFF336699u);
	// Both textures are released while g_render_device still points at their device.
	dl.reset();
	rt.reset();
	g_render_device = nullptr;
}

TEST_F(GSDeviceOGLTest, EveryConvertProgramAndBufferExists)
{
	for (uint32_t i = 0; i < GSDeviceOGL::NUM_CONVERT_PROGRAMS; i++)
		EXPECT_TRUE(s_device->GetConvertProgram(i).IsValid()) << i;
	EXPECT_NE(s_device->GetTextureUploadBuffer(), nullptr);
}

// Each utility pass, the presentation and the UI draw with a linked program of their own and set
// their uniforms where the linked program has them.
TEST_F(GSDeviceOGLTest, EveryBuiltInPassDrawsWithALinkedProgramOfItsOwn)
{
	g_render_device = s_device.get();
	const PassRecorder recorder(*s_device);
	ASSERT_TRUE(recorder.IsValid());
	// Runs one pass and returns the GL calls recorded during it, so each check below concerns that
	// pass alone.
	const auto run = [&](const std::function<void()>& pass) { return recorder.Run(pass); };
	const auto distinct = [](const std::vector<GLuint>& ids) {
		// Counts the different program ids. If two shaders shared a program, the set would be
		// smaller than the number of passes.
		return std::set<GLuint>(ids.begin(), ids.end()).size();
	};

	GSHWDrawCases::DrawContext ctx(s_device.get());
	// Each texel has its own value: x * 40 + y runs from 0 at (0, 0) to 3 * 40 + 3 = 123 at (3,
	// 3), which stays within the lowest byte and leaves the alpha at 0xFF.
	GSTexture* src =
		ctx.Texture(4, 4, GSTexture::Format::Color, [](int x, int y) { return 0xFF000000u | (x * 40 + y); });
	GSTexturePtr dst = s_device->CreateRenderTarget(4, 4, GSTexture::Format::Color, false);
	ASSERT_NE(dst, nullptr);
	// `full` is the source in normalised coordinates and `whole` is the destination in pixels;
	// both cover the entire 4x4 texture.
	const GSRectF full{0.0f, 0.0f, 1.0f, 1.0f};
	const GSRectF whole{0.0f, 0.0f, 4.0f, 4.0f};

	std::vector<GLuint> present;
	for (uint32_t i = 0; i < static_cast<uint32_t>(DisplayShader::Count); i++)
	{
		const PassCalls calls = run([&] {
			// Draws into a texture, as this device has no window surface. The loop goes up to
			// DisplayShader::Count, so a newly added display shader is tested without a change
			// here.
			s_device->PresentRect(src, full, dst.get(), whole, static_cast<DisplayShader>(i), 0.0f, false);
		});
		EXPECT_TRUE(calls.AllLinked()) << i;
		present.push_back(calls.Only());
	}
	EXPECT_EQ(distinct(present), static_cast<size_t>(DisplayShader::Count));

	std::vector<GLuint> interlace;
	for (int i = 0; i < 5; i++)
	{
		const PassCalls calls =
			run([&] { s_device->DoInterlace(src, full, dst.get(), whole, i, false, {0.0f, 1.0f, 0.0f, 4.0f}); });
		EXPECT_TRUE(calls.AllLinked()) << i;
		interlace.push_back(calls.Only());
		if (i == 0)
		{
			EXPECT_TRUE(calls.Sets(calls.Only(), "ZrH"));
		}
	}
	EXPECT_EQ(distinct(interlace), 5u);

	PassCalls calls = run([&] { s_device->DoShadeBoost(src, dst.get(), {1.0f, 1.0f, 1.0f, 1.0f}); });
	EXPECT_TRUE(calls.AllLinked());
	EXPECT_TRUE(calls.Sets(calls.Only(), "params"));

	calls = run([&] { s_device->DoFXAA(src, dst.get()); });
	EXPECT_TRUE(calls.AllLinked());
	EXPECT_NE(calls.Only(), 0u);

	// const0 (the scale) is only read when scaling; const1 and srcOffset always.
	std::vector<GLuint> cas;
	// The two modes must use two different programs. Only the scaling one has to set const0 as
	// well.
	for (const bool sharpen_only : {false, true})
	{
		calls = run([&] { EXPECT_TRUE(s_device->DoCAS(src, dst.get(), sharpen_only, GSDevice::CASConstants{})); });
		EXPECT_TRUE(calls.AllLinked()) << sharpen_only;
		cas.push_back(calls.Only());
		for (const char* name : {"const1", "srcOffset"})
			EXPECT_TRUE(calls.Sets(calls.Only(), name)) << name << " " << sharpen_only;
		if (!sharpen_only)
		{
			EXPECT_TRUE(calls.Sets(calls.Only(), "const0"));
		}
	}
	EXPECT_EQ(distinct(cas), 2u);

	// The filtered downsample sets its four uniforms and no other.
	calls = run([&] {
		s_device->FilteredDownsampleTexture(src, dst.get(), 2, {0, 0}, GSRectF{0.0f, 0.0f, 2.0f, 2.0f});
	});
	EXPECT_TRUE(calls.AllLinked());
	for (const char* name : {"ClampMin", "DownsampleFactor", "Weight", "StepMultiplier"})
		EXPECT_TRUE(calls.Sets(calls.Only(), name)) << name;
	// Together with the four names above, a count of exactly four proves that nothing else is set.
	// A new uniform in this pass has to be added to the list and to the count.
	EXPECT_EQ(calls.SetsOn(calls.Only()), 4u);

	// The merge: the constant-alpha blend sets the background colour; the write-back of the merged
	// output sets the feedback's EMOD and no other uniform.
	{
		using namespace GSMergePixelCases;
		GSTexture* circuit1 =
			ctx.Texture(2, 2, GSTexture::Format::Color, [](int, int) { return RGBA(200, 10, 20, 0x80); });
		GSTexture* circuit2 = ctx.Texture(WIDTH, HEIGHT, GSTexture::Format::Color, [](int, int) { return CIRCUIT2; });
		GSTexturePtr feedback = s_device->CreateRenderTarget(WIDTH, HEIGHT, GSTexture::Format::Color, false);
		GSTexturePtr out = s_device->CreateRenderTarget(WIDTH, HEIGHT, GSTexture::Format::Color, false);
		ASSERT_NE(feedback, nullptr);
		ASSERT_NE(out, nullptr);
		// Merges both circuits into `out` with the given register values. `fb` is the feedback
		// target and is null when the merge writes nothing back.
		const auto merge = [&](uint64_t pmode, uint64_t extbuf, GSTexture* fb) {
			return run([&] {
				s_device->DoMerge(
					{circuit1, circuit2, fb}, SOURCE_RECTS, out.get(), DEST_RECTS, pmode, extbuf, BACKGROUND, false);
			});
		};
		calls = merge(PMODE(3, 1, 0, 0, 128), 0, nullptr);
		EXPECT_TRUE(calls.AllLinked());
		// A merge can draw with more than one program, so the program is looked up by the uniform
		// it sets instead of being taken as the only one.
		EXPECT_NE(calls.SetterOf("BGColor"), 0u);
		calls = merge(PMODE(3, 0, 0, 0, 0), FBIN(0), feedback.get());
		EXPECT_TRUE(calls.AllLinked());
		const GLuint yuv = calls.SetterOf("EMOD");
		EXPECT_NE(yuv, 0u);
		EXPECT_EQ(calls.SetsOn(yuv), 1u);
	}

	// The UI.
	{
		// The frame object stays in scope until the UI has been drawn, so its draw data is there
		// for RenderImGuiToTarget to use.
		ImGuiTestFrame::Frame frame;
		GSTexturePtr ui = s_device->CreateRenderTarget(
			ImGuiTestFrame::WIDTH, ImGuiTestFrame::HEIGHT, GSTexture::Format::Color, false);
		ASSERT_NE(ui, nullptr);
		calls = run([&] { s_device->RenderImGuiToTarget(ui.get()); });
		EXPECT_TRUE(calls.AllLinked());
		EXPECT_NE(calls.SetterOf("ProjMtx"), 0u);
	}

	// Destination alpha by primitive ID: the image is set up by a program of each DATM first.
	std::vector<GLuint> primid;
	for (uint32_t datm = 0; datm < 4; datm++)
	{
		ctx.MakeTarget(GSHWDrawCases::Dst);
		// The target and the config are made anew for each DATM, so no draw depends on what the
		// one before it left behind.
		GSHWDrawCases::HWConfig cfg = ctx.NewConfig();
		cfg.destination_alpha = GSHWDrawCases::HWConfig::DestinationAlphaMode::PrimIDTracking;
		cfg.datm = static_cast<GSHWDrawCases::HWConfig::DATM>(datm);
		// Only the low bit of datm picks the pixel shader's mode: 0 and 2 give INIT_DATM0, 1 and 3
		// give the value after it. The four programs found below must therefore differ through
		// cfg.datm.
		cfg.ps.date = GSHWDrawCases::HWConfig::PS_DATE_PRIMID_INIT_DATM0 + (datm & 1);
		calls = run(
			[&] { ctx.Draw(cfg, GSHWDrawCases::Rect(ctx.Feat(), 0, 0, 8, 8, GSHWDrawCases::RGBA(1, 2, 3, 4))); });
		EXPECT_TRUE(calls.AllLinked()) << datm;
		// The first program of the draw is the one that sets up the primitive ID image. The test
		// for an empty list is needed because front() on an empty vector is undefined.
		primid.push_back(calls.programs.empty() ? 0 : calls.programs.front());
	}
	EXPECT_EQ(distinct(primid), 4u);
	g_render_device = nullptr;
}

TEST_F(GSDeviceOGLTest, HeaderFollowsTheFeaturesAndExtensions)
{
	// Fills in just the five features that the header cases vary; the rest keep their defaults.
	// The arguments are plain bools, so their order matters when a case is added.
	const auto features = [](bool vs_expand, bool fetch, bool barrier, bool copy, bool feedback) {
		GSDevice::FeatureSupport f;
		f.vs_expand = vs_expand;
		f.framebuffer_fetch = fetch;
		f.texture_barrier = barrier;
		f.framebuffer_copy = copy;
		f.depth_feedback = feedback;
		return f;
	};
	// The rows show how the choices interact. With vs_expand the version is 430 and neither the
	// 420pack nor the gpu_shader5 line appears, although the extension is present; without it the
	// version is 330 and both may be required. DEPTH_FEEDBACK_SUPPORT is 2 in the two rows without
	// depth feedback, 1 in the row that has it along with fetch and barrier, and 0 in the row that
	// has it with neither. An entry named "main" gets no renaming define, and the compute stage
	// gets no stage define.
	const struct
	{
		GSDevice::FeatureSupport features;
		bool gpu_shader5, conservative_depth, clip_control, fetch_ext;
		const char* entry;
		GLenum stage;
		const char* expected;
	} cases[] = {
		{features(true, false, true, false, false), true, true, true, false, "vs_main", GL_VERTEX_SHADER,
			"#version 430 core\n#define HAS_FRAMEBUFFER_FETCH 0\n#extension GL_ARB_conservative_depth : enable\n"
			"#define PS_HAS_CONSERVATIVE_DEPTH 1\n#define DEPTH_FEEDBACK_SUPPORT 2\n#define HAS_CLIP_CONTROL 1\n"
			"#define VERTEX_SHADER 1\n#define vs_main main\n#define X 1\n"},
		{features(false, true, true, false, true), true, false, false, true, "main", GL_FRAGMENT_SHADER,
			"#version 330 core\n#extension GL_ARB_shading_language_420pack : require\n"
			"#extension GL_ARB_gpu_shader5 : require\n#extension GL_EXT_shader_framebuffer_fetch : require\n"
			"#define HAS_FRAMEBUFFER_FETCH 1\n#define PS_HAS_CONSERVATIVE_DEPTH 0\n#define DEPTH_FEEDBACK_SUPPORT 1\n"
			"#define HAS_CLIP_CONTROL 0\n#define FRAGMENT_SHADER 1\n#define X 1\n"},
		{features(false, false, false, false, true), false, false, true, false, "gs_main", GL_GEOMETRY_SHADER,
			"#version 330 core\n#extension GL_ARB_shading_language_420pack : require\n"
			"#define HAS_FRAMEBUFFER_FETCH 0\n#define PS_HAS_CONSERVATIVE_DEPTH 0\n#define DEPTH_FEEDBACK_SUPPORT 0\n"
			"#define HAS_CLIP_CONTROL 1\n#define GEOMETRY_SHADER 1\n#define gs_main main\n#define X 1\n"},
		{features(false, false, false, true, false), false, false, false, false, "cs_main", GL_COMPUTE_SHADER,
			"#version 330 core\n#extension GL_ARB_shading_language_420pack : require\n"
			"#define HAS_FRAMEBUFFER_FETCH 0\n#define PS_HAS_CONSERVATIVE_DEPTH 0\n#define DEPTH_FEEDBACK_SUPPORT 2\n"
			"#define HAS_CLIP_CONTROL 0\n#define cs_main main\n#define X 1\n"},
	};
	for (const auto& c : cases)
	{
		// Replaces the answers about these four extensions for one case only. The override ends
		// with the loop body, so the check after the loop sees the extensions of the real context.
		const TestGLExtensions::Scoped extensions({{"GL_ARB_gpu_shader5", c.gpu_shader5},
			{"GL_ARB_conservative_depth", c.conservative_depth}, {"GL_ARB_clip_control", c.clip_control},
			{"GL_EXT_shader_framebuffer_fetch", c.fetch_ext}});
		// The whole text is compared, so the order of the lines counts too. The last argument is
		// the caller's macro block and comes out at the very end.
		EXPECT_EQ(GSDeviceOGL::BuildGlslHeader(c.features, c.entry, c.stage, "#define X 1\n"), c.expected) << c.entry;
	}

	// The device's own header: vertex expansion on a 4.5 context.
	EXPECT_TRUE(s_device->BuildGlslHeader("main", GL_FRAGMENT_SHADER, {}).starts_with("#version 430 core\n"));
}

TEST_F(GSDeviceOGLTest, HardwareDrawSourcesCarryTheSelectorMacros)
{
	// tme is set so that its absence from the generated block, checked below, means something.
	GSHWDrawConfig::VSSelector vs = {};
	vs.fst = 1;
	vs.tme = 1;
	vs.point_size = 1;
	vs.expand = 3;
	const std::string vs_text = s_device->BuildVertexShaderSource(vs);
	EXPECT_NE(vs_text.find("#define VERTEX_SHADER 1\n#define vs_main main\n#define VS_FST 1\n#define VS_IIP 0\n"
						   "#define VS_POINT_SIZE 1\n#define VS_EXPAND 3\n"),
		std::string::npos)
		<< vs_text;
	// The device writes no VS_TME line (the vertex source file sets it for itself).
	const size_t block_end = vs_text.find("#define VS_EXPAND 3\n");
	// Without this check a missing line would give npos, and substr(0, npos) would then search the
	// whole source, including the VS_TME that the shader file defines.
	ASSERT_NE(block_end, std::string::npos);
	EXPECT_EQ(vs_text.substr(0, block_end).find("VS_TME"), std::string::npos);

	GSHWDrawConfig::PSSelector ps = {};
	ps.channel = 5;
	ps.real16src = 1;
	ps.blend_a = 2;
	ps.blend_d = 1;
	ps.sw_aniso = 17;
	ps.rta_source_correction = 1;
	// Both rov fields are set to nonzero values, yet the macros expected below are 0: on this
	// device they never reach the shader text.
	ps.rov_color = 1;
	ps.rov_depth = 2;
	ps.ztst = 3;
	const std::string macros = GSDeviceOGL::GetPSMacros(ps);
	// One line per macro, so adding or removing a macro means changing this number. The first and
	// last lines are checked next to pin the order.
	EXPECT_EQ(std::count(macros.begin(), macros.end(), '\n'), 62);
	EXPECT_TRUE(macros.starts_with("#define PS_FST 0\n#define PS_WMS 0\n"));
	EXPECT_TRUE(macros.ends_with("#define PS_ANISOTROPIC_FILTERING 17\n#define PS_ROV_COLOR 0\n#define PS_ROV_DEPTH 0\n"));
	for (const char* line : {"#define PS_CHANNEL_FETCH 5\n", "#define PS_READ16_SRC 1\n",
			 "#define PS_BLEND_A 2\n#define PS_BLEND_B 0\n#define PS_BLEND_C 0\n#define PS_BLEND_D 1\n",
			 "#define PS_RTA_SRC_CORRECTION 1\n", "#define PS_ZTST 3\n"})
		EXPECT_NE(macros.find(line), std::string::npos) << line;
	const std::string ps_text = s_device->BuildFragmentShaderSource(ps);
	// The macros must follow the renaming of the entry point directly, as one unbroken block.
	EXPECT_NE(ps_text.find("#define ps_main main\n" + macros), std::string::npos);
}

TEST_F(GSDeviceOGLTest, TfxProgramsAreMadeOncePerSelectorPair)
{
	// The program a bind leaves in use, as the context reports it.
	const auto current_program = []() {
		GLint id = 0;
		glGetIntegerv(GL_CURRENT_PROGRAM, &id);
		return id;
	};
	// The compile count below rises only if this selector is new to the device. A test that bound
	// the same one earlier in the suite would leave nothing to compile.
	GLProgramSelector sel;
	sel.vs.fst = 1;
	sel.ps.atst = 2;
	const TestShaderCompiles::Mark mark = TestShaderCompiles::MarkBurst();
	s_device->BindTfxProgram(sel);
	const GLint made = current_program();
	EXPECT_NE(made, 0);
	// Binding the same selector again must find the existing program. The count is read after both
	// binds, so a second compile would show up as mark.count + 2.
	s_device->BindTfxProgram(sel);
	EXPECT_EQ(current_program(), made);
	// The device layer's statistics saw that compile.
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 1);

	// rov_color does not reach the source: a second program of the same text, from the cache.
	GLProgramSelector rov = sel;
	// A selector that differs only in rov_color is still a key of its own. It gets a separate
	// program object, while the compile count stays where it was.
	rov.ps.rov_color = 1;
	EXPECT_FALSE(rov == sel);
	s_device->BindTfxProgram(rov);
	const GLint second = current_program();
	EXPECT_NE(second, 0);
	EXPECT_NE(second, made);
	EXPECT_EQ(GSShaderCompileStats::GetShaderCompileCount(), mark.count + 1);
	// The second entry has not replaced the first: the original selector still leads to its own
	// program.
	s_device->BindTfxProgram(sel);
	EXPECT_EQ(current_program(), made);
}

TEST_F(GSDeviceOGLTest, SamplersFollowTheirSelectorBits)
{
	// Bits 0 and 1 make S and T repeat, bit 2 makes the filter linear, bits 3-5 choose the mipmap
	// mode and bit 6 limits the LOD to 0.25. For example, 0x2C is binary 101100: bit 2 is set and
	// bits 3-5 are 5, giving LINEAR_MIPMAP_LINEAR. 0x3C has 7 in those bits and falls back to
	// LINEAR_MIPMAP_NEAREST.
	const struct
	{
		uint32_t selector;
		GLint mag, min, wrap_s, wrap_t;
		float max_lod;
	} cases[] = {
		{0x00, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1000.0f},
		{0x04, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1000.0f},
		{0x08, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1000.0f}, // bits 3-5 = 1
		{0x10, GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1000.0f},
		{0x18, GL_NEAREST, GL_NEAREST_MIPMAP_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1000.0f},
		{0x24, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1000.0f},
		{0x2C, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1000.0f},
		{0x3C, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 1000.0f},
		{0x41, GL_NEAREST, GL_NEAREST, GL_REPEAT, GL_CLAMP_TO_EDGE, 0.25f},
		{0x82, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, GL_REPEAT, 1000.0f}, // bit 7 changes nothing
	};
	for (const auto& c : cases)
	{
		const GLuint sampler = s_device->GetSampler(c.selector);
		GLint value = 0;
		glGetSamplerParameteriv(sampler, GL_TEXTURE_MAG_FILTER, &value);
		EXPECT_EQ(value, c.mag) << c.selector;
		glGetSamplerParameteriv(sampler, GL_TEXTURE_MIN_FILTER, &value);
		EXPECT_EQ(value, c.min) << c.selector;
		glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_S, &value);
		EXPECT_EQ(value, c.wrap_s) << c.selector;
		glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_T, &value);
		EXPECT_EQ(value, c.wrap_t) << c.selector;
		// R is clamped whichever selector is used, as no bit controls it.
		glGetSamplerParameteriv(sampler, GL_TEXTURE_WRAP_R, &value);
		EXPECT_EQ(value, GL_CLAMP_TO_EDGE) << c.selector;
		GLfloat lod = 0.0f;
		glGetSamplerParameterfv(sampler, GL_TEXTURE_MAX_LOD, &lod);
		EXPECT_EQ(lod, c.max_lod) << c.selector;
		// -1000 and 1000 are GL's own defaults for the LOD range, so in this table only bit 6
		// moves a limit away from them.
		glGetSamplerParameterfv(sampler, GL_TEXTURE_MIN_LOD, &lod);
		EXPECT_EQ(lod, -1000.0f) << c.selector;
	}
}

TEST_F(GSDeviceOGLTest, DepthStencilStatesFollowTheirIndexBitsAndDrawTheirPixels)
{
	// Bits 0-1 are the depth function (never, always, greater-or-equal, greater), bit 2 the depth
	// write, bit 3 the stencil test and bit 4 zeroing the stencil on a pass. Index 6 is binary
	// 110: greater-or-equal with write. Index 5 is always with write and keeps the test enabled,
	// because GL writes no depth while the depth test is off; index 1 writes nothing and can do
	// without it.
	const struct
	{
		uint32_t index;
		bool depth;
		GLenum func;
		bool write, stencil;
		GLenum stencil_func, pass;
	} cases[] = {
		{0, true, GL_NEVER, false, false, 0, GL_KEEP},
		{1, false, GL_ALWAYS, false, false, 0, GL_KEEP}, // always, no write: no test
		{5, true, GL_ALWAYS, true, false, 0, GL_KEEP},
		{6, true, GL_GEQUAL, true, false, 0, GL_KEEP},
		{3, true, GL_GREATER, false, false, 0, GL_KEEP},
		{16, true, GL_NEVER, false, false, 0, GL_KEEP}, // bit 4 alone does nothing
		{9, false, GL_ALWAYS, false, true, GL_EQUAL, GL_KEEP},
		{24, true, GL_NEVER, false, true, GL_EQUAL, GL_ZERO},
	};
	for (const auto& c : cases)
	{
		const GLDepthStencilState dss = GSDeviceOGL::MakeTFXDepthStencilState(c.index);
		EXPECT_EQ(dss.depth_enable, c.depth) << c.index;
		EXPECT_EQ(dss.depth_func, c.func) << c.index;
		EXPECT_EQ(dss.depth_mask, c.write) << c.index;
		EXPECT_EQ(dss.stencil_enable, c.stencil) << c.index;
		EXPECT_EQ(dss.stencil_func, c.stencil_func) << c.index;
		EXPECT_EQ(dss.stencil_pass, c.pass) << c.index;
	}
	// The device draws with its table of them: the draw table's depth tests and two-pass alpha tests
	// give their pixels (the destination-alpha stencil state serves a device without framebuffer
	// fetch: GSDeviceOGLFeatures_tests.cpp draws with it).
	g_render_device = s_device.get();
	// Counts the cases that were drawn. The cases are picked by the start of their names, so
	// renaming them could leave the loop with nothing to do; the minimum of six catches that.
	int drawn = 0;
	for (const GSHWDrawCases::DrawCase& c : GSHWDrawCases::Cases())
	{
		const std::string name = c.name;
		if (!name.starts_with("depth test") && !name.starts_with("alpha test"))
			continue;
		SCOPED_TRACE(name);
		std::string not_drawn;
		GSHWDrawCases::DrawAndCompare(s_device.get(), c, &not_drawn);
		// A case that could not be drawn leaves its text in not_drawn, and that counts as a
		// failure here, not as a skip.
		EXPECT_TRUE(not_drawn.empty()) << not_drawn;
		drawn++;
	}
	EXPECT_GE(drawn, 6);
	g_render_device = nullptr;
}

TEST_F(GSDeviceOGLTest, ConvertProgramsTakeTheirEntryMacros)
{
	// Each digit of `macros` is the value of one macro, in the order of `names` below. Index 19,
	// "100101", sets HAS_BILN, HAS_DEPTH_OUTPUT and HAS_FLOAT32_OUTPUT. Indices 0 and 1 are the
	// same shader and differ only in HAS_DEPTH_OUTPUT, so a shader alone does not identify a
	// program.
	const struct
	{
		uint32_t index;
		ShaderConvert shader;
		const char* macros; // BILN STENCIL INTEGER DEPTH F32IN F32OUT
	} cases[] = {
		{0, ShaderConvert::DEPTH_COPY, "000011"},
		{1, ShaderConvert::DEPTH_COPY, "000111"},
		{2, ShaderConvert::RGB5A1_TO_16_BITS, "001000"},
		{3, ShaderConvert::DATM_1, "010000"},
		{6, ShaderConvert::DATM_0_RTA_CORRECTION, "010000"},
		{13, ShaderConvert::DEPTH32_TO_RGBA8, "000010"},
		{14, ShaderConvert::DEPTH32_TO_RGB8, "000010"},
		{19, ShaderConvert::RGBA8_TO_DEPTH32, "100101"},
		{30, ShaderConvert::RGB5A1_TO_DEPTH16, "100001"},
		{33, ShaderConvert::DEPTH32_TO_DEPTH24, "000111"},
		{39, ShaderConvert::YUV, "000000"},
		{45, ShaderConvert::COPY, "000000"},
		{71, ShaderConvert::RTA_CORRECTION, "000000"},
	};
	const char* names[] = {"HAS_BILN", "HAS_STENCIL_OUTPUT", "HAS_INTEGER_OUTPUT", "HAS_DEPTH_OUTPUT",
		"HAS_FLOAT32_INPUT", "HAS_FLOAT32_OUTPUT"};
	for (const auto& c : cases)
	{
		// An index is a position in the device's table, so inserting a program there shifts the
		// later rows of this test.
		EXPECT_EQ(GSConvert::Shader(GSDeviceOGL::GetConvertProgramWords()[c.index]), c.shader) << c.index;
		std::string expected;
		for (int i = 0; i < 6; i++)
			expected += fmt::format("#define {} {}\n", names[i], c.macros[i]);
		EXPECT_EQ(GSDeviceOGL::GetConvertProgramMacros(c.index), expected) << c.index;
	}
	// The same table word also holds a mask: 0x7 has the low three bits set, 5 only bits 0 and 2.
	EXPECT_EQ(GSConvert::Mask(GSDeviceOGL::GetConvertProgramWords()[14]), 0x7u);
	EXPECT_EQ(GSConvert::Mask(GSDeviceOGL::GetConvertProgramWords()[45]), 5u);
}

TEST_F(GSDeviceOGLTest, DrawOffsetsAreUploadedOnlyWhenTheyChange)
{
	// Each upload binds the new offsets at the draw-offset binding point (4).
	s_device->SetDrawOffsets(0, 0, true);
	// The counter starts after the forced upload of (0, 0), which gives the device known offsets
	// whichever tests ran before.
	const TestGLBindings::UniformBufferBindings uploads(4);
	// The first call changes the offsets and uploads; the second repeats them and does not. The
	// count is therefore 1.
	s_device->SetDrawOffsets(100, 20, false);
	s_device->SetDrawOffsets(100, 20, false);
	EXPECT_EQ(uploads.Count(), 1u);
	// Passing true uploads although nothing changed, which makes 2. The next call changes only the
	// first offset, from 100 to 101, and makes 3.
	s_device->SetDrawOffsets(100, 20, true);
	s_device->SetDrawOffsets(101, 20, false);
	EXPECT_EQ(uploads.Count(), 3u);
}

TEST_F(GSDeviceOGLTest, AdapterInfoComesFromTheRunningDevice)
{
	g_render_device = s_device.get();
	const std::vector<GSDeviceOGL::AdapterInfo> info = GSDeviceOGL::GetAdapterInfo();
	// Cleared before the first assertion, because a failing ASSERT returns at once and would leave
	// the pointer set for later tests.
	g_render_device = nullptr;
	ASSERT_EQ(info.size(), 1u);
	EXPECT_EQ(info[0].name, s_device->GetName());
	EXPECT_EQ(info[0].max_texture_size, s_device->GetMaxTextureSize());
	EXPECT_GT(info[0].max_upscale_multiplier, 0u);
	EXPECT_TRUE(info[0].fullscreen_modes.empty());
}

TEST_F(GSDeviceOGLTest, DebugOutputReportsGLErrorsWithTheDrawNumber)
{
	const size_t before = s_log->Text().size();
	// An invalid target makes GL raise an error without changing any binding, so the tests that
	// follow are not affected.
	glBindBuffer(0x1234, 0); // not a buffer target
	// Reads until no error flag is left, so that this deliberate error is not picked up by a later
	// glGetError.
	while (glGetError() != GL_NO_ERROR)
	{
	}
	// Looks only at what was logged since the bad call, so an earlier message cannot satisfy the
	// checks.
	const std::string text = s_log->Text().substr(before);
	EXPECT_NE(text.find("T:Error\tID:"), std::string::npos) << text;
	EXPECT_NE(text.find("\tS:High\t=> "), std::string::npos) << text;
}
