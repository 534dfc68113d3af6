// CurlLibrary: libcurl opened at run time, on the first use of the HTTP downloader, with the
// functions the downloader calls resolved into a table. Most runs never make a request; linked into
// the program, libcurl and the libraries it brings (TLS, Kerberos, LDAP, SSH, ...) would be loaded
// and finalised by every run. curl's header still gives the types and constants.
#pragma once

#include "common/LazyLibrary.h"

#include <curl/curl.h>

// The functions of the table (see LAZY_LIBRARY_FUNCTIONS).
#define CURL_LIBRARY_FUNCTIONS(X) \
	X(curl_, global_init) \
	X(curl_, free) \
	X(curl_, easy_init) \
	X(curl_, easy_setopt) \
	X(curl_, easy_getinfo) \
	X(curl_, easy_cleanup) \
	X(curl_, easy_strerror) \
	X(curl_, multi_init) \
	X(curl_, multi_cleanup) \
	X(curl_, multi_add_handle) \
	X(curl_, multi_remove_handle) \
	X(curl_, multi_perform) \
	X(curl_, multi_info_read) \
	X(curl_, multi_strerror) \
	X(curl_, slist_append) \
	X(curl_, slist_free_all) \
	X(curl_, url) \
	X(curl_, url_set) \
	X(curl_, url_get) \
	X(curl_, url_cleanup) \
	X(curl_, url_strerror)

// CurlLibrary::Get() gives the process's libcurl; the tests load other files through an instance.
// Compiled once, in CurlLibrary.cpp.
LAZY_LIBRARY_DECLARE(CurlLibrary, CurlFunctions, "libcurl.so.4", CURL_LIBRARY_FUNCTIONS)
