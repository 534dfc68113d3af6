/*
 * Keeps a module handle owned by exactly one object: a move takes the handle and leaves null
 * behind, so the source's destructor has nothing to unload.
 */
#include "common/DynamicLibrary.h"

#include "common/Assertions.h"

#include <fmt/format.h>
#include <utility>

DynamicLibrary::~DynamicLibrary()
{
	Close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
	: m_handle(std::exchange(other.m_handle, nullptr))
{
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
	// Without this test a self-move would unload the module still in use.
	if (this != &other)
	{
		Close();
		m_handle = std::exchange(other.m_handle, nullptr);
	}
	return *this;
}

std::string DynamicLibrary::GetVersionedFilename(std::string_view name, int major, int minor)
{
	if (major >= 0 && minor >= 0)
		return fmt::format("lib{}.so.{}.{}", name, major, minor);
	else if (major >= 0)
		return fmt::format("lib{}.so.{}", name, major);
	else
		return fmt::format("lib{}.so", name);
}

void DynamicLibrary::Adopt(void* handle)
{
	GSR_ASSERT_MSG(handle, "Handle is valid");
	Close();
	m_handle = handle;
}
