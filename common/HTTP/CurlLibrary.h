// CurlLibrary: libcurl opened at run time, on the first use of the HTTP downloader, with the
// functions the downloader calls resolved into a table. Most runs never make a request; linked into
// the program, libcurl and the libraries it brings (TLS, Kerberos, LDAP, SSH, ...) would be loaded
// and finalised by every run. curl's header still gives the types and constants.
#pragma once

#include "common/DynamicLibrary.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

class Error;

// The functions of the table: X(name) stands for curl_<name>. The members drop the prefix, as some
// of curl's names are also macros that would expand at a call through the table.
#define CURL_LIBRARY_FUNCTIONS(X) \
	X(global_init) \
	X(free) \
	X(easy_init) \
	X(easy_setopt) \
	X(easy_getinfo) \
	X(easy_cleanup) \
	X(easy_strerror) \
	X(multi_init) \
	X(multi_cleanup) \
	X(multi_add_handle) \
	X(multi_remove_handle) \
	X(multi_perform) \
	X(multi_info_read) \
	X(multi_strerror) \
	X(slist_append) \
	X(slist_free_all) \
	X(url) \
	X(url_set) \
	X(url_get) \
	X(url_cleanup) \
	X(url_strerror)

struct CurlFunctions
{
#define CURL_LIBRARY_DECLARE_FUNCTION(name) decltype(&::curl_##name) name = nullptr;
	CURL_LIBRARY_FUNCTIONS(CURL_LIBRARY_DECLARE_FUNCTION)
#undef CURL_LIBRARY_DECLARE_FUNCTION
};

class CurlLibrary
{
public:
	// The library the headers belong to (the development package's link name points at it).
	static constexpr const char* FILENAME = "libcurl.so.4";

	explicit CurlLibrary(std::string filename);
	~CurlLibrary();

	CurlLibrary(const CurlLibrary&) = delete;
	CurlLibrary& operator=(const CurlLibrary&) = delete;

	// The first call opens the library and resolves every function of the table; threads that call
	// meanwhile wait for it. Every call gives that first outcome: the table, or null with the reason
	// (the library's name and the loader's message, or the function it lacks) in the error.
	const CurlFunctions* Load(Error* error);

	// The process's libcurl, loaded on first use and never unloaded.
	static const CurlFunctions* Get(Error* error);

private:
	void Open();

	std::string m_filename;
	std::once_flag m_once;
	DynamicLibrary m_library;
	CurlFunctions m_functions;
	std::string m_failure; // empty when the table is complete
};
