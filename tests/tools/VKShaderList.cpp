// vk_shader_list: writes every shader source the Vulkan device compiles, exactly as the program
// assembles it, for an outside validator. A device is created on the software Vulkan driver with an
// empty shader cache, so that each utility pipeline's shader goes through the program's own
// compiler (a failure there fails this program), and every source the cache is asked for is kept.
// The hardware-draw shader, built per draw from its selectors, is added for both stages under a set
// of selector variants (each macro alone at each of its values on a base selector, and full
// selectors of the kinds of draws the renderer makes), each also compiled by the program's own
// compiler.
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
#include "core/GS/Renderers/Vulkan/GSDeviceVKTFXMacros.h"
#include "core/GS/Renderers/Vulkan/VKReadbackSpin.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"
#include "tests/core/GS/Renderers/Vulkan/VKTestSupport.h"
#include "tests/support/TestDeviceHost.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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

	bool IsInterlockPreamble(std::string_view text)
	{
		return text.find("GL_ARB_fragment_shader_interlock") != std::string_view::npos;
	}

	// A preamble with the interlock extensions (texture barriers on).
	std::string InterlockPreamble()
	{
		for (const auto& [text, name] : AllPreambles())
		{
			if (IsInterlockPreamble(text))
				return text;
		}
		return {};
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

	// --- Hardware-draw shader variants -------------------------------------------------------------

	using VSSelector = GSHWDrawConfig::VSSelector;
	using PSSelector = GSHWDrawConfig::PSSelector;

	struct TFXVariant
	{
		ShaderType type;
		std::string macros; // the macro lines between the stage define and the source
		std::string name;
		bool interlock; // needs the fragment-shader interlock extensions of the preamble
		bool reads_targets; // declares the target bindings, whose kind the preamble chooses
		bool representative; // a full selector, also written under an interlock preamble
	};

	// A selector field: its name for labels, the values it can take and how to set it.
	struct PSField
	{
		const char* name;
		std::vector<unsigned> values;
		std::function<void(PSSelector&, unsigned)> set;
	};

	std::vector<unsigned> Range(unsigned n)
	{
		std::vector<unsigned> v(n);
		for (unsigned i = 0; i < n; i++)
			v[i] = i;
		return v;
	}

#define TFX_FIELD(field, values) PSField{#field, values, [](PSSelector& s, unsigned v) { s.field = v; }}

	std::vector<PSField> PSFields()
	{
		return {
			TFX_FIELD(aem_fmt, Range(4)), TFX_FIELD(pal_fmt, Range(4)), TFX_FIELD(dst_fmt, Range(3)),
			TFX_FIELD(depth_fmt, Range(4)), TFX_FIELD(aem, Range(2)), TFX_FIELD(fba, Range(2)),
			TFX_FIELD(fog, Range(2)), TFX_FIELD(iip, Range(2)), TFX_FIELD(date, (std::vector<unsigned>{0, 1, 2, 3, 5, 6})),
			TFX_FIELD(atst, Range(5)), TFX_FIELD(afail, Range(6)), TFX_FIELD(ztst, Range(4)), TFX_FIELD(fst, Range(2)),
			TFX_FIELD(tfx, Range(5)), TFX_FIELD(tcc, Range(2)), TFX_FIELD(wms, Range(4)), TFX_FIELD(wmt, Range(4)),
			TFX_FIELD(adjs, Range(2)), TFX_FIELD(adjt, Range(2)), TFX_FIELD(ltf, Range(2)), TFX_FIELD(shuffle, Range(2)),
			TFX_FIELD(shuffle_same, Range(2)), TFX_FIELD(real16src, Range(2)), TFX_FIELD(process_ba, Range(4)),
			TFX_FIELD(process_rg, Range(4)), TFX_FIELD(shuffle_across, Range(2)), TFX_FIELD(write_rg, Range(2)),
			TFX_FIELD(fbmask, Range(2)), TFX_FIELD(blend_a, Range(3)), TFX_FIELD(blend_b, Range(3)),
			TFX_FIELD(blend_c, Range(3)), TFX_FIELD(blend_d, Range(3)), TFX_FIELD(fixed_one_a, Range(2)),
			TFX_FIELD(blend_hw, Range(7)), TFX_FIELD(a_masked, Range(2)), TFX_FIELD(colclip_hw, Range(2)),
			TFX_FIELD(rta_correction, Range(2)), TFX_FIELD(rta_source_correction, Range(2)), TFX_FIELD(colclip, Range(2)),
			TFX_FIELD(blend_mix, Range(3)), TFX_FIELD(round_inv, Range(2)), TFX_FIELD(pabe, Range(2)),
			TFX_FIELD(no_color, Range(2)), TFX_FIELD(no_color1, Range(2)), TFX_FIELD(channel, Range(7)),
			TFX_FIELD(dither, Range(4)), TFX_FIELD(dither_adjust, Range(2)), TFX_FIELD(zclamp, Range(2)),
			TFX_FIELD(zfloor, Range(2)), TFX_FIELD(tcoffsethack, Range(2)), TFX_FIELD(urban_chaos_hle, Range(2)),
			TFX_FIELD(tales_of_abyss_hle, Range(2)), TFX_FIELD(tex_is_fb, Range(2)), TFX_FIELD(automatic_lod, Range(2)),
			TFX_FIELD(manual_lod, Range(2)), TFX_FIELD(region_rect, Range(2)), TFX_FIELD(scanmsk, Range(4)),
			TFX_FIELD(aa1, Range(4)), TFX_FIELD(abe, Range(2)), TFX_FIELD(sw_aniso, (std::vector<unsigned>{0, 2, 16, 31})),
			TFX_FIELD(rov_color, Range(2)), TFX_FIELD(rov_depth, Range(3)),
		};
	}
#undef TFX_FIELD

	// A plain textured, Gouraud-shaded draw as the renderer starts it.
	PSSelector BasePS()
	{
		PSSelector s{};
		s.tfx = 0;
		s.tcc = 1;
		s.iip = 1;
		s.fst = 1;
		s.no_color1 = 1;
		return s;
	}

	// Full selectors of the kinds of draws a table of test draws makes.
	std::vector<std::pair<std::string, PSSelector>> RepresentativePS()
	{
		std::vector<std::pair<std::string, PSSelector>> out;
		const auto add = [&](const char* name, const std::function<void(PSSelector&)>& fill) {
			PSSelector s = BasePS();
			fill(s);
			out.emplace_back(name, s);
		};
		add("untextured flat", [](PSSelector& s) { s.tfx = 4; s.iip = 0; s.fst = 0; });
		add("palette bilinear region clamp", [](PSSelector& s) {
			s.pal_fmt = 3; s.ltf = 1; s.wms = 2; s.wmt = 2; s.fst = 0; s.manual_lod = 1; });
		add("palette 4HH from target, region repeat", [](PSSelector& s) {
			s.pal_fmt = 2; s.wms = 3; s.wmt = 3; s.aem_fmt = 0; s.tcc = 0; s.tfx = 1; });
		add("24-bit target texture with AEM, bilinear", [](PSSelector& s) { s.aem_fmt = 1; s.aem = 1; s.ltf = 1; });
		add("16-bit target texture, corrected source alpha", [](PSSelector& s) {
			s.aem_fmt = 2; s.aem = 1; s.rta_source_correction = 1; s.ltf = 1; s.wms = 1; });
		add("depth 32 texture bilinear", [](PSSelector& s) { s.depth_fmt = 1; s.ltf = 1; s.tfx = 1; });
		add("depth 16 texture region clamp", [](PSSelector& s) { s.depth_fmt = 2; s.wms = 2; s.wmt = 2; });
		add("trilinear hardware lod, anisotropic", [](PSSelector& s) { s.automatic_lod = 1; s.sw_aniso = 16; s.fst = 0; });
		add("region rectangle with adjusted coordinates", [](PSSelector& s) { s.region_rect = 1; s.wms = 3; s.adjs = 1; s.adjt = 1; });
		add("fog highlight rgb", [](PSSelector& s) { s.fog = 1; s.tfx = 2; s.tcc = 0; s.tcoffsethack = 1; });
		add("shader blend with feedback, clip, dither 16-bit", [](PSSelector& s) {
			s.blend_a = 0; s.blend_b = 1; s.blend_c = 0; s.blend_d = 1; s.colclip = 1; s.dither = 1; s.dst_fmt = 2; s.fba = 1; });
		add("shader blend Ad, pabe, scan mask", [](PSSelector& s) {
			s.blend_a = 1; s.blend_b = 0; s.blend_c = 1; s.blend_d = 0; s.pabe = 1; s.scanmsk = 2; s.rta_correction = 1; });
		add("masked alpha with hardware blend", [](PSSelector& s) { s.a_masked = 1; s.blend_c = 1; s.no_color1 = 0; });
		add("accumulation, alpha high", [](PSSelector& s) {
			s.blend_a = 0; s.blend_b = 2; s.blend_d = 2; s.blend_mix = 1; s.blend_hw = 1; s.no_color1 = 0; s.dither = 1; s.dither_adjust = 1; });
		add("accumulation, reverse subtract", [](PSSelector& s) {
			s.blend_a = 0; s.blend_b = 2; s.blend_d = 2; s.blend_mix = 2; s.blend_hw = 2; s.round_inv = 1; s.no_color1 = 0; });
		add("mix with colour-clip texture", [](PSSelector& s) {
			s.blend_a = 0; s.blend_b = 2; s.blend_c = 2; s.blend_d = 2; s.colclip_hw = 1; s.pabe = 1; s.no_color1 = 0; });
		add("hardware blend, half one", [](PSSelector& s) { s.blend_hw = 4; s.blend_c = 1; s.no_color1 = 0; });
		add("hardware blend, inverse halves", [](PSSelector& s) { s.blend_hw = 6; s.blend_c = 2; s.no_color1 = 0; s.dither = 2; });
		add("date barrier DATM0, fbmask", [](PSSelector& s) { s.date = 5; s.fbmask = 1; s.atst = 2; });
		add("date barrier DATM1, corrected alpha", [](PSSelector& s) { s.date = 6; s.rta_correction = 1; s.fba = 1; });
		add("date primid init DATM0", [](PSSelector& s) { s.date = 1; s.atst = 1; });
		add("date primid init DATM1", [](PSSelector& s) { s.date = 2; s.fba = 1; });
		add("date primid main with blend", [](PSSelector& s) { s.date = 3; s.blend_a = 0; s.blend_b = 1; s.blend_d = 1; });
		add("afail FB_ONLY, shader depth test", [](PSSelector& s) { s.atst = 2; s.afail = 1; s.ztst = 2; s.zclamp = 1; });
		add("afail ZB_ONLY", [](PSSelector& s) { s.atst = 3; s.afail = 2; });
		add("afail RGB_ONLY", [](PSSelector& s) { s.atst = 4; s.afail = 3; s.dst_fmt = 0; });
		add("afail RGB_ONLY gated by the second output", [](PSSelector& s) { s.atst = 1; s.afail = 4; s.no_color1 = 0; });
		add("afail RGB_ONLY with shader depth", [](PSSelector& s) { s.atst = 2; s.afail = 5; s.ztst = 3; s.zfloor = 1; });
		add("depth clamp and floor", [](PSSelector& s) { s.zclamp = 1; s.zfloor = 1; s.tfx = 4; });
		add("depth only", [](PSSelector& s) { s.no_color = 1; s.zclamp = 1; s.atst = 2; });
		add("texture shuffle across", [](PSSelector& s) {
			s.shuffle = 1; s.process_rg = 3; s.process_ba = 3; s.shuffle_across = 1; s.write_rg = 1; s.fbmask = 1; s.tfx = 1; });
		add("texture shuffle of 16-bit data", [](PSSelector& s) { s.shuffle = 1; s.real16src = 1; s.process_ba = 1; s.process_rg = 2; s.tfx = 1; });
		add("texture shuffle in place from the target", [](PSSelector& s) { s.shuffle = 1; s.shuffle_same = 1; s.tex_is_fb = 1; s.tfx = 1; });
		add("texture shuffle of depth", [](PSSelector& s) { s.shuffle = 1; s.depth_fmt = 3; s.aem = 1; s.tfx = 1; });
		add("channel red through the palette", [](PSSelector& s) { s.channel = 1; s.pal_fmt = 3; s.tfx = 1; });
		add("channel alpha from the target", [](PSSelector& s) { s.channel = 4; s.pal_fmt = 3; s.tex_is_fb = 1; s.tfx = 1; });
		add("channel rgb", [](PSSelector& s) { s.channel = 5; s.pal_fmt = 3; s.tfx = 1; });
		add("channel green and blue", [](PSSelector& s) { s.channel = 6; s.pal_fmt = 3; s.tfx = 1; s.fbmask = 1; });
		add("depth channel, byte 1", [](PSSelector& s) { s.urban_chaos_hle = 1; s.pal_fmt = 3; s.tfx = 1; });
		add("depth channel, byte 0", [](PSSelector& s) { s.tales_of_abyss_hle = 1; s.pal_fmt = 3; s.tfx = 1; });
		add("texture is the frame, palette 4HL", [](PSSelector& s) { s.tex_is_fb = 1; s.pal_fmt = 1; });
		add("AA1 line", [](PSSelector& s) { s.aa1 = 1; s.abe = 1; s.blend_a = 0; s.blend_b = 1; s.blend_d = 1; });
		add("AA1 triangle, fixed alpha", [](PSSelector& s) { s.aa1 = 2; s.fixed_one_a = 1; });
		add("AA1 triangle with shader depth", [](PSSelector& s) { s.aa1 = 3; s.abe = 1; s.ztst = 2; });
		add("raster order colour and depth", [](PSSelector& s) {
			s.rov_color = 1; s.rov_depth = 1; s.ztst = 2; s.blend_a = 0; s.blend_b = 1; s.blend_d = 1; s.date = 5; s.fbmask = 1; });
		add("raster order colour, gated alpha", [](PSSelector& s) { s.rov_color = 1; s.afail = 4; s.atst = 2; s.no_color1 = 1; });
		add("raster order depth read only", [](PSSelector& s) { s.rov_depth = 2; s.ztst = 3; s.afail = 1; s.atst = 2; });
		return out;
	}

	std::string SelectorKey(const PSSelector& s)
	{
		const auto k = s.Key();
		return fmt::format("{:08x}{:08x}{:08x}{:08x}", k[0], k[1], k[2], k[3]);
	}

	std::vector<TFXVariant> TFXVariants()
	{
		std::vector<TFXVariant> out;
		std::set<std::string> seen;

		// Vertex stage: each field alone, then the combinations expansions use.
		const auto add_vs = [&](const std::string& name, VSSelector vs, bool provoking) {
			std::string macros = GetTFXVertexShaderMacros(vs, provoking);
			if (seen.insert("v" + macros).second)
				out.push_back({ShaderType::Vertex, std::move(macros), name, false, false, out.empty()});
		};
		add_vs("base", VSSelector{}, false);
		add_vs("provoking vertex last", VSSelector{}, true);
		for (unsigned e = 0; e <= 5; e++)
		{
			for (unsigned bits = 0; bits < 16; bits++)
			{
				VSSelector vs{};
				vs.tme = bits & 1;
				vs.fst = (bits >> 1) & 1;
				vs.iip = (bits >> 2) & 1;
				vs.point_size = (e == 0) ? ((bits >> 3) & 1) : 0;
				vs.expand = e;
				// Every expansion with each field alone and all together; no expansion in all 16 forms.
				const unsigned set = (bits & 1) + ((bits >> 1) & 1) + ((bits >> 2) & 1) + ((bits >> 3) & 1);
				if (e != 0 && !(set <= 1 || bits == 7))
					continue;
				add_vs(fmt::format("expand {} tme {} fst {} iip {} point size {}", e, +vs.tme, +vs.fst, +vs.iip,
						   +vs.point_size), vs, (bits & 8) != 0);
			}
		}

		// Fragment stage.
		const auto add_ps = [&](const std::string& name, const PSSelector& ps, bool representative = false) {
			const bool interlock = ps.rov_color || ps.rov_depth;
			const bool reads = ps.ReadsColorTarget() || ps.ReadsDepthTarget();
			if (seen.insert("f" + SelectorKey(ps)).second)
				out.push_back({ShaderType::Fragment, GetTFXFragmentShaderMacros(ps), name, interlock, reads, representative});
		};
		add_ps("base", BasePS());
		for (const PSField& f : PSFields())
		{
			for (const unsigned v : f.values)
			{
				PSSelector ps = BasePS();
				f.set(ps, v);
				add_ps(fmt::format("{} = {}", f.name, v), ps);
			}
		}
		for (const auto& [name, ps] : RepresentativePS())
			add_ps(name, ps, true);
		return out;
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
	std::optional<std::string> tfx;
	const std::vector<TFXVariant> tfx_variants = TFXVariants();
	{
		VKTest::ScopedLavapipeEnvironment env;
		VKTest::PinDriverLibraries();
		EmuFolders::Resources = resources.string();
		EmuFolders::Cache = (output / "cache").string();

		VKShaderCache::SetSourceObserver(&Record, &recorder);
		std::unique_ptr<GSDeviceVK> device = std::make_unique<GSDeviceVK>();
		device->SetHost(TestDeviceHost::Get());
		g_render_device = device.get();
		bool ok = device->Create(GSVSyncMode::Disabled, false, nullptr);
		if (ok)
		{
			g_vulkan_shader_cache->WriteShaderPreamble(&preamble);
			VKShaderCache::SetSourceObserver(nullptr, nullptr);
			tfx = device->ReadShaderSource("shaders/vulkan/tfx.glsl");
			ok = tfx.has_value();
			// Each hardware-draw variant through the program's own compiler, with the device's
			// preamble, or an interlock preamble for the raster-ordered variants.
			for (const TFXVariant& v : tfx_variants)
			{
				if (!ok)
					break;
				std::string source;
				if (v.interlock && !IsInterlockPreamble(preamble))
				{
					source = InterlockPreamble() + (v.type == ShaderType::Vertex ? "#define VERTEX_SHADER 1\n" : "#define FRAGMENT_SHADER 1\n") +
							 v.macros + *tfx;
				}
				else
				{
					source = g_vulkan_shader_cache->BuildStageSource(v.type, v.macros + *tfx, nullptr);
				}
				if (!g_vulkan_shader_cache->GetShaderSPV(v.type, source))
				{
					VKTestSupport::g_reported_errors.emplace_back("tfx.glsl",
						fmt::format("the {} stage of variant \"{}\" does not compile", StageName(v.type), v.name));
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
			// The spin dispatch's source is built into the program, not a resource file.
			const bool spin = (s.text == VKReadbackSpin::GetShaderSource());
			write(s.type, s.text, spin ? std::string("read-back spin (built in)") : Label(s.text, files));
			continue;
		}
		if (!s.text.starts_with(preamble))
			return Fail("a " + std::string(StageName(s.type)) + " source does not start with the device's preamble");
		const std::string body = s.text.substr(preamble.size());
		const std::string label = Label(body, files);
		for (const auto& [text, name] : preambles)
			write(s.type, text + body, fmt::format("{} [{}]", label, name));
	}
	// The hardware-draw variants. A source differs between preambles only in the extensions and in
	// the kind of the target bindings, so a variant is written under every preamble of its interlock
	// kind only when it reads a target; otherwise under the first one. Full selectors are also
	// written under an interlock preamble, and the base vertex variant under every preamble.
	for (const TFXVariant& v : tfx_variants)
	{
		const std::string stage = (v.type == ShaderType::Vertex) ? "#define VERTEX_SHADER 1\n" : "#define FRAGMENT_SHADER 1\n";
		bool first_of_kind = true;
		bool first_other = true;
		for (const auto& [text, name] : preambles)
		{
			bool take;
			if (v.type == ShaderType::Vertex)
			{
				take = v.representative || (first_of_kind && !IsInterlockPreamble(text));
				first_of_kind &= !take;
			}
			else if (IsInterlockPreamble(text) == v.interlock)
			{
				take = v.reads_targets || first_of_kind;
				first_of_kind = false;
			}
			else
			{
				// A full selector under the interlock preamble with input attachments (or the first).
				take = v.representative && !v.interlock && first_other &&
					   (!v.reads_targets || (text.find("DISABLE_TEXTURE_BARRIER") == std::string::npos &&
												text.find("HAS_FEEDBACK_LOOP_LAYOUT") == std::string::npos));
				first_other &= !take;
			}
			if (take)
				write(v.type, text + stage + v.macros + *tfx, fmt::format("tfx.glsl {} [{}]", v.name, name));
		}
	}
	list.close();
	if (!list)
		return Fail("cannot write " + (output / "list.tsv").string());
	std::printf("vk_shader_list: %zu sources, %zu compiles listed in %s\n", recorder.sources.size(), count,
		(output / "list.tsv").string().c_str());
	return 0;
}
