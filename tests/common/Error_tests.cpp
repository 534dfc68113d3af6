/*
 * Drives the Error class through its static setters and checks the stored type together with the
 * composed text. One Error object is reused from setter to setter, so the checks also show that a
 * new set replaces the old type and text.
 */
#include "common/Error.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

TEST(Error, NullPointerOperationsDoNothingButConsumeMovedStrings)
{
	Error::SetErrno(nullptr, EINVAL);
	Error::SetString(nullptr, "x");
	std::string s(100, 'a');
	Error::SetStringMove(nullptr, std::move(s));
	EXPECT_TRUE(s.empty()); // NOLINT(bugprone-use-after-move): the moved-from string must be consumed
}

TEST(Error, ErrnoDescriptionsCarryPrefixNumberAndSystemText)
{
	Error e;
	Error::SetErrnoWithPrefix(&e, "_mktemp_s() failed: ", 22);
	EXPECT_EQ(e.GetType(), Error::Type::Errno);
	EXPECT_EQ(e.GetDescription(), std::string("_mktemp_s() failed: errno 22: ") + std::strerror(22));

	// The new prefix goes in front of the whole existing text, earlier prefix included, and the
	// type stays Errno.
	Error::AddPrefix(&e, "Saving: ");
	EXPECT_EQ(e.GetType(), Error::Type::Errno);
	EXPECT_EQ(e.GetDescription().rfind("Saving: _mktemp_s() failed: errno 22: ", 0), 0u);

	EXPECT_EQ(Error::FromErrno(2).GetDescription(), std::string("errno 2: ") + std::strerror(2));
}

TEST(Error, SystemCodesOfTheOtherHostUseTheirFallbackTexts)
{
	Error e;
	Error::SetWin32Code(&e, 123456789u);
	EXPECT_EQ(e.GetType(), Error::Type::Win32);
	EXPECT_EQ(e.GetDescription(), "Win32 Error 123456789: <Could not resolve system error ID>");

	// The text must show eight hex digits whether long has 32 or 64 bits; only its start is
	// compared.
	Error::SetHResult(&e, "", static_cast<long>(0x80004005u));
	EXPECT_EQ(e.GetType(), Error::Type::HResult);
	EXPECT_EQ(e.GetDescription().rfind("HRESULT 80004005", 0), 0u);

	Error::SetString(&e, "plain");
	EXPECT_EQ(e.GetType(), Error::Type::String);
	EXPECT_EQ(e.GetDescription(), "plain");
}
