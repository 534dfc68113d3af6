/*
 * Mangled names go through the demangler and the results are compared with fixed tables for the
 * older scheme and with the output of c++filt for the newer one. Two small wrappers turn the
 * C-style result, a heap string or null, into an optional string, so a test can tell a name that
 * was refused from one with a text. Further tables hold names that have to be refused, because
 * they are malformed, too deeply nested or too long, and the spellings of operator names.
 */
#include "ccc/demangle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// The returned text is a heap buffer that the caller has to release with free, so it is copied
// into a string first. Null means the name was not demangled and becomes an empty optional.
std::optional<std::string> demangled(const std::string& name, int options = ccc::DEMANGLER_PARAMETERS)
{
	char* text = ccc::demangle_name(name.c_str(), options);
	if (!text)
		return std::nullopt;
	std::string result = text;
	free(text);
	return result;
}

std::optional<std::string> operator_name(const char* name)
{
	char* text = ccc::demangle_operator_name(name, 0);
	if (!text)
		return std::nullopt;
	std::string result = text;
	free(text);
	return result;
}

// The arguments go to a shell unquoted, so the names passed in must not contain characters that
// the shell treats specially. If the pipe cannot be opened, the result is an empty string.
std::string demangler_tool_output(const std::string& arguments)
{
	std::string output;
	FILE* pipe = popen(("c++filt " + arguments).c_str(), "r");
	if (!pipe)
		return output;
	char buffer[1024];
	size_t read;
	while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
		output.append(buffer, read);
	pclose(pipe);
	return output;
}

} // namespace

TEST(CccDemangler, OldManglingTable)
{
	struct Case {
		const char* mangled;
		const char* expected;
	};
	// For example, bar__3Fooi splits at the double underscore into the method bar, a class name of
	// length 3 (Foo) and an int parameter. T0 repeats parameter type 0. N21 repeats type 1 twice,
	// so foo__FicN21 is int, char and then two more chars. In template values m marks a minus, so
	// m4 is -4.
	const Case cases[] = {
		// functions and parameter types
		{"foo__Fi", "foo(int)"},
		{"foo__Fv", "foo(void)"},
		{"foo__F", "foo(void)"},
		{"foo__FPCcUiRl", "foo(char const *, unsigned int, long &)"},
		{"foo__FScUcsUsxfdrbwe", "foo(signed char, unsigned char, short, unsigned short, long long, float, double, long double, bool, wchar_t, ...)"},
		{"foo__FPPi", "foo(int **)"},
		{"foo__FPFi_v", "foo(void (*)(int))"},
		{"foo__FPA10_i", "foo(int (*)[10])"},
		{"foo__F3FooT0", "foo(Foo, Foo)"},
		{"foo__FicN21", "foo(int, char, char, char)"},
		{"my_func__Fi", "my_func(int)"},
		{"two__underscores__Fi", "two__underscores(int)"},
		// methods, const methods, constructors and destructors
		{"bar__3Fooi", "Foo::bar(int)"},
		{"bar__C3Foo", "Foo::bar(void) const"},
		{"__3Foo", "Foo::Foo(void)"},
		{"__3FooRC3Foo", "Foo::Foo(Foo const &)"},
		{"_$_3Foo", "Foo::~Foo(void)"},
		{"_._3Foo", "Foo::~Foo(void)"},
		// operators
		{"__pl__3FooRC3Foo", "Foo::operator+(Foo const &)"},
		{"__as__3FooRC3Foo", "Foo::operator=(Foo const &)"},
		{"__ls__FR7ostreamPCc", "operator<<(ostream &, char const *)"},
		{"__nw__FUi", "operator new(unsigned int)"},
		{"__vc__3Veci", "Vec::operator[](int)"},
		{"__opi__3Foo", "Foo::operator int(void)"},
		{"__opPc__C3Foo", "Foo::operator char *(void) const"},
		// qualified and template names
		{"method__Q23Foo3Bari", "Foo::Bar::method(int)"},
		{"__Q23Foo3Bar", "Foo::Bar::Bar(void)"},
		{"_$_Q23Foo3Bar", "Foo::Bar::~Bar(void)"},
		{"get__t5Stack1Zii", "Stack<int>::get(int)"},
		{"data__t3Vec2Zfi3", "Vec<float, 3>::data(void)"},
		{"size__t3Vec2Ziim4i", "Vec<int, -4>::size(int)"},
		{"foo__Ft3Vec1ZPc", "foo(Vec<char *>)"},
		{"foo__Ft3Vec1Zt3Vec1Zi", "foo(Vec<Vec<int> >)"},
		{"__t5Stack1Zi", "Stack<int>::Stack(void)"},
		{"method__Q2t5Stack1Zi4Nodei", "Stack<int>::Node::method(int)"},
		// special names
		{"_vt$3Foo", "Foo virtual table"},
		{"_vt.Q23Foo3Bar", "Foo::Bar virtual table"},
		{"__vt_3Foo", "Foo virtual table"},
		{"_3Foo$count", "Foo::count"},
		{"_Q23Foo3Bar.count", "Foo::Bar::count"},
		{"__ti3Foo", "Foo type_info node"},
		{"__tf3Foo", "Foo type_info function"},
		{"_GLOBAL_$I$foo__Fi", "global constructors keyed to foo(int)"},
		{"_GLOBAL_$D$file_data", "global destructors keyed to file_data"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(demangled(c.mangled).value_or("(none)"), c.expected) << c.mangled;
}

TEST(CccDemangler, OldManglingWithoutParameters)
{
	struct Case {
		const char* mangled;
		const char* expected;
	};
	// Without the parameter option the const suffix of a method disappears along with the
	// parameter list, as the second row shows.
	const Case cases[] = {
		{"bar__3Fooi", "Foo::bar"},
		{"bar__C3Foo", "Foo::bar"},
		{"foo__Fi", "foo"},
		{"__3Foo", "Foo::Foo"},
		{"_$_3Foo", "Foo::~Foo"},
		{"__pl__3FooRC3Foo", "Foo::operator+"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(demangled(c.mangled, 0).value_or("(none)"), c.expected) << c.mangled;
}

TEST(CccDemangler, NamesThatAreNotMangledOrTooBig)
{
	// Among these are a repeat with no earlier type to refer to (foo__FT0), a length far beyond
	// the rest of the name (f__F999999999Foo), a length with no name after it (bar__3Foo3) and
	// trailing characters after a complete name (foo__Fi$).
	std::vector<std::string> names = {"main", "gcc2_compiled.", "_gp", "__main", "foo__", "foo__Q", "foo__Fz", "__3",
		"bar__3Foo3", "foo__FT0", "foo__FN11", "foo__FPFi", "_3Foo", "_vt$", "__zz__3Foo", "", "__t5Stack1Z",
		"f__F999999999Foo", "foo__Fi$"};
	// Nested too deep, or demangled too long: left as they are.
	names.push_back("f__F" + std::string(500, 'P') + "i");
	// 2000 parameters written as Foo with separators come to about 10000 characters, so this name
	// breaks the limit on output length without any nesting.
	std::string long_parameters = "f__F";
	for (int i = 0; i < 2000; i++)
		long_parameters += "3Foo";
	names.push_back(long_parameters);
	// 200 templates, each the argument of the one before, test the nesting limit through
	// templates, as the 500 pointers above do through pointers.
	std::string deep_templates = "f__F";
	for (int i = 0; i < 200; i++)
		deep_templates += "t1A1Z";
	deep_templates += "i";
	names.push_back(deep_templates);
	for (const std::string& name : names)
		EXPECT_EQ(demangled(name).value_or("(none)"), "(none)") << name.substr(0, 64);
	EXPECT_EQ(ccc::demangle_name(nullptr, 1), nullptr);
}

TEST(CccDemangler, OperatorNames)
{
	struct Case {
		const char* name;
		const char* expected;
	};
	// Both prefixes, a double underscore and op followed by $ or a dot, lead to the same
	// operators. An a in front of an operator code gives the assigning form, so __apl is += while
	// __as is plain assignment. Null marks names that have to be refused.
	const Case cases[] = {
		{"__pl", "operator+"},
		{"__as", "operator="},
		{"op$as", "operator="},
		{"op.ls", "operator<<"},
		{"__vc", "operator[]"},
		{"__nw", "operator new"},
		{"__opPc", "operator char *"},
		{"__opi", "operator int"},
		{"__apl", "operator+="},
		{"__rm", "operator->*"},
		{"plain", nullptr},
		{"__", nullptr},
		{"__zz", nullptr},
		{"__opz", nullptr},
	};
	for (const Case& c : cases)
		EXPECT_EQ(operator_name(c.name).value_or("(none)"), c.expected ? c.expected : "(none)") << c.name;
	EXPECT_EQ(ccc::demangle_operator_name(nullptr, 0), nullptr);

	ccc::DemanglerFunctions functions = ccc::default_demangler_functions();
	EXPECT_EQ(functions.cplus_demangle, &ccc::demangle_name);
	EXPECT_EQ(functions.cplus_demangle_opname, &ccc::demangle_operator_name);
}

TEST(CccDemangler, NewerManglingAgreesWithTheDemanglerTool)
{
	const std::vector<std::string> names = {"_Z3fooi", "_ZN3Foo3barEv", "_ZNK3Foo3getERKS_", "_ZN3FooC1Ev",
		"_ZN3FooD2Ev", "_ZNSt6vectorIiSaIiEE9push_backERKi", "_ZplRK3FooS1_", "_Z1fPFviE", "_ZN2ns1fIiEEvT_"};
	// Every name gets a space in front, which also keeps the -p option below apart from the first
	// name.
	std::string arguments;
	for (const std::string& name : names)
		arguments += " " + name;
	const std::string with_parameters = demangler_tool_output(arguments);
	const std::string without_parameters = demangler_tool_output("-p" + arguments);
	// When the tool is missing the shell still starts and the pipe just delivers nothing, so empty
	// output is the sign to stop here.
	ASSERT_FALSE(with_parameters.empty()) << "c++filt did not run";

	std::istringstream expected_with(with_parameters);
	std::istringstream expected_without(without_parameters);
	// The tool prints one line per argument in the order given, so both streams advance by one
	// line for each name.
	for (const std::string& name : names) {
		std::string line_with, line_without;
		std::getline(expected_with, line_with);
		std::getline(expected_without, line_without);
		EXPECT_EQ(demangled(name, ccc::DEMANGLER_PARAMETERS).value_or("(none)"), line_with) << name;
		EXPECT_EQ(demangled(name, 0).value_or("(none)"), line_without) << name;
	}
	// A name that only looks like the newer mangling is not demangled.
	EXPECT_EQ(demangled("_Zgarbage"), std::nullopt);
}
