#include "common/LazyLibrary.h"

#include "common/Error.h"

#include <fmt/format.h>

LazyLibraryBase::LazyLibraryBase(std::string filename)
	: m_filename(std::move(filename))
{
}

LazyLibraryBase::~LazyLibraryBase() = default;

void LazyLibraryBase::Open()
{
	Error error;
	if (!m_library.Open(m_filename.c_str(), &error))
	{
		m_failure = error.GetDescription();
		return;
	}

	if (const char* missing = Resolve(m_library))
		m_failure = fmt::format("Loading {} failed: it has no function {}", m_filename, missing);
}

bool LazyLibraryBase::Load(Error* error)
{
	std::call_once(m_once, [this]() { Open(); });
	if (!m_failure.empty())
	{
		Error::SetString(error, m_failure);
		return false;
	}
	return true;
}
