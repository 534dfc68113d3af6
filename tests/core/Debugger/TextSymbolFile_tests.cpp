/*
 * Feeds small symbol texts to TextSymbolFile::ImportSymFile and checks what reaches a ccc symbol
 * database. The fixture writes the text to a temporary file, imports it with a base address and a
 * map of built-in types, and then looks symbols up by starting address. Lines with a plain name
 * are expected to become functions or labels, and lines with a dot directive typed global
 * variables. The map has to be filled before the import, because it decides whether a variable's
 * type refers to a database type or to a built-in node.
 */
#include "core/Debugger/TextSymbolFile.h"

#include "tests/TestTempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
	// GoogleTest constructs a new fixture object for each test, so the database and the type map
	// start out empty and the tests can compare exact symbol counts.
	class TextSymbolFileTest : public ::testing::Test
	{
	protected:
		std::string WriteFile(const std::string& text)
		{
			const std::string path = m_dir.File("symbols.sym");
			// Binary mode keeps the line endings exactly as the test wrote them; a text-mode
			// stream on Windows would turn "\n" into "\r\n" and blur the tests that tell the two
			// apart.
			std::ofstream out(path, std::ios::binary | std::ios::trunc);
			out << text;
			// The stream is flushed and closed when it goes out of scope here, so the file is
			// complete before the importer opens it.
			return path;
		}

		// Reads the text into m_database; true when the file was read.
		bool Import(const std::string& text, uint32_t base = 0)
		{
			ccc::Result<bool> result = TextSymbolFile::ImportSymFile(m_database, WriteFile(text), base, m_builtin_types);
			// The conditional keeps error() from being called on a successful result, since the
			// message is built only when the check fails.
			EXPECT_TRUE(result.success()) << (result.success() ? "" : result.error().message);
			return result.success() && *result;
		}

		// Gives null when no function starts at the address; the tests use that to prove absence
		// as well as presence. The label and variable lookups work the same way.
		const ccc::Function* FunctionAt(uint32_t address) const
		{
			return m_database.functions.symbol_from_handle(m_database.functions.first_handle_from_starting_address(address));
		}

		const ccc::Label* LabelAt(uint32_t address) const
		{
			return m_database.labels.symbol_from_handle(m_database.labels.first_handle_from_starting_address(address));
		}

		const ccc::GlobalVariable* VariableAt(uint32_t address) const
		{
			return m_database.global_variables.symbol_from_handle(
				m_database.global_variables.first_handle_from_starting_address(address));
		}

		// Makes the built-in data types "u8" and "u32" (as the importer's reset does) and returns the
		// handle of the one named.
		void AddBuiltInTypes()
		{
			ccc::Result<ccc::SymbolSourceHandle> source = m_database.get_symbol_source("Built-In");
			ASSERT_TRUE(source.success());
			// "u16" is left out on purpose: one test needs a directive whose type is missing from
			// the map.
			for (const char* name : {"u8", "u32"})
			{
				ccc::Result<ccc::DataType*> type = m_database.data_types.create_symbol(name, *source, nullptr);
				ASSERT_TRUE(type.success());
				m_builtin_types.emplace(name, (*type)->handle());
			}
		}

		TestTempDir m_dir{"text_symbol_file"};
		ccc::SymbolDatabase m_database;
		// Stays empty unless a test calls AddBuiltInTypes before Import, which passes it on.
		TextSymbolFile::BuiltInTypes m_builtin_types;
	};

	TEST_F(TextSymbolFileTest, CodeSymbolsBecomeFunctionsOrLabels)
	{
		// A hexadecimal size other than 1 after the comma makes a function. No size, a size of 1
		// ("loop1") or one that is not a number ("nosize,zz") makes a label, and the name ends at
		// the comma or at the first space.
		ASSERT_TRUE(Import("00100000 main,00000040\n"
						   "00100040 loop\n"
						   "00100044 loop1,00000001\n"
						   "00100048 empty,00000000\n"
						   "0010004C nosize,zz\n"
						   "00100050 spaced   extra words are ignored\n"));

		const ccc::Function* main = FunctionAt(0x100000);
		ASSERT_NE(main, nullptr);
		EXPECT_EQ(main->name(), "main");
		EXPECT_EQ(main->size(), 0x40u);

		// A size of 0 is still a size other than 1.
		const ccc::Function* empty = FunctionAt(0x100048);
		ASSERT_NE(empty, nullptr);
		EXPECT_EQ(empty->name(), "empty");
		EXPECT_EQ(empty->size(), 0u);

		struct LabelCase
		{
			uint32_t address;
			const char* name;
		};
		for (const LabelCase& c : {LabelCase{0x100040, "loop"}, LabelCase{0x100044, "loop1"}, LabelCase{0x10004C, "nosize"},
				 LabelCase{0x100050, "spaced"}})
		{
			SCOPED_TRACE(c.name);
			const ccc::Label* label = LabelAt(c.address);
			ASSERT_NE(label, nullptr);
			EXPECT_EQ(label->name(), c.name);
		}
		// Six lines give two functions and four labels, so no line was entered as both kinds.
		EXPECT_EQ(m_database.functions.size(), 2u);
		EXPECT_EQ(m_database.labels.size(), 4u);

		// Everything is in the one source of the format.
		const ccc::SymbolSource* source = m_database.symbol_sources.symbol_from_handle(main->source());
		ASSERT_NE(source, nullptr);
		EXPECT_EQ(source->name(), "Nocash Symbols");
		EXPECT_EQ(LabelAt(0x100040)->source(), main->source());
	}

	TEST_F(TextSymbolFileTest, DataDirectivesBecomeTypedGlobals)
	{
		struct Case
		{
			const char* line;
			uint32_t address;
			// Size in bytes; the directive gives it in hexadecimal, so "0010" is 16.
			int32_t size;
			// Element count of the array, or -1 for a scalar.
			int32_t element_count;
			ccc::ast::BuiltInClass bclass;
		};
		// The number after the colon counts bytes, not elements. A size equal to the element width
		// gives a scalar, otherwise an array of size / width elements, rounded down: ".wrd:0003"
		// is 3 / 2 = 1 element, ".dbl:0009" is 9 / 4 = 2. The mixed-case entries show that the
		// directive's case does not matter.
		const Case cases[] = {
			{"00200000 .byt:0004", 0x200000, 4, 4, ccc::ast::BuiltInClass::UNSIGNED_8},
			{"00200010 .dbl:0004", 0x200010, 4, -1, ccc::ast::BuiltInClass::UNSIGNED_32},
			{"00200020 .wrd:0003", 0x200020, 3, 1, ccc::ast::BuiltInClass::UNSIGNED_16},
			{"00200030 .ASC:0010", 0x200030, 16, 16, ccc::ast::BuiltInClass::UNQUALIFIED_8},
			{"00200040 .Wrd:0002 trailing text", 0x200040, 2, -1, ccc::ast::BuiltInClass::UNSIGNED_16},
			{"00200050 .dbl:0009", 0x200050, 9, 2, ccc::ast::BuiltInClass::UNSIGNED_32},
		};
		std::string text;
		for (const Case& c : cases)
			text += std::string(c.line) + "\n";
		// Skipped: no size, no colon, an unknown type word.
		text += "00200060 .byt:\n00200070 .byt\n00200080 .flt:0004\n00200090 .bytes:0004\n";
		ASSERT_TRUE(Import(text));
		EXPECT_EQ(m_database.global_variables.size(), std::size(cases));

		for (const Case& c : cases)
		{
			SCOPED_TRACE(c.line);
			const ccc::GlobalVariable* variable = VariableAt(c.address);
			ASSERT_NE(variable, nullptr);
			// Named by the whole line as read.
			EXPECT_EQ(variable->name(), c.line);
			const ccc::ast::Node* type = variable->type();
			ASSERT_NE(type, nullptr);
			// The type keeps the directive's size even where the elements do not fill it: 9 bytes
			// for two 4-byte elements.
			EXPECT_EQ(type->size_bytes, c.size);
			// For an array this moves on to the element, so the checks below serve both shapes.
			const ccc::ast::Node* scalar = type;
			if (c.element_count >= 0)
			{
				ASSERT_EQ(type->descriptor, ccc::ast::ARRAY);
				EXPECT_EQ(type->as<ccc::ast::Array>().element_count, c.element_count);
				scalar = type->as<ccc::ast::Array>().element_type.get();
				ASSERT_NE(scalar, nullptr);
			}
			// Without built-in data types in the database the scalar is a built-in node.
			ASSERT_EQ(scalar->descriptor, ccc::ast::BUILTIN);
			EXPECT_EQ(scalar->as<ccc::ast::BuiltIn>().bclass, c.bclass);
			EXPECT_EQ(scalar->size_bytes, ccc::ast::builtin_class_byte_size(c.bclass));
		}
	}

	TEST_F(TextSymbolFileTest, DirectivesReferToTheBuiltInDataTypes)
	{
		// Must come before the import, which gets the map as an argument.
		AddBuiltInTypes();
		ASSERT_TRUE(Import("00200000 .byt:0004\n00200010 .dbl:0004\n00200020 .wrd:0002\n"));

		const ccc::ast::Node* bytes = VariableAt(0x200000)->type();
		ASSERT_EQ(bytes->descriptor, ccc::ast::ARRAY);
		const ccc::ast::Node* element = bytes->as<ccc::ast::Array>().element_type.get();
		ASSERT_EQ(element->descriptor, ccc::ast::TYPE_NAME);
		EXPECT_EQ(element->as<ccc::ast::TypeName>().data_type_handle, m_builtin_types.at("u8"));
		// The helper sets no size on the data types, so the importer has to put it on the
		// referring node.
		EXPECT_EQ(element->size_bytes, 1);

		const ccc::ast::Node* word = VariableAt(0x200010)->type();
		ASSERT_EQ(word->descriptor, ccc::ast::TYPE_NAME);
		EXPECT_EQ(word->as<ccc::ast::TypeName>().data_type_handle, m_builtin_types.at("u32"));
		EXPECT_EQ(word->size_bytes, 4);

		// "u16" is not among them: a built-in node stands in.
		const ccc::ast::Node* half = VariableAt(0x200020)->type();
		ASSERT_EQ(half->descriptor, ccc::ast::BUILTIN);
		EXPECT_EQ(half->size_bytes, 2);
	}

	TEST_F(TextSymbolFileTest, LinesThatDoNotParseAreSkipped)
	{
		// "00000000 0" is dropped but "00000000 zero" is kept, so address 0 alone does not
		// disqualify a line. The others lack a name, are empty or have no hexadecimal address.
		ASSERT_TRUE(Import("00000000 0\n"
						   "00100000\n"
						   "\n"
						   "xyz main\n"
						   "00000000 zero\n"
						   "00100010 kept\n"));
		EXPECT_EQ(m_database.labels.size(), 2u);
		ASSERT_NE(LabelAt(0), nullptr);
		EXPECT_EQ(LabelAt(0)->name(), "zero");
		ASSERT_NE(LabelAt(0x100010), nullptr);
	}

	TEST_F(TextSymbolFileTest, BaseAddressIsAddedWithWrap)
	{
		// The sum stays within 32 bits: FFFFFFF8 + 1000 is 100000FF8, which leaves FF8.
		ASSERT_TRUE(Import("00000010 near\nFFFFFFF8 wrapped,00000008\n", 0x1000));
		ASSERT_NE(LabelAt(0x1010), nullptr);
		EXPECT_EQ(LabelAt(0x1010)->name(), "near");
		ASSERT_NE(FunctionAt(0xFF8), nullptr);
		EXPECT_EQ(FunctionAt(0xFF8)->name(), "wrapped");
	}

	TEST_F(TextSymbolFileTest, MissingFileIsNotAnError)
	{
		// Calls the importer directly because Import would create the file first.
		ccc::Result<bool> result =
			TextSymbolFile::ImportSymFile(m_database, m_dir.File("missing.sym"), 0, m_builtin_types);
		ASSERT_TRUE(result.success());
		EXPECT_FALSE(*result);
		// Not even the source is made.
		EXPECT_EQ(m_database.symbol_count(), 0u);
	}

	// A line longer than 255 characters is skipped whole; its tail is not read as another symbol.
	TEST_F(TextSymbolFileTest, OverlongLinesAreSkippedWhole)
	{
		// The address and space take 9 characters, and 9 + 246 = 255. The text appended to this
		// line therefore starts just past the limit, where a reader that cut lines at 255 would
		// find a valid function at 0x400000.
		const std::string head = "00300000 " + std::string(246, 'a'); // 255 characters
		ASSERT_EQ(head.size(), 255u);
		const std::string longest = "00310000 " + std::string(246, 'b');
		const std::string text = head + "00400000 tail,00000010\n" + // 278 characters
								 std::string(600, 'c') + "\n" + // several buffers' worth
								 longest + "\n" + // exactly the longest length
								 longest.substr(0, 7) + "1" + longest.substr(8) + "\r\n" + // the same with CRLF
								 "00500000 after\n";
		ASSERT_TRUE(Import(text));

		EXPECT_EQ(LabelAt(0x300000), nullptr);
		EXPECT_EQ(FunctionAt(0x400000), nullptr);
		EXPECT_EQ(LabelAt(0x400000), nullptr);
		// 0x310001 is the CRLF copy, with the last address digit changed. It has 256 characters
		// before the newline, so the carriage return must not count towards the limit.
		for (const uint32_t address : {0x310000u, 0x310001u})
		{
			const ccc::Label* label = LabelAt(address);
			ASSERT_NE(label, nullptr) << std::hex << address;
			// The full name shows that nothing was cut off and no carriage return was left at the
			// end.
			EXPECT_EQ(label->name(), std::string(246, 'b'));
		}
		ASSERT_NE(LabelAt(0x500000), nullptr);
		EXPECT_EQ(m_database.labels.size(), 3u);
		EXPECT_EQ(m_database.functions.size(), 0u);
	}

	TEST_F(TextSymbolFileTest, CarriageReturnsBeforeTheNewlineAreNotPartOfTheLine)
	{
		// The directive line is the sensitive one: a variable is named by its whole line, so a
		// leftover carriage return would show up in the name.
		ASSERT_TRUE(Import("00200000 .byt:0002\r\n00100000 main,00000010\r\n00100010 last"));
		ASSERT_NE(VariableAt(0x200000), nullptr);
		EXPECT_EQ(VariableAt(0x200000)->name(), "00200000 .byt:0002");
		ASSERT_NE(FunctionAt(0x100000), nullptr);
		EXPECT_EQ(FunctionAt(0x100000)->size(), 0x10u);
		// The last line has no newline at all.
		ASSERT_NE(LabelAt(0x100010), nullptr);
		EXPECT_EQ(LabelAt(0x100010)->name(), "last");
	}
} // namespace
