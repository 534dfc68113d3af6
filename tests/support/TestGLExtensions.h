// The GL extension list as a test wants the loader to see it: the current context's own list with
// names taken out or put in, read by GLLoader::Load the way it reads the context's list, so that the
// extension flags and HasExtension follow it. The entry points are left exactly as they were (the
// device's capability check may have replaced some); the context's own list is read again when the
// object goes. On the thread whose context is current.
#pragma once

#include "core/GS/Renderers/OpenGL/GLLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace TestGLExtensions
{
	namespace Detail
	{
		inline std::vector<std::string> g_list;
		inline PFNGLGETINTEGERVPROC g_get_integerv = nullptr;
		inline PFNGLGETSTRINGIPROC g_get_stringi = nullptr;

		inline void APIENTRY GetIntegerv(GLenum pname, GLint* data)
		{
			if (pname == GL_NUM_EXTENSIONS)
				*data = static_cast<GLint>(g_list.size());
			else
				g_get_integerv(pname, data);
		}

		inline const GLubyte* APIENTRY GetStringi(GLenum name, GLuint index)
		{
			if (name != GL_EXTENSIONS)
				return g_get_stringi(name, index);
			return (index < g_list.size()) ? reinterpret_cast<const GLubyte*>(g_list[index].c_str()) : nullptr;
		}

		// Loads the flags from the context's list with `changes` applied (name, present).
		inline void Reload(std::initializer_list<std::pair<std::string_view, bool>> changes)
		{
			std::unordered_map<std::string, void*> saved;
#define GSR_TEST_SAVE_FUNCTION(name, type) saved[#name] = reinterpret_cast<void*>(gsr_##name);
			GSR_GL_FUNCTIONS(GSR_TEST_SAVE_FUNCTION)
#undef GSR_TEST_SAVE_FUNCTION

			g_get_integerv = gsr_glGetIntegerv;
			g_get_stringi = gsr_glGetStringi;
			g_list.clear();
			GLint count = 0;
			g_get_integerv(GL_NUM_EXTENSIONS, &count);
			for (GLint i = 0; i < count; i++)
			{
				if (const GLubyte* name = g_get_stringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
					g_list.emplace_back(reinterpret_cast<const char*>(name));
			}
			for (const auto& [name, present] : changes)
			{
				const auto it = std::find(g_list.begin(), g_list.end(), name);
				if (!present && it != g_list.end())
					g_list.erase(it);
				else if (present && it == g_list.end())
					g_list.emplace_back(name);
			}

			const bool loaded = GLLoader::Load(
				[](const char* name, void* user) -> void* {
					const std::string_view n = name;
					if (n == "glGetIntegerv")
						return reinterpret_cast<void*>(&GetIntegerv);
					if (n == "glGetStringi")
						return reinterpret_cast<void*>(&GetStringi);
					return static_cast<std::unordered_map<std::string, void*>*>(user)->at(name);
				},
				&saved);
			EXPECT_TRUE(loaded);

#define GSR_TEST_RESTORE_FUNCTION(name, type) gsr_##name = reinterpret_cast<type>(saved[#name]);
			GSR_GL_FUNCTIONS(GSR_TEST_RESTORE_FUNCTION)
#undef GSR_TEST_RESTORE_FUNCTION
		}
	} // namespace Detail

	class Scoped
	{
	public:
		explicit Scoped(std::initializer_list<std::pair<std::string_view, bool>> changes) { Detail::Reload(changes); }
		~Scoped() { Detail::Reload({}); }
		Scoped(const Scoped&) = delete;
		Scoped& operator=(const Scoped&) = delete;
	};
} // namespace TestGLExtensions
