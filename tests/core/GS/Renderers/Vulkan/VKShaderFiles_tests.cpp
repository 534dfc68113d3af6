// The shader files under shaders/: every entry point, with the defines its pipelines use, compiles
// through the program's own path (the resources folder read, the shader preamble, the stage and
// entry-point defines, the compiler), and the resulting modules keep the interface the pipelines
// are built with (vertex inputs, colour and depth outputs, descriptor bindings, push constants).
// Then the shaders run on the software Vulkan driver and their results are read back: the
// conversions (exact colour/depth round trips, masks, depth and stencil targets, the GS memory
// layout of the indexed conversion, palettes), the display chain and the sharpening pass.

#include "core/EmuFolders.h"
#include "core/GS/Renderers/Common/GSDevice.h"
#include "core/GS/Renderers/Vulkan/GSDeviceVKTFXMacros.h"
#include "core/GS/Renderers/Vulkan/VKBuilders.h"
#include "core/GS/Renderers/Vulkan/VKShaderCache.h"
#include "core/GS/Renderers/Vulkan/VKShaderCompiler.h"
#include "tests/TestTempDir.h"
#include "tests/core/GS/Renderers/Vulkan/GSDeviceVKTestFixture.h"
#include "tests/core/GS/Renderers/Vulkan/VKLavapipeDevice.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{
	using ShaderType = VKShaderCompiler::ShaderType;

	// --- A small SPIR-V reader: just what the interface checks need ----------------------------

	namespace spv
	{
		constexpr uint32_t MAGIC = 0x07230203;

		// The SPIR-V binary format fixes these numbers, so they can't be renumbered. They are
		// compared with the low 16 bits of each instruction's first word.
		enum Op : uint16_t
		{
			OpEntryPoint = 15,
			OpExecutionMode = 16,
			OpTypeInt = 21,
			OpTypeFloat = 22,
			OpTypeVector = 23,
			OpTypeImage = 25,
			OpTypeSampledImage = 27,
			OpTypeArray = 28,
			OpTypeStruct = 30,
			OpTypePointer = 32,
			OpConstant = 43,
			OpSpecConstant = 50,
			OpVariable = 59,
			OpDecorate = 71,
			OpMemberDecorate = 72,
			OpKill = 252,
		};

		enum Decoration : uint32_t
		{
			SpecId = 1,
			BuiltIn = 11,
			Location = 30,
			Binding = 33,
			DescriptorSet = 34,
			Offset = 35,
		};

		enum StorageClass : uint32_t
		{
			UniformConstant = 0,
			Input = 1,
			Output = 3,
			PushConstant = 9,
		};

		constexpr uint32_t BUILTIN_FRAG_DEPTH = 22;
		constexpr uint32_t EXECUTION_MODE_DEPTH_REPLACING = 12;
		constexpr uint32_t EXECUTION_MODE_LOCAL_SIZE = 17;
	} // namespace spv

	// Scalar kind and component count of an interface variable.
	struct IOType
	{
		// The default, '?' with no components, stands for a type the reader can't classify. The
		// tests also use it for a location that is absent, so that a missing variable compares
		// unequal to the expected type instead of making map::at throw.
		char kind = '?'; // 'f' float, 'u' unsigned, 'i' signed
		uint32_t components = 0;
		bool operator==(const IOType&) const = default;
	};

	// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the
	// namespace of IOType. A vec4 prints as "fx4" in a failure message.
	void PrintTo(const IOType& t, std::ostream* os)
	{
		*os << t.kind << 'x' << t.components;
	}

	// SpirvReader::Parse adds to the maps and only ever raises writes_frag_depth, without clearing
	// earlier contents. A test that looks at the result therefore needs a fresh object for each
	// module.
	struct Reflection
	{
		std::map<uint32_t, IOType> inputs; // by location
		std::map<uint32_t, IOType> outputs; // by location
		bool writes_frag_depth = false;
		// Comes from the module's execution mode, while writes_frag_depth comes from an output
		// variable. The two are gathered separately so that a test can demand that they agree.
		bool depth_replacing = false;
		bool has_kill = false;
		// (set, binding) -> image kind: 's' combined image sampler, 't' sampled image, 'w' storage image,
		// 'i' input attachment
		std::map<std::pair<uint32_t, uint32_t>, char> bindings;
		// Empty when the module has no push-constant variable at all, which differs from 0, the
		// size given for a type the reader can't measure.
		std::optional<uint32_t> push_constant_size;
		std::vector<uint32_t> spec_ids;
		uint32_t local_size[3] = {};
	};

	// Reads a module in two steps: one walk over the instruction stream fills tables keyed by
	// result id, then the variables are resolved through those tables. The tables are members that
	// are never cleared, so one reader serves one module.
	class SpirvReader
	{
	public:
		explicit SpirvReader(const std::vector<uint32_t>& words)
			: m_words(words)
		{
		}

		// Returns false for a short stream, a wrong magic number or an instruction whose length
		// doesn't fit. The output is filled only after the walk has succeeded, so a false result
		// leaves it untouched.
		bool Parse(Reflection* out)
		{
			if (m_words.size() < 5 || m_words[0] != spv::MAGIC)
				return false;
			size_t pos = 5;
			while (pos < m_words.size())
			{
				// The first word of an instruction packs its length in words above its opcode. For
				// example 0x0004003B is a four-word instruction with opcode 0x3B = 59, OpVariable.
				const uint32_t count = m_words[pos] >> 16;
				const uint16_t op = static_cast<uint16_t>(m_words[pos] & 0xFFFF);
				// A length of zero would keep the loop at the same position for ever, and a length
				// past the end would let Record read outside the vector.
				if (count == 0 || pos + count > m_words.size())
					return false;
				const uint32_t* w = &m_words[pos];
				Record(op, w, count);
				pos += count;
			}

			// Variables are resolved only now, when all types, pointers and decorations are known,
			// so the result doesn't depend on the order in which the instructions came.
			// Function-local variables are in this table too and fall through to the default case.
			for (const auto& [id, var] : m_variables)
			{
				const auto ptr = m_pointers.find(var.type);
				if (ptr == m_pointers.end())
					continue;
				const uint32_t pointee = ptr->second;
				const auto deco = m_decorations.find(id);
				// Looks up one decoration of the current variable. An undecorated variable and one
				// that lacks this decoration both give an empty result, so the callers need only
				// one check.
				const auto get = [&](uint32_t what) -> std::optional<uint32_t> {
					if (deco == m_decorations.end())
						return std::nullopt;
					const auto it = deco->second.find(what);
					return it == deco->second.end() ? std::nullopt : std::optional<uint32_t>(it->second);
				};

				switch (var.storage)
				{
					case spv::Input:
					case spv::Output:
					{
						// Built-ins are handled first and leave the switch, since they have no
						// location. The depth output is the only one that is remembered.
						if (const auto builtin = get(spv::BuiltIn))
						{
							if (var.storage == spv::Output && *builtin == spv::BUILTIN_FRAG_DEPTH)
								out->writes_frag_depth = true;
							break;
						}
						// A variable without a location, such as a block whose members carry the
						// built-in decorations, is not part of the numbered interface and is
						// skipped.
						const auto location = get(spv::Location);
						if (!location)
							break;
						(var.storage == spv::Input ? out->inputs : out->outputs)[*location] = GetIOType(pointee);
						break;
					}
					case spv::UniformConstant:
					{
						// Both decorations are required, because the pair is the key under which
						// the tests look a resource up.
						const auto set = get(spv::DescriptorSet);
						const auto binding = get(spv::Binding);
						if (set && binding)
							out->bindings[{*set, *binding}] = GetImageKind(pointee);
						break;
					}
					case spv::PushConstant:
						out->push_constant_size = GetSize(pointee);
						break;
					default:
						break;
				}
			}
			out->depth_replacing = m_depth_replacing;
			out->has_kill = m_has_kill;
			out->spec_ids = m_spec_ids;
			std::copy(std::begin(m_local_size), std::end(m_local_size), out->local_size);
			return true;
		}

	private:
		struct Variable
		{
			// Id of a pointer type, not of the variable's own type; Parse goes through m_pointers
			// to reach what it points to.
			uint32_t type;
			uint32_t storage;
		};
		struct TypeInfo
		{
			uint16_t op;
			// Index 0 is instruction word 2. An integer type thus has its width at 0 and its
			// signedness at 1, and a vector its component type at 0 and its component count at 1.
			std::vector<uint32_t> operands; // words after the result id
		};

		// Word 0 holds the length and opcode. Type instructions carry their result id in word 1,
		// but constants and variables carry their result type there and the id in word 2, which is
		// why the map keys below differ.
		void Record(uint16_t op, const uint32_t* w, uint32_t count)
		{
			switch (op)
			{
				case spv::OpTypeInt:
				case spv::OpTypeFloat:
				case spv::OpTypeVector:
				case spv::OpTypeImage:
				case spv::OpTypeSampledImage:
				case spv::OpTypeArray:
				case spv::OpTypeStruct:
					m_types[w[1]] = TypeInfo{op, std::vector<uint32_t>(w + 2, w + count)};
					break;
				case spv::OpTypePointer:
					// Word 2, the storage class, is left out: Parse takes the storage class from
					// the variable itself.
					m_pointers[w[1]] = w[3];
					break;
				case spv::OpConstant:
					// Keeps the first literal word, which is the whole value of a 32-bit constant.
					// GetSize uses these values as array lengths.
					if (count >= 4)
						m_constants[w[2]] = w[3];
					break;
				case spv::OpVariable:
					m_variables[w[2]] = Variable{w[1], w[3]};
					break;
				case spv::OpDecorate:
					// Decorations without a value, such as Block, take only three words and have
					// nothing to store, so they are passed over.
					if (count >= 4)
						m_decorations[w[1]][w[2]] = w[3];
					// Specialization ids are also collected in a list in stream order, because the
					// tests compare the ids themselves and not what they are attached to.
					if (count >= 4 && w[2] == spv::SpecId)
						m_spec_ids.push_back(w[3]);
					break;
				case spv::OpMemberDecorate:
					// Word 1 is the struct, word 2 the member index and word 4 the byte offset.
					// GetSize needs these offsets to measure a push-constant block.
					if (count >= 5 && w[3] == spv::Offset)
						m_member_offsets[w[1]][w[2]] = w[4];
					break;
				case spv::OpExecutionMode:
					if (count >= 3 && w[2] == spv::EXECUTION_MODE_DEPTH_REPLACING)
						m_depth_replacing = true;
					// The three sizes follow the mode in words 3 to 5, so the instruction must
					// have at least six words. A module without this mode keeps the zeros.
					if (count >= 6 && w[2] == spv::EXECUTION_MODE_LOCAL_SIZE)
						std::copy(w + 3, w + 6, m_local_size);
					break;
				case spv::OpKill:
					m_has_kill = true;
					break;
				default:
					break;
			}
		}

		// Reduces a type to its scalar kind and component count. A vec4 is a vector with operands
		// {float id, 4}: the recursion gives {'f', 1} for the component and the count is then
		// replaced, giving {'f', 4}. Types other than float, int and vector give the default
		// value.
		IOType GetIOType(uint32_t type) const
		{
			const auto it = m_types.find(type);
			if (it == m_types.end())
				return {};
			const TypeInfo& t = it->second;
			if (t.op == spv::OpTypeFloat)
				return {'f', 1};
			// The second operand of an integer type is its signedness, 0 for unsigned.
			if (t.op == spv::OpTypeInt)
				return {t.operands.size() > 1 && t.operands[1] ? 'i' : 'u', 1};
			if (t.op == spv::OpTypeVector && t.operands.size() >= 2)
			{
				IOType c = GetIOType(t.operands[0]);
				c.components = t.operands[1];
				return c;
			}
			return {};
		}

		// Called only for variables in the UniformConstant storage class. Uniform blocks and
		// storage buffers live in other classes, so they never show up in Reflection::bindings,
		// and a test can't check them through that map.
		char GetImageKind(uint32_t type) const
		{
			const auto it = m_types.find(type);
			if (it == m_types.end())
				return '?';
			if (it->second.op == spv::OpTypeSampledImage)
				return 's';
			// OpTypeImage operands: sampled type, dim, depth, arrayed, ms, sampled (1 or 2), format.
			constexpr uint32_t DIM_SUBPASS_DATA = 6;
			// The subpass dimension is tested before the sampled operand, because an input
			// attachment also has sampled = 2 and would otherwise be reported as a storage image.
			// With another dimension, 2 means storage and anything else a sampled texture.
			if (it->second.op == spv::OpTypeImage && it->second.operands.size() >= 6)
				return it->second.operands[1] == DIM_SUBPASS_DATA ? 'i' : it->second.operands[5] == 2 ? 'w' : 't';
			return '?';
		}

		// Byte size of a type as laid out in a block (scalars, vectors, arrays, structs).
		uint32_t GetSize(uint32_t type) const
		{
			const auto it = m_types.find(type);
			if (it == m_types.end())
				return 0;
			const TypeInfo& t = it->second;
			switch (t.op)
			{
				case spv::OpTypeInt:
				case spv::OpTypeFloat:
					// The first operand is a width in bits, so a 32-bit scalar gives 4 bytes.
					return t.operands.empty() ? 0 : t.operands[0] / 8;
				case spv::OpTypeVector:
					return GetSize(t.operands[0]) * t.operands[1];
				case spv::OpTypeArray:
				{
					// An array type names its length by the id of a constant, not by a number, so
					// the length has to be looked up; an unknown id gives size 0.
					const auto len = m_constants.find(t.operands[1]);
					return len == m_constants.end() ? 0 : GetSize(t.operands[0]) * len->second;
				}
				case spv::OpTypeStruct:
				{
					// The size is the furthest end of any member, with no padding after it. A
					// block whose last member is a float at offset 80 measures 84 bytes, even if
					// the pipeline layout reserves more.
					uint32_t end = 0;
					const auto offsets = m_member_offsets.find(type);
					for (uint32_t m = 0; m < t.operands.size(); m++)
					{
						uint32_t offset = 0;
						if (offsets != m_member_offsets.end())
						{
							const auto o = offsets->second.find(m);
							if (o != offsets->second.end())
								offset = o->second;
						}
						end = std::max(end, offset + GetSize(t.operands[m]));
					}
					return end;
				}
				default:
					return 0;
			}
		}

		// A reference, not a copy: the vector given to the constructor must outlive the reader.
		const std::vector<uint32_t>& m_words;
		std::map<uint32_t, TypeInfo> m_types;
		std::map<uint32_t, uint32_t> m_pointers;
		std::map<uint32_t, uint32_t> m_constants;
		std::map<uint32_t, Variable> m_variables;
		// Keyed by the decorated id and then by the decoration number, so a second value for the
		// same pair replaces the first.
		std::map<uint32_t, std::map<uint32_t, uint32_t>> m_decorations;
		std::map<uint32_t, std::map<uint32_t, uint32_t>> m_member_offsets;
		std::vector<uint32_t> m_spec_ids;
		uint32_t m_local_size[3] = {};
		bool m_depth_replacing = false;
		bool m_has_kill = false;
	};

	// --- The conversion pipelines and their defines ------------------------------------------

	struct ConvertVariant
	{
		ShaderConvert shader;
		// Selects HAS_DEPTH_OUTPUT: the shader writes to a depth attachment instead of returning
		// the value through colour output 0.
		bool depth_target;
		// Selects HAS_BILN, the variant that blends neighbouring texels in the shader.
		bool filtered;
	};

	// The shaders of the conversion-pipeline list (COPY and RTA_CORRECTION once: their entries
	// differ only in the colour mask; DEPTH32_TO_16/32_BITS and DEPTH32_TO_RGBA8/RGB8 each share
	// an entry point but are listed separately).
	std::vector<ConvertVariant> ConversionPipelines()
	{
		using SC = ShaderConvert;
		std::vector<ConvertVariant> list = {{SC::DEPTH_COPY, false, false}, {SC::DEPTH_COPY, true, false}};
		for (SC s : {SC::RGB5A1_TO_16_BITS, SC::DATM_1, SC::DATM_0, SC::DATM_1_RTA_CORRECTION, SC::DATM_0_RTA_CORRECTION,
				 SC::COLCLIP_INIT, SC::COLCLIP_RESOLVE, SC::RTA_DECORRECTION, SC::TRANSPARENCY_FILTER,
				 SC::DEPTH32_TO_16_BITS, SC::DEPTH32_TO_32_BITS, SC::DEPTH32_TO_RGBA8, SC::DEPTH32_TO_RGB8,
				 SC::DEPTH16_TO_RGB5A1})
			list.push_back({s, false, false});
		// Each of these four shaders is listed with every pairing of target kind and filter,
		// giving 16 entries. With the 16 before them and the 10 after, the list holds 42 variants.
		for (SC s : {SC::RGBA8_TO_DEPTH32, SC::RGBA8_TO_DEPTH24, SC::RGBA8_TO_DEPTH16, SC::RGB5A1_TO_DEPTH16})
		{
			list.push_back({s, false, false});
			list.push_back({s, true, false});
			list.push_back({s, false, true});
			list.push_back({s, true, true});
		}
		list.push_back({SC::DEPTH32_TO_DEPTH24, false, false});
		list.push_back({SC::DEPTH32_TO_DEPTH24, true, false});
		for (SC s : {SC::DOWNSAMPLE_COPY, SC::RGBA_TO_8I, SC::RGB5A1_TO_8I, SC::CLUT_4, SC::CLUT_8, SC::YUV, SC::COPY,
				 SC::RTA_CORRECTION})
			list.push_back({s, false, false});
		return list;
	}

	// These flags depend on the shader alone. The remaining two defines, for the filter and for
	// the depth target, vary between pipelines of the same shader and are therefore kept in
	// ConvertVariant.
	struct ConvertDefines
	{
		bool stencil = false;
		bool integer = false;
		bool float32_input = false;
		bool float32_output = false;
	};

	// Sorts a shader into the define groups by list membership. A shader found in no list keeps
	// all flags false, which the tests treat as one that writes a vec4 colour. DEPTH_COPY and
	// DEPTH32_TO_DEPTH24 stand in both float lists, since they read and write depth.
	ConvertDefines DefinesOf(ShaderConvert s)
	{
		using SC = ShaderConvert;
		const auto any = [s](std::initializer_list<SC> l) { return std::find(l.begin(), l.end(), s) != l.end(); };
		ConvertDefines d;
		d.stencil = any({SC::DATM_1, SC::DATM_0, SC::DATM_1_RTA_CORRECTION, SC::DATM_0_RTA_CORRECTION});
		d.integer = any({SC::RGB5A1_TO_16_BITS, SC::DEPTH32_TO_16_BITS, SC::DEPTH32_TO_32_BITS});
		d.float32_input = any({SC::DEPTH_COPY, SC::DEPTH32_TO_16_BITS, SC::DEPTH32_TO_32_BITS, SC::DEPTH32_TO_RGBA8,
			SC::DEPTH32_TO_RGB8, SC::DEPTH16_TO_RGB5A1, SC::DEPTH32_TO_DEPTH24});
		d.float32_output = any({SC::DEPTH_COPY, SC::RGBA8_TO_DEPTH32, SC::RGBA8_TO_DEPTH24, SC::RGBA8_TO_DEPTH16,
			SC::RGB5A1_TO_DEPTH16, SC::DEPTH32_TO_DEPTH24});
		return d;
	}

	// The lines the conversion pipelines put before the file.
	std::string DefineLines(const ConvertVariant& v)
	{
		const ConvertDefines d = DefinesOf(v.shader);
		// The flags are turned into int because fmt would print a bool as "true" or "false". The
		// argument order must follow the order of the names: filtered RGBA8_TO_DEPTH24 for a depth
		// target gives 1, 0, 0, 1, 0, 1.
		return fmt::format("#define HAS_BILN {}\n#define HAS_STENCIL_OUTPUT {}\n#define HAS_INTEGER_OUTPUT {}\n"
						   "#define HAS_DEPTH_OUTPUT {}\n#define HAS_FLOAT32_INPUT {}\n#define HAS_FLOAT32_OUTPUT {}\n",
			int(v.filtered), int(d.stencil), int(d.integer), int(v.depth_target), int(d.float32_input),
			int(d.float32_output));
	}

	// The CAS source as the device completes it: each header replaces its include line.
	std::optional<std::string> CompleteCASSource(std::string text)
	{
		// Takes the text by value and edits that copy. Each pass swaps the first occurrence of one
		// include line for the header's text; an unreadable header or an include line that isn't
		// there gives an empty result.
		for (const char* name : {"ffx_a.h", "ffx_cas.h"})
		{
			const std::optional<std::string> header =
				GSDevice::ReadShaderSource(EmuFolders::Resources, fmt::format("shaders/common/{}", name));
			const std::string line = fmt::format("#include \"{}\"", name);
			const size_t pos = text.find(line);
			if (!header.has_value() || pos == std::string::npos)
				return std::nullopt;
			text.replace(pos, line.size(), *header);
		}
		return text;
	}

	const IOType VEC2{'f', 2};
	const IOType VEC4{'f', 4};

	// Points the resources folder at the repository root (which holds shaders/ as the resources
	// folder does) and the logs folder at a temporary folder, for the object's lifetime.
	class ScopedShaderFolders
	{
	public:
		// The initializers save both folders before the body replaces them. Whatever reads a
		// shader through EmuFolders::Resources has to run while such an object is alive.
		ScopedShaderFolders()
			: m_logs("gsr_vk_shader_files")
			, m_old_resources(EmuFolders::Resources)
			, m_old_logs(EmuFolders::Logs)
		{
			EmuFolders::Resources = VKTest::RepositoryRoot();
			EmuFolders::Logs = m_logs.Path().string();
		}
		~ScopedShaderFolders()
		{
			EmuFolders::Resources = m_old_resources;
			EmuFolders::Logs = m_old_logs;
		}

		// Copying is forbidden because the destructor of a copy would put the old folders back
		// while the first object is still in use.
		ScopedShaderFolders(const ScopedShaderFolders&) = delete;
		ScopedShaderFolders& operator=(const ScopedShaderFolders&) = delete;

	private:
		TestTempDir m_logs;
		std::string m_old_resources;
		std::string m_old_logs;
	};

	// A file that can't be read is recorded as a failure and gives an empty string. The check is
	// non-fatal because the fatal GoogleTest assertions can't be used in a function that returns a
	// value; callers that can't go on with empty text assert on it themselves.
	std::string ReadShader(const char* name)
	{
		std::optional<std::string> text = GSDevice::ReadShaderSource(EmuFolders::Resources, name);
		EXPECT_TRUE(text.has_value()) << name;
		return text.value_or(std::string());
	}

	// The three arguments pick the preamble that the cache puts before a graphics stage. The tests
	// vary them to stand for devices with different features.
	VKShaderCache::Config DeviceConfig(bool texture_barrier, bool feedback_loop, bool rov)
	{
		VKShaderCache::Config config;
		config.disable_shader_cache = true;
		config.texture_barrier = texture_barrier;
		config.feedback_loop_layout = feedback_loop;
		config.rov = rov;
		return config;
	}

	// One stage as the device assembles and compiles it; nothing (with a failure recorded) when
	// it does not compile.
	std::optional<std::vector<uint32_t>> CompileStage(const VKShaderCache& cache, ShaderType type,
		const std::string& source, const char* entry, const std::string& label)
	{
		// Compute sources are compiled exactly as given, so `entry` has no effect for them. Vertex
		// and fragment sources first go through BuildStageSource, which receives the entry-point
		// name.
		const std::string text = (type == ShaderType::Compute) ? source : cache.BuildStageSource(type, source, entry);
		std::optional<std::vector<uint32_t>> spv = cache.CompileShaderToSPV(type, text);
		// An empty word list is treated like a failed compile, so callers that get a value can
		// rely on at least one word.
		if (!spv.has_value() || spv->empty())
		{
			ADD_FAILURE() << label << " does not compile";
			return std::nullopt;
		}
		return spv;
	}

	class VKShaderFilesTest : public ::testing::Test
	{
	protected:
		void SetUp() override
		{
			// m_folders is a member and so is constructed before SetUp runs; the resources path
			// checked here is already the repository root.
			ASSERT_TRUE(std::filesystem::is_directory(std::filesystem::path(EmuFolders::Resources) / "shaders" / "vulkan"));
		}

		static std::string Read(const char* name) { return ReadShader(name); }

		// Compiles one stage and reads its interface back; false when that fails.
		static bool Compile(const VKShaderCache& cache, ShaderType type, const std::string& source, const char* entry,
			Reflection* out, const std::string& label)
		{
			// Failures are recorded without ending the test, and the false result lets a loop over
			// variants carry on with the next one.
			const std::optional<std::vector<uint32_t>> spv = CompileStage(cache, type, source, entry, label);
			if (!spv.has_value())
				return false;
			if (!SpirvReader(*spv).Parse(out))
			{
				ADD_FAILURE() << label << " gives unreadable SPIR-V";
				return false;
			}
			return true;
		}

		// The utility interface: a vertex stage reading position and texture coordinate and
		// handing the coordinate on, fragment stages reading it.
		static void ExpectUtilityVertex(const Reflection& r, const std::string& label)
		{
			EXPECT_EQ(r.inputs.size(), 2u) << label;
			// The fallback to IOType{} turns a missing location into an ordinary mismatch in the
			// test output.
			EXPECT_EQ(r.inputs.count(0) ? r.inputs.at(0) : IOType{}, VEC4) << label;
			EXPECT_EQ(r.inputs.count(1) ? r.inputs.at(1) : IOType{}, VEC2) << label;
			EXPECT_EQ(r.outputs.count(0) ? r.outputs.at(0) : IOType{}, VEC2) << label;
		}

		// Sets upper limits rather than an exact interface. The compiler may drop inputs, samplers
		// and constants a shader doesn't use, so having none of them passes, but anything present
		// must be the coordinate at location 0, a combined sampler at set 0, binding 0, and a push
		// block within the limit.
		static void ExpectUtilityFragment(const Reflection& r, const std::string& label, uint32_t max_push_constants = 96)
		{
			for (const auto& [location, type] : r.inputs)
				EXPECT_TRUE(location == 0 && type == VEC2) << label << ": input at location " << location;
			for (const auto& [binding, kind] : r.bindings)
			{
				EXPECT_EQ(binding, std::make_pair(0u, 0u)) << label;
				EXPECT_EQ(kind, 's') << label;
			}
			if (r.push_constant_size.has_value())
			{
				EXPECT_LE(*r.push_constant_size, max_push_constants) << label;
			}
		}

		ScopedShaderFolders m_folders;
	};
} // namespace

TEST_F(VKShaderFilesTest, ConversionShadersMatchTheirPipelines)
{
	const VKShaderCache cache(DeviceConfig(true, false, false));
	const std::string source = Read("shaders/vulkan/convert.glsl");
	ASSERT_FALSE(source.empty());

	Reflection vs;
	if (Compile(cache, ShaderType::Vertex, source, nullptr, &vs, "convert.glsl vertex main"))
		ExpectUtilityVertex(vs, "convert.glsl vertex main");

	// The vertex stage was compiled once above, without conversion defines; the loop varies only
	// the fragment stage. A variant that doesn't compile is skipped so that the others still get
	// reported.
	for (const ConvertVariant& v : ConversionPipelines())
	{
		const char* entry = GetShaderConvertName(v.shader);
		const std::string label = fmt::format("{} ({}, depth target {}, filtered {})", entry,
			GetShaderConvertMacroName(v.shader), v.depth_target, v.filtered);
		Reflection r;
		if (!Compile(cache, ShaderType::Fragment, DefineLines(v) + source, entry, &r, label))
			continue;

		// The conversions are held to 32 bytes of push constants, less than the 96 allowed by
		// default.
		ExpectUtilityFragment(r, label, 32);
		const ConvertDefines d = DefinesOf(v.shader);
		if (v.depth_target || d.stencil)
		{
			// Depth-only or stencil-only passes: no colour attachment to write.
			EXPECT_TRUE(r.outputs.empty()) << label;
		}
		else
		{
			// The integer flag is tested first. DEPTH32_TO_16_BITS thus expects one unsigned
			// value, RGBA8_TO_DEPTH24 on a colour target one float, and COPY a vec4.
			const IOType expected = d.integer ? IOType{'u', 1} : d.float32_output ? IOType{'f', 1} : VEC4;
			EXPECT_EQ(r.outputs.size(), 1u) << label;
			EXPECT_EQ(r.outputs.count(0) ? r.outputs.at(0) : IOType{}, expected) << label;
		}
		EXPECT_EQ(r.writes_frag_depth, v.depth_target) << label;
		// Vulkan requires the depth-replacing mode in a shader that writes gl_FragDepth, so both
		// values have to follow the target kind together.
		EXPECT_EQ(r.depth_replacing, v.depth_target) << label;
		// The destination-alpha set-up marks pixels by discarding the others.
		if (d.stencil)
		{
			EXPECT_TRUE(r.has_kill) << label;
		}
	}
}

TEST_F(VKShaderFilesTest, PrimitiveIdShadersCompileWithoutConversionDefines)
{
	const VKShaderCache cache(DeviceConfig(true, false, false));
	const std::string source = Read("shaders/vulkan/convert.glsl");
	// The four entry points differ only in their final digit. They are compiled from the bare
	// file, so it must compile without the lines made by DefineLines.
	for (int v = 0; v < 4; v++)
	{
		const std::string entry = fmt::format("ps_primid_image_init_{}", v);
		Reflection r;
		if (!Compile(cache, ShaderType::Fragment, source, entry.c_str(), &r, entry))
			continue;
		ExpectUtilityFragment(r, entry);
		// The pipeline writes red only into an R32 float image.
		ASSERT_TRUE(r.outputs.count(0)) << entry;
		EXPECT_EQ(r.outputs.at(0).kind, 'f') << entry;
		EXPECT_FALSE(r.writes_frag_depth) << entry;
	}
}

TEST_F(VKShaderFilesTest, DisplayShadersCompileWithTheUtilityInterface)
{
	const VKShaderCache cache(DeviceConfig(true, false, false));

	struct FileEntries
	{
		const char* file;
		std::vector<std::string> entries;
		uint32_t push_constants; // bytes the shaders may read
	};
	std::vector<std::string> present;
	// The names are taken from the enumeration up to Count, so a display shader added there is
	// tested without a change here.
	for (uint32_t i = 0; i < static_cast<uint32_t>(DisplayShader::Count); i++)
		present.push_back(GetDisplayShaderName(static_cast<DisplayShader>(i)));
	const FileEntries files[] = {
		{"shaders/vulkan/present.glsl", present, 96},
		{"shaders/vulkan/interlace.glsl", {"ps_main0", "ps_main1", "ps_main2", "ps_main3", "ps_main4"}, 16},
		{"shaders/vulkan/merge.glsl", {"ps_main0", "ps_main1"}, 16},
	};

	for (const FileEntries& f : files)
	{
		const std::string source = Read(f.file);
		Reflection vs;
		// Each of these files has its own vertex main, which must offer the same interface as the
		// one in convert.glsl.
		if (Compile(cache, ShaderType::Vertex, source, nullptr, &vs, f.file))
			ExpectUtilityVertex(vs, f.file);
		for (const std::string& entry : f.entries)
		{
			const std::string label = fmt::format("{} {}", f.file, entry);
			Reflection r;
			if (!Compile(cache, ShaderType::Fragment, source, entry.c_str(), &r, label))
				continue;
			ExpectUtilityFragment(r, label, f.push_constants);
			EXPECT_EQ(r.outputs.size(), 1u) << label;
			EXPECT_EQ(r.outputs.count(0) ? r.outputs.at(0) : IOType{}, VEC4) << label;
		}
	}

	// Shade boost: both stages are the file's own main.
	const std::string shadeboost = Read("shaders/vulkan/shadeboost.glsl");
	Reflection sb_vs, sb_fs;
	if (Compile(cache, ShaderType::Vertex, shadeboost, nullptr, &sb_vs, "shadeboost.glsl vertex"))
		ExpectUtilityVertex(sb_vs, "shadeboost.glsl vertex");
	if (Compile(cache, ShaderType::Fragment, shadeboost, nullptr, &sb_fs, "shadeboost.glsl fragment"))
	{
		ExpectUtilityFragment(sb_fs, "shadeboost.glsl fragment", 16);
		// Comparing an optional with a number also fails when the optional is empty, so this
		// demands that a block exists and measures exactly four floats.
		EXPECT_EQ(sb_fs.push_constant_size, 16u);
	}

	// FXAA: the define line before the shared file, entry ps_main; the vertex stage is convert.glsl's.
	const std::string fxaa = "#define FXAA_GLSL_VK 1\n" + Read("shaders/common/fxaa.fx");
	Reflection fx;
	if (Compile(cache, ShaderType::Fragment, fxaa, "ps_main", &fx, "fxaa.fx ps_main"))
	{
		// A limit of 0 would still accept a block of size 0, so the next check demands that there
		// is no push-constant block at all.
		ExpectUtilityFragment(fx, "fxaa.fx ps_main", 0);
		EXPECT_FALSE(fx.push_constant_size.has_value());
		EXPECT_EQ(fx.outputs.count(0) ? fx.outputs.at(0) : IOType{}, VEC4);
	}
}

TEST_F(VKShaderFilesTest, PresentConstantsEndWithTheTimeAtOffset80)
{
	// The present constants are 96 bytes; the shaders may read up to the time value at offset 80.
	const VKShaderCache cache(DeviceConfig(true, false, false));
	const std::string source = Read("shaders/vulkan/present.glsl");
	Reflection r;
	ASSERT_TRUE(Compile(cache, ShaderType::Fragment, source, "ps_filter_scanlines", &r, "ps_filter_scanlines"));
	ASSERT_TRUE(r.push_constant_size.has_value());
	// The measured size is the end of the last member: offset 80 plus one 4-byte float is 84. A
	// change to any earlier member of the block would move that end.
	EXPECT_EQ(*r.push_constant_size, 84u);
}

TEST_F(VKShaderFilesTest, ImGuiShadersMatchTheirVertexLayout)
{
	const VKShaderCache cache(DeviceConfig(true, false, false));
	const std::string source = Read("shaders/vulkan/imgui.glsl");
	Reflection vs, fs;
	ASSERT_TRUE(Compile(cache, ShaderType::Vertex, source, "vs_main", &vs, "imgui.glsl vs_main"));
	ASSERT_TRUE(Compile(cache, ShaderType::Fragment, source, "ps_main", &fs, "imgui.glsl ps_main"));

	// Compared as a whole map, so an extra or missing vertex input fails as well as one of the
	// wrong type.
	const std::map<uint32_t, IOType> vertex_inputs = {{0, VEC2}, {1, VEC2}, {2, VEC4}};
	EXPECT_EQ(vs.inputs, vertex_inputs);
	EXPECT_EQ(vs.push_constant_size, 16u);
	// What the vertex stage hands on is what the fragment stage reads.
	EXPECT_EQ(vs.outputs, fs.inputs);
	EXPECT_EQ(fs.outputs.count(0) ? fs.outputs.at(0) : IOType{}, VEC4);
	const std::map<std::pair<uint32_t, uint32_t>, char> sampler = {{{0, 0}, 's'}};
	EXPECT_EQ(fs.bindings, sampler);
}

TEST_F(VKShaderFilesTest, CasComputeShaderCompilesWithItsHeadersInlined)
{
	const VKShaderCache cache(DeviceConfig(true, false, false));
	const std::optional<std::string> source = CompleteCASSource(Read("shaders/vulkan/cas.glsl"));
	ASSERT_TRUE(source.has_value()) << "cas.glsl or its headers are missing, or an include line is not there";
	// An include left in the text would mean that the file names a header which CompleteCASSource
	// doesn't fill in.
	EXPECT_EQ(source->find("#include"), std::string::npos);

	Reflection r;
	ASSERT_TRUE(Compile(cache, ShaderType::Compute, *source, nullptr, &r, "cas.glsl"));
	// A plain sampled image and a storage image, without a sampler. VKShaderCasTest builds its set
	// layout with the same two bindings.
	const std::map<std::pair<uint32_t, uint32_t>, char> bindings = {{{0, 0}, 't'}, {{0, 1}, 'w'}};
	EXPECT_EQ(r.bindings, bindings);
	EXPECT_EQ(r.push_constant_size, 48u);
	// The single specialization constant is the switch that VKShaderCasTest sets to make its two
	// pipelines from one module.
	EXPECT_EQ(r.spec_ids, std::vector<uint32_t>{0});
	// One invocation per pixel of a 16 x 16 tile: the dispatch is ceil(size / 16).
	EXPECT_EQ(r.local_size[0], 16u);
	EXPECT_EQ(r.local_size[1], 16u);
	EXPECT_EQ(r.local_size[2], 1u);
}

TEST_F(VKShaderFilesTest, TfxBareSourceCompilesForBothStages)
{
	const VKShaderCache cache(DeviceConfig(true, false, false));
	const std::string source = Read("shaders/vulkan/tfx.glsl");
	Reflection vs, fs;
	// No selector macros are put in front, so the file has to compile for both stages with only
	// the preamble of the cache.
	EXPECT_TRUE(Compile(cache, ShaderType::Vertex, source, nullptr, &vs, "tfx.glsl vertex"));
	EXPECT_TRUE(Compile(cache, ShaderType::Fragment, source, nullptr, &fs, "tfx.glsl fragment"));
}

TEST_F(VKShaderFilesTest, TfxVertexVariantsReadTheVertexLayoutOfTheirExpansion)
{
	const VKShaderCache cache(DeviceConfig(true, false, false));
	const std::string source = Read("shaders/vulkan/tfx.glsl");
	const IOType F1{'f', 1}, F2{'f', 2}, F4{'f', 4}, U1{'u', 1}, U2{'u', 2}, U4{'u', 4};
	for (unsigned variant = 0; variant <= 6; variant++)
	{
		// Variants 0 and 1: no expansion, with STQ and with fixed-point coordinates.
		const unsigned expand = variant == 0 ? 0 : variant - 1;
		// Variants 0 and 1 both give expansion 0, and variants 2 to 6 give expansions 1 to 5. Of
		// these only variant 1 sets fst, so the fixed-point coordinates are checked on the
		// unexpanded vertex alone.
		GSHWDrawConfig::VSSelector sel{};
		sel.tme = 1;
		sel.fst = variant == 1;
		sel.iip = expand != 5;
		sel.point_size = expand == 0;
		sel.expand = expand;
		// The unary plus turns the selector field into a temporary int, since a bit-field can't be
		// bound to the reference parameters of fmt::format.
		const std::string label = fmt::format("tfx.glsl vertex, expand {} fst {}", expand, +sel.fst);
		Reflection r;
		ASSERT_TRUE(Compile(cache, ShaderType::Vertex, GetTFXVertexShaderMacros(sel, true) + source, nullptr, &r, label));
		if (expand == 0)
		{
			// The 32-byte vertex: ST, RGBA, Q, XY, Z, UV, FOG; the texture coordinates it does not
			// use are left out by the compiler.
			std::map<uint32_t, IOType> expected = {{1, U4}, {3, U2}, {4, U1}, {6, F4}};
			if (sel.fst)
				expected.insert({{5, U2}});
			else
				expected.insert({{0, F2}, {2, F1}});
			EXPECT_EQ(r.inputs, expected) << label;
			EXPECT_FALSE(r.push_constant_size.has_value()) << label;
		}
		else
		{
			// Expanded primitives pull their vertices from the storage buffer, based by the push constants.
			EXPECT_TRUE(r.inputs.empty()) << label;
			// value_or(0) makes an absent block fail against 16 just as a block of another size
			// would.
			EXPECT_EQ(r.push_constant_size.value_or(0), 16u) << label;
		}
		const std::map<uint32_t, IOType> outputs = {{0, F4}, {1, F4}, {2, F1}, {3, F2}};
		// The outputs are the same for every expansion, so one fragment stage can be paired with
		// any of these vertex stages.
		EXPECT_EQ(r.outputs, outputs) << label;
	}
}

TEST_F(VKShaderFilesTest, TfxFragmentVariantsDeclareWhatTheyReadAndWrite)
{
	using PS = GSHWDrawConfig::PSSelector;
	enum Preamble
	{
		NoBarrier,
		Barrier,
		FeedbackLoop,
		Interlock,
	};
	// Every case starts from this selector, and its fill function changes only the fields the case
	// is about. tfx 0 keeps the texture read in place, which is why most cases expect the texture
	// slot.
	const auto base = [] {
		PS s{};
		s.tfx = 0;
		s.tcc = 1;
		s.iip = 1;
		s.no_color1 = 1;
		return s;
	};
	struct Case
	{
		const char* name;
		// A plain function pointer is enough because the lambdas in the table capture nothing.
		void (*fill)(PS&);
		Preamble preamble;
		std::map<std::pair<uint32_t, uint32_t>, char> bindings;
		bool colour_output;
		bool depth_output;
	};
	// Bindings the variant uses (the compiler drops the others).
	const std::map<std::pair<uint32_t, uint32_t>, char> tex = {{{1, 0}, 's'}};
	// Builds the expected set from the texture slot plus the extra slots of a case. It starts from
	// a copy, so `tex` stays as it is for the next case.
	const auto with = [&tex](std::initializer_list<std::pair<const std::pair<uint32_t, uint32_t>, char>> extra) {
		std::map<std::pair<uint32_t, uint32_t>, char> m = tex;
		m.insert(extra);
		return m;
	};
	// The same colour read shows up as an input attachment 'i' with barriers and as a sampled
	// texture 't' without them or with the feedback-loop layout. The interlock case expects
	// storage images at bindings 5 and 6 and no attachment output, because colour and depth are
	// then written through those images.
	const Case cases[] = {
		{"plain textured draw", [](PS&) {}, Barrier, tex, true, false},
		{"blend reading Cd, input attachment", [](PS& s) { s.blend_b = 1; s.blend_d = 1; }, Barrier, with({{{1, 2}, 'i'}}), true, false},
		{"blend reading Cd, without barriers", [](PS& s) { s.blend_b = 1; s.blend_d = 1; }, NoBarrier, with({{{1, 2}, 't'}}), true, false},
		{"blend reading Cd, feedback loop", [](PS& s) { s.blend_b = 1; s.blend_d = 1; }, FeedbackLoop, with({{{1, 2}, 't'}}), true, false},
		{"hardware blend with Cd mixed in reads nothing", [](PS& s) { s.blend_mix = 1; s.blend_hw = 1; }, Barrier, tex, true, false},
		{"frame-buffer mask", [](PS& s) { s.fbmask = 1; }, Barrier, with({{{1, 2}, 'i'}}), true, false},
		{"destination alpha by barrier", [](PS& s) { s.date = 5; }, Barrier, with({{{1, 2}, 'i'}}), true, false},
		{"destination alpha by primitive ID", [](PS& s) { s.date = 3; }, Barrier, with({{{1, 3}, 't'}}), true, false},
		{"depth test in the shader", [](PS& s) { s.ztst = 2; }, Barrier, with({{{1, 4}, 'i'}}), true, false},
		{"alpha fail keeping depth", [](PS& s) { s.atst = 2; s.afail = 1; }, NoBarrier, with({{{1, 4}, 't'}}), true, true},
		{"alpha fail keeping alpha and depth", [](PS& s) { s.atst = 2; s.afail = 5; }, Barrier,
			with({{{1, 2}, 'i'}, {{1, 4}, 'i'}}), true, true},
		{"depth clamp", [](PS& s) { s.zclamp = 1; }, Barrier, tex, true, true},
		{"AA1 triangle writing depth", [](PS& s) { s.aa1 = 3; }, Barrier, with({{{1, 4}, 'i'}}), true, true},
		{"palette", [](PS& s) { s.pal_fmt = 3; }, Barrier, with({{{1, 1}, 't'}}), true, false},
		{"depth only", [](PS& s) { s.no_color = 1; s.zfloor = 1; }, Barrier, {}, false, true},
		{"raster-ordered colour and depth", [](PS& s) { s.rov_color = 1; s.rov_depth = 1; s.ztst = 2; s.blend_b = 1; s.blend_d = 1; },
			Interlock, with({{{1, 5}, 'w'}, {{1, 6}, 'w'}}), false, false},
	};
	const std::string source = Read("shaders/vulkan/tfx.glsl");
	for (const Case& c : cases)
	{
		// Interlock and FeedbackLoop both also switch barriers on, since only NoBarrier leaves
		// them off. Each case needs its own cache because the configuration is given when the
		// cache is made.
		const VKShaderCache cache(DeviceConfig(c.preamble != NoBarrier, c.preamble == FeedbackLoop, c.preamble == Interlock));
		PS sel = base();
		c.fill(sel);
		Reflection r;
		ASSERT_TRUE(Compile(cache, ShaderType::Fragment, GetTFXFragmentShaderMacros(sel) + source, nullptr, &r, c.name));
		// The target slots exactly; the texture and palette slots where the case names them (the
		// compiler may keep an unused one).
		std::map<std::pair<uint32_t, uint32_t>, char> seen;
		for (const auto& [key, kind] : r.bindings)
		{
			// Bindings from 2 upward always count, so an unexpected target read is noticed.
			// Bindings 0 and 1 count only when the case names them, which tolerates an unused
			// texture or palette slot that the compiler kept.
			if (key.second >= 2 || c.bindings.count(key))
				seen[key] = kind;
		}
		EXPECT_EQ(seen, c.bindings) << c.name;
		EXPECT_EQ(r.outputs.count(0) != 0, c.colour_output) << c.name;
		EXPECT_EQ(r.writes_frag_depth, c.depth_output) << c.name;
		// Every selector must match what the device decides it reads: the target slots are bound
		// only then.
		EXPECT_EQ(r.bindings.count({1, 2}) != 0, sel.ReadsColorTarget() && !sel.rov_color) << c.name;
		// Ties the compiled shader to the selector's own answer. If they disagreed, the shader
		// could read a slot that nothing was bound to, or a bound slot would go unread.
		EXPECT_EQ(r.bindings.count({1, 4}) != 0, sel.ReadsDepthTarget() && !sel.rov_depth) << c.name;
	}
}

TEST_F(VKShaderFilesTest, EveryPreambleTheDeviceWritesIsAccepted)
{
	// Without barriers, with them, with the feedback-loop layout; each with and without
	// fragment-shader interlock. One shader per file and stage stands for the rest (the full
	// matrix runs in scripts/validate-shaders.sh).
	const struct
	{
		bool barrier, feedback, rov;
	} configs[] = {{false, false, false}, {true, false, false}, {true, true, false}, {false, false, true},
		{true, false, true}, {true, true, true}};

	const std::string convert = Read("shaders/vulkan/convert.glsl");
	const std::string imgui = Read("shaders/vulkan/imgui.glsl");
	const std::string fxaa = "#define FXAA_GLSL_VK 1\n" + Read("shaders/common/fxaa.fx");
	const ConvertVariant depth_variant{ShaderConvert::RGBA8_TO_DEPTH24, true, true};
	for (const auto& c : configs)
	{
		const VKShaderCache cache(DeviceConfig(c.barrier, c.feedback, c.rov));
		const std::string tag = fmt::format("barrier {}, feedback loop {}, interlock {}", c.barrier, c.feedback, c.rov);
		// Shared by all compiles in the loop body. Its contents pile up and are never looked at;
		// only the failures recorded inside Compile matter here, so the returned flags are left
		// unused.
		Reflection r;
		Compile(cache, ShaderType::Vertex, convert, nullptr, &r, "convert.glsl vertex, " + tag);
		Compile(cache, ShaderType::Fragment, DefineLines(depth_variant) + convert, "ps_convert_rgba8_depth24", &r,
			"ps_convert_rgba8_depth24, " + tag);
		Compile(cache, ShaderType::Fragment, convert, "ps_primid_image_init_3", &r, "ps_primid_image_init_3, " + tag);
		Compile(cache, ShaderType::Vertex, imgui, "vs_main", &r, "imgui.glsl vs_main, " + tag);
		Compile(cache, ShaderType::Fragment, fxaa, "ps_main", &r, "fxaa.fx ps_main, " + tag);
	}
}

// --- The conversions run on the software driver --------------------------------------------------

namespace
{
	// A utility draw with the conversion shaders on real images: a sampled source, one colour
	// target (loaded, so channels outside the write mask keep their contents), the utility
	// layout (one combined image sampler, 96 bytes of push constants) and a point sampler.
	// Every image stays in the general layout. The suite's tests (and those of the suites below,
	// one at a time) share one instance and device; everything else is each test's own.
	class VKShaderConversionTest : public VKTest::LavapipeDeviceTest
	{
	protected:
		VKShaderConversionTest()
			: LavapipeDeviceTest(&s_shared_context)
		{
		}

		// The two fixtures derived from this class inherit this function, so GoogleTest runs it at
		// the end of each of those suites too.
		static void TearDownTestSuite() { s_shared_context.Release(); }

		static inline VKTest::LavapipeSharedContext s_shared_context;

		struct Image
		{
			VkImage image = VK_NULL_HANDLE;
			VKAllocation* allocation = nullptr;
			VkImageView view = VK_NULL_HANDLE;
			uint32_t width = 0;
			uint32_t height = 0;
			uint32_t texel_size = 0;
			VkFormat format = VK_FORMAT_UNDEFINED;
			// Convert reads this field to tell a depth target from a colour target, so it must be
			// set for every depth image.
			VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
		};

		void SetUp() override
		{
			LavapipeDeviceTest::SetUp();
			// A skip or a fatal failure in the base SetUp leaves only that function. Without this
			// check the code below would go on without a usable device.
			if (IsSkipped() || HasFatalFailure())
				return;
			// Must come before any image is made, because CreateImage and CreateDepthImage record
			// their uploads into the current command buffer.
			ASSERT_TRUE(CreateCommandFrames());
			// Redirects the resources folder, so it has to precede the shader reads below. It is
			// an optional so that nothing is redirected when the test is skipped.
			m_folders.emplace();
			m_cache.emplace(DeviceConfig(true, false, false));
			m_convert = ReadShader("shaders/vulkan/convert.glsl");
			ASSERT_FALSE(m_convert.empty());

			VKDescriptorSetLayoutBuilder dslb;
			// One combined image sampler at set 0, binding 0, the interface that
			// ExpectUtilityFragment demands of the compiled shaders.
			dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
			m_set_layout = dslb.Create(Device());
			ASSERT_NE(m_set_layout, VK_NULL_HANDLE);
			VKPipelineLayoutBuilder plb;
			plb.AddDescriptorSet(m_set_layout);
			// The range covers both stages, so every push command that touches these bytes has to
			// name both stage flags, as DrawWith does.
			plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 96);
			m_pipeline_layout = plb.Create(Device());
			ASSERT_NE(m_pipeline_layout, VK_NULL_HANDLE);

			VkSamplerCreateInfo sci = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
			sci.magFilter = VK_FILTER_NEAREST;
			sci.minFilter = VK_FILTER_NEAREST;
			sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
			sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
			// With nearest mipmap selection a level of detail of up to 0.25 still rounds to level
			// 0, the only level these images have.
			sci.maxLod = 0.25f;
			sci.maxAnisotropy = 1.0f;
			ASSERT_EQ(vkCreateSampler(Device(), &sci, nullptr, &m_sampler), VK_SUCCESS);
			// The same structure is reused with only the filters changed, so both samplers clamp
			// to the edge in the same way.
			sci.magFilter = VK_FILTER_LINEAR;
			sci.minFilter = VK_FILTER_LINEAR;
			ASSERT_EQ(vkCreateSampler(Device(), &sci, nullptr, &m_linear_sampler), VK_SUCCESS);

			const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 64},
				{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 16}, {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 16}};
			// Sets are never freed one by one, so these numbers limit a single test: at most 64
			// draws, and at most 16 CAS passes, since each of those takes one sampled and one
			// storage image. The pool is new for each test.
			const VkDescriptorPoolCreateInfo dpci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 64, 3, sizes};
			ASSERT_EQ(vkCreateDescriptorPool(Device(), &dpci, nullptr, &m_descriptor_pool), VK_SUCCESS);

			// Compiles the common vertex stage up front, so that a broken one ends the test here
			// and not in the middle of a draw.
			ASSERT_NE(VertexShaderOf("shaders/vulkan/convert.glsl"), VK_NULL_HANDLE);
		}

		void TearDown() override
		{
			// TearDown also runs after a skipped or failed SetUp, when there may be no device.
			// Handles that were never created are still null, which the vkDestroy functions
			// accept.
			if (m_context && Device() != VK_NULL_HANDLE)
			{
				// No object may be destroyed while the device is still using it.
				vkDeviceWaitIdle(Device());
				for (const std::unique_ptr<Image>& image : m_images)
				{
					vkDestroyImageView(Device(), image->view, nullptr);
					m_allocator.DestroyImage(image->image, image->allocation);
				}
				for (const auto& [file, module] : m_vertex_shaders)
					vkDestroyShaderModule(Device(), module, nullptr);
				vkDestroyDescriptorPool(Device(), m_descriptor_pool, nullptr);
				vkDestroySampler(Device(), m_sampler, nullptr);
				vkDestroySampler(Device(), m_linear_sampler, nullptr);
				vkDestroyPipelineLayout(Device(), m_pipeline_layout, nullptr);
				vkDestroyDescriptorSetLayout(Device(), m_set_layout, nullptr);
			}
			m_images.clear();
			m_vertex_shaders.clear();
			m_cache.reset();
			// Puts the old folders back. The base class goes last, because everything above still
			// needs its device and allocator.
			m_folders.reset();
			LavapipeDeviceTest::TearDown();
		}

		// The caller owns the module that comes back. A failed compile has already been recorded
		// by CompileStage and gives a null handle, which the draw code tests before it builds a
		// pipeline.
		VkShaderModule CreateModule(ShaderType type, const std::string& source, const char* entry, const std::string& label)
		{
			const std::optional<std::vector<uint32_t>> spv = CompileStage(*m_cache, type, source, entry, label);
			if (!spv.has_value())
				return VK_NULL_HANDLE;
			const VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0,
				spv->size() * sizeof(uint32_t), spv->data()};
			VkShaderModule module = VK_NULL_HANDLE;
			EXPECT_EQ(vkCreateShaderModule(Device(), &ci, nullptr, &module), VK_SUCCESS) << label;
			return module;
		}

		// Ask for the buffer again after each ExecuteCommandBuffer call, because the one used
		// before has then been submitted.
		VkCommandBuffer Cmd() const { return m_frames->GetCurrentCommandBuffer(); }

		// Waits for all earlier commands and makes every write visible to every later access. It
		// is broader than any single use needs, but images stay in the general layout, so one
		// barrier without layout changes serves all the helpers.
		static void FullBarrier(VkCommandBuffer cmd)
		{
			const VkMemoryBarrier mb = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_MEMORY_WRITE_BIT,
				VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT};
			vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &mb,
				0, nullptr, 0, nullptr);
		}

		// A sampled, renderable image holding `data` (rows of width x texel_size bytes).
		const Image& CreateImage(VkFormat format, uint32_t texel_size, uint32_t width, uint32_t height, const void* data)
		{
			// Images are held through unique_ptr in m_images, so the reference returned here stays
			// valid while later calls make that vector grow. The image lives until TearDown.
			auto image = std::make_unique<Image>();
			image->width = width;
			image->height = height;
			image->texel_size = texel_size;
			image->format = format;

			VkImageCreateInfo ici = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
			ici.imageType = VK_IMAGE_TYPE_2D;
			ici.format = format;
			ici.extent = {width, height, 1};
			ici.mipLevels = 1;
			ici.arrayLayers = 1;
			ici.samples = VK_SAMPLE_COUNT_1_BIT;
			ici.tiling = VK_IMAGE_TILING_OPTIMAL;
			ici.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
						VK_IMAGE_USAGE_TRANSFER_DST_BIT;
			// Storage use is requested only where the format offers it, because asking for an
			// unsupported use is invalid. The CAS tests need it on their destination.
			if (SupportsFormat(format, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
				ici.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
			ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
			EXPECT_EQ(m_allocator.CreateImage(ici, VKAllocationCreateInfo{}, &image->image, &image->allocation), VK_SUCCESS);

			VkImageViewCreateInfo vci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
			vci.image = image->image;
			vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
			vci.format = format;
			vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
			EXPECT_EQ(vkCreateImageView(Device(), &vci, nullptr, &image->view), VK_SUCCESS);

			// The first factor is widened to 64 bits so that the whole product is computed in that
			// width.
			const VkDeviceSize size = VkDeviceSize{width} * height * texel_size;
			VKAllocation* staging_allocation = nullptr;
			const VkBuffer staging = CreateHostBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &staging_allocation);
			std::memcpy(staging_allocation->mapped, data, size);
			// Makes the written bytes visible to the device even when the memory isn't
			// host-coherent.
			m_allocator.Flush(staging_allocation, 0, size);

			// Starting from the undefined layout discards the old contents, which is fine for a
			// new image that the copy below fills completely. There is no earlier work on it to
			// wait for.
			const VkImageMemoryBarrier to_general = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, 0,
				VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_QUEUE_FAMILY_IGNORED,
				VK_QUEUE_FAMILY_IGNORED, image->image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
			vkCmdPipelineBarrier(Cmd(), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
				nullptr, 1, &to_general);
			const VkBufferImageCopy region = {0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
			vkCmdCopyBufferToImage(Cmd(), staging, image->image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
			FullBarrier(Cmd());
			// Waits until the copy has finished. The staging buffer is destroyed on the next line
			// and must not be in use by then.
			m_frames->ExecuteCommandBuffer(VKCommandBuffers::CompletionWait::Sleep);
			m_allocator.DestroyBuffer(staging, staging_allocation);

			m_images.push_back(std::move(image));
			return *m_images.back();
		}

		template <typename T>
		const Image& CreateImage(VkFormat format, uint32_t width, uint32_t height, const std::vector<T>& data)
		{
			// The other overload copies width * height * texel_size bytes from the pointer, so a
			// vector that is too short would be read past its end.
			EXPECT_EQ(data.size(), size_t{width} * height);
			return CreateImage(format, sizeof(T), width, height, data.data());
		}

		// A depth (or depth-stencil) image, usable as attachment, copy source and (depth only)
		// sampled image; filled with `depths` when given, else cleared to depth 0 and stencil 0.
		const Image& CreateDepthImage(VkFormat format, uint32_t width, uint32_t height, const std::vector<float>& depths = {})
		{
			auto image = std::make_unique<Image>();
			image->width = width;
			image->height = height;
			// Four bytes for the depth aspect; the stencil aspect is read back on its own with one
			// byte a texel.
			image->texel_size = 4;
			image->format = format;
			image->aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
			if (format == VK_FORMAT_D32_SFLOAT_S8_UINT)
				image->aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;

			VkImageCreateInfo ici = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
			ici.imageType = VK_IMAGE_TYPE_2D;
			ici.format = format;
			ici.extent = {width, height, 1};
			ici.mipLevels = 1;
			ici.arrayLayers = 1;
			ici.samples = VK_SAMPLE_COUNT_1_BIT;
			ici.tiling = VK_IMAGE_TILING_OPTIMAL;
			ici.usage = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
						VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
			ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
			EXPECT_EQ(m_allocator.CreateImage(ici, VKAllocationCreateInfo{}, &image->image, &image->allocation), VK_SUCCESS);

			VkImageViewCreateInfo vci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
			vci.image = image->image;
			vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
			vci.format = format;
			// For the combined format the view covers both aspects, as an attachment needs.
			// Sampling requires a view of a single aspect, so only the plain depth format can
			// serve as a source.
			vci.subresourceRange = {image->aspect, 0, 1, 0, 1};
			EXPECT_EQ(vkCreateImageView(Device(), &vci, nullptr, &image->view), VK_SUCCESS);

			const VkImageMemoryBarrier to_general = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, nullptr, 0,
				VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_QUEUE_FAMILY_IGNORED,
				VK_QUEUE_FAMILY_IGNORED, image->image, {image->aspect, 0, 1, 0, 1}};
			vkCmdPipelineBarrier(Cmd(), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
				nullptr, 1, &to_general);
			// The clear always runs, even when depths follow, so the stencil aspect starts at 0.
			// The stencil tests rely on that to recognise pixels that were never marked.
			const VkClearDepthStencilValue zero = {0.0f, 0};
			const VkImageSubresourceRange range = {image->aspect, 0, 1, 0, 1};
			vkCmdClearDepthStencilImage(Cmd(), image->image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &range);
			VKAllocation* staging_allocation = nullptr;
			VkBuffer staging = VK_NULL_HANDLE;
			if (!depths.empty())
			{
				EXPECT_EQ(depths.size(), size_t{width} * height);
				const VkDeviceSize size = depths.size() * sizeof(float);
				staging = CreateHostBuffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &staging_allocation);
				std::memcpy(staging_allocation->mapped, depths.data(), size);
				m_allocator.Flush(staging_allocation, 0, size);
				// Both the clear and the copy write the image in the transfer stage, and without
				// this barrier their order would not be guaranteed.
				FullBarrier(Cmd());
				const VkBufferImageCopy region = {0, 0, 0, {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
				vkCmdCopyBufferToImage(Cmd(), staging, image->image, VK_IMAGE_LAYOUT_GENERAL, 1, &region);
			}
			FullBarrier(Cmd());
			m_frames->ExecuteCommandBuffer(VKCommandBuffers::CompletionWait::Sleep);
			// The staging buffer exists only when depths were given, and it can be destroyed only
			// after the wait above.
			if (staging != VK_NULL_HANDLE)
				m_allocator.DestroyBuffer(staging, staging_allocation);

			m_images.push_back(std::move(image));
			return *m_images.back();
		}

		// The depth (4 bytes a texel) or stencil (1 byte a texel) aspect of a depth image.
		template <typename T>
		std::vector<T> DownloadAspect(const Image& image, VkImageAspectFlagBits aspect)
		{
			// The element type must fit the aspect, float for 32-bit depth and uint8_t for
			// stencil, since it alone sets the buffer size. Nothing checks the pairing.
			const VkDeviceSize size = VkDeviceSize{image.width} * image.height * sizeof(T);
			VKAllocation* allocation = nullptr;
			const VkBuffer buffer = CreateHostBuffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &allocation);
			FullBarrier(Cmd());
			const VkBufferImageCopy region = {0, 0, 0, {static_cast<VkImageAspectFlags>(aspect), 0, 0, 1}, {0, 0, 0},
				{image.width, image.height, 1}};
			vkCmdCopyImageToBuffer(Cmd(), image.image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
			FullBarrier(Cmd());
			m_frames->ExecuteCommandBuffer(VKCommandBuffers::CompletionWait::Sleep);
			// Needed before the host reads, so that memory which isn't host-coherent shows what
			// the device wrote.
			m_allocator.Invalidate(allocation, 0, size);
			std::vector<T> out(size_t{image.width} * image.height);
			std::memcpy(out.data(), allocation->mapped, size);
			m_allocator.DestroyBuffer(buffer, allocation);
			return out;
		}

		bool SupportsFormat(VkFormat format, VkFormatFeatureFlags features) const
		{
			VkFormatProperties props = {};
			vkGetPhysicalDeviceFormatProperties(m_context->GetPhysicalDevice(), format, &props);
			// All requested features must be present, not just one of them. Only optimal tiling is
			// looked at, because every image here is created with it.
			return (props.optimalTilingFeatures & features) == features;
		}

		template <typename T>
		std::vector<T> Download(const Image& image)
		{
			// The element must hold a whole texel, for example uint64_t for a format with four
			// 16-bit channels; the final memcpy fills the vector on that assumption.
			EXPECT_EQ(sizeof(T), image.texel_size);
			const VkDeviceSize size = VkDeviceSize{image.width} * image.height * image.texel_size;
			VKAllocation* allocation = nullptr;
			const VkBuffer buffer = CreateHostBuffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &allocation);
			FullBarrier(Cmd());
			const VkBufferImageCopy region = {0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0},
				{image.width, image.height, 1}};
			vkCmdCopyImageToBuffer(Cmd(), image.image, VK_IMAGE_LAYOUT_GENERAL, buffer, 1, &region);
			FullBarrier(Cmd());
			m_frames->ExecuteCommandBuffer(VKCommandBuffers::CompletionWait::Sleep);
			m_allocator.Invalidate(allocation, 0, size);
			std::vector<T> out(size_t{image.width} * image.height);
			std::memcpy(out.data(), allocation->mapped, size);
			m_allocator.DestroyBuffer(buffer, allocation);
			return out;
		}

		// How a draw's target and fixed-function state are set up.
		enum class TargetKind
		{
			Colour, // colour attachment 0 with the given write mask
			Depth, // depth attachment only: test always, write on
			Stencil, // depth-stencil attachment only: depth off, stencil always-replace with 1
		};

		// The vertex module of a file (its own main), compiled once.
		VkShaderModule VertexShaderOf(const std::string& file)
		{
			// operator[] adds a null handle for a new file, and the reference into the map is then
			// filled in place. After a failed compile the entry stays null, so the next call tries
			// again. TearDown destroys the modules.
			VkShaderModule& module = m_vertex_shaders[file];
			if (module == VK_NULL_HANDLE)
				module = CreateModule(ShaderType::Vertex, ReadShader(file.c_str()), nullptr, file + " vertex");
			return module;
		}

		// Draws the whole source over the whole target: vertex stage from `vertex_file`, fragment
		// stage `entry` of `fragment_source` (nullptr: the file's own main).
		void DrawWith(const Image& src, const Image& dst, TargetKind kind, const std::string& vertex_file,
			const std::string& fragment_source, const char* entry, VkColorComponentFlags write_mask, const void* push,
			uint32_t push_size, bool linear = false, std::optional<std::array<float, 4>> dest_rect = std::nullopt)
		{
			const bool colour_target = (kind == TargetKind::Colour);
			// The old contents are loaded, not cleared: the tests for write masks, discarded lines
			// and stencil marks depend on pixels the draw leaves alone. The general layout before
			// and after matches what the other helpers expect.
			const VkAttachmentDescription attachment = {0, dst.format, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_LOAD,
				VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
				VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL};
			const VkAttachmentReference reference = {0, VK_IMAGE_LAYOUT_GENERAL};
			VkSubpassDescription subpass = {};
			subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
			if (colour_target)
			{
				subpass.colorAttachmentCount = 1;
				subpass.pColorAttachments = &reference;
			}
			else
			{
				subpass.pDepthStencilAttachment = &reference;
			}
			const VkRenderPassCreateInfo rpci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &attachment, 1,
				&subpass, 0, nullptr};
			VkRenderPass render_pass = VK_NULL_HANDLE;
			// A fatal failure returns from this function here, while there is nothing yet to clean
			// up.
			ASSERT_EQ(vkCreateRenderPass(Device(), &rpci, nullptr, &render_pass), VK_SUCCESS);

			VKFramebufferBuilder fbb;
			fbb.AddAttachment(dst.view);
			fbb.SetSize(dst.width, dst.height, 1);
			fbb.SetRenderPass(render_pass);
			const VkFramebuffer framebuffer = fbb.Create(Device());

			const VkShaderModule vertex = VertexShaderOf(vertex_file);
			const std::string label = entry ? entry : vertex_file + " fragment";
			const VkShaderModule fragment = CreateModule(ShaderType::Fragment, fragment_source, entry, label);
			VKGraphicsPipelineBuilder gpb;
			gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vertex);
			gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment);
			// Each vertex takes 32 bytes: a vec4 position at 0, a vec2 coordinate at 16 and 8
			// unused bytes. The stride has to match the rows of eight floats in the array below.
			gpb.AddVertexBuffer(0, 32);
			gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0);
			gpb.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, 16);
			gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP);
			gpb.SetNoCullRasterizationState();
			gpb.SetNoDepthTestState();
			gpb.SetNoStencilState();
			if (colour_target)
			{
				// Blending is off, so the shader's output is stored as it is and only the write
				// mask has an effect.
				gpb.SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
					VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, write_mask);
			}
			else if (kind == TargetKind::Depth)
			{
				gpb.SetDepthState(true, true, VK_COMPARE_OP_ALWAYS);
			}
			else
			{
				// Every fragment that survives replaces bit 0 of the stencil with the reference 1.
				// A fragment the shader discards never gets that far and keeps the cleared 0, so
				// the stencil records which pixels passed.
				const VkStencilOpState op = {VK_STENCIL_OP_KEEP, VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_KEEP,
					VK_COMPARE_OP_ALWAYS, 1, 1, 1};
				gpb.SetStencilState(true, op, op);
			}
			gpb.SetDynamicViewportAndScissorState();
			gpb.SetPipelineLayout(m_pipeline_layout);
			gpb.SetRenderPass(render_pass, 0);
			// A missing module gives a null pipeline instead of a call with an invalid handle. The
			// branch further down reports it and the clean-up still runs.
			const VkPipeline pipeline =
				(vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE) ? gpb.Create(Device()) : VK_NULL_HANDLE;

			// The quad of the utility draws over the destination rectangle (pixels; default the
			// whole target): (left, top), (right, top), (left, bottom), (right, bottom), with
			// x = 2 * left / W - 1 and y = 1 - 2 * top / H (+1 at the top), texture coordinates from
			// the whole source.
			const std::array<float, 4> r = dest_rect.value_or(std::array<float, 4>{0.0f, 0.0f, float(dst.width), float(dst.height)});
			// For the rectangle {0, 6, 4, 12} on a 4 x 12 target this gives x from -1 to 1 and y
			// from 1 - 12 / 12 = 0 to 1 - 24 / 12 = -1, the lower half.
			const float x0 = 2.0f * r[0] / float(dst.width) - 1.0f, x1 = 2.0f * r[2] / float(dst.width) - 1.0f;
			const float y0 = 1.0f - 2.0f * r[1] / float(dst.height), y1 = 1.0f - 2.0f * r[3] / float(dst.height);
			const float vertices[4][8] = {{x0, y0, 0.5f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {x1, y0, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f},
				{x0, y1, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f}, {x1, y1, 0.5f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f}};
			VKAllocation* vb_allocation = nullptr;
			const VkBuffer vb = CreateHostBuffer(sizeof(vertices), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vb_allocation);
			std::memcpy(vb_allocation->mapped, vertices, sizeof(vertices));
			m_allocator.Flush(vb_allocation, 0, sizeof(vertices));

			VkDescriptorSet set = VK_NULL_HANDLE;
			const VkDescriptorSetAllocateInfo dsai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr,
				m_descriptor_pool, 1, &m_set_layout};
			// Takes a new set for every draw, so no set that earlier commands refer to is ever
			// rewritten.
			EXPECT_EQ(vkAllocateDescriptorSets(Device(), &dsai, &set), VK_SUCCESS);
			VKDescriptorWriteBuilder dwb;
			dwb.AddCombinedImageSamplerWrite(set, 0, src.view, linear ? m_linear_sampler : m_sampler, VK_IMAGE_LAYOUT_GENERAL);
			dwb.Update(Device());

			if (pipeline != VK_NULL_HANDLE && framebuffer != VK_NULL_HANDLE)
			{
				const VkCommandBuffer cmd = Cmd();
				// Makes earlier writes to both images visible before the pass loads the target and
				// samples the source.
				FullBarrier(cmd);
				const VkRenderPassBeginInfo rpbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, render_pass,
					framebuffer, {{0, 0}, {dst.width, dst.height}}, 0, nullptr};
				vkCmdBeginRenderPass(cmd, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
				vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
				// Viewport and scissor always span the whole target. A destination rectangle only
				// moves the quad's corners, so the positions above must stay relative to the full
				// size.
				const VkViewport viewport = {0.0f, 0.0f, float(dst.width), float(dst.height), 0.0f, 1.0f};
				const VkRect2D scissor = {{0, 0}, {dst.width, dst.height}};
				vkCmdSetViewport(cmd, 0, 1, &viewport);
				vkCmdSetScissor(cmd, 0, 1, &scissor);
				vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_pipeline_layout, 0, 1, &set, 0, nullptr);
				const VkDeviceSize offset = 0;
				vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &offset);
				// A shader without push constants passes nullptr; the command is then left out
				// because a size of 0 isn't allowed.
				if (push)
				{
					vkCmdPushConstants(cmd, m_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
						0, push_size, push);
				}
				vkCmdDraw(cmd, 4, 1, 0, 0);
				vkCmdEndRenderPass(cmd);
				FullBarrier(cmd);
				m_frames->ExecuteCommandBuffer(VKCommandBuffers::CompletionWait::Sleep);
			}
			else
			{
				ADD_FAILURE() << label << ": no pipeline";
			}

			// The submission above waited for completion, so these objects are no longer in use.
			// The vertex module is not destroyed here, because m_vertex_shaders keeps it for later
			// draws.
			m_allocator.DestroyBuffer(vb, vb_allocation);
			vkDestroyPipeline(Device(), pipeline, nullptr);
			vkDestroyShaderModule(Device(), fragment, nullptr);
			vkDestroyFramebuffer(Device(), framebuffer, nullptr);
			vkDestroyRenderPass(Device(), render_pass, nullptr);
		}

		// One entry point of convert.glsl with the given defines, over a colour target.
		void Draw(const Image& src, const Image& dst, const char* entry, const std::string& defines,
			VkColorComponentFlags write_mask = 0xF, const void* push = nullptr, uint32_t push_size = 0)
		{
			DrawWith(src, dst, TargetKind::Colour, "shaders/vulkan/convert.glsl", defines + m_convert, entry, write_mask,
				push, push_size);
		}

		// A conversion as its pipeline runs it (entry point and defines; the mask as given).
		void Convert(const Image& src, const Image& dst, ShaderConvert shader, VkColorComponentFlags mask = 0xF,
			bool filtered = false, const void* push = nullptr, uint32_t push_size = 0)
		{
			// The target image decides the variant. An R32 float image counts as colour, so
			// RGBA8_TO_DEPTH24 writes output 0 there but gl_FragDepth on a real depth image. A
			// depth-stencil target with one of the four DATM shaders selects the stencil set-up.
			const bool depth = dst.aspect != VK_IMAGE_ASPECT_COLOR_BIT;
			const TargetKind kind = !depth ? TargetKind::Colour : DefinesOf(shader).stencil ? TargetKind::Stencil : TargetKind::Depth;
			// HAS_DEPTH_OUTPUT is set for the depth kind only, since a stencil pass has no depth
			// value to write. The colour mask reaches the pipeline only for a colour target.
			DrawWith(src, dst, kind, "shaders/vulkan/convert.glsl",
				DefineLines({shader, kind == TargetKind::Depth, filtered}) + m_convert, GetShaderConvertName(shader), mask,
				push, push_size);
		}

		std::optional<ScopedShaderFolders> m_folders;
		std::optional<VKShaderCache> m_cache;
		std::string m_convert;
		VkDescriptorSetLayout m_set_layout = VK_NULL_HANDLE;
		VkPipelineLayout m_pipeline_layout = VK_NULL_HANDLE;
		VkSampler m_sampler = VK_NULL_HANDLE;
		VkSampler m_linear_sampler = VK_NULL_HANDLE;
		VkDescriptorPool m_descriptor_pool = VK_NULL_HANDLE;
		std::map<std::string, VkShaderModule> m_vertex_shaders;
		std::vector<std::unique_ptr<Image>> m_images;
	};

	constexpr VkFormat RGBA8 = VK_FORMAT_R8G8B8A8_UNORM;
	constexpr VkFormat R32F = VK_FORMAT_R32_SFLOAT;

	uint32_t Bytes(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
	{
		// Red ends up in the lowest byte, so on a little-endian host the value matches the memory
		// order of an R8G8B8A8 texel. Bytes(1, 2, 3, 4) is 0x04030201, and a shift by 24 yields
		// alpha.
		return uint32_t{r} | (uint32_t{g} << 8) | (uint32_t{b} << 16) | (uint32_t{a} << 24);
	}

	uint8_t TexelChannel(uint32_t texel, int c)
	{
		return static_cast<uint8_t>(texel >> (8 * c));
	}

	// Depth of a Z value (Z / 2^32) as the conversions store it.
	float DepthOf(uint64_t z)
	{
		// The division by 2^32 is exact in double, and the cast then rounds to the 24 significant
		// bits of a float. 0x80000000 gives 0.5, while 0xFFFFFFFF rounds up to 1.0, so exact
		// comparisons need Z values that fit in 24 bits.
		return static_cast<float>(static_cast<double>(z) / 4294967296.0);
	}
} // namespace

TEST_F(VKShaderConversionTest, CopyKeepsTheImageUpright)
{
	// Rows and columns of a 3 x 2 image land where they were: the quad's y = +1 is the top row.
	const std::vector<uint32_t> texels = {Bytes(1, 0, 0, 255), Bytes(2, 0, 0, 255), Bytes(3, 0, 0, 255),
		Bytes(4, 0, 0, 255), Bytes(5, 0, 0, 255), Bytes(6, 0, 0, 255)};
	const Image& src = CreateImage(RGBA8, 3, 2, texels);
	const Image& dst = CreateImage(RGBA8, 3, 2, std::vector<uint32_t>(6, 0));
	// Every texel has its own red value and the image isn't square, so a flip, shift or swap of
	// rows and columns would change the result.
	Convert(src, dst, ShaderConvert::COPY);
	EXPECT_EQ(Download<uint32_t>(dst), texels);
}

TEST_F(VKShaderConversionTest, FilteredColourToDepthBlendsDepthValues)
{
	// Two texels stretched over four pixels: the depth values, not the colour bytes, are blended,
	// and the edges repeat the edge texels. (Blending the bytes of 0x000100 and 0x000500 would
	// give the same here only by chance; 0x0000FF and 0x000101 would not.)
	const std::vector<uint32_t> texels = {Bytes(0xFF, 0x00, 0x00, 0), Bytes(0xFF, 0x04, 0x00, 0)};
	const Image& colour = CreateImage(RGBA8, 2, 1, texels);
	const Image& depth = CreateImage(R32F, 4, 1, std::vector<float>(4, 0.0f));
	// The colour target is a float image, so this runs the filtered variant with its result in
	// output 0.
	Convert(colour, depth, ShaderConvert::RGBA8_TO_DEPTH24, 0xF, true);
	// The texels are Z 0xFF and 0x4FF, 1024 apart. The four pixel centres fall at weights 0
	// (clamped), 0.25, 0.75 and 1 (clamped) between them: 255 + 256 = 511 is 0x1FF and 255 + 768 =
	// 1023 is 0x3FF.
	EXPECT_EQ(Download<float>(depth),
		(std::vector<float>{DepthOf(0xFF), DepthOf(0x1FF), DepthOf(0x3FF), DepthOf(0x4FF)}));
}

TEST_F(VKShaderConversionTest, AlphaCorrectionRoundTripsAndMarksTheAlphaBit)
{
	// Every GS alpha 0..128 survives correction and decorrection; 0x80 is stored as 255.
	std::vector<uint32_t> texels;
	// Gives 129 texels whose red repeats the alpha, so the colour check below also shows that the
	// correction leaves the other channels alone.
	for (uint32_t a = 0; a <= 128; a++)
		texels.push_back(Bytes(static_cast<uint8_t>(a), 1, 2, static_cast<uint8_t>(a)));
	const uint32_t n = static_cast<uint32_t>(texels.size());
	const Image& src = CreateImage(RGBA8, n, 1, texels);
	const Image& corrected = CreateImage(RGBA8, n, 1, std::vector<uint32_t>(n, 0));
	Convert(src, corrected, ShaderConvert::RTA_CORRECTION);
	const std::vector<uint32_t> c = Download<uint32_t>(corrected);
	EXPECT_EQ(c[128] >> 24, 255u);
	// 127 has to stay clearly below the 255 stored for 128, because the corrected value must still
	// tell whether the alpha bit was set.
	EXPECT_LT(c[127] >> 24, 254u);
	for (uint32_t a = 0; a < n; a++)
		EXPECT_EQ(c[a] & 0xFFFFFF, texels[a] & 0xFFFFFF) << a;

	const Image& back = CreateImage(RGBA8, n, 1, std::vector<uint32_t>(n, 0));
	Convert(corrected, back, ShaderConvert::RTA_DECORRECTION);
	EXPECT_EQ(Download<uint32_t>(back), texels);

	// The primitive-ID set-up agrees: with DATM 1 a pixel without the alpha bit fails at once
	// (-1); corrected alpha is judged the same way by variant 3.
	const Image& ids = CreateImage(R32F, n, 1, std::vector<float>(n, 0.0f));
	Draw(src, ids, "ps_primid_image_init_1", "");
	// Read back at once, because the next draw overwrites the same image.
	const std::vector<float> plain = Download<float>(ids);
	Draw(corrected, ids, "ps_primid_image_init_3", "");
	const std::vector<float> rta = Download<float>(ids);
	Draw(src, ids, "ps_primid_image_init_0", "");
	const std::vector<float> datm0 = Download<float>(ids);
	for (uint32_t a = 0; a < n; a++)
	{
		EXPECT_EQ(plain[a] < 0.0f, a < 128) << a;
		EXPECT_EQ(rta[a], plain[a]) << a;
		// Variant 0 asks for the opposite state of the bit, so in this range only the last texel,
		// alpha 128, fails.
		EXPECT_EQ(datm0[a] < 0.0f, a >= 128) << a;
	}
}

TEST_F(VKShaderConversionTest, ColourClipKeepsAndWrapsEightBitValues)
{
	std::vector<uint32_t> texels = {Bytes(0, 1, 127, 200), Bytes(128, 254, 255, 0)};
	const Image& src = CreateImage(RGBA8, 2, 1, texels);
	const Image& clip = CreateImage(VK_FORMAT_R16G16B16A16_UNORM, 2, 1, std::vector<uint64_t>(2, 0));
	Convert(src, clip, ShaderConvert::COLCLIP_INIT);
	const std::vector<uint64_t> wide = Download<uint64_t>(clip);
	// Red 0, green 1 and blue 127 take 16 bits each, from the lowest up. The mask leaves out the
	// top 16 bits, so alpha is not judged here.
	EXPECT_EQ(wide[0] & 0xFFFFFFFFFFFFull, 0x007F00010000ull); // channels hold the 8-bit values

	const Image& back = CreateImage(RGBA8, 2, 1, std::vector<uint32_t>(2, 0));
	Convert(clip, back, ShaderConvert::COLCLIP_RESOLVE);
	EXPECT_EQ(Download<uint32_t>(back), texels);

	// Values past 255 (a draw that overflowed) wrap to their low eight bits.
	const uint64_t over = uint64_t{256 + 5} | (uint64_t{511} << 16) | (uint64_t{300} << 32) | (uint64_t{0xFFFF} << 48);
	const Image& overflow = CreateImage(VK_FORMAT_R16G16B16A16_UNORM, 1, 1, std::vector<uint64_t>{over});
	const Image& wrapped = CreateImage(RGBA8, 1, 1, std::vector<uint32_t>{0});
	Convert(overflow, wrapped, ShaderConvert::COLCLIP_RESOLVE);
	// 261 - 256 = 5, 511 - 256 = 255 and 300 - 256 = 44: the colour is reduced modulo 256, not
	// clamped.
	EXPECT_EQ(Download<uint32_t>(wrapped), std::vector<uint32_t>{Bytes(5, 255, 44, 255)});
}

TEST_F(VKShaderConversionTest, FeedbackWriteChoosesColourAndAlphaByExtbuf)
{
	const std::vector<uint32_t> texels = {Bytes(255, 255, 255, 0x40), Bytes(0, 0, 0, 0x80), Bytes(200, 100, 50, 0x7F)};
	const Image& src = CreateImage(RGBA8, 3, 1, texels);
	const Image& dst = CreateImage(RGBA8, 3, 1, std::vector<uint32_t>(3, 0));
	// Every run covers the whole target, so reusing it leaves nothing behind from the run before.
	// The first argument selects the alpha and the second the colour.
	const auto run = [&](int32_t emoda, int32_t emodc) {
		const int32_t push[4] = {emoda, emodc, 0, 0};
		Convert(src, dst, ShaderConvert::YUV, 0xF, false, push, sizeof(push));
		return Download<uint32_t>(dst);
	};

	// As they are.
	EXPECT_EQ(run(0, 0), texels);
	// Alpha zero; alpha as the colour.
	std::vector<uint32_t> r = run(3, 3);
	for (size_t i = 0; i < texels.size(); i++)
	{
		const uint8_t a = TexelChannel(texels[i], 3);
		EXPECT_EQ(r[i], Bytes(a, a, a, 0)) << i;
	}
	// Luma in video range: white 235, black 16; alpha Y and Y / 2.
	r = run(1, 1);
	EXPECT_NEAR(TexelChannel(r[0], 0), 235, 1);
	EXPECT_NEAR(TexelChannel(r[1], 1), 16, 1);
	EXPECT_NEAR(TexelChannel(r[0], 3), 235, 1);
	r = run(2, 2);
	// Half of 235 lies between two bytes, and the tolerance of 1 accepts either 117 or 118.
	EXPECT_NEAR(TexelChannel(r[0], 3), 117.5, 1);
	// YCbCr of white and black: no chroma (128), luma in green.
	EXPECT_NEAR(TexelChannel(r[0], 0), 128, 1);
	EXPECT_NEAR(TexelChannel(r[0], 1), 235, 1);
	EXPECT_NEAR(TexelChannel(r[0], 2), 128, 1);
	EXPECT_NEAR(TexelChannel(r[1], 1), 16, 1);
}

TEST_F(VKShaderConversionTest, DownsampleAveragesBlocksFromTheClampedStart)
{
	// 8 x 4 source; each texel holds its x in red and y in green.
	std::vector<uint32_t> texels;
	for (uint32_t y = 0; y < 4; y++)
		for (uint32_t x = 0; x < 8; x++)
			texels.push_back(Bytes(static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 20), 0, 255));
	const Image& src = CreateImage(RGBA8, 8, 4, texels);

	// Has to match the push block of the shader byte for byte; the assertion below guards the
	// total of 32 bytes, the limit the interface test sets for conversions.
	struct DownsamplePush
	{
		int32_t clamp_min[2];
		int32_t factor;
		int32_t pad0;
		float weight;
		float step;
		float pad1[2];
	};
	static_assert(sizeof(DownsamplePush) == 32);

	// Factor 2: the average of each 2 x 2 block.
	const Image& half = CreateImage(RGBA8, 4, 2, std::vector<uint32_t>(8, 0));
	const DownsamplePush by_two = {{0, 0}, 2, 0, 4.0f, 1.0f, {}};
	Convert(src, half, ShaderConvert::DOWNSAMPLE_COPY, 0xF, false, &by_two, sizeof(by_two));
	std::vector<uint32_t> r = Download<uint32_t>(half);
	for (uint32_t y = 0; y < 2; y++)
	{
		for (uint32_t x = 0; x < 4; x++)
		{
			// Output column 1 covers source columns 2 and 3, which hold 40 and 60, so the mean is
			// 50 = 40 * 1 + 10. Rows work the same way in green. Four samples go with the weight
			// of 4.
			EXPECT_EQ(TexelChannel(r[y * 4 + x], 0), 40 * x + 10) << x << ", " << y;
			EXPECT_EQ(TexelChannel(r[y * 4 + x], 1), 40 * y + 10) << x << ", " << y;
		}
	}

	// The minimum clamp moves blocks that would start before it; a step of two spreads the
	// samples over twice the area.
	const DownsamplePush clamped = {{2, 1}, 2, 0, 4.0f, 2.0f, {}};
	Convert(src, half, ShaderConvert::DOWNSAMPLE_COPY, 0xF, false, &clamped, sizeof(clamped));
	r = Download<uint32_t>(half);
	// Pixel (0, 0) starts at (2, 1): x 2 and 4, y 1 and 3.
	EXPECT_EQ(TexelChannel(r[0], 0), 60);
	// Red is the mean of 40 and 80, green that of 20 and 60.
	EXPECT_EQ(TexelChannel(r[0], 1), 40);
	// Pixel (2, 1) starts at (4, 2): x 4 and 6, y 2 and (clamped to the last row) 3.
	EXPECT_EQ(TexelChannel(r[6], 0), 100);
	// Pixel (2, 1) is element 1 * 4 + 2 = 6. Red is the mean of 80 and 120. In green, row 4
	// doesn't exist and row 3 is used again, giving (40 + 60) / 2 = 50.
	EXPECT_EQ(TexelChannel(r[6], 1), 50);
}

TEST_F(VKShaderConversionTest, DepthTargetsReceiveTheConvertedDepth)
{
	// The depth-attachment variants write the same depth the colour variants give.
	std::mt19937 rng(32);
	// The fixed seed gives the same texels in each run. Clearing the low byte leaves 24
	// significant bits, so DepthOf doesn't round and the results can be compared exactly.
	std::vector<uint32_t> texels(8);
	for (uint32_t& t : texels)
		t = rng() & 0xFFFFFF00u; // a 32-bit Z a float holds exactly
	texels[0] = 0;
	texels[1] = Bytes(0xFF, 0xFF, 0xFF, 0x00);
	const Image& colour = CreateImage(RGBA8, 8, 1, texels);

	const struct
	{
		ShaderConvert shader;
		uint32_t mask;
	} cases[] = {{ShaderConvert::RGBA8_TO_DEPTH32, 0xFFFFFFFFu}, {ShaderConvert::RGBA8_TO_DEPTH24, 0xFFFFFFu},
		{ShaderConvert::RGBA8_TO_DEPTH16, 0xFFFFu}};
	for (const auto& c : cases)
	{
		for (bool filtered : {false, true})
		{
			// A new image for each case starts at depth 0, so a result can't be left over from the
			// previous shader.
			const Image& depth = CreateDepthImage(VK_FORMAT_D32_SFLOAT, 8, 1);
			Convert(colour, depth, c.shader, 0xF, filtered);
			const std::vector<float> d = DownloadAspect<float>(depth, VK_IMAGE_ASPECT_DEPTH_BIT);
			for (size_t i = 0; i < texels.size(); i++)
			{
				// Source and target have the same size, so the filtered variant samples at texel
				// centres and must give the same values as the plain one. The mask keeps the bits
				// of Z that the shader uses.
				EXPECT_EQ(d[i], DepthOf(texels[i] & c.mask))
					<< GetShaderConvertMacroName(c.shader) << " texel " << i << ", filtered " << filtered;
			}
		}
	}

	// Depth to depth: a copy, and the cut to 24 bits.
	const std::vector<float> depths = {DepthOf(0), DepthOf(0x12345600), DepthOf(0xFFFFFF), 1.0f};
	const Image& source = CreateImage(R32F, 4, 1, depths);
	const Image& copied = CreateDepthImage(VK_FORMAT_D32_SFLOAT, 4, 1);
	Convert(source, copied, ShaderConvert::DEPTH_COPY);
	EXPECT_EQ(DownloadAspect<float>(copied, VK_IMAGE_ASPECT_DEPTH_BIT), depths);
	const Image& cut = CreateDepthImage(VK_FORMAT_D32_SFLOAT, 4, 1);
	// The cut drops the bits above the low 24, turning 0x12345600 into 0x345600. Depth 1.0 would
	// be Z 2^32, which is expected to behave as the largest Z and give 0xFFFFFF, not 0.
	Convert(source, cut, ShaderConvert::DEPTH32_TO_DEPTH24);
	EXPECT_EQ(DownloadAspect<float>(cut, VK_IMAGE_ASPECT_DEPTH_BIT),
		(std::vector<float>{DepthOf(0), DepthOf(0x345600), DepthOf(0xFFFFFF), DepthOf(0xFFFFFF)}));
}

TEST_F(VKShaderConversionTest, DepthTexturesAreReadAsSources)
{
	// A real depth texture as the source of the depth-to-colour conversion.
	const std::vector<float> depths = {DepthOf(0x01020304 & ~0xFFu), DepthOf(0xA0B0C000), DepthOf(0x00FFFFFF), 1.0f};
	const Image& depth = CreateDepthImage(VK_FORMAT_D32_SFLOAT, 4, 1, depths);
	const Image& colour = CreateImage(RGBA8, 4, 1, std::vector<uint32_t>(4, 0));
	Convert(depth, colour, ShaderConvert::DEPTH32_TO_RGBA8);
	// The depths are chosen so that a float holds them exactly. The last one, 1.0, must saturate
	// to 0xFFFFFFFF and not wrap round to 0.
	EXPECT_EQ(Download<uint32_t>(colour), (std::vector<uint32_t>{0x01020300, 0xA0B0C000, 0x00FFFFFF, 0xFFFFFFFF}));
}

TEST_F(VKShaderConversionTest, DestinationAlphaSetupMarksThePassingPixels)
{
	if (!SupportsFormat(VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT))
		GTEST_SKIP() << "no D32 + S8 depth-stencil format";

	// Alpha around the 0x80 bit, plain and as stored with alpha correction.
	const std::vector<uint8_t> alphas = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF};
	std::vector<uint32_t> plain, corrected;
	for (uint8_t a : alphas)
	{
		plain.push_back(Bytes(1, 2, 3, a));
		// Correction keeps GS alpha up to 0x80: 0x7F is stored as 253, 0x80 and above as 255.
		const uint32_t stored = std::min<uint32_t>(static_cast<uint32_t>(std::lround(a * 255.0 / 128.25)), 255);
		// The formula gives 127 * 255 / 128.25 = 252.5, rounded to 253, and 128 * 255 / 128.25 =
		// 254.5, rounded to 255. For 0xFF it gives about 507, which the minimum cuts to 255.
		corrected.push_back(Bytes(1, 2, 3, static_cast<uint8_t>(stored)));
	}
	const uint32_t n = static_cast<uint32_t>(alphas.size());
	const Image& plain_src = CreateImage(RGBA8, n, 1, plain);
	const Image& corrected_src = CreateImage(RGBA8, n, 1, corrected);

	const struct
	{
		ShaderConvert shader;
		const Image* src;
		bool bit_set_passes;
	} cases[] = {{ShaderConvert::DATM_1, &plain_src, true}, {ShaderConvert::DATM_0, &plain_src, false},
		{ShaderConvert::DATM_1_RTA_CORRECTION, &corrected_src, true},
		{ShaderConvert::DATM_0_RTA_CORRECTION, &corrected_src, false}};
	for (const auto& c : cases)
	{
		// Each case gets a new image whose stencil is 0, so a 1 can only come from this draw.
		const Image& ds = CreateDepthImage(VK_FORMAT_D32_SFLOAT_S8_UINT, n, 1);
		Convert(*c.src, ds, c.shader);
		const std::vector<uint8_t> stencil = DownloadAspect<uint8_t>(ds, VK_IMAGE_ASPECT_STENCIL_BIT);
		for (uint32_t i = 0; i < n; i++)
		{
			const bool bit = alphas[i] >= 0x80;
			// A pixel passes when its alpha bit has the state the shader asks for. For alpha 0x7F
			// the bit is clear, so DATM_0 marks the pixel and DATM_1 leaves 0.
			EXPECT_EQ(stencil[i], (bit == c.bit_set_passes) ? 1 : 0)
				<< GetShaderConvertMacroName(c.shader) << ", alpha " << int(alphas[i]);
		}
	}
}

// --- The display chain on the software driver -----------------------------------------------------

namespace
{
	std::vector<uint32_t> Gradient(uint32_t width, uint32_t height, uint32_t seed)
	{
		// Despite the name, the texels are pseudo-random colours with alpha forced to 255. The C++
		// standard defines the sequence of mt19937, so a seed gives the same image everywhere.
		std::mt19937 rng(seed);
		std::vector<uint32_t> texels(size_t{width} * height);
		for (uint32_t& t : texels)
			t = rng() | 0xFF000000u;
		return texels;
	}
} // namespace

TEST_F(VKShaderConversionTest, ShadeBoostAtDefaultSettingsLeavesTheImageAlone)
{
	const std::string shadeboost = ReadShader("shaders/vulkan/shadeboost.glsl");
	const std::vector<uint32_t> texels = Gradient(8, 4, 5);
	const Image& src = CreateImage(RGBA8, 8, 4, texels);

	// The settings' default 50 gives 1.0 for every parameter.
	const Image& same = CreateImage(RGBA8, 8, 4, std::vector<uint32_t>(32, 0));
	const float neutral[4] = {1.0f, 1.0f, 1.0f, 1.0f};
	// No entry name is passed because both stages of this file are its own main, told apart by the
	// stage define.
	DrawWith(src, same, TargetKind::Colour, "shaders/vulkan/shadeboost.glsl", shadeboost, nullptr, 0xF, neutral, 16);
	const std::vector<uint32_t> result = Download<uint32_t>(same);
	for (size_t i = 0; i < texels.size(); i++)
	{
		for (int c = 0; c < 4; c++)
			EXPECT_NEAR(TexelChannel(result[i], c), TexelChannel(texels[i], c), 1) << "texel " << i << " channel " << c;
	}

	// No saturation: grey; no brightness: black.
	const Image& grey = CreateImage(RGBA8, 8, 4, std::vector<uint32_t>(32, 0));
	const float desaturate[4] = {1.0f, 1.0f, 0.0f, 1.0f};
	DrawWith(src, grey, TargetKind::Colour, "shaders/vulkan/shadeboost.glsl", shadeboost, nullptr, 0xF, desaturate, 16);
	for (uint32_t t : Download<uint32_t>(grey))
	{
		// Only equality between the channels is checked, so the test doesn't depend on the luma
		// weights of the shader.
		EXPECT_NEAR(TexelChannel(t, 0), TexelChannel(t, 1), 1);
		EXPECT_NEAR(TexelChannel(t, 1), TexelChannel(t, 2), 1);
	}
	// The target starts with a colour that isn't black, so a draw that wrote nothing would fail
	// the check below.
	const Image& black = CreateImage(RGBA8, 8, 4, std::vector<uint32_t>(32, 0x12345678));
	const float dark[4] = {0.0f, 1.0f, 1.0f, 1.0f};
	DrawWith(src, black, TargetKind::Colour, "shaders/vulkan/shadeboost.glsl", shadeboost, nullptr, 0xF, dark, 16);
	for (uint32_t t : Download<uint32_t>(black))
		EXPECT_EQ(t & 0xFFFFFF, 0u);
}

TEST_F(VKShaderConversionTest, MergeBlendFactorsComeFromAlphaOrTheConstant)
{
	const std::string merge = ReadShader("shaders/vulkan/merge.glsl");
	const std::vector<uint32_t> texels = {Bytes(10, 20, 30, 0x80), Bytes(10, 20, 30, 0x40), Bytes(10, 20, 30, 0xFF),
		Bytes(10, 20, 30, 0)};
	const Image& src = CreateImage(RGBA8, 4, 1, texels);
	const Image& out = CreateImage(RGBA8, 4, 1, std::vector<uint32_t>(4, 0));
	const float bg[4] = {0.0f, 0.0f, 0.0f, 0.25f};
	// ps_main0 takes its blend factor from the source alpha, doubled and capped: 0x40 becomes
	// about half, 0x80 and 0xFF both 255. The constant's 0.25 plays no part until ps_main1.
	DrawWith(src, out, TargetKind::Colour, "shaders/vulkan/merge.glsl", merge, "ps_main0", 0xF, bg, 16);
	std::vector<uint32_t> r = Download<uint32_t>(out);
	// GS alpha 0x80 is fully opaque; above it stays opaque.
	EXPECT_EQ(r[0] >> 24, 255u);
	EXPECT_NEAR(double(r[1] >> 24), 127.5, 1.0);
	EXPECT_EQ(r[2] >> 24, 255u);
	EXPECT_EQ(r[3] >> 24, 0u);
	for (uint32_t t : r)
		EXPECT_EQ(t & 0xFFFFFF, texels[0] & 0xFFFFFF);

	DrawWith(src, out, TargetKind::Colour, "shaders/vulkan/merge.glsl", merge, "ps_main1", 0xF, bg, 16);
	r = Download<uint32_t>(out);
	// All four texels must come out near 0.25 * 255 = 63.75 although their own alphas differ,
	// which shows that the source alpha is ignored.
	for (uint32_t t : r)
		EXPECT_NEAR(double(t >> 24), 0.25 * 255.0, 1.0);
}

TEST_F(VKShaderConversionTest, WeaveWritesOnlyTheCurrentField)
{
	const std::string interlace = ReadShader("shaders/vulkan/interlace.glsl");
	const std::vector<uint32_t> frame = Gradient(4, 6, 7);
	const Image& src = CreateImage(RGBA8, 4, 6, frame);
	const std::vector<uint32_t> old(24, 0xFF00FF00u);
	for (int field : {0, 1})
	{
		const Image& dst = CreateImage(RGBA8, 4, 6, old);
		// The first value is the field, followed by one line's height in texture coordinates and
		// the number of lines.
		const float zrh[4] = {float(field), 1.0f / 6.0f, 6.0f, 0.08f};
		DrawWith(src, dst, TargetKind::Colour, "shaders/vulkan/interlace.glsl", interlace, "ps_main0", 0xF, zrh, 16);
		const std::vector<uint32_t> r = Download<uint32_t>(dst);
		for (uint32_t y = 0; y < 6; y++)
		{
			// Lines of the other field must keep the old colour. That works only because the
			// render pass loads the target and the shader leaves those pixels unwritten.
			for (uint32_t x = 0; x < 4; x++)
				EXPECT_EQ(r[y * 4 + x], ((y & 1) == uint32_t(field)) ? frame[y * 4 + x] : old[y * 4 + x]) << field << " " << y;
		}
	}
}

TEST_F(VKShaderConversionTest, MotionAdaptiveDeinterlaceWeavesStillFramesAndInterpolatesMotion)
{
	const std::string interlace = ReadShader("shaders/vulkan/interlace.glsl");
	constexpr uint32_t W = 4, H = 6;
	const std::vector<uint32_t> still = Gradient(W, H, 9);
	const Image& frame = CreateImage(RGBA8, W, H, still);
	// Twice the frame height: the image holds two banks one above the other, and ps_main4 reads
	// both.
	const Image& history = CreateImage(RGBA8, W, 2 * H, std::vector<uint32_t>(W * 2 * H, 0));
	const Image& out = CreateImage(RGBA8, W, H, std::vector<uint32_t>(W * H, 0));

	// The index sequence of the device step: fields 0, 1, 0, 1 give 0, 1, 2, 3.
	const auto pass = [&](const Image& merged, int index) {
		const float hh = float(2 * H);
		const float write[4] = {float(index), 1.0f / hh, hh, 0.08f};
		const std::array<float, 4> half = (index >= 2) ? std::array<float, 4>{0.0f, float(H), float(W), hh} :
														 std::array<float, 4>{0.0f, 0.0f, float(W), float(H)};
		DrawWith(merged, history, TargetKind::Colour, "shaders/vulkan/interlace.glsl", interlace, "ps_main3", 0xF, write,
			16, false, half);
		// The height constants now describe the output, 6 lines, whereas the write pass above used
		// those of the 12-line history.
		const float read[4] = {float(index), 1.0f / float(H), float(H), 0.08f};
		DrawWith(history, out, TargetKind::Colour, "shaders/vulkan/interlace.glsl", interlace, "ps_main4", 0xF, read, 16);
		return Download<uint32_t>(out);
	};

	// All four indices are needed first, since each step stores one field in one bank and the
	// history starts out black.
	for (int index = 0; index < 4; index++)
		pass(frame, index);
	// A still picture comes out whole once both banks hold it.
	EXPECT_EQ(pass(frame, 0), still);
	EXPECT_EQ(pass(frame, 1), still);

	// A picture that changes everywhere: the lines of the current field are taken as they are,
	// the others are interpolated from the lines above and below.
	std::vector<uint32_t> moved = still;
	// Flipping the top bit changes every colour channel by exactly 128, so no pixel can pass for a
	// still one. Alpha is left alone.
	for (uint32_t& t : moved)
		t ^= 0x00808080u;
	const Image& moving = CreateImage(RGBA8, W, H, moved);
	// Index 2 means field 0, so the even lines are the current ones.
	const std::vector<uint32_t> r = pass(moving, 2);
	for (uint32_t y = 0; y < H; y++)
	{
		for (uint32_t x = 0; x < W; x++)
		{
			const uint32_t got = r[y * W + x];
			if ((y & 1) == 0)
			{
				EXPECT_EQ(got, moved[y * W + x]) << x << ", " << y;
				continue;
			}
			const uint32_t up = moved[(y - 1) * W + x];
			const uint32_t down = moved[((y + 1 < H) ? y + 1 : y - 1) * W + x]; // the bottom line has none below
			for (int c = 0; c < 3; c++)
				EXPECT_NEAR(TexelChannel(got, c), (TexelChannel(up, c) + TexelChannel(down, c)) / 2.0, 1.0) << x << ", " << y;
		}
	}
}

TEST_F(VKShaderConversionTest, FxaaKeepsFlatAreasAndSoftensEdges)
{
	const std::string fxaa = "#define FXAA_GLSL_VK 1\n" + ReadShader("shaders/common/fxaa.fx");
	constexpr uint32_t N = 8;

	// Flat: unchanged.
	const Image& flat = CreateImage(RGBA8, N, N, std::vector<uint32_t>(N * N, Bytes(90, 120, 150, 255)));
	const Image& flat_out = CreateImage(RGBA8, N, N, std::vector<uint32_t>(N * N, 0));
	// FXAA uses the linear sampler and has no push constants. Its vertex stage is borrowed from
	// convert.glsl, as fxaa.fx is used for the fragment stage only.
	DrawWith(flat, flat_out, TargetKind::Colour, "shaders/vulkan/convert.glsl", fxaa, "ps_main", 0xF, nullptr, 0, true);
	EXPECT_EQ(Download<uint32_t>(flat_out), std::vector<uint32_t>(N * N, Bytes(90, 120, 150, 255)));

	// A stair-stepped diagonal edge between black and white: some edge pixels end up between the
	// two, and nothing leaves the range.
	std::vector<uint32_t> stairs(N * N);
	// White starts at column 2 in row 0, at column 4 in rows 1 and 2, and at column 6 in rows 3
	// and 4, so the edge moves two pixels at a time.
	for (uint32_t y = 0; y < N; y++)
		for (uint32_t x = 0; x < N; x++)
			stairs[y * N + x] = (x / 2 > y / 2 + (y & 1)) ? 0xFFFFFFFFu : 0xFF000000u;
	const Image& edge = CreateImage(RGBA8, N, N, stairs);
	const Image& edge_out = CreateImage(RGBA8, N, N, std::vector<uint32_t>(N * N, 0));
	DrawWith(edge, edge_out, TargetKind::Colour, "shaders/vulkan/convert.glsl", fxaa, "ps_main", 0xF, nullptr, 0, true);
	const std::vector<uint32_t> r = Download<uint32_t>(edge_out);
	uint32_t blended = 0;
	for (uint32_t t : r)
	{
		const uint8_t v = TexelChannel(t, 0);
		// The source has only 0 and 255 in its colour channels, so a value from 9 to 246 can come
		// only from blending across the edge. Red is enough because the picture is grey.
		blended += (v > 8 && v < 247) ? 1 : 0;
		EXPECT_EQ(t >> 24, 255u);
	}
	EXPECT_GT(blended, 0u);
}

TEST_F(VKShaderConversionTest, DisplayShadersDrawTheImage)
{
	// The plain copy is exact; every display shader keeps black black and draws a lit image lit.
	const std::string present = ReadShader("shaders/vulkan/present.glsl");
	constexpr uint32_t W = 8, H = 8;
	// Mirrors the present push block: two vec4 and six vec2 take 80 bytes, which puts the time at
	// offset 80, followed by 12 more bytes to fill the 96.
	struct PresentConstants
	{
		float source_rect[4], target_rect[4], source_size[2], target_size[2], target_resolution[2],
			rcp_target_resolution[2], source_resolution[2], rcp_source_resolution[2], time[4];
	};
	static_assert(sizeof(PresentConstants) == 96);
	const PresentConstants pc = {{0, 0, 1, 1}, {0, 0, W, H}, {W, H}, {W, H}, {W, H}, {1.0f / W, 1.0f / H}, {W, H},
		{1.0f / W, 1.0f / H}, {0, 0, 0, 0}};

	const std::vector<uint32_t> texels = Gradient(W, H, 11);
	const Image& src = CreateImage(RGBA8, W, H, texels);
	const Image& copy = CreateImage(RGBA8, W, H, std::vector<uint32_t>(W * H, 0));
	DrawWith(src, copy, TargetKind::Colour, "shaders/vulkan/present.glsl", present, "ps_copy", 0xF, &pc, sizeof(pc));
	EXPECT_EQ(Download<uint32_t>(copy), texels);

	const Image& black = CreateImage(RGBA8, W, H, std::vector<uint32_t>(W * H, 0xFF000000u));
	const Image& grey = CreateImage(RGBA8, W, H, std::vector<uint32_t>(W * H, 0xFF808080u));
	// Each round takes two descriptor sets and the copy above took one, so the pool of 64 has room
	// for 31 display shaders.
	for (uint32_t i = 0; i < static_cast<uint32_t>(DisplayShader::Count); i++)
	{
		const char* entry = GetDisplayShaderName(static_cast<DisplayShader>(i));
		const Image& out = CreateImage(RGBA8, W, H, std::vector<uint32_t>(W * H, 0x12345678));
		DrawWith(black, out, TargetKind::Colour, "shaders/vulkan/present.glsl", present, entry, 0xF, &pc, sizeof(pc), true);
		for (uint32_t t : Download<uint32_t>(out))
			EXPECT_EQ(t & 0xFFFFFF, 0u) << entry;
		DrawWith(grey, out, TargetKind::Colour, "shaders/vulkan/present.glsl", present, entry, 0xF, &pc, sizeof(pc), true);
		uint64_t sum = 0;
		for (uint32_t t : Download<uint32_t>(out))
			sum += TexelChannel(t, 0) + TexelChannel(t, 1) + TexelChannel(t, 2);
		// The sum runs over 3 * 64 = 192 channel values, and the source level is 128. The low
		// limit leaves room for shaders that darken part of the picture.
		EXPECT_GT(sum / (3 * W * H), 40u) << entry;
	}
}

// --- Contrast-adaptive sharpening on the software driver ------------------------------------------

namespace
{
	// The 48 bytes of CAS constants as the device sets them up for `in` -> `out` and a sharpness
	// setting (0-100); `peak_override` replaces the peak weight.
	std::array<uint32_t, 12> CasConstants(uint32_t in_w, uint32_t in_h, uint32_t out_w, uint32_t out_h,
		float sharpness, int32_t left, int32_t top, std::optional<float> peak_override = std::nullopt)
	{
		const float sx = float(in_w) / float(out_w), sy = float(in_h) / float(out_h);
		const float t = std::min(1.0f, sharpness * 0.01f);
		// The peak weight runs from -1 / 8 = -0.125 at sharpness 0 to -1 / 5 = -0.2 at 100, and
		// larger settings are capped. Even 0 therefore sharpens a little, which is why a pure copy
		// needs the override.
		const float peak = peak_override.value_or(-1.0f / (8.0f + (5.0f - 8.0f) * t));
		// Floats are stored by their bit pattern and the corner as integers, as the shader reads
		// the block as raw words. At equal sizes the scale is 1 and the offset 0; doubling the
		// size gives scale 0.5 and offset 0.5 * 0.5 - 0.5 = -0.25.
		return {std::bit_cast<uint32_t>(sx), std::bit_cast<uint32_t>(sy), std::bit_cast<uint32_t>(0.5f * sx - 0.5f),
			std::bit_cast<uint32_t>(0.5f * sy - 0.5f), std::bit_cast<uint32_t>(peak), 0u,
			std::bit_cast<uint32_t>(8.0f * sx), 0u, static_cast<uint32_t>(left), static_cast<uint32_t>(top), 0u, 0u};
	}
} // namespace

// Adds a compute set-up to the conversion fixture and reuses its images, descriptor pool and
// command buffers. Its objects are made after the base SetUp and destroyed before the base
// TearDown.
class VKShaderCasTest : public VKShaderConversionTest
{
protected:
	void SetUp() override
	{
		VKShaderConversionTest::SetUp();
		if (IsSkipped() || HasFatalFailure())
			return;
		VKDescriptorSetLayoutBuilder dslb;
		dslb.AddBinding(0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT);
		dslb.AddBinding(1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT);
		m_cas_set_layout = dslb.Create(Device());
		ASSERT_NE(m_cas_set_layout, VK_NULL_HANDLE);
		VKPipelineLayoutBuilder plb;
		plb.AddDescriptorSet(m_cas_set_layout);
		plb.AddPushConstants(VK_SHADER_STAGE_COMPUTE_BIT, 0, 48);
		m_cas_layout = plb.Create(Device());
		ASSERT_NE(m_cas_layout, VK_NULL_HANDLE);

		const std::optional<std::string> source = CompleteCASSource(ReadShader("shaders/vulkan/cas.glsl"));
		ASSERT_TRUE(source.has_value());
		m_cas_module = CreateModule(ShaderType::Compute, *source, nullptr, "cas.glsl");
		ASSERT_NE(m_cas_module, VK_NULL_HANDLE);
		for (uint32_t i = 0; i < 2; i++)
		{
			VKComputePipelineBuilder cpb;
			cpb.SetPipelineLayout(m_cas_layout);
			cpb.SetShader(m_cas_module, "main");
			// Specialization constant 0 is false in the first pipeline and true in the second, so
			// the array index is the sharpen-only flag that Sharpen uses to choose.
			cpb.SetSpecializationBool(0, i != 0);
			m_cas_pipelines[i] = cpb.Create(Device());
			ASSERT_NE(m_cas_pipelines[i], VK_NULL_HANDLE);
		}
	}

	void TearDown() override
	{
		// These objects belong to the device the base class still holds, so they go first. The
		// pipelines are null when SetUp stopped early, which vkDestroyPipeline accepts.
		if (m_context && Device() != VK_NULL_HANDLE)
		{
			vkDeviceWaitIdle(Device());
			for (VkPipeline p : m_cas_pipelines)
				vkDestroyPipeline(Device(), p, nullptr);
			vkDestroyShaderModule(Device(), m_cas_module, nullptr);
			vkDestroyPipelineLayout(Device(), m_cas_layout, nullptr);
			vkDestroyDescriptorSetLayout(Device(), m_cas_set_layout, nullptr);
		}
		VKShaderConversionTest::TearDown();
	}

	// The CAS pass of the device: source sampled, destination written, 16 x 16 groups.
	void Sharpen(const Image& src, const Image& dst, bool sharpen_only, const std::array<uint32_t, 12>& constants)
	{
		VkDescriptorSet set = VK_NULL_HANDLE;
		const VkDescriptorSetAllocateInfo dsai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr,
			m_descriptor_pool, 1, &m_cas_set_layout};
		// The set comes from the base fixture's pool, whose sampled and storage image entries are
		// there for this pass.
		ASSERT_EQ(vkAllocateDescriptorSets(Device(), &dsai, &set), VK_SUCCESS);
		VKDescriptorWriteBuilder dwb;
		dwb.AddImageWrite(set, 0, src.view, VK_IMAGE_LAYOUT_GENERAL);
		dwb.AddStorageImageWrite(set, 1, dst.view, VK_IMAGE_LAYOUT_GENERAL);
		dwb.Update(Device());

		const VkCommandBuffer cmd = Cmd();
		FullBarrier(cmd);
		vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_cas_pipelines[sharpen_only ? 1 : 0]);
		vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, m_cas_layout, 0, 1, &set, 0, nullptr);
		// The array is exactly the 48 bytes of the layout's range, so the shader never sees
		// constants from an earlier pass.
		vkCmdPushConstants(cmd, m_cas_layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, 48, constants.data());
		// Rounds up so that partial tiles are covered: 20 x 18 pixels need (20 + 15) / 16 = 2 by
		// (18 + 15) / 16 = 2 groups. Plain division would leave the right and bottom edges
		// unwritten.
		vkCmdDispatch(cmd, (dst.width + 15) / 16, (dst.height + 15) / 16, 1);
		FullBarrier(cmd);
		m_frames->ExecuteCommandBuffer(VKCommandBuffers::CompletionWait::Sleep);
	}

	VkDescriptorSetLayout m_cas_set_layout = VK_NULL_HANDLE;
	VkPipelineLayout m_cas_layout = VK_NULL_HANDLE;
	VkShaderModule m_cas_module = VK_NULL_HANDLE;
	std::array<VkPipeline, 2> m_cas_pipelines = {};
};

TEST_F(VKShaderCasTest, FlatImagesStayFlatAndTheSourceOffsetIsApplied)
{
	constexpr uint32_t W = 20, H = 18; // more than one group, not a multiple of 16
	const uint32_t flat_colour = Bytes(60, 130, 200, 255);
	const Image& flat = CreateImage(RGBA8, W, H, std::vector<uint32_t>(W * H, flat_colour));

	// Sharpen only and upscaling by two.
	const Image& same = CreateImage(RGBA8, W, H, std::vector<uint32_t>(W * H, 0));
	Sharpen(flat, same, true, CasConstants(W, H, W, H, 100.0f, 0, 0));
	for (uint32_t t : Download<uint32_t>(same))
	{
		for (int c = 0; c < 3; c++)
			EXPECT_NEAR(TexelChannel(t, c), TexelChannel(flat_colour, c), 1);
	}
	const Image& big = CreateImage(RGBA8, 2 * W, 2 * H, std::vector<uint32_t>(4 * W * H, 0));
	// Upscaling must use the first pipeline, and 40 x 36 pixels take 3 x 3 groups.
	Sharpen(flat, big, false, CasConstants(W, H, 2 * W, 2 * H, 50.0f, 0, 0));
	for (uint32_t t : Download<uint32_t>(big))
	{
		for (int c = 0; c < 3; c++)
			EXPECT_NEAR(TexelChannel(t, c), TexelChannel(flat_colour, c), 1);
	}

	// With no sharpening weight the pass is a copy from the source rectangle's corner.
	const std::vector<uint32_t> texels = Gradient(W, H, 13);
	const Image& src = CreateImage(RGBA8, W, H, texels);
	const Image& shifted = CreateImage(RGBA8, W - 3, H - 2, std::vector<uint32_t>((W - 3) * (H - 2), 0));
	// Input and output sizes are equal, so the scale is 1. The peak override of 0 takes away the
	// influence of the neighbours, and each pixel must equal the source texel 3 to the right and 2
	// down.
	Sharpen(src, shifted, true, CasConstants(W - 3, H - 2, W - 3, H - 2, 0.0f, 3, 2, 0.0f));
	const std::vector<uint32_t> r = Download<uint32_t>(shifted);
	for (uint32_t y = 0; y < H - 2; y++)
	{
		for (uint32_t x = 0; x < W - 3; x++)
			EXPECT_EQ(r[y * (W - 3) + x] & 0xFFFFFF, texels[(y + 2) * W + x + 3] & 0xFFFFFF) << x << ", " << y;
	}
}

TEST_F(VKShaderCasTest, SharpeningRaisesContrastAtEdgesWithinRange)
{
	// A soft vertical edge: dark, two steps, bright.
	constexpr uint32_t W = 8, H = 4;
	// All rows are the same, so contrast exists only from left to right, and columns 3 and 4 are
	// the two steps of the edge.
	const uint8_t ramp[W] = {40, 40, 40, 80, 160, 200, 200, 200};
	std::vector<uint32_t> texels;
	for (uint32_t y = 0; y < H; y++)
		for (uint32_t x = 0; x < W; x++)
			texels.push_back(Bytes(ramp[x], ramp[x], ramp[x], 255));
	const Image& src = CreateImage(RGBA8, W, H, texels);

	const Image& weak = CreateImage(RGBA8, W, H, std::vector<uint32_t>(W * H, 0));
	const Image& strong = CreateImage(RGBA8, W, H, std::vector<uint32_t>(W * H, 0));
	// The weak pass runs at setting 0, which still has a peak weight of -0.125; that is why it is
	// expected to change the edge at all.
	Sharpen(src, weak, true, CasConstants(W, H, W, H, 0.0f, 0, 0));
	Sharpen(src, strong, true, CasConstants(W, H, W, H, 100.0f, 0, 0));
	const std::vector<uint32_t> w = Download<uint32_t>(weak);
	const std::vector<uint32_t> s = Download<uint32_t>(strong);

	// The second row has neighbours above and below, so clamping at the top and bottom edges
	// doesn't take part.
	const uint32_t row = 1 * W;
	// The step's dark side gets darker and its bright side brighter, more so when stronger.
	EXPECT_LT(TexelChannel(w[row + 3], 0), 80);
	EXPECT_GT(TexelChannel(w[row + 4], 0), 160);
	// Equality is allowed between the two strengths, since rounding to bytes may give both the
	// same value.
	EXPECT_LE(TexelChannel(s[row + 3], 0), TexelChannel(w[row + 3], 0));
	EXPECT_GE(TexelChannel(s[row + 4], 0), TexelChannel(w[row + 4], 0));
	// Flat areas away from the edge stay as they were.
	EXPECT_NEAR(TexelChannel(s[row + 0], 0), 40, 1);
	EXPECT_NEAR(TexelChannel(s[row + 7], 0), 200, 1);
}

// --- The hardware-draw shader drawing ----------------------------------------------------------------

namespace
{
	// Draws a 4 x 4 target with the hardware-draw shader as the device binds it (without texture
	// barriers: the target is read through a sampled copy), one flat quad of two triangles.
	class VKTfxDrawTest : public VKShaderConversionTest
	{
	protected:
		static constexpr uint32_t SIZE = 4;

		// Input of one test draw; the defaults let a case set only what it needs. Inside this
		// fixture the name hides the Draw method inherited from the conversion fixture.
		struct Draw
		{
			GSHWDrawConfig::PSSelector ps = {};
			GSHWDrawConfig::PSConstantBuffer cb_ps = {};
			uint32_t colour = 0; // vertex RGBA
			uint8_t fog = 255;
			uint32_t texel = 0; // the 1 x 1 texture
			uint32_t target = 0; // the target before the draw
			std::array<uint32_t, 4> palette = {};
			// One sprite expanded in the vertex stage from two vertices (colours `colour0` and
			// `colour`, texture coordinates over the two texels of `texels`), instead of the quad.
			bool sprite = false;
			uint32_t colour0 = 0;
			std::array<uint32_t, 2> texels = {};
		};

		void SetUp() override
		{
			VKShaderConversionTest::SetUp();
			if (IsSkipped() || HasFatalFailure())
				return;
			// A cache of its own, with barriers off, because the base fixture's cache has them on
			// and its shaders would read the target as an input attachment, which this layout
			// doesn't provide.
			m_tfx_cache.emplace(DeviceConfig(false, false, false));
			m_tfx = ReadShader("shaders/vulkan/tfx.glsl");
			ASSERT_FALSE(m_tfx.empty());

			VKDescriptorSetLayoutBuilder ubo;
			// Set 0 holds the vertex constants, the fragment constants and the vertices as a
			// storage buffer. The two uniform buffers are dynamic, so each bind has to supply two
			// offsets.
			ubo.AddBinding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_VERTEX_BIT);
			ubo.AddBinding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
			ubo.AddBinding(2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT);
			m_ubo_layout = ubo.Create(Device());
			VKDescriptorSetLayoutBuilder tex;
			tex.AddBinding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
			// Bindings 1 to 4 of set 1 are plain sampled images for the palette, the colour
			// target, the primitive IDs and the depth target, the slots that the reflection test
			// of the fragment variants names.
			for (uint32_t b = 1; b <= 4; b++)
				tex.AddBinding(b, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT);
			m_tex_layout = tex.Create(Device());
			ASSERT_NE(m_ubo_layout, VK_NULL_HANDLE);
			ASSERT_NE(m_tex_layout, VK_NULL_HANDLE);
			VKPipelineLayoutBuilder plb;
			plb.AddDescriptorSet(m_ubo_layout);
			plb.AddDescriptorSet(m_tex_layout);
			// 16 bytes for the vertex stage only; a sprite draw passes its base vertex there.
			plb.AddPushConstants(VK_SHADER_STAGE_VERTEX_BIT, 0, 16);
			m_tfx_layout = plb.Create(Device());
			ASSERT_NE(m_tfx_layout, VK_NULL_HANDLE);

			// Every draw takes two sets and never returns them, so a test can make 32 draws. The
			// other counts follow from that: 32 * 2 uniform buffers, 32 * 4 sampled images, 32
			// samplers and 32 storage buffers.
			const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 64},
				{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 32}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 128},
				{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 32}};
			const VkDescriptorPoolCreateInfo dpci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 64, 4, sizes};
			ASSERT_EQ(vkCreateDescriptorPool(Device(), &dpci, nullptr, &m_tfx_pool), VK_SUCCESS);
		}

		void TearDown() override
		{
			if (m_context && Device() != VK_NULL_HANDLE)
			{
				// The pool, layouts and cache made here go before the base TearDown, since they
				// depend on its device and redirected folders.
				vkDeviceWaitIdle(Device());
				vkDestroyDescriptorPool(Device(), m_tfx_pool, nullptr);
				vkDestroyPipelineLayout(Device(), m_tfx_layout, nullptr);
				vkDestroyDescriptorSetLayout(Device(), m_tex_layout, nullptr);
				vkDestroyDescriptorSetLayout(Device(), m_ubo_layout, nullptr);
			}
			m_tfx_cache.reset();
			VKShaderConversionTest::TearDown();
		}

		VkShaderModule Module(ShaderType type, const std::string& macros, const std::string& label)
		{
			// Does the work of CreateModule for tfx.glsl, with this fixture's cache and the
			// selector macros ahead of the source. Modules aren't kept between draws, so the
			// caller destroys them.
			const std::optional<std::vector<uint32_t>> spv = CompileStage(*m_tfx_cache, type, macros + m_tfx, nullptr, label);
			if (!spv.has_value())
				return VK_NULL_HANDLE;
			const VkShaderModuleCreateInfo ci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0,
				spv->size() * sizeof(uint32_t), spv->data()};
			VkShaderModule module = VK_NULL_HANDLE;
			EXPECT_EQ(vkCreateShaderModule(Device(), &ci, nullptr, &module), VK_SUCCESS) << label;
			return module;
		}

		// The target after the draw (every pixel the same), or nothing when the draw failed.
		std::optional<uint32_t> Run(const Draw& d, const std::string& label)
		{
			const std::optional<std::vector<uint32_t>> out = RunAll(d, label);
			if (!out.has_value())
				return std::nullopt;
			// The first pixel serves as the result, which is meaningful only if the rest agree
			// with it. Sprite draws differ across the target and use RunAll directly.
			for (uint32_t t : *out)
				EXPECT_EQ(t, out->front()) << label << ": the quad is not uniform";
			return out->front();
		}

		// Every pixel of the target after the draw, rows from the top.
		std::optional<std::vector<uint32_t>> RunAll(const Draw& d, const std::string& label)
		{
			const std::vector<uint32_t> initial(SIZE * SIZE, d.target);
			const Image& target = CreateImage(RGBA8, SIZE, SIZE, initial);
			// The shader samples this copy while the draw writes the real target. Both start with
			// the same texels, so a read of the destination sees the state before the draw,
			// without a feedback loop.
			const Image& target_copy = CreateImage(RGBA8, SIZE, SIZE, initial);
			const Image& texture = d.sprite ? CreateImage(RGBA8, 2, 1, std::vector<uint32_t>(d.texels.begin(), d.texels.end())) :
											  CreateImage(RGBA8, 1, 1, std::vector<uint32_t>{d.texel});
			const Image& palette = CreateImage(RGBA8, 4, 1, std::vector<uint32_t>(d.palette.begin(), d.palette.end()));

			const VkAttachmentDescription attachment = {0, RGBA8, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_LOAD,
				VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
				VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL};
			const VkAttachmentReference reference = {0, VK_IMAGE_LAYOUT_GENERAL};
			VkSubpassDescription subpass = {};
			subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
			subpass.colorAttachmentCount = 1;
			subpass.pColorAttachments = &reference;
			const VkRenderPassCreateInfo rpci = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO, nullptr, 0, 1, &attachment, 1,
				&subpass, 0, nullptr};
			VkRenderPass render_pass = VK_NULL_HANDLE;
			EXPECT_EQ(vkCreateRenderPass(Device(), &rpci, nullptr, &render_pass), VK_SUCCESS);
			VKFramebufferBuilder fbb;
			fbb.AddAttachment(target.view);
			fbb.SetSize(SIZE, SIZE, 1);
			fbb.SetRenderPass(render_pass);
			const VkFramebuffer framebuffer = fbb.Create(Device());

			GSHWDrawConfig::VSSelector vs{};
			vs.tme = 1;
			vs.fst = 1;
			// Copied from the fragment selector so that both stages treat the vertex colour in the
			// same way.
			vs.iip = d.ps.iip;
			vs.expand = d.sprite ? static_cast<uint8_t>(GSHWDrawConfig::VSExpand::Sprite) : 0;
			const VkShaderModule vertex = Module(ShaderType::Vertex, GetTFXVertexShaderMacros(vs, false), label + " vertex");
			const VkShaderModule fragment = Module(ShaderType::Fragment, GetTFXFragmentShaderMacros(d.ps), label + " fragment");

			VKGraphicsPipelineBuilder gpb;
			gpb.AddShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vertex);
			gpb.AddShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fragment);
			// A sprite has no vertex input at all, because its shader fetches the vertices from
			// the storage buffer. Other draws need all seven attributes, at the locations listed
			// in the vertex-variant test.
			if (!d.sprite)
			{
				gpb.AddVertexBuffer(0, sizeof(GSVertex));
				gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, 0);
				gpb.AddVertexAttribute(1, 0, VK_FORMAT_R8G8B8A8_UINT, 8);
				gpb.AddVertexAttribute(2, 0, VK_FORMAT_R32_SFLOAT, 12);
				gpb.AddVertexAttribute(3, 0, VK_FORMAT_R16G16_UINT, 16);
				gpb.AddVertexAttribute(4, 0, VK_FORMAT_R32_UINT, 20);
				gpb.AddVertexAttribute(5, 0, VK_FORMAT_R16G16_UINT, 24);
				gpb.AddVertexAttribute(6, 0, VK_FORMAT_R8G8B8A8_UNORM, 28);
			}
			gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
			gpb.SetNoCullRasterizationState();
			gpb.SetNoDepthTestState();
			gpb.SetNoStencilState();
			// Fixed-function blending is off, so whatever blending a case shows was computed in
			// the fragment shader.
			gpb.SetBlendAttachment(0, false, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD,
				VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD);
			gpb.SetDynamicViewportAndScissorState();
			gpb.SetPipelineLayout(m_tfx_layout);
			gpb.SetRenderPass(render_pass, 0);
			const VkPipeline pipeline =
				(vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE) ? gpb.Create(Device()) : VK_NULL_HANDLE;

			// A quad over the whole target, two triangles; texture coordinates at the texel centre.
			std::array<GSVertex, 6> vertices = {};
			const uint16_t corners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 1}};
			for (size_t i = 0; i < vertices.size(); i++)
			{
				GSVertex& v = vertices[i];
				// Positions carry four fractional bits, hence the factor 16: the far corner of the
				// 4-pixel target is 1 * 4 * 16 = 64.
				v.X = static_cast<uint16_t>(corners[i][0] * SIZE * 16);
				v.Y = static_cast<uint16_t>(corners[i][1] * SIZE * 16);
				// Half a texel in the same 1/16 units, so the 1 x 1 texture is sampled at its
				// centre for every vertex.
				v.U = 8;
				v.V = 8;
				v.Q = 1.0f;
				// Copies all four colour bytes in one go, so the byte order made by Bytes()
				// arrives unchanged.
				std::memcpy(&v.R, &d.colour, 4);
				v.FOG = d.fog;
			}
			if (d.sprite)
			{
				// Opposite corners, the texture's two texels from left to right. The first vertex
				// is vertex 1, so that the base vertex is exercised.
				vertices[1].X = vertices[1].Y = 0;
				vertices[1].U = 0;
				std::memcpy(&vertices[1].R, &d.colour0, 4);
				vertices[2].X = vertices[2].Y = static_cast<uint16_t>(SIZE * 16);
				// Two texels of 16 units each, so the sprite spans the whole 2 x 1 texture.
				vertices[2].U = 32;
			}
			GSHWDrawConfig::VSConstantBuffer cb_vs;
			// The scale is 2 / 64, which stretches the positions 0 to 64 over a range of 2, the
			// width of clip space, and the offset of 1 centres it.
			cb_vs.vertex_scale = {2.0f / (16.0f * SIZE), 2.0f / (16.0f * SIZE)};
			cb_vs.vertex_offset = {1.0f, 1.0f};
			// Turns 1/16 texel units into 0 to 1: a coordinate of 8 on the one-texel texture gives
			// 0.5, and 32 on the sprite's two texels gives 1.
			cb_vs.texture_scale = {1.0f / (16.0f * (d.sprite ? 2.0f : 1.0f)), 1.0f / 16.0f};
			cb_vs.max_depth = 0xFFFFFFFFu;
			GSHWDrawConfig::PSConstantBuffer cb_ps = d.cb_ps;
			// The case's constants were copied first, so these three settings replace whatever a
			// case put there, while fog, masks and the dither matrix come through.
			cb_ps.WH = {1.0f, 1.0f, 1.0f, 1.0f};
			cb_ps.STScale = {1.0f, 1.0f};
			cb_ps.ScaleFactor = {1.0f / 16.0f, 1.0f, 1.0f, 0.0f};

			// Both constant blocks share one buffer. Vulkan allows no device to demand a uniform
			// offset alignment above 256, so this offset is valid everywhere, as long as the
			// vertex block fits in front of it.
			constexpr VkDeviceSize PS_OFFSET = 256;
			VKAllocation* ub_allocation = nullptr;
			const VkBuffer ub = CreateHostBuffer(PS_OFFSET + sizeof(cb_ps), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &ub_allocation);
			std::memcpy(ub_allocation->mapped, &cb_vs, sizeof(cb_vs));
			std::memcpy(static_cast<uint8_t*>(ub_allocation->mapped) + PS_OFFSET, &cb_ps, sizeof(cb_ps));
			m_allocator.Flush(ub_allocation, 0, PS_OFFSET + sizeof(cb_ps));
			VKAllocation* vb_allocation = nullptr;
			const VkBuffer vb = CreateHostBuffer(sizeof(vertices),
				VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, &vb_allocation);
			std::memcpy(vb_allocation->mapped, vertices.data(), sizeof(vertices));
			// Only the sprite path uses the index buffer; the quad is drawn from its six vertices
			// in order.
			const uint16_t indices[6] = {0, 1, 2, 1, 2, 3}; // the expansion pattern of one quad
			VKAllocation* ib_allocation = nullptr;
			const VkBuffer ib = CreateHostBuffer(sizeof(indices), VK_BUFFER_USAGE_INDEX_BUFFER_BIT, &ib_allocation);
			std::memcpy(ib_allocation->mapped, indices, sizeof(indices));
			m_allocator.Flush(ib_allocation, 0, sizeof(indices));
			m_allocator.Flush(vb_allocation, 0, sizeof(vertices));

			VkDescriptorSet sets[2] = {};
			const VkDescriptorSetLayout layouts[2] = {m_ubo_layout, m_tex_layout};
			const VkDescriptorSetAllocateInfo dsai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, m_tfx_pool, 2, layouts};
			EXPECT_EQ(vkAllocateDescriptorSets(Device(), &dsai, sets), VK_SUCCESS);
			VKDescriptorWriteBuilder dwb;
			dwb.AddBufferWrite(sets[0], 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, ub, 0, sizeof(cb_vs));
			dwb.AddBufferWrite(sets[0], 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, ub, PS_OFFSET, sizeof(cb_ps));
			dwb.AddBufferWrite(sets[0], 2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, vb, 0, sizeof(vertices));
			dwb.AddCombinedImageSamplerWrite(sets[1], 0, texture.view, m_sampler, VK_IMAGE_LAYOUT_GENERAL);
			dwb.AddImageWrite(sets[1], 1, palette.view, VK_IMAGE_LAYOUT_GENERAL);
			dwb.AddImageWrite(sets[1], 2, target_copy.view, VK_IMAGE_LAYOUT_GENERAL);
			// Slots 3 and 4 receive the same view as slot 2, only so that every binding of the
			// layout holds a valid descriptor. No case draws with primitive IDs or a depth target.
			dwb.AddImageWrite(sets[1], 3, target_copy.view, VK_IMAGE_LAYOUT_GENERAL);
			dwb.AddImageWrite(sets[1], 4, target_copy.view, VK_IMAGE_LAYOUT_GENERAL);
			dwb.Update(Device());

			std::optional<std::vector<uint32_t>> result;
			if (pipeline != VK_NULL_HANDLE && framebuffer != VK_NULL_HANDLE)
			{
				const VkCommandBuffer cmd = Cmd();
				FullBarrier(cmd);
				const VkRenderPassBeginInfo rpbi = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO, nullptr, render_pass,
					framebuffer, {{0, 0}, {SIZE, SIZE}}, 0, nullptr};
				vkCmdBeginRenderPass(cmd, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
				vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
				const VkViewport viewport = {0.0f, 0.0f, float(SIZE), float(SIZE), 0.0f, 1.0f};
				const VkRect2D scissor = {{0, 0}, {SIZE, SIZE}};
				vkCmdSetViewport(cmd, 0, 1, &viewport);
				vkCmdSetScissor(cmd, 0, 1, &scissor);
				// One offset for each dynamic uniform buffer of set 0, in binding order. Both are
				// 0 because the descriptor writes already include the start of each block.
				const uint32_t dynamic_offsets[2] = {0, 0};
				vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_tfx_layout, 0, 2, sets, 2, dynamic_offsets);
				const VkDeviceSize offset = 0;
				if (d.sprite)
				{
					// Makes the shader start at vertex 1. If the base were ignored, it would fetch
					// vertex 0, which still holds the quad's data, and the sprite would come out
					// wrong.
					const uint32_t push[4] = {1, 0, 0, 0}; // base vertex 1
					vkCmdPushConstants(cmd, m_tfx_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(push), push);
					vkCmdBindIndexBuffer(cmd, ib, 0, VK_INDEX_TYPE_UINT16);
					vkCmdDrawIndexed(cmd, 6, 1, 0, 0, 0);
				}
				else
				{
					vkCmdBindVertexBuffers(cmd, 0, 1, &vb, &offset);
					vkCmdDraw(cmd, 6, 1, 0, 0);
				}
				vkCmdEndRenderPass(cmd);
				FullBarrier(cmd);
				m_frames->ExecuteCommandBuffer(VKCommandBuffers::CompletionWait::Sleep);
				// Download records and submits a copy of its own, so it must follow the submission
				// of the draw.
				result = Download<uint32_t>(target);
			}
			else
			{
				ADD_FAILURE() << label << ": no pipeline";
			}

			// Reached on success and failure alike; null pipeline, module and framebuffer handles
			// are allowed here. The vertex module is destroyed too, as nothing caches it.
			m_allocator.DestroyBuffer(vb, vb_allocation);
			m_allocator.DestroyBuffer(ib, ib_allocation);
			m_allocator.DestroyBuffer(ub, ub_allocation);
			vkDestroyPipeline(Device(), pipeline, nullptr);
			vkDestroyShaderModule(Device(), vertex, nullptr);
			vkDestroyShaderModule(Device(), fragment, nullptr);
			vkDestroyFramebuffer(Device(), framebuffer, nullptr);
			vkDestroyRenderPass(Device(), render_pass, nullptr);
			return result;
		}

		std::optional<VKShaderCache> m_tfx_cache;
		std::string m_tfx;
		VkDescriptorSetLayout m_ubo_layout = VK_NULL_HANDLE;
		VkDescriptorSetLayout m_tex_layout = VK_NULL_HANDLE;
		VkPipelineLayout m_tfx_layout = VK_NULL_HANDLE;
		VkDescriptorPool m_tfx_pool = VK_NULL_HANDLE;
	};

	// A draw as the renderer starts it: Gouraud colour, fixed-point coordinates, untextured.
	GSHWDrawConfig::PSSelector TfxBase()
	{
		// tfx 4 leaves the texture out, and cases that need it choose another function. fst
		// matches the vertex selector in RunAll, which always uses fixed-point coordinates.
		GSHWDrawConfig::PSSelector s{};
		s.tfx = 4;
		s.tcc = 1;
		s.iip = 1;
		s.fst = 1;
		s.no_color1 = 1;
		return s;
	}
} // namespace

TEST_F(VKTfxDrawTest, PixelsFollowTheGSArithmetic)
{
	struct Case
	{
		const char* name;
		void (*fill)(Draw&);
		uint32_t expected;
	};
	// Each expected value follows the integer arithmetic of the GS, in which 128 stands for 1.0 in
	// alpha and in texture modulation. Results are compared exactly, so truncation matters as much
	// as the formula.
	const Case cases[] = {
		{"untextured", [](Draw& d) { d.colour = Bytes(1, 2, 3, 4); }, Bytes(1, 2, 3, 4)},
		{"modulate", [](Draw& d) {
			 // Products are divided by 128 and cut: 200 * 128 / 128 = 200, 100 * 64 / 128 = 50, 50
			 // * 255 / 128 = 99.6 which becomes 99, and alpha 128 * 64 / 128 = 64.
			 d.ps.tfx = 0;
			 d.texel = Bytes(200, 100, 50, 128);
			 d.colour = Bytes(128, 64, 255, 64);
		 },
			Bytes(200, 50, 99, 64)},
		{"highlight saturates", [](Draw& d) {
			 // Highlight adds the vertex alpha to the modulated colour: 200 + 100 is capped at
			 // 255, 100 + 100 = 200 and 50 + 100 = 150. Alpha is the sum 100 + 100.
			 d.ps.tfx = 2;
			 d.texel = Bytes(200, 100, 50, 100);
			 d.colour = Bytes(128, 128, 128, 100);
		 },
			Bytes(255, 200, 150, 200)},
		{"decal with the vertex alpha", [](Draw& d) {
			 d.ps.tfx = 1;
			 // With tcc 0 the texture's alpha of 6 is ignored and the vertex alpha of 77 is
			 // written.
			 d.ps.tcc = 0;
			 d.texel = Bytes(9, 8, 7, 6);
			 d.colour = Bytes(1, 2, 3, 77);
		 },
			Bytes(9, 8, 7, 77)},
		{"palette", [](Draw& d) {
			 d.ps.tfx = 1;
			 d.ps.pal_fmt = 3;
			 // Every channel holds 2, so the lookup gives the third palette entry whichever
			 // channel serves as the index.
			 d.texel = Bytes(2, 2, 2, 2);
			 d.palette = {Bytes(1, 1, 1, 1), Bytes(2, 2, 2, 2), Bytes(10, 20, 30, 40), Bytes(3, 3, 3, 3)};
		 },
			Bytes(10, 20, 30, 40)},
		{"fog", [](Draw& d) {
			 d.ps.fog = 1;
			 d.colour = Bytes(200, 100, 0, 128);
			 // A fog value of 128 weighs both sides about equally: 200 / 2 = 100, (100 + 255) / 2
			 // = 177.5 cut to 177, and 100 / 2 = 50. Alpha isn't fogged.
			 d.fog = 128;
			 d.cb_ps.FogColor_AREF = {0.0f, 255.0f, 100.0f, 0.0f};
		 },
			Bytes(100, 177, 50, 128)},
		{"blend (Cs - Cd) * As + Cd", [](Draw& d) {
			 // For the a, b and d fields 0 means the source colour, 1 the target colour and 2
			 // zero; for c they mean source alpha, target alpha and the fixed factor. Here 64 /
			 // 128 is a half: (200 - 100) / 2 + 100 = 150 and (0 - 100) / 2 + 100 = 50.
			 d.ps.blend_a = 0;
			 d.ps.blend_b = 1;
			 d.ps.blend_c = 0;
			 d.ps.blend_d = 1;
			 d.colour = Bytes(200, 100, 0, 64);
			 d.target = Bytes(100, 100, 100, 50);
		 },
			Bytes(150, 100, 50, 64)},
		{"blend Cs * Af + Cd clamps", [](Draw& d) {
			 d.ps.blend_a = 0;
			 d.ps.blend_b = 2;
			 d.ps.blend_c = 2;
			 d.ps.blend_d = 1;
			 // A fixed factor of 1.0 adds the full source to the target: 200 + 100 = 300 is
			 // limited to 255 and 10 + 20 = 30.
			 d.cb_ps.TA_MaxDepth_Af[3] = 1.0f;
			 d.colour = Bytes(200, 10, 0, 5);
			 d.target = Bytes(100, 20, 0, 0);
		 },
			Bytes(255, 30, 0, 5)},
		{"blend Cs * Af + Cd wraps with colour clip", [](Draw& d) {
			 d.ps.blend_a = 0;
			 d.ps.blend_b = 2;
			 d.ps.blend_c = 2;
			 d.ps.blend_d = 1;
			 // The same draw as the case before with colclip on, so 300 keeps only its low eight
			 // bits, 300 - 256 = 44.
			 d.ps.colclip = 1;
			 d.cb_ps.TA_MaxDepth_Af[3] = 1.0f;
			 d.colour = Bytes(200, 10, 0, 5);
			 d.target = Bytes(100, 20, 0, 0);
		 },
			Bytes(44, 30, 0, 5)},
		{"blend with Ad", [](Draw& d) {
			 // Computes target * target alpha + source: 100 * 64 / 128 + 10 = 60, 50 / 2 + 10 = 35
			 // and 0 + 10 = 10. The alpha written is the source's own.
			 d.ps.blend_a = 1;
			 d.ps.blend_b = 2;
			 d.ps.blend_c = 1;
			 d.ps.blend_d = 0;
			 d.colour = Bytes(10, 10, 10, 1);
			 d.target = Bytes(100, 50, 0, 64);
		 },
			Bytes(60, 35, 10, 1)},
		{"alpha test fails and keeps the target", [](Draw& d) {
			 d.ps.atst = 2;
			 // The reference lies 1/32768 below 100. Floats near 100 are 1/131072 apart, so the
			 // difference survives, and alpha 99 fails while 100 passes in the next case.
			 d.cb_ps.FogColor_AREF[3] = 100.0f - 1.0f / 32768.0f;
			 d.colour = Bytes(1, 2, 3, 99);
			 d.target = Bytes(7, 7, 7, 7);
		 },
			Bytes(7, 7, 7, 7)},
		{"alpha test passes", [](Draw& d) {
			 d.ps.atst = 2;
			 d.cb_ps.FogColor_AREF[3] = 100.0f - 1.0f / 32768.0f;
			 d.colour = Bytes(1, 2, 3, 100);
			 d.target = Bytes(7, 7, 7, 7);
		 },
			Bytes(1, 2, 3, 100)},
		{"alpha fail keeps the target alpha", [](Draw& d) {
			 d.ps.atst = 3;
			 // Alpha 99 fails this test against 50, and the fail mode then still writes the colour
			 // but keeps the target's alpha of 7.
			 d.ps.afail = 3;
			 d.cb_ps.FogColor_AREF[3] = 50.0f;
			 d.colour = Bytes(1, 2, 3, 99);
			 d.target = Bytes(7, 7, 7, 7);
		 },
			Bytes(1, 2, 3, 7)},
		{"FBA", [](Draw& d) {
			 // Sets the top alpha bit on output: 10 | 128 = 138.
			 d.ps.fba = 1;
			 d.colour = Bytes(1, 2, 3, 10);
		 },
			Bytes(1, 2, 3, 138)},
		{"destination alpha DATM0 fails where bit 7 is set", [](Draw& d) {
			 // The target alpha of 200 has bit 7 set. This mode wants it clear, so the pixel is
			 // dropped; mode 6 in the next case wants it set and draws.
			 d.ps.date = 5;
			 d.colour = Bytes(1, 2, 3, 4);
			 d.target = Bytes(9, 9, 9, 200);
		 },
			Bytes(9, 9, 9, 200)},
		{"destination alpha DATM1 passes where bit 7 is set", [](Draw& d) {
			 d.ps.date = 6;
			 d.colour = Bytes(1, 2, 3, 4);
			 d.target = Bytes(9, 9, 9, 200);
		 },
			Bytes(1, 2, 3, 4)},
		{"frame mask", [](Draw& d) {
			 d.ps.fbmask = 1;
			 // Set mask bits keep the target. Red is (0xAA & 0xF0) | (0x55 & 0x0F) = 0xA5, green
			 // the reverse, 0x5A; blue is written whole and alpha is kept whole.
			 d.cb_ps.FbMask = {0x0F, 0xF0, 0, 0xFF};
			 d.colour = Bytes(0xAA, 0xAA, 0xAA, 0x40);
			 d.target = Bytes(0x55, 0x55, 0x55, 0x33);
		 },
			Bytes(0xA5, 0x5A, 0xAA, 0x33)},
		{"16-bit frame with dither", [](Draw& d) {
			 d.ps.dst_fmt = 2;
			 d.ps.dither = 1;
			 // The same offset in all cells keeps the result uniform, as Run requires. Then 101 +
			 // 3 = 104, 5 + 3 = 8 and 250 + 3 = 253, which loses its low three bits and becomes
			 // 248. Alpha 200 is reduced to its top bit, 128.
			 for (auto* row : {&d.cb_ps.DitherMatrix_0, &d.cb_ps.DitherMatrix_1, &d.cb_ps.DitherMatrix_2, &d.cb_ps.DitherMatrix_3})
				 *row = {3.0f, 3.0f, 3.0f, 3.0f};
			 d.colour = Bytes(101, 5, 250, 200);
		 },
			Bytes(104, 8, 248, 128)},
		{"corrected target alpha", [](Draw& d) {
			 d.ps.rta_correction = 1;
			 d.colour = Bytes(1, 2, 3, 128);
		 },
			Bytes(1, 2, 3, 255)},
	};
	for (const Case& c : cases)
	{
		Draw d;
		// Each case starts from a new Draw with the base selector, so no setting carries over from
		// the case before.
		d.ps = TfxBase();
		c.fill(d);
		const std::optional<uint32_t> got = Run(d, c.name);
		ASSERT_TRUE(got.has_value()) << c.name;
		// Compared as hexadecimal text so that a failure prints the channels readably, alpha first
		// and red last.
		EXPECT_EQ(fmt::format("{:08x}", *got), fmt::format("{:08x}", c.expected)) << c.name;
	}
}

TEST_F(VKTfxDrawTest, SpritesExpandFromTheirTwoVerticesInTheVertexStage)
{
	Draw d;
	d.ps = TfxBase();
	d.ps.tfx = 1; // DECAL
	// The alpha then comes from the vertex, so the 22 in the expected pixels shows which vertex
	// supplied the colour, while the texel colours show the coordinates.
	d.ps.tcc = 0;
	d.sprite = true;
	d.colour0 = Bytes(1, 1, 1, 11);
	d.colour = Bytes(2, 2, 2, 22); // a sprite takes the colour of its second vertex
	d.texels = {Bytes(200, 0, 0, 0), Bytes(0, 200, 0, 0)};
	const std::optional<std::vector<uint32_t>> out = RunAll(d, "sprite");
	ASSERT_TRUE(out.has_value());
	for (uint32_t y = 0; y < SIZE; y++)
	{
		for (uint32_t x = 0; x < SIZE; x++)
		{
			// The coordinate runs from 0 to 32 over four pixels, so their centres are at 4, 12, 20
			// and 28. The first two fall in texel 0 and the others in texel 1, which begins at 16.
			const uint32_t expected = (x < SIZE / 2) ? Bytes(200, 0, 0, 22) : Bytes(0, 200, 0, 22);
			EXPECT_EQ(fmt::format("{:08x}", (*out)[y * SIZE + x]), fmt::format("{:08x}", expected)) << x << "," << y;
		}
	}
}
