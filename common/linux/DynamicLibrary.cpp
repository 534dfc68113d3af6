// The loader calls of DynamicLibrary on this host.
#include "common/DynamicLibrary.h"

#include "common/Error.h"

#include <dlfcn.h>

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
