// Error: the description of a failed operation, passed by pointer (null allowed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Holds the last error set: a setter overwrites what was there, and context is added in front with
// AddPrefix(). Copies are independent.
class Error
{
public:
	enum class Type : uint32_t
	{
		None = 0,
		Errno = 1,
		String = 3,
		Win32 = 4,
		HResult = 5,
	};

	Error();
	Error(const Error& e);
	Error(Error&& e) noexcept;
	~Error();

	Error& operator=(const Error& e);
	Error& operator=(Error&& e) noexcept;

	Type GetType() const { return m_type; }
	// Validity follows the type and not the text, so an error set from an empty string still
	// counts as one.
	bool IsValid() const { return m_type != Type::None; }
	const std::string& GetDescription() const { return m_description; }

	void Clear();

	void SetErrno(int err);
	void SetErrno(std::string_view prefix, int err);
	void SetString(std::string_view description);
	void SetStringMove(std::string description);
	// System error codes of the other host; here they never resolve to a message.
	void SetWin32(unsigned long err);
	// The prefix is put in front as it stands; the caller supplies any separator, as in "rename()
	// failed: ".
	void SetWin32(std::string_view prefix, unsigned long err);
	void SetHResult(std::string_view prefix, long err);
	void AssignWin32(unsigned long err) { SetWin32(err); }
	void AddPrefix(std::string_view prefix);

	static void SetErrno(Error* errptr, int err);
	static void SetErrnoWithPrefix(Error* errptr, std::string_view prefix, int err);
	static void SetString(Error* errptr, std::string_view description);
	static void SetStringMove(Error* errptr, std::string description);
	static void SetWin32Code(Error* errptr, unsigned long err);
	static void SetWin32(Error* errptr, std::string_view prefix, unsigned long err);
	static void SetHResult(Error* errptr, std::string_view prefix, long err);
	static void AddPrefix(Error* errptr, std::string_view prefix);

	static Error FromErrno(int err);
	static Error FromHResult(long err);

	// fmt-style helpers for the common case of a formatted text error.
	template <typename... T>
	static void SetStringFmt(Error* errptr, std::string_view fmtstr, T&&... args);

private:
	// The setters and Clear() change type and text together; AddPrefix() touches the text alone.
	Type m_type = Type::None;
	std::string m_description;
};

#include <fmt/format.h>

// The format string is checked at run time, so one that does not fit its arguments throws
// fmt::format_error. With a null errptr nothing is formatted and a bad string goes unnoticed.
template <typename... T>
void Error::SetStringFmt(Error* errptr, std::string_view fmtstr, T&&... args)
{
	if (errptr)
		errptr->SetStringMove(fmt::vformat(fmtstr, fmt::make_format_args(args...)));
}
