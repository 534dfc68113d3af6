// libcurl's table: the real library loads with every function (the loader's own behaviour is tested
// in tests/common/LazyLibrary_tests.cpp).

#include "common/HTTP/CurlLibrary.h"

#include "tests/TestLazyLibrary.h"

#include <gtest/gtest.h>

TEST(CurlLibrary, TheProcessLibraryHasEveryFunction)
{
	const CurlFunctions* curl = TestLazyLibraryGetChecked<CurlLibrary>();
	ASSERT_NE(curl, nullptr);
	EXPECT_STREQ(curl->easy_strerror(CURLE_OK), "No error");
}
