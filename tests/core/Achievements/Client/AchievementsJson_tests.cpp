// The JSON reader of the service's answers: what is a value and what is not, its limits of nesting
// and size, and the member readers' types and ranges.

#include "core/Achievements/Client/AchievementsJson.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
	// Opens and closes the same number of arrays, so depth 2 gives "[[]]". The text is balanced at
	// any depth, which leaves the nesting limit as the only ground for refusing it.
	std::string JsonNested(unsigned depth)
	{
		return std::string(depth, '[') + std::string(depth, ']');
	}

	// Builds one flat array, so nesting stays at 1 however large the count. A count of 3 gives
	// "[0,0,0]", which is four values with the array itself; a count of 0 still gives "[0]".
	std::string JsonZeros(size_t count)
	{
		std::string text = "[0";
		for (size_t i = 1; i < count; i++)
			text += ",0";
		return text + "]";
	}
} // namespace

TEST(AchievementsJson, WholeValuesAreReadAndAnythingElseRefused)
{
	struct Case
	{
		std::string text;
		bool ok;
	};
	const Case cases[] = {
		{R"({"a":[1,-2.5e3,{"b":null}],"c":true,"d":"x"})", true},
		{" \r\n\t{\"a\":1}\t ", true},
		{"[]", true},
		{"\"text\"", true},
		{"", false},
		{"{\"a\":1,}", false},
		{"[1,]", false},
		{"{\"a\" 1}", false},
		{"{1:2}", false},
		{"{\"a\":1} x", false},
		{"\"open", false},
		{"\"\\u00\"", false},
		{"\"\\x\"", false},
		{"tru", false},
		{"-", false},
		{"1.", false},
		{"1e", false},
		{"[", false},
		{"{\"a\":", false},
		// Nesting: the limit itself is read, one more is not.
		{JsonNested(AchievementsJsonValue::MAX_DEPTH), true},
		{JsonNested(AchievementsJsonValue::MAX_DEPTH + 1), false},
		{JsonNested(100000), false},
		// Size: the array and its items are values.
		{JsonZeros(AchievementsJsonValue::MAX_VALUES - 1), true},
		{JsonZeros(AchievementsJsonValue::MAX_VALUES), false},
	};
	for (const Case& c : cases)
	{
		// The trace is cut to 80 characters because the deepest nesting case alone is 200000
		// characters long.
		SCOPED_TRACE(c.text.substr(0, 80));
		AchievementsJsonValue value;
		std::string error;
		EXPECT_EQ(AchievementsJsonValue::Parse(c.text, &value, &error), c.ok) << error;
		// The error text must agree with the result: empty after a successful parse, filled after
		// a refusal.
		EXPECT_EQ(error.empty(), c.ok);
	}
}

TEST(AchievementsJson, MembersAreReadWithTheirTypesAndRanges)
{
	AchievementsJsonValue root;
	std::string error;
	ASSERT_TRUE(AchievementsJsonValue::Parse(R"({"max":4294967295,"over":4294967296,"neg":-1,"frac":1.0,"exp":1e3,
		"text":"5","min":-2147483648,"low":-2147483649,"zero":0,"one":1,"t":true,"null":null,
		"esc":"a\"\\\/\b\f\n\r\t\u00e9\ud83c\udfae\udfae","dup":1,"dup":2})",
		&root, &error))
		<< error;

	uint32_t u = 7;
	EXPECT_TRUE(root.GetUnsigned("max", &u));
	EXPECT_EQ(u, 4294967295u);
	// The written form decides, not only the value: 1.0 and 1e3 are whole numbers yet are refused,
	// and the string "5" is not converted. "over" is one past the 32-bit maximum.
	for (const char* name : {"over", "neg", "frac", "exp", "text", "t", "null", "missing"})
		EXPECT_FALSE(root.GetUnsigned(name, &u)) << name;

	int32_t i = 7;
	EXPECT_TRUE(root.GetInt("min", &i));
	EXPECT_EQ(i, INT32_MIN);
	EXPECT_FALSE(root.GetInt("low", &i));
	EXPECT_FALSE(root.GetInt("text", &i));

	// The expected values alternate from false to true, false and true, so a read that returned
	// true without storing anything would be caught.
	bool b = false;
	EXPECT_TRUE(root.GetBool("one", &b));
	EXPECT_TRUE(b);
	EXPECT_TRUE(root.GetBool("zero", &b));
	EXPECT_FALSE(b);
	EXPECT_TRUE(root.GetBool("t", &b));
	EXPECT_TRUE(b);
	EXPECT_FALSE(root.GetBool("text", &b));

	// Starts non-empty to prove that a null member succeeds and clears the string, where
	// GetUnsigned refuses the same member.
	std::string s = "old";
	EXPECT_TRUE(root.GetString("null", &s));
	EXPECT_EQ(s, "");
	EXPECT_FALSE(root.GetString("one", &s));
	EXPECT_TRUE(root.GetString("esc", &s));
	// A lone low surrogate is U+FFFD.
	EXPECT_EQ(s, "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x8E\xAE\xEF\xBF\xBD");
	// The first of two members of one name.
	EXPECT_TRUE(root.GetUnsigned("dup", &u));
	EXPECT_EQ(u, 1u);
}

TEST(AchievementsJson, AnAnswerIsAnObjectWithItsSuccessAndError)
{
	// One object takes all the reads, so succeeded has to follow the latest answer: true when the
	// member is absent, then false.
	AchievementsServiceAnswer answer;
	EXPECT_FALSE(answer.Read("[]"));
	EXPECT_FALSE(answer.Read("<html>"));
	ASSERT_TRUE(answer.Read(R"({"GameID":5})"));
	EXPECT_TRUE(answer.succeeded) << "no Success member is success";
	ASSERT_TRUE(answer.Read(R"({"Success":false,"Error":"No\u0000more"})"));
	EXPECT_FALSE(answer.succeeded);
	EXPECT_EQ(answer.error, "No") << "the text ends at a NUL";
}
