// LazyLibrary: a shared library opened on its first use, for a library that most runs never need,
// with the functions its users call looked up into a table. The first outcome holds for the life of
// the object: the table, or the reason the library cannot be used, given again to every later caller
// with no second attempt. The process's instance of each table (Get) is never destroyed, so its
// library stays loaded until the process ends.
#pragma once

#include "common/DynamicLibrary.h"

#include <mutex>
#include <string>
#include <utility>

class Error;

// The members of a function table, from its list: a macro that calls X(prefix, name) for each of the
// library's functions {prefix}{name}. Each gives a pointer `name` of the function's type (from the
// library's header), null until the table is filled; the members drop the prefix, as some libraries'
// names are also macros that would expand at a call through the table. ForEach(table, visit) calls
// visit("{prefix}{name}", member) for each function in the list's order, on a const table or not.
#define LAZY_LIBRARY_FUNCTIONS(list) \
	list(LAZY_LIBRARY_DECLARE_FUNCTION) \
	template <typename Table, typename Visit> \
	static void ForEach(Table& table, Visit&& visit) \
	{ \
		list(LAZY_LIBRARY_VISIT_FUNCTION) \
	}
#define LAZY_LIBRARY_DECLARE_FUNCTION(prefix, name) decltype(&::prefix##name) name = nullptr;
#define LAZY_LIBRARY_VISIT_FUNCTION(prefix, name) visit(#prefix #name, table.name);

// What does not depend on the table: the library opened once, and the outcome kept.
class LazyLibraryBase
{
protected:
	explicit LazyLibraryBase(std::string filename);
	~LazyLibraryBase();

	LazyLibraryBase(const LazyLibraryBase&) = delete;
	LazyLibraryBase& operator=(const LazyLibraryBase&) = delete;

	// The first call opens the library and has Resolve look up the functions; threads that call
	// meanwhile wait for it. Every call gives that first outcome: true, or false with the reason in the
	// error ("Loading {filename} failed: " and the loader's message, or "it has no function {name}").
	bool Load(Error* error);

	// Looks up the functions in the opened library: null when it has them all, or the name of the
	// first one it lacks. Called once, by the first Load.
	virtual const char* Resolve(const DynamicLibrary& library) = 0;

private:
	void Open();

	std::string m_filename;
	std::once_flag m_once;
	DynamicLibrary m_library;
	std::string m_failure; // empty when the library is loaded with every function
};

// Functions: the table, a struct of LAZY_LIBRARY_FUNCTIONS with the library's file name in FILENAME.
template <typename Functions>
class LazyLibrary final : private LazyLibraryBase
{
public:
	static constexpr const char* FILENAME = Functions::FILENAME;

	explicit LazyLibrary(std::string filename)
		: LazyLibraryBase(std::move(filename))
	{
	}

	// The first call opens the library and looks up every function of the table; threads that call
	// meanwhile wait for it. Every call gives that first outcome: the table, or null with the reason
	// (the library's name and the loader's message, or the function it lacks) in the error.
	const Functions* Load(Error* error) { return LazyLibraryBase::Load(error) ? &m_functions : nullptr; }

	// The process's library (FILENAME), loaded on first use and never unloaded.
	static const Functions* Get(Error* error)
	{
		static LazyLibrary* const s_library = new LazyLibrary(FILENAME);
		return s_library->Load(error);
	}

private:
	const char* Resolve(const DynamicLibrary& library) override
	{
		// Filled aside, so that the table stays empty when a function is missing.
		Functions functions;
		const char* missing = nullptr;
		Functions::ForEach(functions, [&library, &missing](const char* name, auto& function) {
			if (!missing && !library.GetSymbol(name, &function))
				missing = name;
		});
		if (!missing)
			m_functions = functions;
		return missing;
	}

	Functions m_functions;
};

// Declares a library's table `Functions`, from its list (see LAZY_LIBRARY_FUNCTIONS) and the file
// the headers belong to (the development package's link name points at it), and `Name`, its
// LazyLibrary. The template is compiled once, where a source file says
// `template class LazyLibrary<Functions>;`.
#define LAZY_LIBRARY_DECLARE(Name, Functions, filename, list) \
	struct Functions \
	{ \
		static constexpr const char* FILENAME = filename; \
		LAZY_LIBRARY_FUNCTIONS(list) \
	}; \
	using Name = LazyLibrary<Functions>; \
	extern template class LazyLibrary<Functions>;
