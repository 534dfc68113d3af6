// vk_shader_list: writes every shader source the Vulkan device compiles, exactly as the program
// assembles it, for an outside validator. A device is created on the software Vulkan driver with an
// empty shader cache, so that each utility pipeline's shader goes through the program's own
// compiler (a failure there fails this program), and every source the cache is asked for is kept.
// The hardware-draw shader, built per draw, is added in its bare form for both stages.
//
// The preamble of the sources depends on the GPU's features: each vertex and fragment source is
// written once per preamble the program can write, with the preamble this driver got replaced.
// Compute sources carry no preamble and are written once.
//
// Usage: vk_shader_list <resources folder> <output folder>
// The output folder receives one file per compile (NNNNN.vert, .frag, .comp) and "list.tsv" with a
// line "<file>\t<stage>\t<label>" for each.

#include "core/EmuFolders.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVK.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestSupport.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
	using ShaderType = VKShaderCompiler::ShaderType;

	struct Source
	{
		ShaderType type;
		std::string text;
	};

	// Every distinct source in the order the program asked for it.
	struct Recorder
	{
		std::vector<Source> sources;
		std::set<std::pair<ShaderType, std::string>> seen;
	};

	void Record(ShaderType type, std::string_view source, void* user)
	{
		Recorder* r = static_cast<Recorder*>(user);
		if (r->seen.emplace(type, std::string(source)).second)
			r->sources.push_back({type, std::string(source)});
	}

	const char* StageName(ShaderType type)
	{
		switch (type)
		{
			case ShaderType::Vertex:
				return "vert";
			case ShaderType::Fragment:
				return "frag";
			default:
				return "comp";
		}
	}

	// Every distinct preamble the program writes, over all feature combinations, with a label.
	std::vector<std::pair<std::string, std::string>> AllPreambles()
	{
		std::vector<std::pair<std::string, std::string>> out;
		for (int rov = 0; rov < 2; rov++)
		{
			for (int barrier = 0; barrier < 2; barrier++)
			{
				for (int feedback = 0; feedback < 2; feedback++)
				{
					VKShaderCache::Config config;
					config.texture_barrier = barrier != 0;
					config.feedback_loop_layout = feedback != 0;
					config.rov = rov != 0;
					std::string text;
					VKShaderCache(config).WriteShaderPreamble(&text);
					bool known = false;
					for (const auto& p : out)
						known |= (p.first == text);
					if (!known)
						out.emplace_back(text, fmt::format("barrier {}, feedback loop {}, interlock {}", barrier, feedback, rov));
				}
			}
		}
		return out;
	}

	// The shader files below the resources folder, by their name there.
	std::vector<std::pair<std::string, std::string>> ShaderFiles(const std::filesystem::path& resources)
	{
		std::vector<std::pair<std::string, std::string>> files;
		std::error_code ec;
		for (const auto& entry : std::filesystem::recursive_directory_iterator(resources / "shaders", ec))
		{
			if (!entry.is_regular_file())
				continue;
			std::ifstream in(entry.path(), std::ios::binary);
			std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
			files.emplace_back(std::filesystem::relative(entry.path(), resources / "shaders").string(), std::move(text));
		}
		return files;
	}

	// "<file> <entry point> (defines)" for a source without its preamble: the file is the one the
	// source ends with, the entry point the one renamed to main, the defines those between the stage
	// define and the file. A source assembled from several files is named by the one it ends like.
	std::string Label(std::string_view body, const std::vector<std::pair<std::string, std::string>>& files)
	{
		std::string file = "?";
		size_t best = 0;
		size_t file_start = body.size();
		for (const auto& [name, text] : files)
		{
			size_t n = 0;
			while (n < text.size() && n < body.size() && text[text.size() - 1 - n] == body[body.size() - 1 - n])
				n++;
			if (n > best)
			{
				best = n;
				file = (n == text.size()) ? name : name + " (as assembled)";
				file_start = (n == text.size()) ? body.size() - n : body.size();
			}
		}

		if (file_start == body.size())
			return file;

		std::string entry = "main";
		std::string defines;
		size_t pos = 0;
		while (pos < file_start)
		{
			size_t end = body.find('\n', pos);
			if (end == std::string_view::npos || end > file_start)
				break;
			const std::string_view line = body.substr(pos, end - pos);
			pos = end + 1;
			if (line == "#define VERTEX_SHADER 1" || line == "#define FRAGMENT_SHADER 1")
				continue;
			if (line.starts_with("#define ") && line.ends_with(" main"))
				entry = std::string(line.substr(8, line.size() - 8 - 5));
			else if (line.starts_with("#define "))
				defines += (defines.empty() ? "" : " ") + std::string(line.substr(8));
		}
		return defines.empty() ? fmt::format("{} {}", file, entry) : fmt::format("{} {} ({})", file, entry, defines);
	}

	int Fail(const std::string& message)
	{
		std::fprintf(stderr, "vk_shader_list: %s\n", message.c_str());
		for (const auto& [title, text] : VKTestSupport::g_reported_errors)
			std::fprintf(stderr, "  %s: %s\n", title.c_str(), text.c_str());
		return 1;
	}
} // namespace

int main(int argc, char** argv)
{
	if (argc != 3)
	{
		std::fprintf(stderr, "Usage: %s <resources folder> <output folder>\n", argv[0]);
		return 2;
	}
	const std::filesystem::path resources = std::filesystem::absolute(argv[1]);
	const std::filesystem::path output = std::filesystem::absolute(argv[2]);
	if (!std::filesystem::exists(VKTest::LAVAPIPE_ICD))
		return Fail(std::string("the software Vulkan driver is not installed (") + VKTest::LAVAPIPE_ICD + " missing)");

	std::error_code ec;
	std::filesystem::remove_all(output, ec);
	std::filesystem::create_directories(output / "cache", ec);
	if (ec)
		return Fail("cannot create " + output.string() + ": " + ec.message());

	Recorder recorder;
	std::string preamble;
	{
		VKTest::ScopedLavapipeEnvironment env;
		VKTest::PinDriverLibraries();
		EmuFolders::Resources = resources.string();
		EmuFolders::Cache = (output / "cache").string();

		VKShaderCache::SetSourceObserver(&Record, &recorder);
		std::unique_ptr<GSDeviceVK> device = std::make_unique<GSDeviceVK>();
		g_render_device = device.get();
		bool ok = device->Create(GSVSyncMode::Disabled, false);
		if (ok)
		{
			g_vulkan_shader_cache->WriteShaderPreamble(&preamble);
			const std::optional<std::string> tfx = GSDevice::ReadShaderSource("shaders/vulkan/tfx.glsl");
			ok = tfx.has_value();
			for (const ShaderType type : {ShaderType::Vertex, ShaderType::Fragment})
			{
				if (ok && !g_vulkan_shader_cache->GetShaderSPV(type, g_vulkan_shader_cache->BuildStageSource(type, *tfx, nullptr)))
				{
					VKTestSupport::g_reported_errors.emplace_back("tfx.glsl", fmt::format("the {} stage does not compile", StageName(type)));
					ok = false;
				}
			}
		}
		VKShaderCache::SetSourceObserver(nullptr, nullptr);
		device->Destroy();
		device.reset();
		g_render_device = nullptr;
		if (!ok)
			return Fail("the device could not compile its shaders");
	}
	std::filesystem::remove_all(output / "cache", ec);

	const auto preambles = AllPreambles();
	const auto files = ShaderFiles(resources);
	std::ofstream list(output / "list.tsv", std::ios::binary);
	size_t count = 0;
	const auto write = [&](ShaderType type, const std::string& text, const std::string& label) {
		count++;
		const std::filesystem::path path = output / fmt::format("{:05}.{}", count, StageName(type));
		std::ofstream(path, std::ios::binary) << text;
		list << path.string() << '\t' << StageName(type) << '\t' << label << '\n';
	};

	for (const Source& s : recorder.sources)
	{
		if (s.type == ShaderType::Compute)
		{
			write(s.type, s.text, Label(s.text, files));
			continue;
		}
		if (!s.text.starts_with(preamble))
			return Fail("a " + std::string(StageName(s.type)) + " source does not start with the device's preamble");
		const std::string body = s.text.substr(preamble.size());
		const std::string label = Label(body, files);
		for (const auto& [text, name] : preambles)
			write(s.type, text + body, fmt::format("{} [{}]", label, name));
	}
	list.close();
	if (!list)
		return Fail("cannot write " + (output / "list.tsv").string());
	std::printf("vk_shader_list: %zu sources, %zu compiles listed in %s\n", recorder.sources.size(), count,
		(output / "list.tsv").string().c_str());
	return 0;
}
