/*
 * Turns shader source into linked GL programs, and exchanges linked programs with the driver as
 * binaries. From source the order is CompileStages or CompileComputeStage, then
 * AllowBinaryRetrieval if the binary is wanted, then LinkStages; LoadBinary does the whole job in
 * one step. AddUniform looks a name up once in the linked program, and the setters use the index
 * it returns. The setters write to whichever program GL has bound, so Use comes first. Use skips
 * repeated binds through an id shared by the whole process, which ForgetCurrentProgram resets when
 * a program was bound some other way.
 */
#include "core/GS/Renderers/OpenGL/GLProgram.h"

#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"

#include <fmt/format.h>

#include <cstdarg>

namespace
{
	GLuint s_last_program_id = 0;
	// Counts up from 1 in each process. A number is used up even when its file cannot be opened.
	int s_next_bad_shader_id = 1;
	std::string s_bad_shader_folder;

	void WriteBadShaderReport(std::string_view source, const std::string& log)
	{
		const std::string path = GLProgram::GetBadShaderReportPath(s_next_bad_shader_id++);
		FileSystem::ManagedCFilePtr fp = FileSystem::OpenOwnedFile(path, "wb");
		// The report is a best-effort extra: CompileShader has already logged the error, so a
		// failed open is simply dropped.
		if (!fp)
			return;
		static constexpr char separator[] = "\n\nCompile failed, info log:\n";
		std::fwrite(source.data(), source.size(), 1, fp.get());
		// The minus one keeps the terminating NUL of the array out of the file.
		std::fwrite(separator, sizeof(separator) - 1, 1, fp.get());
		std::fwrite(log.data(), log.size(), 1, fp.get());
	}
} // namespace

GLProgram::GLProgram() = default;

GLProgram::GLProgram(GLProgram&& prog) noexcept
	: m_program_id(prog.m_program_id)
	, m_vertex_shader_id(prog.m_vertex_shader_id)
	, m_fragment_shader_id(prog.m_fragment_shader_id)
	, m_uniform_locations(std::move(prog.m_uniform_locations))
	, m_debug_name(std::move(prog.m_debug_name))
{
	// The ids now belong to this object. Left in place, they would be deleted by the destructor of
	// the moved-from object. s_last_program_id needs no change, since it holds the GL id and not
	// an object.
	prog.m_program_id = 0;
	prog.m_vertex_shader_id = 0;
	prog.m_fragment_shader_id = 0;
	prog.m_uniform_locations.clear();
}

// Deletes GL objects, so the context must still be current when a non-empty object is destroyed.
GLProgram::~GLProgram()
{
	Release();
}

GLProgram& GLProgram::operator=(GLProgram&& prog) noexcept
{
	// Without this check a self-move would delete the very program it is meant to keep.
	if (this == &prog)
		return *this;
	Release();
	m_program_id = prog.m_program_id;
	m_vertex_shader_id = prog.m_vertex_shader_id;
	m_fragment_shader_id = prog.m_fragment_shader_id;
	m_uniform_locations = std::move(prog.m_uniform_locations);
	m_debug_name = std::move(prog.m_debug_name);
	prog.m_program_id = 0;
	prog.m_vertex_shader_id = 0;
	prog.m_fragment_shader_id = 0;
	prog.m_uniform_locations.clear();
	return *this;
}

void GLProgram::SetBadShaderReportFolder(std::string folder)
{
	s_bad_shader_folder = std::move(folder);
}

std::string GLProgram::GetBadShaderReportPath(int number)
{
	return Path::Combine(s_bad_shader_folder, fmt::format("korvu_bad_shader_{}.txt", number));
}

GLuint GLProgram::CompileShader(GLenum type, std::string_view source)
{
	const GLuint id = glCreateShader(type);
	const GLchar* string = source.data();
	// The length is passed explicitly because a string_view need not end in a NUL.
	const GLint length = static_cast<GLint>(source.size());
	glShaderSource(id, 1, &string, &length);
	glCompileShader(id);

	GLint status = GL_FALSE;
	glGetShaderiv(id, GL_COMPILE_STATUS, &status);
	GLint log_length = 0;
	glGetShaderiv(id, GL_INFO_LOG_LENGTH, &log_length);
	// GL counts the terminator in the log length: 0 means no log and 1 an empty one, so only 2 or
	// more has text to show.
	if (status == GL_TRUE && log_length < 2)
		return id;

	std::string log(static_cast<size_t>(std::max(log_length, 0)) + 1, '\0');
	// The call replaces log_length with the number of characters written, without the terminator.
	// A reported length of 120 gives a 121-byte buffer and at most 119 characters, to which the
	// resize below trims the string.
	glGetShaderInfoLog(id, log_length, &log_length, log.data());
	log.resize(static_cast<size_t>(std::max(log_length, 0)));
	if (status == GL_TRUE)
	{
		Console::Warning("Shader compiled with warnings:\n%s", log.c_str());
		return id;
	}

	Console::Error("Shader failed to compile:\n%s", log.c_str());
	WriteBadShaderReport(source, log);
	// The failed shader is dropped here, and the 0 returned is what the callers test for.
	glDeleteShader(id);
	return 0;
}

// Expects an object that holds no GL objects, because the ids are overwritten without deleting old
// ones. If the fragment stage fails, the vertex shader stays in its member until Release or the
// destructor deletes it.
bool GLProgram::CompileStages(std::string_view vertex_shader, std::string_view fragment_shader)
{
	if (!vertex_shader.empty())
	{
		m_vertex_shader_id = CompileShader(GL_VERTEX_SHADER, vertex_shader);
		if (m_vertex_shader_id == 0)
			return false;
	}
	if (!fragment_shader.empty())
	{
		m_fragment_shader_id = CompileShader(GL_FRAGMENT_SHADER, fragment_shader);
		if (m_fragment_shader_id == 0)
			return false;
	}

	m_program_id = glCreateProgram();
	if (m_vertex_shader_id != 0)
		glAttachShader(m_program_id, m_vertex_shader_id);
	if (m_fragment_shader_id != 0)
		glAttachShader(m_program_id, m_fragment_shader_id);
	return true;
}

bool GLProgram::CompileComputeStage(std::string_view compute_shader)
{
	// The compute shader borrows the vertex member, so LinkStages and Release clean it up with no
	// case of their own.
	m_vertex_shader_id = CompileShader(GL_COMPUTE_SHADER, compute_shader);
	if (m_vertex_shader_id == 0)
		return false;
	m_program_id = glCreateProgram();
	glAttachShader(m_program_id, m_vertex_shader_id);
	return true;
}

bool GLProgram::LinkStages()
{
	glLinkProgram(m_program_id);

	// GL only marks an attached shader for deletion and keeps it as long as the program needs it,
	// so the ids can be given up right after linking.
	if (m_vertex_shader_id != 0)
		glDeleteShader(m_vertex_shader_id);
	m_vertex_shader_id = 0;
	if (m_fragment_shader_id != 0)
		glDeleteShader(m_fragment_shader_id);
	m_fragment_shader_id = 0;

	GLint status = GL_FALSE;
	glGetProgramiv(m_program_id, GL_LINK_STATUS, &status);
	GLint log_length = 0;
	glGetProgramiv(m_program_id, GL_INFO_LOG_LENGTH, &log_length);
	if (status == GL_TRUE && log_length < 2)
		return true;

	std::string log(static_cast<size_t>(std::max(log_length, 0)) + 1, '\0');
	glGetProgramInfoLog(m_program_id, log_length, &log_length, log.data());
	log.resize(static_cast<size_t>(std::max(log_length, 0)));
	if (status == GL_TRUE)
	{
		Console::Error("Program linked with warnings:\n%s", log.c_str());
		return true;
	}

	Console::Error("Program failed to link:\n%s", log.c_str());
	// Resetting the id makes IsValid report false after a failed link.
	glDeleteProgram(m_program_id);
	m_program_id = 0;
	return false;
}

bool GLProgram::LoadBinary(const void* data, uint32_t data_length, uint32_t data_format)
{
	// Built in a local id, so a binary the driver refuses leaves the current program as it was.
	const GLuint prog = glCreateProgram();
	glProgramBinary(prog, static_cast<GLenum>(data_format), data, static_cast<GLsizei>(data_length));

	GLint link_status = GL_FALSE;
	glGetProgramiv(prog, GL_LINK_STATUS, &link_status);
	if (link_status != GL_TRUE)
	{
		Console::Error("Failed to create GL program from binary: status %d", link_status);
		glDeleteProgram(prog);
		return false;
	}

	// This also empties the uniform table, so uniforms must be registered again after a load.
	Release();
	m_program_id = prog;
	return true;
}

bool GLProgram::ReadBinary(std::vector<uint8_t>* out_data, uint32_t* out_data_format)
{
	GLint binary_size = 0;
	glGetProgramiv(m_program_id, GL_PROGRAM_BINARY_LENGTH, &binary_size);
	if (binary_size == 0)
	{
		Console::Warning("glGetProgramiv(GL_PROGRAM_BINARY_LENGTH) returned 0");
		return false;
	}

	GLenum format = 0;
	// From here on out_data has been overwritten, so its contents count only when the method
	// returns true.
	out_data->assign(static_cast<size_t>(binary_size), 0);
	GLsizei written = 0;
	glGetProgramBinary(m_program_id, binary_size, &written, &format, out_data->data());
	if (written == 0)
	{
		Console::Warning("glGetProgramBinary() failed");
		return false;
	}
	if (static_cast<size_t>(written) != out_data->size())
	{
		Console::Warning("Size changed from %zu to %d after glGetProgramBinary()", out_data->size(), written);
		out_data->resize(static_cast<size_t>(written));
	}

	*out_data_format = static_cast<uint32_t>(format);
	Console::VerboseWriteLn("Program binary retrieved, %zu bytes, format %u", out_data->size(), *out_data_format);
	return true;
}

void GLProgram::AllowBinaryRetrieval()
{
	// The hint takes effect at the next link, so it has to be set between compiling and
	// LinkStages.
	glProgramParameteri(m_program_id, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
}

void GLProgram::Use() const
{
	if (s_last_program_id == m_program_id)
		return;
	glUseProgram(m_program_id);
	s_last_program_id = m_program_id;
}

void GLProgram::ForgetCurrentProgram()
{
	s_last_program_id = 0;
}

uint32_t GLProgram::AddUniform(const char* name)
{
	const uint32_t index = static_cast<uint32_t>(m_uniform_locations.size());
	// A name that is not found stores -1 but still takes a slot, so the indexes of later uniforms
	// do not shift.
	m_uniform_locations.push_back(glGetUniformLocation(m_program_id, name));
	return index;
}

// Declares `location` and may return from the setter that uses it, so it fits only void functions,
// once in each. The index is not range-checked: it must come from AddUniform on this object, after
// its last Release or LoadBinary.
#define GSR_UNIFORM_LOCATION() \
	const int32_t location = m_uniform_locations[index]; \
	if (location < 0) \
		return;

void GLProgram::SetUniform1ui(uint32_t index, uint32_t x) const
{
	GSR_UNIFORM_LOCATION();
	glUniform1ui(location, x);
}

void GLProgram::SetUniform3ui(uint32_t index, uint32_t x, uint32_t y, uint32_t z) const
{
	GSR_UNIFORM_LOCATION();
	glUniform3ui(location, x, y, z);
}

void GLProgram::SetUniform1i(uint32_t index, int32_t x) const
{
	GSR_UNIFORM_LOCATION();
	glUniform1i(location, x);
}

void GLProgram::SetUniform2i(uint32_t index, int32_t x, int32_t y) const
{
	GSR_UNIFORM_LOCATION();
	glUniform2i(location, x, y);
}

void GLProgram::SetUniform1f(uint32_t index, float x) const
{
	GSR_UNIFORM_LOCATION();
	glUniform1f(location, x);
}

void GLProgram::SetUniform4uiv(uint32_t index, const uint32_t* v) const
{
	GSR_UNIFORM_LOCATION();
	glUniform4uiv(location, 1, v);
}

void GLProgram::SetUniform2iv(uint32_t index, const int32_t* v) const
{
	GSR_UNIFORM_LOCATION();
	glUniform2iv(location, 1, v);
}

void GLProgram::SetUniform2fv(uint32_t index, const float* v) const
{
	GSR_UNIFORM_LOCATION();
	glUniform2fv(location, 1, v);
}

void GLProgram::SetUniform4fv(uint32_t index, const float* v) const
{
	GSR_UNIFORM_LOCATION();
	glUniform4fv(location, 1, v);
}

void GLProgram::SetUniformMatrix4fv(uint32_t index, const float* v) const
{
	GSR_UNIFORM_LOCATION();
	// Reads 16 floats in column-major order, as GL_FALSE asks for no transposing.
	glUniformMatrix4fv(location, 1, GL_FALSE, v);
}

#undef GSR_UNIFORM_LOCATION

void GLProgram::SetDebugName(const char* format, ...)
{
	std::va_list ap;
	va_start(ap, format);
	m_debug_name = StringUtil::PrintfToStringV(format, ap);
	va_end(ap);
}

void GLProgram::Release()
{
	if (m_vertex_shader_id != 0)
		glDeleteShader(m_vertex_shader_id);
	m_vertex_shader_id = 0;
	if (m_fragment_shader_id != 0)
		glDeleteShader(m_fragment_shader_id);
	m_fragment_shader_id = 0;
	if (m_program_id != 0)
	{
		glDeleteProgram(m_program_id);
		// GL may give a deleted id to a new program. If the old value stayed here, Use would take
		// that new program for the bound one and skip the bind.
		if (s_last_program_id == m_program_id)
			s_last_program_id = 0;
	}
	m_program_id = 0;
	m_uniform_locations.clear();
}
