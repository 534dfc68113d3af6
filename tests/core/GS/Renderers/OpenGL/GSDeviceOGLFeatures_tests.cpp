// Device creation under drivers that lack extensions (the software driver with extensions hidden
// through MESA_EXTENSION_OVERRIDE, which the driver reads once per process: each case runs in a
// child process of this program) and under the settings that turn features off.

#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "tests/TestLogCapture.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Common/GSHWDrawCases.h"
#include "tests/core/GS/Renderers/Common/ImGuiTestFrame.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/support/TestDeviceHost.h"
#include "tests/support/TestGLBindings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

// Brings OpenGL devices up under hidden extensions, changed options and damaged shader files, and
// compares the result of creation, the log, the user messages and the feature flags with what is
// expected. A single case table serves both sides of the extension tests: the parent walks it by
// index and starts this program again with that index in the environment, and the child looks up
// the same entry and runs it. The child and the settings test share one routine that creates,
// checks and destroys a device. The shader file test does its own setup, because it needs a
// resource folder it can alter. Records, folders and the window are process-wide state, so they
// are set up again before each device is created.
extern char** environ;

using namespace GLTestSupport;

namespace
{
	// Log lines are searched for as substrings of the log, while on-screen messages must match in
	// full. `check` runs whether or not creation succeeded, so a case with `created` false must
	// not use the device there.
	struct OverrideCase
	{
		const char* name;
		const char* hidden; // MESA_EXTENSION_OVERRIDE
		bool created;
		std::vector<const char*> log_lines;
		std::vector<const char*> osd_messages;
		std::function<void(GSDeviceOGL&)> check;
		int vertex_arrays = -1; // made by the device (seen when it releases them); -1: not checked
	};

	// An entry's position is its identity: the parent passes the index and the child, being the
	// same executable, finds the same entry under it.
	const std::vector<OverrideCase>& OverrideCases()
	{
		static const std::vector<OverrideCase> cases = {
			{"required 420pack", "-GL_ARB_shading_language_420pack", false, {"GL_VENDOR: ", "GL_RENDERER: "}, {},
				[](const GSDeviceOGL&) {
					EXPECT_TRUE(Reported("GL_ARB_shading_language_420pack is not supported, this is required for the "
										 "OpenGL renderer."));
				}},
			{"clip control, conservative depth", "-GL_ARB_clip_control -GL_ARB_conservative_depth", true,
				{"GLAD_GL_ARB_conservative_depth is not supported. This will reduce performance."},
				{"GL_ARB_clip_control is not supported, depth will be less accurate."},
				[](const GSDeviceOGL& device) {
					const std::string header = device.BuildGlslHeader("main", GL_FRAGMENT_SHADER, {});
					// The newline in the searched text pins the whole value, so a define that
					// merely starts with 0 does not match.
					EXPECT_NE(header.find("#define PS_HAS_CONSERVATIVE_DEPTH 0\n"), std::string::npos);
					EXPECT_NE(header.find("#define HAS_CLIP_CONTROL 0\n"), std::string::npos);
				}},
			{"barriers, buffer storage, viewport arrays",
				"-GL_ARB_texture_barrier -GL_NV_texture_barrier -GL_EXT_shader_framebuffer_fetch "
				"-GL_EXT_shader_framebuffer_fetch_non_coherent -GL_ARB_buffer_storage -GL_ARB_viewport_array",
				true,
				{"GL_ARB_viewport_array is not supported! Function pointer will be replaced.",
					"GL: Not using PBOs for texture uploads because buffer_storage is unavailable."},
				{"GL_ARB_texture_barrier is not supported, blending will be slower."},
				[](const GSDeviceOGL& device) {
					EXPECT_TRUE(device.Features().framebuffer_copy);
					EXPECT_FALSE(device.Features().texture_barrier);
					// Without a barrier, depth feedback follows DepthFeedbackMode 1.
					EXPECT_TRUE(device.Features().depth_feedback);
					EXPECT_EQ(device.GetTextureUploadBuffer(), nullptr);
					// The stream buffers are CPU copies: every map starts at the beginning.
					GLStreamBuffer* vb = device.GetVertexStreamBuffer();
					// A ring would place the second 64-byte write at offset 64. Here it lands at 0
					// again, and the room reported is that of the whole buffer, counted in units
					// of 32 bytes.
					GLStreamBuffer::MapResult map = vb->Map(32, 64);
					ASSERT_NE(map.pointer, nullptr);
					vb->Unmap(64);
					map = vb->Map(32, 64);
					EXPECT_EQ(map.buffer_offset, 0u);
					EXPECT_EQ(map.space_aligned, GSDeviceOGL::VERTEX_BUFFER_SIZE / 32);
					// One byte more than the buffer holds must give null rather than less room,
					// the same rule the ring follows. The Unmap(0) after it ends the mapping with
					// no bytes used.
					EXPECT_EQ(vb->Map(32, GSDeviceOGL::VERTEX_BUFFER_SIZE + 1).pointer, nullptr);
					vb->Unmap(0);
					// There is no division into blocks here, so the chunk is the whole buffer; a
					// ring of 16 MiB reports 1 MiB.
					EXPECT_EQ(vb->GetChunkSize(), GSDeviceOGL::VERTEX_BUFFER_SIZE);
				}},
			{"storage buffers (below GL 4.3), copies, compute, S3TC",
				"-GL_ARB_shader_storage_buffer_object -GL_ARB_copy_image -GL_NV_copy_image -GL_ARB_compute_shader "
				"-GL_EXT_texture_compression_s3tc",
				true,
				{"GL: Vertex expansion is not supported. This will reduce performance.",
					"GL: Using hardware for point expansion, UNSUPPORTED for line expansion and CPU for sprite expansion."},
				{"GL_ARB_copy_image is not supported, copies will be slower."},
				[](const GSDeviceOGL& device) {
					EXPECT_FALSE(device.Features().vs_expand);
					EXPECT_FALSE(device.Features().cas_sharpening);
					EXPECT_FALSE(device.Features().dxt_textures);
					// The first two header lines are compared exactly: at version 330 the 420pack
					// features are not part of the language, so the extension has to be required
					// before any other code.
					EXPECT_TRUE(device.BuildGlslHeader("main", GL_FRAGMENT_SHADER, {})
									.starts_with("#version 330 core\n#extension GL_ARB_shading_language_420pack : require\n"));
				},
				2}, // the vertex layout's array and the UI's: none for expanded draws
			{"direct state access", "-GL_ARB_direct_state_access", true,
				{"GL_ARB_direct_state_access is not supported, this will reduce performance."}, {},
				[](GSDeviceOGL& device) {
					// Textures are made, filled, read back and copied through the classic functions.
					g_render_device = &device;
					// Each texel gets a value of its own, from 0x01020304 for the first to
					// 0x4080C100 for the 64th, so a shifted row or column shows up as a mismatch.
					std::vector<uint32_t> texels(8 * 8);
					for (size_t i = 0; i < texels.size(); i++)
						texels[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
					{
						// These objects live in an inner block so that they are released while the
						// device is still the current one, before the pointer is cleared below.
						std::unique_ptr<GSTexture> tex = device.CreateSurface(GSTexture::Type::Texture, 8, 8, 2,
							GSTexture::Format::Color);
						std::unique_ptr<GSTexture> copy = device.CreateSurface(GSTexture::Type::RenderTarget, 8, 8, 1,
							GSTexture::Format::Color);
						ASSERT_TRUE(tex->Update(GSRect(0, 0, 8, 8), texels.data(), 8 * 4));
						// Level 1 of an 8x8 texture is 4x4. The pitch stays at 32 bytes because
						// the source rows are still 8 texels wide, so this uploads the top left
						// quarter of the array.
						EXPECT_TRUE(tex->Update(GSRect(0, 0, 4, 4), texels.data(), 8 * 4, 1));
						device.CopyRect(tex.get(), copy.get(), GSRect(0, 0, 8, 8), 0, 0);
						std::unique_ptr<GSDownloadTexture> dl =
							device.CreateDownloadTexture(8, 8, GSTexture::Format::Color);
						ASSERT_NE(dl, nullptr);
						// The read-back takes the copy, not the uploaded texture, so matching
						// pixels prove both the upload and CopyRect. The flush comes before the
						// map so that the transfer is finished when the memory is read.
						dl->CopyFromTexture(GSRect(0, 0, 8, 8), copy.get(), GSRect(0, 0, 8, 8), 0, true);
						dl->Flush();
						ASSERT_TRUE(dl->Map(GSRect(0, 0, 8, 8)));
						// Rows are addressed through the map's pitch, which is in bytes and may be
						// larger than the 32 bytes a row of pixels takes.
						for (int y = 0; y < 8; y++)
							for (int x = 0; x < 8; x++)
								EXPECT_EQ(reinterpret_cast<const uint32_t*>(dl->GetMapPointer() + y * dl->GetMapPitch())[x],
									texels[static_cast<size_t>(y) * 8 + x]) << x << ", " << y;
					}
					g_render_device = nullptr;
				}},
		};
		return cases;
	}

	// Brings a device up with the options and checks what the case expects of it and its log.
	void RunDeviceCase(const KorvuConfig::GSOptions& options, bool created, const std::vector<const char*>& log_lines,
		const std::vector<const char*>& osd_messages, const std::function<void(GSDeviceOGL&)>& check,
		int vertex_arrays = -1)
	{
		// Declared before the device so that the folders outlive it: locals are destroyed in
		// reverse order. The folders must also be in place before Create(), which reads shaders
		// from the resources.
		ScopedFolders folders;
		TestLogCapture log;
		InstallOSDCapture();
		// The records are shared by the whole process; a message left from an earlier device would
		// otherwise satisfy this case.
		ClearRecords();
		g_window = WindowInfo();
		GSDeviceOGL device;
		TestDeviceHost::HostOf device_host{device};
		device.SetOptions(options);
		// A mismatch does not end the function, so the remaining checks still report and Destroy()
		// is still reached.
		EXPECT_EQ(device.Create(GSVSyncMode::FIFO, false, nullptr), created) << log.Text();
		// The text is taken before `check` runs, so the expected lines have to come from creation
		// itself.
		const std::string text = log.Text();
		for (const char* line : log_lines)
			EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
		for (const char* message : osd_messages)
			EXPECT_TRUE(ShownOnScreen(message)) << message << "\n" << text;
		if (check)
			check(device);
		if (created)
		{
			for (uint32_t i = 0; i < GSDeviceOGL::NUM_CONVERT_PROGRAMS; i++)
				EXPECT_TRUE(device.GetConvertProgram(i).IsValid()) << i;
		}
		// Put in place right before Destroy(), since the number of vertex arrays is learned from
		// their deletion.
		const TestGLBindings::VertexArrayCalls released;
		device.Destroy();
		if (vertex_arrays >= 0)
		{
			EXPECT_EQ(TestGLBindings::VertexArrayCalls::s_deleted, vertex_arrays);
		}
	}
} // namespace

// Runs in the child process only (GSR_GL_OVERRIDE_CASE names the case).
TEST(GLExtensionOverrideChild, Run)
{
	// Without the variable this is an ordinary run of the whole program, where no extension is
	// hidden, so the test skips itself.
	const char* index = std::getenv("GSR_GL_OVERRIDE_CASE");
	if (!index)
		GTEST_SKIP() << "runs as a child of GLExtensionOverrideTest";
	const OverrideCase& c = OverrideCases().at(static_cast<size_t>(std::atoi(index)));
	// Default options, so that any difference in the device comes from the hidden extensions
	// alone.
	KorvuConfig::GSOptions options;
	RunDeviceCase(options, c.created, c.log_lines, c.osd_messages, c.check, c.vertex_arrays);
}

// Runs the cases one after another, each in a process of its own, and judges a child by its exit
// status and its captured output, which is also shown when it fails.
TEST(GLExtensionOverrideTest, HiddenExtensionsFailOrDegradeAsReported)
{
	TestTempDir dir("gsr_gl_override");
	for (size_t i = 0; i < OverrideCases().size(); i++)
	{
		const OverrideCase& c = OverrideCases()[i];
		SCOPED_TRACE(c.name);

		// The child gets a copy of this environment without the two variables set below, so each
		// appears once. GTEST_ variables are dropped because settings such as sharding or an
		// output file are meant for the parent and could keep the child's test from running.
		std::vector<std::string> env_strings;
		for (char** e = environ; *e; e++)
		{
			const std::string_view entry(*e);
			if (!entry.starts_with("MESA_EXTENSION_OVERRIDE=") && !entry.starts_with("GSR_GL_OVERRIDE_CASE=") &&
				!entry.starts_with("GTEST_"))
				env_strings.emplace_back(entry);
		}
		env_strings.push_back(std::string("MESA_EXTENSION_OVERRIDE=") + c.hidden);
		env_strings.push_back("GSR_GL_OVERRIDE_CASE=" + std::to_string(i));
		// The pointers are taken only once the list of strings is complete: another push_back
		// could reallocate it and leave them dangling.
		std::vector<char*> env;
		for (std::string& s : env_strings)
			env.push_back(s.data());
		// posix_spawn finds the end of the environment by this null entry.
		env.push_back(nullptr);

		const std::string output = dir.File(fmt::format("case{}.txt", i));
		// The link names the running executable, so the child works wherever the program was built
		// or started from.
		std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
		std::string filter = "--gtest_filter=GLExtensionOverrideChild.Run";
		char* argv[] = {exe.data(), filter.data(), nullptr};
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		// Descriptor 1 is opened on the file first and then duplicated to 2; in the opposite order
		// standard error would go to the parent's output.
		posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		posix_spawn_file_actions_adddup2(&actions, 1, 2);
		pid_t pid = 0;
		// posix_spawn returns an error number directly, and 0 on success.
		ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data()), 0);
		posix_spawn_file_actions_destroy(&actions);
		int status = 0;
		// The output file is read only after the child has ended, so it is complete.
		ASSERT_EQ(waitpid(pid, &status, 0), pid);

		std::ifstream in(output);
		std::stringstream text;
		text << in.rdbuf();
		// WIFEXITED is tested first because the exit status has a meaning only for a normal exit;
		// a child killed by a signal fails here.
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text.str();
		// An exit status of 0 is not enough: a skipped test, or a filter that matches nothing,
		// also ends with 0 but reports 0 tests passed.
		EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
	}
}

// Options are handed to each device directly, so unlike the extension cases these can run within
// this process.
TEST(GLSettingsTest, SettingsThatTurnFeaturesOffAreFollowed)
{
	{
		SCOPED_TRACE("no expansion, no barriers, no cache, depth feedback 2");
		KorvuConfig::GSOptions options;
		options.DisableVertexShaderExpand = true;
		options.OverrideTextureBarriers = 0;
		options.DisableShaderCache = true;
		options.DepthFeedbackMode = 2;
		RunDeviceCase(options, true,
			{"GL: Vertex expansion is not supported. This will reduce performance.", "GL: Not using shader cache."},
			{"Texture Barrier is disabled, blending will not be accurate."}, [](GSDeviceOGL& device) {
				const GSDevice::FeatureSupport& f = device.Features();
				EXPECT_FALSE(f.vs_expand);
				// With barriers turned off the flag follows framebuffer fetch: both are set where
				// the driver offers fetch, and neither where it does not.
				EXPECT_EQ(f.texture_barrier, f.framebuffer_fetch);
				EXPECT_FALSE(f.framebuffer_copy);
				EXPECT_TRUE(f.depth_feedback);
				// The cache folder is fresh for this device, so any file in it would have been
				// written despite the option.
				EXPECT_TRUE(std::filesystem::is_empty(EmuFolders::Cache));
				// Every built-in program compiled under the 330 header: the FXAA pass and the UI draw
				// with linked programs.
				EXPECT_TRUE(device.BuildGlslHeader("main", GL_FRAGMENT_SHADER, {}).starts_with("#version 330 core\n"));
				const PassRecorder recorder(device);
				ASSERT_TRUE(recorder.IsValid());
				std::unique_ptr<GSTexture> src =
					device.CreateSurface(GSTexture::Type::RenderTarget, 4, 4, 1, GSTexture::Format::Color);
				std::unique_ptr<GSTexture> dst =
					device.CreateSurface(GSTexture::Type::RenderTarget, 4, 4, 1, GSTexture::Format::Color);
				ASSERT_NE(src, nullptr);
				ASSERT_NE(dst, nullptr);
				// AllLinked() is false for an empty list, so a pass that put no program in use
				// fails as well.
				EXPECT_TRUE(recorder.Run([&] { device.DoFXAA(src.get(), dst.get()); }).AllLinked());
				const ImGuiTestFrame::Frame frame;
				const PassCalls ui = recorder.Run([&] { device.RenderImGuiToTarget(dst.get()); });
				EXPECT_TRUE(ui.AllLinked());
				// SetterOf() gives 0 when no program used had this uniform set, so this shows that
				// the UI pass supplied its projection.
				EXPECT_NE(ui.SetterOf("ProjMtx"), 0u);
			});
	}
	{
		SCOPED_TRACE("anti-aliased lines, barriers forced on, framebuffer fetch off");
		KorvuConfig::GSOptions options;
		options.HWAA1 = true;
		options.OverrideTextureBarriers = 1;
		options.DisableFramebufferFetch = true;
		options.upscale_multiplier = 4096.0f; // beyond the point size range
		RunDeviceCase(options, true, {"GL: Using vertex expanding for point expansion"}, {}, [](GSDeviceOGL& device) {
			const GSDevice::FeatureSupport& f = device.Features();
			EXPECT_TRUE(f.line_aa);
			// Without framebuffer fetch the depth has a stencil, and destination alpha is tested
			// through it: the draw table's stencil destination-alpha draws give their pixels.
			EXPECT_TRUE(f.stencil_buffer);
			g_render_device = &device;
			// Cases are picked by the start of their name, and the count checked after the loop
			// keeps a renamed case from dropping out unnoticed.
			int drawn = 0;
			for (const GSHWDrawCases::DrawCase& c : GSHWDrawCases::Cases())
			{
				if (!c.name.starts_with("destination alpha by stencil"))
					continue;
				SCOPED_TRACE(c.name);
				std::string not_drawn;
				GSHWDrawCases::DrawAndCompare(&device, c, &not_drawn);
				EXPECT_TRUE(not_drawn.empty()) << not_drawn;
				drawn++;
			}
			EXPECT_EQ(drawn, 3);
			g_render_device = nullptr;
			EXPECT_TRUE(f.texture_barrier);
			EXPECT_FALSE(f.framebuffer_fetch);
			EXPECT_FALSE(f.point_expand);
			// The message can be expected only where the driver offers the extension; elsewhere
			// there is nothing to disable.
			if (GLLoader::GetExtensions().EXT_shader_framebuffer_fetch)
			{
				EXPECT_TRUE(ShownOnScreen("Framebuffer fetch was found but is disabled. This will reduce performance."));
			}
		},
			4); // the vertex layout's array, the expanded draws', the anti-aliased edges' and the UI's
	}
}

TEST(GLShaderFilesTest, MissingOrBrokenShaderFileFailsCreationWithItsReport)
{
	const struct
	{
		const char* file;
		const char* replacement; // null: the file is removed
		// Null means that the failure is a compile error, which is checked through the bad-shader
		// report file instead of a reported message.
		const char* report;
	} cases[] = {
		{"shaders/opengl/merge.glsl", nullptr, "Failed to read shaders/opengl/merge.glsl."},
		{"shaders/opengl/tfx_fs.glsl", nullptr, "Failed to read shaders/opengl/tfx_{vgs,fs}.glsl."},
		{"shaders/opengl/shadeboost.glsl", "#ifdef FRAGMENT_SHADER\nvoid ps_main() { not glsl }\n#endif\n", nullptr},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE(c.file);
		TestTempDir resources("gsr_gl_resources");
		// Each case gets a full copy of the shaders, so the one altered file is the only cause of
		// failure and the repository stays untouched.
		std::filesystem::copy(std::filesystem::path(RepositoryRoot()) / "shaders", resources.Path() / "shaders",
			std::filesystem::copy_options::recursive);
		const std::filesystem::path file = resources.Path() / c.file;
		if (c.replacement)
			std::ofstream(file, std::ios::binary | std::ios::trunc) << c.replacement;
		else
			std::filesystem::remove(file);

		// Declared after `resources`, so the previous resource path is restored before the
		// temporary folder object goes away.
		ScopedFolders folders(resources.Path().string());
		TestLogCapture log;
		ClearRecords();
		g_window = WindowInfo();
		KorvuConfig::GSOptions options;
		GSDeviceOGL device;
		TestDeviceHost::HostOf device_host{device};
		device.SetOptions(options);
		EXPECT_FALSE(device.Create(GSVSyncMode::FIFO, false, nullptr));
		device.Destroy();
		if (c.report)
		{
			EXPECT_TRUE(Reported(c.report)) << log.Text();
			continue;
		}
		// The bad-shader report holds the source as compiled, then the driver's log.
		const std::vector<int> reports = BadShaderReportNumbers(folders.Logs().Path());
		// The log folder is new for each case, so the count belongs to this creation alone. The
		// assertion also guards the access to the first entry below.
		ASSERT_EQ(reports.size(), 1u);
		std::ifstream in(GLProgram::GetBadShaderReportPath(reports[0]), std::ios::binary);
		std::stringstream text;
		text << in.rdbuf();
		const std::string report = text.str();
		EXPECT_NE(report.find("void ps_main() { not glsl }"), std::string::npos) << report;
		EXPECT_LT(report.find("not glsl"), report.find("\n\nCompile failed, info log:\n")) << report;
		EXPECT_TRUE(log.Contains("Shader failed to compile:")) << log.Text();
	}
}
