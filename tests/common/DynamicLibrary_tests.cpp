/*
 * Exercises the shared library wrapper against the system's own libm and libc: building file
 * names, opening, symbol lookup, moving, adopting a raw handle and closing. The tests follow who
 * owns the handle, since a wrapper that holds none must report itself closed and find no symbols.
 */
#include "common/DynamicLibrary.h"

#include "common/Error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <utility>

TEST(DynamicLibrary, VersionedFilenamesFollowTheSharedObjectScheme)
{
	EXPECT_EQ(DynamicLibrary::GetVersionedFilename("vulkan", 1), "libvulkan.so.1");
	EXPECT_EQ(DynamicLibrary::GetVersionedFilename("vulkan"), "libvulkan.so");
	EXPECT_EQ(DynamicLibrary::GetVersionedFilename("shaderc_shared", 1, 2), "libshaderc_shared.so.1.2");
	// A negative major version drops the whole suffix, even when a minor version is given.
	EXPECT_EQ(DynamicLibrary::GetVersionedFilename("x", -1, 2), "libx.so");
}

TEST(DynamicLibrary, OpensResolvesAndCloses)
{
	DynamicLibrary lib;
	Error error;
	ASSERT_TRUE(lib.Open("libm.so.6", &error)) << error.GetDescription();
	EXPECT_TRUE(lib.IsOpen());

	double (*cos_fn)(double) = nullptr;
	ASSERT_TRUE(lib.GetSymbol("cos", &cos_fn));
	EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
	EXPECT_EQ(lib.GetSymbolAddress("no_such_symbol_in_libm"), nullptr);

	// Ownership moves with the object.
	DynamicLibrary moved(std::move(lib));
	EXPECT_FALSE(lib.IsOpen());
	EXPECT_TRUE(moved.IsOpen());
	// Lookup on an emptied object returns null instead of searching the handle it gave away.
	EXPECT_EQ(lib.GetSymbolAddress("cos"), nullptr);

	moved.Close();
	EXPECT_FALSE(moved.IsOpen());
	EXPECT_EQ(moved.GetSymbolAddress("cos"), nullptr);
}

TEST(DynamicLibrary, MissingFileFailsWithItsNameAndReason)
{
	DynamicLibrary lib;
	Error error;
	EXPECT_FALSE(lib.Open("/nonexistent/gsr/libnothing.so", &error));
	EXPECT_FALSE(lib.IsOpen());
	const std::string& text = error.GetDescription();
	EXPECT_EQ(text.rfind("Loading /nonexistent/gsr/libnothing.so failed: ", 0), 0u) << text;
	// The prefix alone is not enough; some reason must follow it.
	EXPECT_GT(text.size(), std::string("Loading /nonexistent/gsr/libnothing.so failed: ").size());
}

TEST(DynamicLibrary, AdoptTakesOwnershipOfALoadedModule)
{
	// A module loaded by someone else is handed over and then unloaded by its new owner.
	void* handle = dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(handle, nullptr);
	DynamicLibrary adopted;
	// Opened first so that Adopt has a library to replace.
	ASSERT_TRUE(adopted.Open("libc.so.6", nullptr));
	adopted.Adopt(handle); // the library held before is released
	EXPECT_TRUE(adopted.IsOpen());
	EXPECT_NE(adopted.GetSymbolAddress("cos"), nullptr);
	// Releases the reference taken by dlopen above, so the test must not call dlclose on the
	// handle itself.
	adopted.Close();
	EXPECT_FALSE(adopted.IsOpen());

	DynamicLibrary empty;
	empty.Close(); // nothing held: nothing happens
	EXPECT_FALSE(empty.IsOpen());
}
