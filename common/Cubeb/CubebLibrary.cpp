#include "common/Cubeb/CubebLibrary.h"

#include "common/Error.h"

#include <fmt/format.h>

#include <utility>

CubebLibrary::CubebLibrary(std::string filename)
	: m_filename(std::move(filename))
{
}

CubebLibrary::~CubebLibrary() = default;

void CubebLibrary::Open()
{
	Error error;
	if (!m_library.Open(m_filename.c_str(), &error))
	{
		m_failure = error.GetDescription();
		return;
	}

	const char* missing = nullptr;
#define CUBEB_LIBRARY_RESOLVE_FUNCTION(name) \
	if (!missing && !m_library.GetSymbol("cubeb_" #name, &m_functions.name)) \
		missing = "cubeb_" #name;
	CUBEB_LIBRARY_FUNCTIONS(CUBEB_LIBRARY_RESOLVE_FUNCTION)
#undef CUBEB_LIBRARY_RESOLVE_FUNCTION
	if (missing)
	{
		m_failure = fmt::format("Loading {} failed: it has no function {}", m_filename, missing);
		m_functions = {};
	}
}

const CubebFunctions* CubebLibrary::Load(Error* error)
{
	std::call_once(m_once, [this]() { Open(); });
	if (!m_failure.empty())
	{
		Error::SetString(error, m_failure);
		return nullptr;
	}
	return &m_functions;
}

const CubebFunctions* CubebLibrary::Get(Error* error)
{
	// Never destroyed: the library stays loaded until the process ends.
	static CubebLibrary* const s_library = new CubebLibrary(FILENAME);
	return s_library->Load(error);
}
