/*
 * Turns g++ 2.x symbol names into C++ text by recursive descent over one string. An OldDemangler
 * holds the input, a read position, the nesting depth and the parameters seen so far; demangle()
 * picks the form of the name, and signature(), class_name() and parameters() consume it from left
 * to right. Types are built as Declarator halves, so that pointers and arrays can still be put in
 * the middle, and are flattened by type_text(). A failed step returns nullopt without restoring
 * the position, so whoever tries another reading has to set m_pos first. The two entry points wrap
 * this and hand out malloc memory.
 */
#include "ccc/demangle.h"

#include <cstring>

// The C library declares basename already (libiberty's own declaration would clash with it).
#ifndef HAVE_DECL_BASENAME
#define HAVE_DECL_BASENAME 1
#endif
#include <libiberty/demangle.h>

namespace ccc {

namespace {

// Names come from files: a mangled name that nests deeper or demangles longer than this is left as
// it is.
constexpr int MAX_DEMANGLE_DEPTH = 64;
// Also the longest input that is accepted, so that the work is bounded before any parsing starts.
constexpr size_t MAX_DEMANGLED_LENGTH = 4096;

// The text is appended directly to "operator", so names that are words carry their own leading
// space: "nw" gives "operator new", "pl" gives "operator+".
struct OperatorName {
	const char* code;
	const char* text;
};

// The operator codes of the g++ 2.x mangling, with the ANSI-style names beside the short ones.
const OperatorName OPERATORS[] = {
	{"nw", " new"}, {"dl", " delete"}, {"new", " new"}, {"delete", " delete"}, {"vn", " new []"},
	{"vd", " delete []"}, {"as", "="}, {"ne", "!="}, {"eq", "=="}, {"ge", ">="}, {"gt", ">"}, {"le", "<="},
	{"lt", "<"}, {"plus", "+"}, {"pl", "+"}, {"apl", "+="}, {"minus", "-"}, {"mi", "-"}, {"ami", "-="},
	{"mult", "*"}, {"ml", "*"}, {"amu", "*="}, {"aml", "*="}, {"convert", "+"}, {"negate", "-"},
	{"trunc_mod", "%"}, {"md", "%"}, {"amd", "%="}, {"trunc_div", "/"}, {"dv", "/"}, {"adv", "/="},
	{"truth_andif", "&&"}, {"aa", "&&"}, {"truth_orif", "||"}, {"oo", "||"}, {"truth_not", "!"}, {"nt", "!"},
	{"postincrement", "++"}, {"pp", "++"}, {"postdecrement", "--"}, {"mm", "--"}, {"bit_ior", "|"}, {"or", "|"},
	{"aor", "|="}, {"bit_xor", "^"}, {"er", "^"}, {"aer", "^="}, {"bit_and", "&"}, {"ad", "&"}, {"aad", "&="},
	{"bit_not", "~"}, {"co", "~"}, {"call", "()"}, {"cl", "()"}, {"alshift", "<<"}, {"ls", "<<"}, {"als", "<<="},
	{"arshift", ">>"}, {"rs", ">>"}, {"ars", ">>="}, {"component", "->"}, {"pt", "->"}, {"rf", "->"},
	{"indirect", "*"}, {"method_call", "->()"}, {"addr", "&"}, {"array", "[]"}, {"vc", "[]"}, {"compound", ", "},
	{"cm", ", "}, {"cond", "?:"}, {"cn", "?:"}, {"max", ">?"}, {"mx", ">?"}, {"min", "<?"}, {"mn", "<?"},
	{"nop", ""}, {"rm", "->*"}, {"sz", "sizeof "},
};

// The whole code has to match, not a prefix. The result points at a string literal, so nobody
// frees it; test it against null to tell a miss.
const char* find_operator(std::string_view code)
{
	for (const OperatorName& op : OPERATORS) {
		if (code == op.code)
			return op.text;
	}
	return nullptr;
}

// A type as a declarator: the text is left + right, and what modifies the type goes between them
// ("void (*" + ")(int)").
struct Declarator {
	// For "pointer to function taking int, returning void" the halves go from "void " and "(int)"
	// to "void (*" and ")(int)".
	std::string left;
	std::string right;
	// Set while the outermost layer is a function or an array, whose suffix in right binds tighter
	// than a pointer would.
	bool is_function_or_array = false;
	// Set once the parentheses for that layer are open, so that a second pointer joins the first:
	// "void (**" and not "void (*(*".
	bool is_wrapped = false;
};

// One object reads one string. The view is not a copy, so the characters have to outlive the
// object.
class OldDemangler {
public:
	OldDemangler(std::string_view input, int options)
		: m_input(input)
		, m_options(options)
	{
	}

	std::optional<std::string> demangle();
	std::optional<std::string> type_text();
	// Uses >= because a failing path may step past the end after peek() returned '\0'.
	bool at_end() const { return m_pos >= m_input.size(); }

private:
	// Gives '\0' beyond the end. That is neither a digit nor a code letter, so truncated input
	// fails in the ordinary tests without separate bounds checks.
	char peek(size_t ahead = 0) const { return m_pos + ahead < m_input.size() ? m_input[m_pos + ahead] : '\0'; }

	bool too_long(const std::string& text) const { return text.size() > MAX_DEMANGLED_LENGTH; }

	std::optional<u32> consume_count();
	std::optional<u32> get_count();
	std::optional<std::string> length_prefixed_name();
	std::optional<std::string> qualified_name(std::string* last_component);
	std::optional<std::string> template_name(std::string* plain_name);
	std::optional<std::string> class_name(std::string* last_component);
	std::optional<Declarator> type();
	std::optional<std::string> template_value(char type_code);
	std::optional<std::string> parameters(bool until_underscore);

	std::optional<std::string> special_name();
	std::optional<std::string> signature(const std::string& name, int kind);

	std::string_view m_input;
	size_t m_pos = 0;
	// Only DEMANGLER_PARAMETERS is tested in this class; it decides whether signature() prints the
	// parameter list.
	int m_options;
	int m_depth = 0;
	// Finished texts of the top-level parameters, in order and counted from 0, for the back
	// references 'T' and 'N' in parameters().
	std::vector<std::string> m_parameters;
};

// Counts one level of nesting for as long as it lives, so every early return gives the level back.
// type(), template_name() and parameters() share the counter, and every recursive cycle among the
// parsing methods passes through one of them; level 64 is still allowed, level 65 fails.
struct DepthGuard {
	int& depth;
	explicit DepthGuard(int& d)
		: depth(d)
	{
		depth++;
	}
	~DepthGuard() { depth--; }
	bool exceeded() const { return depth > MAX_DEMANGLE_DEPTH; }
};

// All the digits.
std::optional<u32> OldDemangler::consume_count()
{
	// The cast matters: isdigit() is undefined for negative values, which a plain char can have
	// for bytes above 0x7f.
	if (!isdigit(static_cast<unsigned char>(peek())))
		return std::nullopt;
	u64 count = 0;
	while (isdigit(static_cast<unsigned char>(peek()))) {
		count = count * 10 + (peek() - '0');
		// Checked after each digit, so a long run of digits stops at the first value above 65535
		// and cannot overflow the sum.
		if (count > 0xffff)
			return std::nullopt;
		m_pos++;
	}
	return static_cast<u32>(count);
}

// One digit, or several closed by an underscore.
std::optional<u32> OldDemangler::get_count()
{
	if (!isdigit(static_cast<unsigned char>(peek())))
		return std::nullopt;
	// Kept so that the several-digit form can be read again from its first digit.
	const size_t start = m_pos;
	u32 count = peek() - '0';
	m_pos++;
	if (isdigit(static_cast<unsigned char>(peek()))) {
		size_t end = m_pos;
		while (end < m_input.size() && isdigit(static_cast<unsigned char>(m_input[end])))
			end++;
		// Without the underscore only the first digit belongs to the count: "12_" gives 12 and is
		// consumed whole, while "12" followed by something else gives 1 and leaves the "2" for the
		// next reader.
		if (end < m_input.size() && m_input[end] == '_') {
			m_pos = start;
			std::optional<u32> all = consume_count();
			if (!all.has_value())
				return std::nullopt;
			m_pos++;
			return all;
		}
	}
	return count;
}

std::optional<std::string> OldDemangler::length_prefixed_name()
{
	// Reads names such as "3Foo". Zero lengths and lengths beyond the rest of the input fail; the
	// subtraction cannot wrap, as a successful consume_count() stops at the end of the input at
	// the latest.
	std::optional<u32> length = consume_count();
	if (!length.has_value() || *length == 0 || m_input.size() - m_pos < *length)
		return std::nullopt;
	std::string name(m_input.substr(m_pos, *length));
	m_pos += *length;
	return name;
}

// Reads 't', the name, the argument count and the arguments: "t4Pair2ZiZc" becomes "Pair<int,
// char>". plain_name receives just "Pair", which signature() needs because a constructor is called
// Pair<int, char>::Pair.
std::optional<std::string> OldDemangler::template_name(std::string* plain_name)
{
	DepthGuard guard(m_depth);
	if (guard.exceeded() || peek() != 't')
		return std::nullopt;
	m_pos++;
	std::optional<std::string> name = length_prefixed_name();
	if (!name.has_value())
		return std::nullopt;
	std::optional<u32> count = get_count();
	if (!count.has_value())
		return std::nullopt;

	std::string text = *name + "<";
	for (u32 i = 0; i < *count; i++) {
		if (i != 0)
			text += ", ";
		// 'Z' announces a type argument. Otherwise the letter is the type of a value argument and
		// the value follows it: "t3Buf1i16" becomes "Buf<16>".
		if (peek() == 'Z') {
			m_pos++;
			std::optional<std::string> argument = type_text();
			if (!argument.has_value())
				return std::nullopt;
			text += *argument;
		} else {
			const char type_code = peek();
			m_pos++;
			std::optional<std::string> value = template_value(type_code);
			if (!value.has_value())
				return std::nullopt;
			text += *value;
		}
		if (too_long(text))
			return std::nullopt;
	}
	// The space keeps nested arguments from ending in ">>", which older C++ reads as a shift
	// operator.
	text += text.back() == '>' ? " >" : ">";
	if (plain_name)
		*plain_name = *name;
	return text;
}

// A value argument of a template: integers (a leading 'm' is the minus sign) and booleans.
std::optional<std::string> OldDemangler::template_value(char type_code)
{
	// The signedness prefix is skipped and leaves no trace in the text; the letter after it
	// decides how the value is read.
	if (type_code == 'U' || type_code == 'S')
		type_code = peek(), m_pos++;
	switch (type_code) {
		case 'c':
		case 's':
		case 'i':
		case 'l':
		case 'x':
		case 'w': {
			// The digits are copied as text and never converted, so a value of any width passes.
			// "m5" gives "-5", and a char value is shown as its number.
			std::string text;
			if (peek() == 'm') {
				text += '-';
				m_pos++;
			}
			if (!isdigit(static_cast<unsigned char>(peek())))
				return std::nullopt;
			while (isdigit(static_cast<unsigned char>(peek())))
				text += m_input[m_pos++];
			return text;
		}
		case 'b': {
			if (peek() == '0' || peek() == '1')
				return std::string(m_input[m_pos++] == '1' ? "true" : "false");
			return std::nullopt;
		}
		default:
			return std::nullopt;
	}
}

// Reads nested scopes: "Q23Foo3Bar" becomes "Foo::Bar".
std::optional<std::string> OldDemangler::qualified_name(std::string* last_component)
{
	if (peek() != 'Q')
		return std::nullopt;
	m_pos++;
	std::optional<u32> count;
	// Counts of more than one digit are written between underscores, as in "Q_12_". The plain form
	// takes exactly one digit, because the next digit already belongs to the length of the first
	// component: "Q23Foo" is 2 and then "3Foo", not 23.
	if (peek() == '_') {
		m_pos++;
		count = consume_count();
		if (peek() != '_')
			return std::nullopt;
		m_pos++;
	} else if (isdigit(static_cast<unsigned char>(peek()))) {
		count = static_cast<u32>(peek() - '0');
		m_pos++;
	}
	if (!count.has_value() || *count == 0)
		return std::nullopt;

	std::string text;
	for (u32 i = 0; i < *count; i++) {
		std::string plain;
		std::optional<std::string> component;
		if (peek() == 't') {
			component = template_name(&plain);
		} else {
			component = length_prefixed_name();
			if (component.has_value())
				plain = *component;
		}
		if (!component.has_value())
			return std::nullopt;
		if (i != 0)
			text += "::";
		text += *component;
		if (too_long(text))
			return std::nullopt;
		// Overwritten on each pass, so the innermost class remains, without its template
		// arguments.
		if (last_component)
			*last_component = plain;
	}
	return text;
}

// Leaves the position just behind the class name. last_component may be null when the caller has
// no constructor or destructor to name.
std::optional<std::string> OldDemangler::class_name(std::string* last_component)
{
	if (peek() == 'Q')
		return qualified_name(last_component);
	if (peek() == 't')
		return template_name(last_component);
	std::optional<std::string> name = length_prefixed_name();
	if (name.has_value() && last_component)
		*last_component = *name;
	return name;
}

std::optional<std::string> OldDemangler::type_text()
{
	std::optional<Declarator> declarator = type();
	if (!declarator.has_value())
		return std::nullopt;
	std::string text = declarator->left + declarator->right;
	if (too_long(text))
		return std::nullopt;
	return text;
}

// Puts the symbol next to what it modifies. A bare function or array needs parentheses first;
// after '*', '&' or '(' the symbol follows without a space, so "char" becomes "char *" and then
// "char **".
static void add_pointer(Declarator& d, const char* symbol)
{
	if (d.is_function_or_array && !d.is_wrapped) {
		d.left += "(";
		d.left += symbol;
		d.right = ")" + d.right;
		d.is_wrapped = true;
	} else if (!d.left.empty() && (d.left.back() == '*' || d.left.back() == '&' || d.left.back() == '(')) {
		d.left += symbol;
	} else {
		d.left += " ";
		d.left += symbol;
	}
}

// Reads one type, outermost modifier first. Modifiers parse the inner type recursively and then
// change it, so "PCc" takes "char" to "char const" and then to "char const *".
std::optional<Declarator> OldDemangler::type()
{
	DepthGuard guard(m_depth);
	if (guard.exceeded() || at_end())
		return std::nullopt;

	const char code = peek();
	m_pos++;
	Declarator d;
	switch (code) {
		case 'C':
		case 'V': {
			std::optional<Declarator> inner = type();
			if (!inner.has_value())
				return std::nullopt;
			d = std::move(*inner);
			d.left += code == 'C' ? " const" : " volatile";
			break;
		}
		case 'P':
		case 'R': {
			std::optional<Declarator> inner = type();
			if (!inner.has_value())
				return std::nullopt;
			d = std::move(*inner);
			add_pointer(d, code == 'P' ? "*" : "&");
			break;
		}
		case 'A': {
			std::optional<u32> count = consume_count();
			if (!count.has_value() || peek() != '_')
				return std::nullopt;
			m_pos++;
			std::optional<Declarator> inner = type();
			if (!inner.has_value())
				return std::nullopt;
			d = std::move(*inner);
			// The first array layer separates the element type from the brackets; an inner
			// function or array has its spacing already.
			if (!d.is_function_or_array)
				d.left += " ";
			// The outer dimension goes in front of the inner ones: "A2_A3_i" gives "int " and
			// "[2][3]". For an array of pointers to arrays it lands inside the parentheses, as in
			// "int (*[3])[10]".
			d.right = "[" + std::to_string(*count) + "]" + d.right;
			d.is_function_or_array = true;
			// The array is now the outermost layer, so a pointer to it has to open parentheses of
			// its own.
			d.is_wrapped = false;
			break;
		}
		case 'F': {
			// The underscore that closes an array bound is consumed by type() itself, so the one
			// that stops parameters() is the end of this list; the return type follows it.
			std::optional<std::string> params = parameters(true);
			if (!params.has_value() || peek() != '_')
				return std::nullopt;
			m_pos++;
			std::optional<std::string> return_type = type_text();
			if (!return_type.has_value())
				return std::nullopt;
			d.left = *return_type + " ";
			d.right = "(" + *params + ")";
			d.is_function_or_array = true;
			break;
		}
		case 'U':
		case 'S': {
			const char* prefix = code == 'U' ? "unsigned " : "signed ";
			std::optional<Declarator> inner = type();
			// Only the left half is carried over below, so a type that has a right half is refused
			// here.
			if (!inner.has_value() || inner->is_function_or_array)
				return std::nullopt;
			d.left = prefix + inner->left;
			break;
		}
		case 'v': d.left = "void"; break;
		case 'c': d.left = "char"; break;
		case 's': d.left = "short"; break;
		case 'i': d.left = "int"; break;
		case 'l': d.left = "long"; break;
		case 'x': d.left = "long long"; break;
		case 'f': d.left = "float"; break;
		case 'd': d.left = "double"; break;
		case 'r': d.left = "long double"; break;
		case 'b': d.left = "bool"; break;
		case 'w': d.left = "wchar_t"; break;
		case 'e': d.left = "..."; break;
		// A marker before a class name; it adds nothing to the text.
		case 'G': {
			std::optional<std::string> name = class_name(nullptr);
			if (!name.has_value())
				return std::nullopt;
			d.left = *name;
			break;
		}
		case 'Q':
		case 't': {
			// Steps back because class_name() tests this letter itself. The digit case below does
			// the same, as the digit starts the length.
			m_pos--;
			std::optional<std::string> name = class_name(nullptr);
			if (!name.has_value())
				return std::nullopt;
			d.left = *name;
			break;
		}
		default: {
			if (!isdigit(static_cast<unsigned char>(code)))
				return std::nullopt;
			m_pos--;
			std::optional<std::string> name = length_prefixed_name();
			if (!name.has_value())
				return std::nullopt;
			d.left = *name;
			break;
		}
	}
	if (d.left.size() + d.right.size() > MAX_DEMANGLED_LENGTH)
		return std::nullopt;
	return d;
}

// The parameter list, to the end of the name or (for function types) to an underscore.
std::optional<std::string> OldDemangler::parameters(bool until_underscore)
{
	DepthGuard guard(m_depth);
	if (guard.exceeded())
		return std::nullopt;

	std::vector<std::string> list;
	while (!at_end() && !(until_underscore && peek() == '_')) {
		// 'T' repeats an earlier parameter: in "foo__FiT0" T0 is the int, which gives "foo(int,
		// int)". The index has to name a parameter already finished.
		if (peek() == 'T') {
			m_pos++;
			std::optional<u32> index = get_count();
			if (!index.has_value() || *index >= m_parameters.size())
				return std::nullopt;
			list.push_back(m_parameters[*index]);
			// Lists inside a function type may refer to the recorded parameters but add none of
			// their own; the function type is recorded as one parameter by the outer call.
			if (!until_underscore)
				m_parameters.push_back(m_parameters[*index]);
		} else if (peek() == 'N') {
			m_pos++;
			// Count first, then index: "foo__FiN20" repeats parameter 0 twice and gives "foo(int,
			// int, int)". One 'N' may add at most 64 parameters.
			std::optional<u32> count = get_count();
			std::optional<u32> index = get_count();
			if (!count.has_value() || !index.has_value() || *index >= m_parameters.size() || *count > 64)
				return std::nullopt;
			for (u32 i = 0; i < *count; i++) {
				list.push_back(m_parameters[*index]);
				if (!until_underscore)
					m_parameters.push_back(m_parameters[*index]);
			}
		} else {
			std::optional<std::string> parameter = type_text();
			if (!parameter.has_value())
				return std::nullopt;
			list.push_back(*parameter);
			if (!until_underscore)
				m_parameters.push_back(*parameter);
		}
	}

	std::string text;
	// An empty list occurs for methods, where nothing follows the class name; it prints the same
	// as an explicit 'v'.
	if (list.empty() || (list.size() == 1 && list[0] == "void")) {
		text = "void";
	} else {
		for (size_t i = 0; i < list.size(); i++) {
			if (i != 0)
				text += ", ";
			text += list[i];
			if (too_long(text))
				return std::nullopt;
		}
	}
	return text;
}

// Defined after the class, which is why signature() takes its kind as an int.
enum SignatureKind {
	SIGNATURE_PLAIN,
	SIGNATURE_CONSTRUCTOR,
	SIGNATURE_DESTRUCTOR,
};

// What follows the name's "__": an optional const marker, the class for a method, the parameters.
std::optional<std::string> OldDemangler::signature(const std::string& name, int kind)
{
	// demangle() may call this several times on one object, and indices must not reach parameters
	// of a failed attempt.
	m_parameters.clear();
	bool is_const = false;
	std::string qualifier;
	std::string last_component;

	// 'C' is the const marker of a method only when a class name follows, so one more character is
	// looked at: "get__C3Foo" becomes "Foo::get(void) const".
	if (peek() == 'C' && (isdigit(static_cast<unsigned char>(peek(1))) || peek(1) == 'Q' || peek(1) == 't')) {
		is_const = true;
		m_pos++;
	}

	if (isdigit(static_cast<unsigned char>(peek())) || peek() == 'Q' || peek() == 't') {
		std::optional<std::string> class_text = class_name(&last_component);
		if (!class_text.has_value())
			return std::nullopt;
		qualifier = *class_text;
	} else if (kind != SIGNATURE_PLAIN) {
		return std::nullopt;
	}

	// A function outside any class needs the 'F'. After a class name the parameters start at once.
	if (qualifier.empty()) {
		if (peek() != 'F')
			return std::nullopt;
		m_pos++;
	}

	// Runs to the end of the input or fails, so a returned signature has no unread characters
	// behind it.
	std::optional<std::string> params = parameters(false);
	if (!params.has_value())
		return std::nullopt;

	std::string text;
	if (!qualifier.empty())
		text = qualifier + "::";
	if (kind == SIGNATURE_CONSTRUCTOR)
		text += last_component;
	else if (kind == SIGNATURE_DESTRUCTOR)
		text += "~" + last_component;
	else
		text += name;

	// The trailing const belongs to the parameter list and is left out together with it.
	if (m_options & DEMANGLER_PARAMETERS) {
		text += "(" + *params + ")";
		if (is_const)
			text += " const";
	}
	if (too_long(text))
		return std::nullopt;
	return text;
}

// Destructors, virtual tables, type information, static members and global constructors.
std::optional<std::string> OldDemangler::special_name()
{
	const std::string_view name = m_input;
	if (name.starts_with("_$_") || name.starts_with("_._")) {
		m_pos = 3;
		return signature("", SIGNATURE_DESTRUCTOR);
	}
	if (name.starts_with("_vt$") || name.starts_with("_vt.") || name.starts_with("__vt_")) {
		// Both "_vt$" and "_vt." are four characters long, "__vt_" is five. Class names then
		// follow with '$' or '.' between them: "_vt$3Foo$3Bar" becomes "Foo::Bar virtual table".
		m_pos = name.starts_with("__vt_") ? 5 : 4;
		std::string text;
		while (!at_end()) {
			std::optional<std::string> component = class_name(nullptr);
			if (!component.has_value())
				return std::nullopt;
			if (!text.empty())
				text += "::";
			text += *component;
			if (peek() == '$' || peek() == '.')
				m_pos++;
			else if (!at_end())
				return std::nullopt;
		}
		if (text.empty())
			return std::nullopt;
		return text + " virtual table";
	}
	if (name.starts_with("__ti") || name.starts_with("__tf")) {
		m_pos = 4;
		std::optional<std::string> type = type_text();
		if (!type.has_value() || !at_end())
			return std::nullopt;
		// Character 3 tells the two prefixes apart: "__ti3Foo" becomes "Foo type_info node".
		return *type + (name[3] == 'i' ? " type_info node" : " type_info function");
	}
	if (name.starts_with("_GLOBAL_$I$") || name.starts_with("_GLOBAL_.I.") || name.starts_with("_GLOBAL_$D$") ||
		name.starts_with("_GLOBAL_.D.")) {
		const bool constructors = name[9] == 'I';
		// The key starts after the 11-character prefix and is often a mangled name itself. A
		// second object reads it; each such round shortens the input by 11, so the recursion ends.
		// A key that does not demangle is shown as it stands.
		std::optional<std::string> keyed = OldDemangler(name.substr(11), m_options).demangle();
		std::string key = keyed.has_value() ? *keyed : std::string(name.substr(11));
		if (key.empty())
			return std::nullopt;
		return std::string(constructors ? "global constructors keyed to " : "global destructors keyed to ") + key;
	}
	if (name.size() > 1 && name[0] == '_' && (isdigit(static_cast<unsigned char>(name[1])) || name[1] == 'Q' || name[1] == 't')) {
		// A static data member: _<class>$<member> (or '.').
		m_pos = 1;
		// "_3Foo$count" gives "Foo::count"; the member name is the rest of the input and may not
		// be empty.
		std::optional<std::string> class_text = class_name(nullptr);
		if (!class_text.has_value() || (peek() != '$' && peek() != '.'))
			return std::nullopt;
		m_pos++;
		if (at_end())
			return std::nullopt;
		return *class_text + "::" + std::string(name.substr(m_pos));
	}
	return std::nullopt;
}

std::optional<std::string> OldDemangler::demangle()
{
	if (m_input.empty() || m_input.size() > MAX_DEMANGLED_LENGTH)
		return std::nullopt;

	// Goes first because these prefixes also look like the forms below. A failed try may leave
	// m_pos anywhere, so each path below sets it anew.
	if (std::optional<std::string> special = special_name(); special.has_value())
		return special;

	const std::string_view name = m_input;
	if (name.starts_with("__")) {
		// A constructor (__<class>...) or an operator (__<code>__<signature>).
		const char next = name.size() > 2 ? name[2] : '\0';
		// "__3Fooi" becomes "Foo::Foo(int)"; the class name inside the signature supplies the
		// constructor's name.
		if (isdigit(static_cast<unsigned char>(next)) || next == 'Q' || next == 't') {
			m_pos = 2;
			return signature("", SIGNATURE_CONSTRUCTOR);
		}
		// Searches behind the leading pair; a hit right at 2 would mean an empty operator code.
		const size_t end = name.find("__", 2);
		if (end == std::string_view::npos || end == 2)
			return std::nullopt;
		const std::string_view code = name.substr(2, end - 2);
		std::string operator_text;
		// "__pl__3FooRC3Foo" becomes "Foo::operator+(Foo const &)". Codes that are not in the
		// table may still be conversions: "opi" is "operator int".
		if (const char* text = find_operator(code)) {
			operator_text = std::string("operator") + text;
		} else if (code.starts_with("op")) {
			OldDemangler conversion(code.substr(2), m_options);
			std::optional<std::string> type = conversion.type_text();
			if (!type.has_value() || !conversion.at_end())
				return std::nullopt;
			operator_text = "operator " + *type;
		} else {
			return std::nullopt;
		}
		m_pos = end + 2;
		return signature(operator_text, SIGNATURE_PLAIN);
	}

	// A function or method: try every "__" (after a run of underscores, its last pair) until what
	// follows it parses as a signature.
	size_t search = 1;
	// In "a__b__Fi" the first pair fails, as "b__Fi" is no signature, and the second gives
	// "a__b(int)". The search starts at 1, so the function name is never empty.
	while (true) {
		size_t found = name.find("__", search);
		if (found == std::string_view::npos)
			return std::nullopt;
		// Extra underscores belong to the function name: "foo___Fi" is "foo_(int)".
		while (found + 2 < name.size() && name[found + 2] == '_')
			found++;
		if (found + 2 >= name.size())
			return std::nullopt;
		m_pos = found + 2;
		m_depth = 0;
		if (std::optional<std::string> text = signature(std::string(name.substr(0, found)), SIGNATURE_PLAIN); text.has_value() && at_end())
			return text;
		// Continues one character further, so the loop ends when no pair is left.
		search = found + 1;
	}
}

// Uses malloc, so that the caller can release the result with free(), as with the results of
// cplus_demangle(). Null when the allocation fails.
char* to_malloc_string(const std::string& text)
{
	char* result = static_cast<char*>(malloc(text.size() + 1));
	if (result)
		memcpy(result, text.c_str(), text.size() + 1);
	return result;
}

} // namespace

char* demangle_name(const char* mangled, int options)
{
	if (!mangled)
		return nullptr;
	// The option bits are passed on unchanged, so their values have to agree with those of
	// libiberty.
	if (mangled[0] == '_' && mangled[1] == 'Z')
		return cplus_demangle(mangled, options);

	std::optional<std::string> text = OldDemangler(mangled, options).demangle();
	if (!text.has_value() || text->empty())
		return nullptr;
	return to_malloc_string(*text);
}

char* demangle_operator_name(const char* opname, int options)
{
	if (!opname)
		return nullptr;
	std::string_view name(opname);
	// type_text() below is called directly and does not pass the length check of demangle().
	if (name.size() > MAX_DEMANGLED_LENGTH)
		return nullptr;

	std::string_view code;
	if (name.starts_with("__"))
		code = name.substr(2);
	else if (name.starts_with("op$") || name.starts_with("op."))
		code = name.substr(3);
	else
		return nullptr;

	if (const char* text = find_operator(code))
		return to_malloc_string(std::string("operator") + text);

	if (code.starts_with("op")) {
		OldDemangler conversion(code.substr(2), options);
		std::optional<std::string> type = conversion.type_text();
		// The type has to use up the whole code; leftover characters mean it is no conversion
		// operator.
		if (type.has_value() && conversion.at_end())
			return to_malloc_string("operator " + *type);
	}
	return nullptr;
}

DemanglerFunctions default_demangler_functions()
{
	DemanglerFunctions functions;
	functions.cplus_demangle = demangle_name;
	functions.cplus_demangle_opname = demangle_operator_name;
	return functions;
}

} // namespace ccc
