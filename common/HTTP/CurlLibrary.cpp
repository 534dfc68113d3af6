/*
 * Instantiates the lazy loader's template for libcurl's function table, so its members are
 * compiled here.
 */
#include "common/HTTP/CurlLibrary.h"

template class LazyLibrary<CurlFunctions>;
