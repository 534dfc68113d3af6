// GLProgram: a linked GL program with its shader objects until linking, and a table of uniform
// locations that callers address by registration index.
#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class GLProgram
{
public:
	GLProgram();
	GLProgram(const GLProgram&) = delete;
	GLProgram(GLProgram&& prog) noexcept;
	~GLProgram();

	GLProgram& operator=(const GLProgram&) = delete;
	GLProgram& operator=(GLProgram&& prog) noexcept;

	bool IsValid() const { return m_program_id != 0; }

	// Compiles each non-empty stage, creates the program and attaches the stages.
	bool CompileStages(std::string_view vertex_shader, std::string_view fragment_shader);
	bool CompileComputeStage(std::string_view compute_shader);
	// Links and drops the shader objects, whatever the outcome.
	bool LinkStages();

	bool LoadBinary(const void* data, uint32_t data_length, uint32_t data_format);
	bool ReadBinary(std::vector<uint8_t>* out_data, uint32_t* out_data_format);
	void AllowBinaryRetrieval();

	void Use() const;
	static void ForgetCurrentProgram();

	// Index of the uniform (the count before adding); its location may be -1.
	uint32_t AddUniform(const char* name);

	void SetUniform1ui(uint32_t index, uint32_t x) const;
	void SetUniform3ui(uint32_t index, uint32_t x, uint32_t y, uint32_t z) const;
	void SetUniform1i(uint32_t index, int32_t x) const;
	void SetUniform2i(uint32_t index, int32_t x, int32_t y) const;
	void SetUniform1f(uint32_t index, float x) const;
	void SetUniform4uiv(uint32_t index, const uint32_t* v) const;
	void SetUniform2iv(uint32_t index, const int32_t* v) const;
	void SetUniform2fv(uint32_t index, const float* v) const;
	void SetUniform4fv(uint32_t index, const float* v) const;
	void SetUniformMatrix4fv(uint32_t index, const float* v) const;

	void SetDebugName(const char* format, ...) __attribute__((format(printf, 2, 3)));

	void Release();

	// The folder bad-shader reports are written to (the device sets its host's logs folder), and the
	// path of report `number` there (numbered upward within the process).
	static void SetBadShaderReportFolder(std::string folder);
	static std::string GetBadShaderReportPath(int number);

private:
	static GLuint CompileShader(GLenum type, std::string_view source);

	GLuint m_program_id = 0;
	GLuint m_vertex_shader_id = 0;
	GLuint m_fragment_shader_id = 0;
	std::vector<int32_t> m_uniform_locations;
	std::string m_debug_name;
};
