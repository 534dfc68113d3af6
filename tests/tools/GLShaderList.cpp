// gl_shader_list: writes every GLSL source the OpenGL device compiles, exactly as the program
// assembles it, for an outside validator. Devices are created on the software GL driver without a
// program cache, once per header the program can write (GLSL 430 with vertex expansion, 330 with
// the 420pack extension without it; each with and without framebuffer fetch), so that every
// built-in program goes through the driver's own compiler (a failure there fails this program);
// the hardware-draw programs of the default selectors and of every draw of the hand-built draw
// table (tests/core/GS/Renderers/Common/GSHWDrawCases.h) are added on each.
//
// Usage: gl_shader_list <resources folder> <output folder>
// The output folder receives one file per distinct source (NNNNN.vert, .frag, .comp) and
// "list.tsv" with a line "<file>\t<stage>\t<label>" for each.

#include "core/EmuFolders.h"
#include "core/GS/Renderers/OpenGL/GSDeviceOGL.h"
#include "tests/core/GS/Renderers/Common/GSHWDrawCases.h"
#include "tests/core/GS/Renderers/OpenGL/GLTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
	struct Recorder
	{
		std::vector<std::pair<GLenum, std::string>> sources;
		std::set<std::pair<GLenum, std::string>> seen;
		std::string label;
		std::vector<std::string> labels;
	};

	void Record(GLenum stage, std::string_view source, void* user)
	{
		Recorder* r = static_cast<Recorder*>(user);
		if (r->seen.emplace(stage, std::string(source)).second)
		{
			r->sources.emplace_back(stage, std::string(source));
			r->labels.push_back(r->label);
		}
	}

	const char* StageName(GLenum stage)
	{
		switch (stage)
		{
			case GL_VERTEX_SHADER: return "vert";
			case GL_FRAGMENT_SHADER: return "frag";
			default: return "comp";
		}
	}
} // namespace

int main(int argc, char** argv)
{
	if (argc != 3)
	{
		std::fprintf(stderr, "Usage: %s <resources folder> <output folder>\n", argv[0]);
		return 2;
	}
	EmuFolders::Resources = argv[1];
	const std::filesystem::path out = argv[2];
	std::error_code ec;
	std::filesystem::create_directories(out, ec);

	Recorder recorder;
	GLProgramCache::SetSourceObserver(Record, &recorder);
	for (const bool expand : {true, false})
	{
		for (const bool fetch : {true, false})
		{
			recorder.label = fmt::format("{}, {}", expand ? "GLSL 430" : "GLSL 330 + 420pack",
				fetch ? "framebuffer fetch" : "no framebuffer fetch");
			KorvuConfig::GSOptions options;
			options.DisableShaderCache = true;
			options.DisableVertexShaderExpand = !expand;
			options.DisableFramebufferFetch = !fetch;
			GSDeviceOGL device;
			TestDeviceHost::HostOf device_host{device};
			device.SetOptions(options);
			if (!device.Create(GSVSyncMode::FIFO, false, nullptr))
			{
				std::fprintf(stderr, "gl_shader_list: the device could not be created (%s)\n", recorder.label.c_str());
				return 1;
			}
			if (fetch && !device.Features().framebuffer_fetch)
				std::fprintf(stderr, "gl_shader_list: the driver has no framebuffer fetch; that header is not listed\n");
			device.BindTfxProgram(GLProgramSelector());
			// The programs the draw table uses on this device.
			g_render_device = &device;
			for (const GSHWDrawCases::DrawCase& c : GSHWDrawCases::Cases())
			{
				GSHWDrawCases::DrawContext ctx(&device);
				ctx.MakeTarget(c.target);
				c.run(ctx);
			}
			g_render_device = nullptr;
			device.Destroy();
		}
	}
	GLProgramCache::SetSourceObserver(nullptr, nullptr);

	std::ofstream list(out / "list.tsv", std::ios::binary);
	for (size_t i = 0; i < recorder.sources.size(); i++)
	{
		const auto& [stage, text] = recorder.sources[i];
		const std::string name = fmt::format("{:05}.{}", i, StageName(stage));
		std::ofstream(out / name, std::ios::binary) << text;
		list << (out / name).string() << '\t' << StageName(stage) << '\t' << recorder.labels[i] << '\n';
	}
	std::printf("gl_shader_list: %zu sources\n", recorder.sources.size());
	return list ? 0 : 1;
}
