// libcubeb's table: the real library loads with every function (the loader's own behaviour is tested
// in tests/common/LazyLibrary_tests.cpp).

#include "common/Cubeb/CubebLibrary.h"

#include "tests/TestLazyLibrary.h"

#include <gtest/gtest.h>

TEST(CubebLibrary, TheProcessLibraryHasEveryFunction)
{
	const CubebFunctions* cubeb = TestLazyLibraryGetChecked<CubebLibrary>();
	ASSERT_NE(cubeb, nullptr);
	// Logging off, as it starts.
	EXPECT_EQ(cubeb->set_log_callback(CUBEB_LOG_DISABLED, nullptr), CUBEB_OK);
}
