// The request queue of the HTTP downloader, its poll pass and the content-type table; the transfers
// themselves are the implementation's (HTTPDownloaderCurl.cpp).

#include "common/HTTP/HTTPDownloader.h"

#include "common/Console.h"
#include "common/ProgressCallback.h"
#include "common/Timer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>

namespace
{
	// Both pointers refer to string literals, so a row owns nothing and the table needs no set-up
	// at run time.
	struct ContentTypeExtension
	{
		const char* content_type;
		// Without a leading dot; the caller adds one if it needs it.
		const char* extension;
	};

	// Looked up in order: the first type that matches wins.
	constexpr ContentTypeExtension s_content_type_extensions[] = {
		{"audio/aac", "aac"},
		{"application/x-abiword", "abw"},
		{"application/x-freearc", "arc"},
		{"image/avif", "avif"},
		{"video/x-msvideo", "avi"},
		{"application/vnd.amazon.ebook", "azw"},
		{"application/octet-stream", "bin"},
		{"image/bmp", "bmp"},
		{"application/x-bzip", "bz"},
		{"application/x-bzip2", "bz2"},
		{"application/x-cdf", "cda"},
		{"application/x-csh", "csh"},
		{"text/css", "css"},
		{"text/csv", "csv"},
		{"application/msword", "doc"},
		{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
		{"application/vnd.ms-fontobject", "eot"},
		{"application/epub+zip", "epub"},
		{"application/gzip", "gz"},
		{"image/gif", "gif"},
		{"text/html", "htm"},
		{"image/vnd.microsoft.icon", "ico"},
		{"text/calendar", "ics"},
		{"application/java-archive", "jar"},
		{"image/jpeg", "jpg"},
		{"text/javascript", "js"},
		{"application/json", "json"},
		{"application/ld+json", "jsonld"},
		{"audio/midi audio/x-midi", "mid"},
		{"text/javascript", "mjs"},
		{"audio/mpeg", "mp3"},
		{"video/mp4", "mp4"},
		{"video/mpeg", "mpeg"},
		{"application/vnd.apple.installer+xml", "mpkg"},
		{"application/vnd.oasis.opendocument.presentation", "odp"},
		{"application/vnd.oasis.opendocument.spreadsheet", "ods"},
		{"application/vnd.oasis.opendocument.text", "odt"},
		{"audio/ogg", "oga"},
		{"video/ogg", "ogv"},
		{"application/ogg", "ogx"},
		{"audio/opus", "opus"},
		{"font/otf", "otf"},
		{"image/png", "png"},
		{"application/pdf", "pdf"},
		{"application/x-httpd-php", "php"},
		{"application/vnd.ms-powerpoint", "ppt"},
		{"application/vnd.openxmlformats-officedocument.presentationml.presentation", "pptx"},
		{"application/vnd.rar", "rar"},
		{"application/rtf", "rtf"},
		{"application/x-sh", "sh"},
		{"image/svg+xml", "svg"},
		{"application/x-tar", "tar"},
		{"image/tiff", "tif"},
		{"video/mp2t", "ts"},
		{"font/ttf", "ttf"},
		{"text/plain", "txt"},
		{"application/vnd.visio", "vsd"},
		{"audio/wav", "wav"},
		{"audio/webm", "weba"},
		{"video/webm", "webm"},
		{"image/webp", "webp"},
		{"font/woff", "woff"},
		{"font/woff2", "woff2"},
		{"application/xhtml+xml", "xhtml"},
		{"application/vnd.ms-excel", "xls"},
		{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
		{"application/xml", "xml"},
		{"text/xml", "xml"},
		{"application/vnd.mozilla.xul+xml", "xul"},
		{"application/zip", "zip"},
		{"video/3gpp", "3gp"},
		{"audio/3gpp", "3gp"},
		{"video/3gpp2", "3g2"},
		{"audio/3gpp2", "3g2"},
		{"application/x-7z-compressed", "7z"},
	};
	// Stops the build when a row is added or dropped without changing this number too.
	static_assert(std::size(s_content_type_extensions) == 75);

	// Folds only A to Z, whatever the locale; other bytes must be identical. The sizes are
	// compared first, which keeps b[i] in range and stops a mere prefix from matching.
	bool EqualsNoCaseAscii(std::string_view a, std::string_view b)
	{
		if (a.size() != b.size())
			return false;
		for (size_t i = 0; i < a.size(); i++)
		{
			const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
			if (lower(a[i]) != lower(b[i]))
				return false;
		}
		return true;
	}

	// Tells whether a request takes up one of the m_max_active_requests places. A Complete one no
	// longer does, even while it waits in the queue for its callback.
	bool IsActive(HTTPDownloader::Request::State state)
	{
		return state == HTTPDownloader::Request::State::Started || state == HTTPDownloader::Request::State::Receiving;
	}
} // namespace

HTTPDownloader::Request::~Request() = default;

HTTPDownloader::HTTPDownloader() = default;

// Closes no request: CloseRequest is virtual and the derived part is already gone here, so the
// implementation's destructor has to call AbandonRequests itself.
HTTPDownloader::~HTTPDownloader() = default;

// Compares the whole text with each row, so "IMAGE/PNG" gives "png", and "text/javascript" gives
// "js" because that row stands before "mjs".
std::string HTTPDownloader::GetExtensionForContentType(std::string_view content_type)
{
	for (const ContentTypeExtension& pair : s_content_type_extensions)
	{
		if (EqualsNoCaseAscii(content_type, pair.content_type))
			return pair.extension;
	}
	return {};
}

void HTTPDownloader::SetTimeout(float timeout)
{
	// The poll pass reads the limit under this lock. A new value also applies to requests already
	// running, from the next pass on.
	std::unique_lock lock(m_pending_http_request_lock);
	m_timeout = timeout;
}

void HTTPDownloader::SetMaxActiveRequests(uint32_t max_active_requests)
{
	std::unique_lock lock(m_pending_http_request_lock);
	// Zero becomes 1: with no place at all nothing would start, and WaitForAllRequests would never
	// return once a request was queued.
	m_max_active_requests = std::max<uint32_t>(max_active_requests, 1);
}

void HTTPDownloader::SetCertificateAuthorityFile(std::string path)
{
	std::unique_lock lock(m_pending_http_request_lock);
	m_ca_file = std::move(path);
}

// The progress sink is kept as a plain pointer and used by later poll passes, so it must outlive
// the request.
void HTTPDownloader::CreateRequest(std::string url, Callback callback, ProgressCallback* progress, size_t max_body_size)
{
	// Filled in without the lock, since no other thread can reach the request before QueueRequest.
	Request* request = InternalCreateRequest();
	request->parent = this;
	request->type = Request::Type::Get;
	request->url = std::move(url);
	request->callback = std::move(callback);
	request->progress = progress;
	request->max_body_size = max_body_size;
	request->start_time = Timer::GetCurrentValue();
	QueueRequest(request);
}

void HTTPDownloader::CreatePostRequest(std::string url, std::string post_data, Callback callback,
	ProgressCallback* progress, size_t max_body_size)
{
	Request* request = InternalCreateRequest();
	request->parent = this;
	request->type = Request::Type::Post;
	request->url = std::move(url);
	// The request keeps the body for the whole transfer, because libcurl reads CURLOPT_POSTFIELDS
	// from the caller's memory and does not copy it.
	request->post_data = std::move(post_data);
	request->callback = std::move(callback);
	request->progress = progress;
	request->max_body_size = max_body_size;
	request->start_time = Timer::GetCurrentValue();
	QueueRequest(request);
}

// Starts the request at once if a place is free, otherwise leaves it Pending for a poll pass. If
// the start fails, its callback runs before this returns, on the thread that made the request.
void HTTPDownloader::QueueRequest(Request* request)
{
	std::unique_lock lock(m_pending_http_request_lock);
	// Counted from the states each time, so there is no separate counter to keep in step when
	// requests end.
	const uint32_t active = static_cast<uint32_t>(std::count_if(m_pending_http_requests.begin(),
		m_pending_http_requests.end(), [](const Request* r) { return IsActive(r->state.load()); }));
	if (active >= m_max_active_requests)
	{
		m_pending_http_requests.push_back(request);
		return;
	}

	if (StartRequest(request))
	{
		// Set before the lock is released: a poll pass that saw an active request with begin_time
		// still 0 would measure its running time from zero.
		request->begin_time = Timer::GetCurrentValue();
		m_pending_http_requests.push_back(request);
		return;
	}

	// Not queued: nobody else sees it, so it is completed here, outside the lock.
	CompleteUnlocked(lock, request, request->status_code, {}, {});
}

// The caller must hold the lock and have the request out of the queue, so that no other thread can
// complete it a second time. The request must not be used afterwards.
void HTTPDownloader::CompleteUnlocked(std::unique_lock<std::mutex>& lock, Request* request, int32_t status_code,
	std::string content_type, Data data)
{
	Callback callback = std::move(request->callback);
	// The mutex is not recursive, so a callback that queues another request would deadlock if it
	// were still held.
	lock.unlock();
	if (callback)
		callback(status_code, content_type, std::move(data));
	CloseRequest(request);
	lock.lock();
}

void HTTPDownloader::PollRequests()
{
	std::unique_lock lock(m_pending_http_request_lock);
	LockedPollRequests(lock);
}

void HTTPDownloader::WaitForAllRequests()
{
	std::unique_lock lock(m_pending_http_request_lock);
	while (!m_pending_http_requests.empty())
	{
		// Released while asleep, so that other threads may queue or poll meanwhile.
		lock.unlock();
		// Sleeps before each pass, so even a request that is already finished is delivered after
		// about a millisecond. Requests queued by callbacks are waited for too.
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		lock.lock();
		LockedPollRequests(lock);
	}
}

bool HTTPDownloader::HasAnyRequests()
{
	std::unique_lock lock(m_pending_http_request_lock);
	// A request leaves the queue before its callback runs, so a callback does not see its own
	// request counted here.
	return !m_pending_http_requests.empty();
}

// Must run while whatever CloseRequest uses still exists; the curl implementation calls it before
// it frees its multi handle. The lock can stay held throughout, as no callback is called.
void HTTPDownloader::AbandonRequests()
{
	std::unique_lock lock(m_pending_http_request_lock);
	std::vector<Request*> requests = std::move(m_pending_http_requests);
	m_pending_http_requests.clear();
	for (Request* request : requests)
	{
		request->state.store(Request::State::Cancelled);
		CloseRequest(request);
	}
}

// Works in two walks: the first delivers what has ended and counts the rest, the second fills free
// places with Pending requests. The lock is held on entry and on return, but is released around
// each callback, so indexes and counts from before one are void.
void HTTPDownloader::LockedPollRequests(std::unique_lock<std::mutex>& lock)
{
	if (m_pending_http_requests.empty())
		return;

	// This lets the transfers advance and changes states; the walk below then acts on them.
	InternalPollRequests();

	// Each callback releases the lock, and another thread may change the queue meanwhile: the walk
	// then starts again from the front, where nothing it already finished is left.
	const uint64_t now = Timer::GetCurrentValue();
	uint32_t active = 0;
	uint32_t unstarted = 0;
	for (size_t i = 0; i < m_pending_http_requests.size();)
	{
		Request* request = m_pending_http_requests[i];
		const Request::State state = request->state.load();
		if (state == Request::State::Pending)
		{
			unstarted++;
			i++;
			continue;
		}

		if (IsActive(state))
		{
			// The time is read once per pass, so a request started or fed during a callback can
			// carry a later one. The unsigned difference would then wrap to a huge value; it
			// counts as 0 instead.
			const double idle = (now > request->start_time) ? Timer::ConvertValueToSeconds(now - request->start_time) : 0.0;
			// Catches what the idle time misses: with the default limits, a body that trickles in
			// every 10 seconds never reaches 30 idle seconds, but is stopped after 180.
			const double running = (now > request->begin_time) ? Timer::ConvertValueToSeconds(now - request->begin_time) : 0.0;
			// Zero means the request goes on; the codes set below are all negative.
			int32_t status = 0;
			if (idle >= m_timeout)
			{
				Console::Error("Request for '%s' timed out", request->url.c_str());
				status = HTTP_STATUS_TIMEOUT;
			}
			else if (running >= REQUEST_TIME_LIMIT)
			{
				Console::Error("Request for '%s' stopped: it ran longer than %.0f seconds", request->url.c_str(),
					static_cast<double>(REQUEST_TIME_LIMIT));
				status = HTTP_STATUS_TIMEOUT;
			}
			else if (request->progress && request->progress->IsCancelled())
			{
				Console::WriteLn("Request for '%s' cancelled", request->url.c_str());
				status = HTTP_STATUS_CANCELLED;
			}

			if (status != 0)
			{
				request->state.store(Request::State::Cancelled);
				// Taken out before the lock is released, so a pass on another thread cannot find
				// it.
				m_pending_http_requests.erase(m_pending_http_requests.begin() + static_cast<std::ptrdiff_t>(i));
				CompleteUnlocked(lock, request, status, {}, {});
				i = 0;
				active = 0;
				unstarted = 0;
				continue;
			}

			// Reports only when the size has changed, so nothing is sent before the first byte.
			// The sink is called with the queue lock held and must not call back into this
			// downloader.
			if (request->progress && request->data.size() != request->last_progress_update)
			{
				constexpr size_t max_value = std::numeric_limits<uint32_t>::max();
				request->last_progress_update = request->data.size();
				request->progress->SetProgressRange(request->content_length);
				// The sink takes 32 bits: a body of 5000000000 bytes is shown as 4294967295, the
				// same ceiling as content_length.
				request->progress->SetProgressValue(static_cast<uint32_t>(std::min(request->data.size(), max_value)));
			}
			active++;
			i++;
			continue;
		}

		// Only Cancelled is left besides Complete at this point, and it is stepped over without a
		// callback.
		if (state != Request::State::Complete)
		{
			i++;
			continue;
		}

		// Logged before the body is moved out below, while its size can still be read.
		Console::VerboseWriteLn("Request for '%s' complete, returned status code %u and %zu bytes", request->url.c_str(),
			static_cast<uint32_t>(request->status_code), request->data.size());
		m_pending_http_requests.erase(m_pending_http_requests.begin() + static_cast<std::ptrdiff_t>(i));
		CompleteUnlocked(lock, request, request->status_code, std::move(request->content_type), std::move(request->data));
		// The counts restart with the index, or requests passed before the callback would be
		// counted twice.
		i = 0;
		active = 0;
		unstarted = 0;
	}

	// The second walk is needed only if something waits and a place is free.
	if (unstarted == 0 || active >= m_max_active_requests)
		return;

	// Goes from the front, so the oldest waiting requests start first: with a limit of 4, two
	// active and three Pending, the first two start and the third waits.
	for (size_t i = 0; i < m_pending_http_requests.size() && active < m_max_active_requests;)
	{
		Request* request = m_pending_http_requests[i];
		if (request->state.load() != Request::State::Pending)
		{
			i++;
			continue;
		}

		if (StartRequest(request))
		{
			request->begin_time = Timer::GetCurrentValue();
			active++;
			i++;
			continue;
		}

		// A request that could not be started takes no place, so active stays as it is and the
		// next one gets the chance.
		m_pending_http_requests.erase(m_pending_http_requests.begin() + static_cast<std::ptrdiff_t>(i));
		CompleteUnlocked(lock, request, request->status_code, {}, {});
		// The lock was released: count again what is active now.
		i = 0;
		// The callback may have queued and started requests of its own. This walk skips active
		// ones without counting them, so starting from 0 could exceed the limit.
		active = static_cast<uint32_t>(std::count_if(m_pending_http_requests.begin(), m_pending_http_requests.end(),
			[](const Request* r) { return IsActive(r->state.load()); }));
	}
}
