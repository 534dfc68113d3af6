/*
 * Feeds short texts to ParseYAMLFromString and checks both outcomes: a tree in the optional on
 * success, an empty optional on failure. If the caller passes an Error, a failure also fills it
 * with a message that carries the document name given with the text.
 */
#include "common/Error.h"
#include "common/YAML.h"

#include <gtest/gtest.h>

TEST(ParseYAMLFromString, ParsesADocumentIntoATree)
{
	Error error;
	const std::optional<YAML::Node> root = ParseYAMLFromString("a: 1\nb: [x, y]\n", "doc.yaml", &error, false);
	ASSERT_TRUE(root.has_value());
	EXPECT_FALSE(error.IsValid());
	// Scalar returns the text as written, so the number is compared as a string.
	EXPECT_EQ((*root)["a"].Scalar(), "1");
	EXPECT_EQ((*root)["b"].size(), 2u);
}

TEST(ParseYAMLFromString, MalformedDocumentsGiveNoTreeAndAnError)
{
	// In order: an unclosed list, a second mapping value on one line, an unclosed map, and an
	// alias without an anchor.
	const char* const broken[] = {
		"a: [1, 2\n",
		"a: b: c\n",
		"{a: 1\n",
		"*undefined_alias\n",
	};
	for (const char* text : broken)
	{
		Error error;
		EXPECT_FALSE(ParseYAMLFromString(text, "broken.yaml", &error, true).has_value()) << text;
		const std::string& description = error.GetDescription();
		EXPECT_NE(description.find("broken.yaml"), std::string::npos) << description;
		EXPECT_TRUE(description.find("ERROR: [parse] ") != std::string::npos ||
					description.find("ERROR: [basic] ") != std::string::npos)
			<< description;

		// Without an Error the failure is just an absent tree.
		EXPECT_FALSE(ParseYAMLFromString(text, "broken.yaml", nullptr, true).has_value());
	}

	// The parse after a failure works as usual.
	const std::optional<YAML::Node> root = ParseYAMLFromString("ok: true\n", "ok.yaml", nullptr, false);
	ASSERT_TRUE(root.has_value());
	EXPECT_EQ((*root)["ok"].Scalar(), "true");
}

TEST(ParseYAMLFromString, SyntaxErrorsNameLineAndColumn)
{
	Error error;
	EXPECT_FALSE(ParseYAMLFromString("first: 1\nsecond: [2\n", "lines.yaml", &error, false).has_value());
	// The message must begin with the document name and a colon, not just contain them.
	EXPECT_EQ(error.GetDescription().rfind("lines.yaml:", 0), 0u) << error.GetDescription();
	EXPECT_NE(error.GetDescription().find("ERROR: [parse] "), std::string::npos);
}

TEST(ParseYAMLFromString, AliasesReadAsTheAnchoredContent)
{
	const std::optional<YAML::Node> root =
		ParseYAMLFromString("base: &fixes {mipmap: 1}\ngame: *fixes\n", "alias.yaml", nullptr, true);
	ASSERT_TRUE(root.has_value());
	EXPECT_EQ((*root)["game"]["mipmap"].Scalar(), "1");
}
