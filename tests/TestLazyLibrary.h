// The check of a library opened on first use (LazyLibrary) against the dynamic loader: the process's
// library loads, and every entry of its table is that library's function of the entry's name.
#pragma once

#include "common/Error.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <type_traits>

// The process's library of the table (Library::Get), or null with the test failed: it loads with no
// error, every call gives the same table, and each entry is set and is the address the loader gives
// for its name in the library loaded.
template <typename Library>
auto TestLazyLibraryGetChecked() -> decltype(Library::Get(nullptr))
{
	using Functions = std::remove_cv_t<std::remove_pointer_t<decltype(Library::Get(nullptr))>>;
	Error error;
	const Functions* table = Library::Get(&error);
	EXPECT_NE(table, nullptr) << error.GetDescription();
	if (!table)
		return nullptr;
	EXPECT_FALSE(error.IsValid());
	EXPECT_EQ(Library::Get(nullptr), table);

	void* handle = dlopen(Library::FILENAME, RTLD_NOW | RTLD_NOLOAD);
	EXPECT_NE(handle, nullptr) << Library::FILENAME << " is not loaded";
	if (!handle)
		return nullptr;
	int entries = 0;
	Functions::ForEach(*table, [handle, &entries](const char* name, auto function) {
		EXPECT_NE(reinterpret_cast<void*>(function), nullptr) << name;
		EXPECT_EQ(reinterpret_cast<void*>(function), dlsym(handle, name)) << name;
		entries++;
	});
	EXPECT_EQ(static_cast<size_t>(entries) * sizeof(void*), sizeof(Functions));
	dlclose(handle);
	return table;
}
