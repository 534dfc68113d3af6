#include "common/HTTP/CurlLibrary.h"

#include "common/Error.h"

#include <fmt/format.h>

#include <utility>

CurlLibrary::CurlLibrary(std::string filename)
	: m_filename(std::move(filename))
{
}

CurlLibrary::~CurlLibrary() = default;

void CurlLibrary::Open()
{
	Error error;
	if (!m_library.Open(m_filename.c_str(), &error))
	{
		m_failure = error.GetDescription();
		return;
	}

	const char* missing = nullptr;
#define CURL_LIBRARY_RESOLVE_FUNCTION(name) \
	if (!missing && !m_library.GetSymbol("curl_" #name, &m_functions.name)) \
		missing = "curl_" #name;
	CURL_LIBRARY_FUNCTIONS(CURL_LIBRARY_RESOLVE_FUNCTION)
#undef CURL_LIBRARY_RESOLVE_FUNCTION
	if (missing)
	{
		m_failure = fmt::format("Loading {} failed: it has no function {}", m_filename, missing);
		m_functions = {};
	}
}

const CurlFunctions* CurlLibrary::Load(Error* error)
{
	std::call_once(m_once, [this]() { Open(); });
	if (!m_failure.empty())
	{
		Error::SetString(error, m_failure);
		return nullptr;
	}
	return &m_functions;
}

const CurlFunctions* CurlLibrary::Get(Error* error)
{
	// Never destroyed: the library stays loaded until the process ends.
	static CurlLibrary* const s_library = new CurlLibrary(FILENAME);
	return s_library->Load(error);
}
