/*
 * Turns error codes and texts into one type tag plus one finished description string. The member
 * setters replace both, formatting at once, so the numeric code survives only inside the text. The
 * static forms forward to them and do nothing when the pointer is null, which lets a function
 * report failure without asking whether its caller wants the reason.
 */
#include "common/Error.h"

#include <cstring>
#include <fmt/format.h>

Error::Error() = default;
Error::Error(const Error& e) = default;
Error::Error(Error&& e) noexcept = default;
Error::~Error() = default;
Error& Error::operator=(const Error& e) = default;
Error& Error::operator=(Error&& e) noexcept = default;

void Error::Clear()
{
	m_type = Type::None;
	m_description.clear();
}

static std::string ErrnoMessage(int err)
{
	char buf[128];
	buf[0] = '\0';
	// GNU strerror_r may return a static string rather than filling the buffer.
	const char* msg = strerror_r(err, buf, sizeof(buf));
	if (!msg || msg[0] == '\0')
		return {};
	return msg;
}

void Error::SetErrno(int err)
{
	SetErrno(std::string_view(), err);
}

void Error::SetErrno(std::string_view prefix, int err)
{
	m_type = Type::Errno;
	const std::string msg = ErrnoMessage(err);
	// The number is kept in both forms, so an unknown code can still be looked up.
	if (!msg.empty())
		m_description = fmt::format("{}errno {}: {}", prefix, err, msg);
	else
		m_description = fmt::format("{}errno {}: <Could not get error message>", prefix, err);
}

void Error::SetString(std::string_view description)
{
	m_type = Type::String;
	m_description = std::string(description);
}

void Error::SetStringMove(std::string description)
{
	m_type = Type::String;
	m_description = std::move(description);
}

void Error::SetWin32(unsigned long err)
{
	SetWin32(std::string_view(), err);
}

void Error::SetWin32(std::string_view prefix, unsigned long err)
{
	m_type = Type::Win32;
	m_description = fmt::format("{}Win32 Error {}: <Could not resolve system error ID>", prefix, err);
}

void Error::SetHResult(std::string_view prefix, long err)
{
	m_type = Type::HResult;
	// The cast keeps the value to 32 bits: -2147467259 prints as 80004005, where a negative 64-bit
	// long would print as -7FFFBFFB.
	m_description = fmt::format("{}HRESULT {:08X}: <Could not resolve system error ID>", prefix,
		static_cast<uint32_t>(err));
}

void Error::AddPrefix(std::string_view prefix)
{
	// Only the text changes. On a cleared error the type stays None, so IsValid() remains false
	// although there is now a description.
	m_description.insert(0, prefix);
}

void Error::SetErrno(Error* errptr, int err)
{
	if (errptr)
		errptr->SetErrno(err);
}

void Error::SetErrnoWithPrefix(Error* errptr, std::string_view prefix, int err)
{
	if (errptr)
		errptr->SetErrno(prefix, err);
}

void Error::SetString(Error* errptr, std::string_view description)
{
	if (errptr)
		errptr->SetString(description);
}

void Error::SetStringMove(Error* errptr, std::string description)
{
	// The string is consumed whether or not there is an error to receive it.
	std::string consumed(std::move(description));
	if (errptr)
		errptr->SetStringMove(std::move(consumed));
}

void Error::SetWin32Code(Error* errptr, unsigned long err)
{
	if (errptr)
		errptr->SetWin32(err);
}

void Error::SetWin32(Error* errptr, std::string_view prefix, unsigned long err)
{
	if (errptr)
		errptr->SetWin32(prefix, err);
}

void Error::SetHResult(Error* errptr, std::string_view prefix, long err)
{
	if (errptr)
		errptr->SetHResult(prefix, err);
}

void Error::AddPrefix(Error* errptr, std::string_view prefix)
{
	if (errptr)
		errptr->AddPrefix(prefix);
}

Error Error::FromErrno(int err)
{
	Error e;
	e.SetErrno(err);
	return e;
}

// The empty prefix makes the text start directly with "HRESULT".
Error Error::FromHResult(long err)
{
	Error e;
	e.SetHResult(std::string_view(), err);
	return e;
}
