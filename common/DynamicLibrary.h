// DynamicLibrary: a shared library loaded at run time and the symbols looked up in it. The
// module is unloaded when the object is closed or destroyed. The loader calls live in the host
// layer (common/linux/DynamicLibrary.cpp).
#pragma once

#include <string>
#include <string_view>

class Error;

class DynamicLibrary
{
public:
	DynamicLibrary() = default;
	~DynamicLibrary();

	DynamicLibrary(const DynamicLibrary&) = delete;
	DynamicLibrary& operator=(const DynamicLibrary&) = delete;
	DynamicLibrary(DynamicLibrary&& other) noexcept;
	DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

	// The host's file name of a library: "lib{name}.so", "lib{name}.so.{major}" or
	// "lib{name}.so.{major}.{minor}" (a negative version part is left out).
	static std::string GetVersionedFilename(std::string_view name, int major = -1, int minor = -1);

	// Opens the library (closing any library held before). On failure the error reads
	// "Loading {filename} failed: " and the system's reason.
	bool Open(const char* filename, Error* error);
	void Close();
	bool IsOpen() const { return m_handle != nullptr; }

	// Takes ownership of a module loaded elsewhere (a non-null handle), unloading the one held before.
	void Adopt(void* handle);

	// The address of an exported symbol, or null when the library has none of that name.
	void* GetSymbolAddress(const char* name) const;

	template <typename T>
	bool GetSymbol(const char* name, T* ptr) const
	{
		*ptr = reinterpret_cast<T>(GetSymbolAddress(name));
		return *ptr != nullptr;
	}

private:
	void* m_handle = nullptr;
};
