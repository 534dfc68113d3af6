#include "common/linux/DynamicLibrary.h"

#include "common/Error.h"

#include <dlfcn.h>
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

bool DynamicLibrary::Open(const char* filename, Error* error)
{
	Close();

	dlerror();
	m_handle = dlopen(filename, RTLD_NOW | RTLD_LOCAL);
	if (!m_handle)
	{
		const char* reason = dlerror();
		Error::SetStringFmt(error, "Loading {} failed: {}", filename, reason ? reason : "unknown error");
		return false;
	}
	return true;
}

void DynamicLibrary::Close()
{
	if (m_handle)
	{
		dlclose(m_handle);
		m_handle = nullptr;
	}
}

void* DynamicLibrary::GetSymbolAddress(const char* name) const
{
	if (!m_handle)
		return nullptr;
	return dlsym(m_handle, name);
}
