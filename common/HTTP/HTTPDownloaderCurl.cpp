// The HTTP downloader on libcurl: one multi handle, driven by each poll pass (curl works only inside
// those calls, on the polling thread), and an easy handle per request. curl is called through the
// table of CurlLibrary, which the first downloader loads.

#include "common/HTTP/HTTPDownloader.h"
#include "common/HTTP/CurlLibrary.h"

#include "common/Console.h"
#include "common/Error.h"
#include "common/Timer.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace
{
	// At most this much is reserved for a body before its data arrives, whatever length the response
	// claims; the body grows with what is received.
	constexpr size_t MAX_BODY_RESERVE = 1024 * 1024;
	constexpr long CONNECT_TIMEOUT_SECONDS = 15;
	constexpr long MAX_REDIRECTS = 10;

	bool StartsWithNoCaseAscii(std::string_view text, std::string_view prefix)
	{
		if (text.size() < prefix.size())
			return false;
		for (size_t i = 0; i < prefix.size(); i++)
		{
			const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
			if (lower(text[i]) != lower(prefix[i]))
				return false;
		}
		return true;
	}

	// The scheme of an absolute reference ("name:" before any "/", "?" or "#"); empty for a relative
	// one, which keeps the scheme of the URL it is resolved against.
	std::string_view ReferenceScheme(std::string_view reference)
	{
		if (reference.empty() || !((reference[0] >= 'a' && reference[0] <= 'z') || (reference[0] >= 'A' && reference[0] <= 'Z')))
			return {};
		for (size_t i = 1; i < reference.size(); i++)
		{
			const char c = reference[i];
			if (c == ':')
				return reference.substr(0, i);
			const bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
									 c == '-' || c == '.';
			if (!scheme_char)
				return {};
		}
		return {};
	}

	class HTTPDownloaderCurl final : public HTTPDownloader
	{
	public:
		HTTPDownloaderCurl() = default;
		~HTTPDownloaderCurl() override;

		bool Initialize(std::string user_agent);

	protected:
		HTTPDownloader::Request* InternalCreateRequest() override;
		void InternalPollRequests() override;
		bool StartRequest(HTTPDownloader::Request* request) override;
		void CloseRequest(HTTPDownloader::Request* request) override;

	private:
		struct CurlRequest final : HTTPDownloader::Request
		{
			// The downloader's table, for the callbacks, which have only the request.
			const CurlFunctions* curl = nullptr;
			CURL* handle = nullptr;
			curl_slist* headers = nullptr;
			bool secure = false;
			bool redirect_refused = false;
			// The body, or the length the response announced, went past the request's bound.
			bool body_too_large = false;
			char error_buffer[CURL_ERROR_SIZE] = {};
		};

		static size_t WriteCallback(char* ptr, size_t size, size_t nmemb, void* userdata);
		static size_t HeaderCallback(char* buffer, size_t size, size_t nitems, void* userdata);
		// The status, content type and length of the response whose body begins.
		static void ReadResponseHeaders(CurlRequest* request);
		bool FailStart(CurlRequest* request, const char* reason);

		const CurlFunctions* m_curl = nullptr;
		CURLM* m_multi = nullptr;
		std::string m_user_agent;
	};

	HTTPDownloaderCurl::~HTTPDownloaderCurl()
	{
		AbandonRequests();
		if (m_multi)
			m_curl->multi_cleanup(m_multi);
	}

	bool HTTPDownloaderCurl::Initialize(std::string user_agent)
	{
		Error error;
		m_curl = CurlLibrary::Get(&error);
		if (!m_curl)
		{
			Console::Error("Failed to create the HTTP downloader: %s", error.GetDescription().c_str());
			return false;
		}

		static std::once_flag s_global_init_once;
		static CURLcode s_global_init = CURLE_FAILED_INIT;
		std::call_once(s_global_init_once, [this]() { s_global_init = m_curl->global_init(CURL_GLOBAL_ALL); });
		if (s_global_init != CURLE_OK)
		{
			Console::Error("curl_global_init() failed: %s", m_curl->easy_strerror(s_global_init));
			return false;
		}

		m_multi = m_curl->multi_init();
		if (!m_multi)
		{
			Console::Error("curl_multi_init() failed");
			return false;
		}
		m_user_agent = std::move(user_agent);
		return true;
	}

	HTTPDownloader::Request* HTTPDownloaderCurl::InternalCreateRequest()
	{
		CurlRequest* request = new CurlRequest();
		request->curl = m_curl;
		return request;
	}

	bool HTTPDownloaderCurl::FailStart(CurlRequest* request, const char* reason)
	{
		Console::Error("Failed to start HTTP request for '%s': %s", request->url.c_str(), reason);
		request->status_code = HTTP_STATUS_ERROR;
		request->state.store(HTTPDownloader::Request::State::Complete);
		return false;
	}

	bool HTTPDownloaderCurl::StartRequest(HTTPDownloader::Request* base_request)
	{
		CurlRequest* request = static_cast<CurlRequest*>(base_request);

		// The URL is checked here, so that a malformed one or another scheme fails at its start.
		CURLU* url = m_curl->url();
		if (!url)
			return FailStart(request, "out of memory");
		const CURLUcode parsed = m_curl->url_set(url, CURLUPART_URL, request->url.c_str(), 0);
		char* scheme = nullptr;
		if (parsed == CURLUE_OK)
			m_curl->url_get(url, CURLUPART_SCHEME, &scheme, 0);
		const std::string scheme_text = scheme ? scheme : "";
		m_curl->free(scheme);
		m_curl->url_cleanup(url);
		if (parsed != CURLUE_OK)
			return FailStart(request, m_curl->url_strerror(parsed));
		if (scheme_text != "http" && scheme_text != "https")
			return FailStart(request, "only http and https URLs are fetched");
		request->secure = (scheme_text == "https");

		CURL* handle = m_curl->easy_init();
		if (!handle)
			return FailStart(request, "curl_easy_init() failed");
		request->handle = handle;

		m_curl->easy_setopt(handle, CURLOPT_URL, request->url.c_str());
		m_curl->easy_setopt(handle, CURLOPT_PRIVATE, request);
		m_curl->easy_setopt(handle, CURLOPT_ERRORBUFFER, request->error_buffer);
		m_curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
		m_curl->easy_setopt(handle, CURLOPT_USERAGENT, m_user_agent.c_str());
		m_curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HTTPDownloaderCurl::WriteCallback);
		m_curl->easy_setopt(handle, CURLOPT_WRITEDATA, request);
		m_curl->easy_setopt(handle, CURLOPT_HEADERFUNCTION, &HTTPDownloaderCurl::HeaderCallback);
		m_curl->easy_setopt(handle, CURLOPT_HEADERDATA, request);
		m_curl->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
		m_curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
		// Redirects stay within the two schemes, and an https request never continues over http (the
		// header callback refuses such a hop later in a chain that began with http).
		m_curl->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
		m_curl->easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
		m_curl->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, request->secure ? "https" : "http,https");
		m_curl->easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
		m_curl->easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
		if (!m_ca_file.empty())
			m_curl->easy_setopt(handle, CURLOPT_CAINFO, m_ca_file.c_str());

		if (request->type == HTTPDownloader::Request::Type::Post)
		{
			request->headers = m_curl->slist_append(request->headers, "Content-Type: application/x-www-form-urlencoded");
			// The body goes with the request, without waiting for a "100 Continue".
			request->headers = m_curl->slist_append(request->headers, "Expect:");
			m_curl->easy_setopt(handle, CURLOPT_HTTPHEADER, request->headers);
			m_curl->easy_setopt(handle, CURLOPT_POST, 1L);
			m_curl->easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->post_data.size()));
			m_curl->easy_setopt(handle, CURLOPT_POSTFIELDS, request->post_data.data());
		}

		const CURLMcode added = m_curl->multi_add_handle(m_multi, handle);
		if (added != CURLM_OK)
			return FailStart(request, m_curl->multi_strerror(added));

		Console::VerboseWriteLn("Started HTTP request for '%s'", request->url.c_str());
		request->start_time = Timer::GetCurrentValue();
		request->state.store(HTTPDownloader::Request::State::Started);
		return true;
	}

	void HTTPDownloaderCurl::CloseRequest(HTTPDownloader::Request* base_request)
	{
		CurlRequest* request = static_cast<CurlRequest*>(base_request);
		if (request->handle)
		{
			m_curl->multi_remove_handle(m_multi, request->handle);
			m_curl->easy_cleanup(request->handle);
		}
		m_curl->slist_free_all(request->headers);
		delete request;
	}

	void HTTPDownloaderCurl::InternalPollRequests()
	{
		int running = 0;
		const CURLMcode performed = m_curl->multi_perform(m_multi, &running);
		if (performed != CURLM_OK)
			Console::Error("curl_multi_perform() failed: %s", m_curl->multi_strerror(performed));

		int left = 0;
		while (CURLMsg* message = m_curl->multi_info_read(m_multi, &left))
		{
			if (message->msg != CURLMSG_DONE)
				continue;

			CurlRequest* request = nullptr;
			m_curl->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
			if (!request || request->state.load() == HTTPDownloader::Request::State::Complete)
				continue;

			if (message->data.result == CURLE_OK)
			{
				// A body of no bytes never reached the write callback.
				if (request->state.load() == HTTPDownloader::Request::State::Started)
					ReadResponseHeaders(request);
				long status = 0;
				m_curl->easy_getinfo(request->handle, CURLINFO_RESPONSE_CODE, &status);
				request->status_code = static_cast<int32_t>(status);
			}
			else
			{
				if (request->body_too_large)
				{
					// What arrived up to the bound is only part of the answer.
					HTTPDownloader::Data().swap(request->data);
					Console::Error("HTTP request for '%s' failed: the response is larger than %zu bytes",
						request->url.c_str(), request->max_body_size);
				}
				else
				{
					const char* reason = request->redirect_refused ? "redirect from https to http refused" :
										 request->error_buffer[0] ? request->error_buffer :
																	m_curl->easy_strerror(message->data.result);
					Console::Error("HTTP request for '%s' failed: %s", request->url.c_str(), reason);
				}
				request->status_code = HTTP_STATUS_ERROR;
			}
			request->state.store(HTTPDownloader::Request::State::Complete);
		}
	}

	void HTTPDownloaderCurl::ReadResponseHeaders(CurlRequest* request)
	{
		char* content_type = nullptr;
		if (request->curl->easy_getinfo(request->handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
			request->content_type = content_type;

		curl_off_t length = -1;
		if (request->curl->easy_getinfo(request->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
			length = 0;
		constexpr curl_off_t max_length = std::numeric_limits<uint32_t>::max();
		request->content_length = static_cast<uint32_t>(std::min(length, max_length));
		if (static_cast<uint64_t>(length) > request->max_body_size)
			request->body_too_large = true;
		else
			request->data.reserve(std::min<size_t>({request->content_length, MAX_BODY_RESERVE, request->max_body_size}));
		request->state.store(HTTPDownloader::Request::State::Receiving);
	}

	size_t HTTPDownloaderCurl::WriteCallback(char* ptr, size_t size, size_t nmemb, void* userdata)
	{
		CurlRequest* request = static_cast<CurlRequest*>(userdata);
		const size_t bytes = size * nmemb;
		if (request->state.load() == HTTPDownloader::Request::State::Started)
			ReadResponseHeaders(request);
		// Past the bound the transfer ends with a write error; the completion reports why.
		if (request->body_too_large || bytes > request->max_body_size - request->data.size())
		{
			request->body_too_large = true;
			return 0;
		}
		// Grown by doubling, never past the bound.
		const size_t needed = request->data.size() + bytes;
		if (needed > request->data.capacity())
			request->data.reserve(std::min(request->max_body_size, std::max(needed, request->data.capacity() * 2)));
		request->data.insert(request->data.end(), reinterpret_cast<const uint8_t*>(ptr),
			reinterpret_cast<const uint8_t*>(ptr) + bytes);
		// The time-out counts from the last data received.
		request->start_time = Timer::GetCurrentValue();
		return bytes;
	}

	size_t HTTPDownloaderCurl::HeaderCallback(char* buffer, size_t size, size_t nitems, void* userdata)
	{
		CurlRequest* request = static_cast<CurlRequest*>(userdata);
		const size_t bytes = size * nitems;
		request->start_time = Timer::GetCurrentValue();

		const std::string_view line(buffer, bytes);
		if (!StartsWithNoCaseAscii(line, "location:"))
			return bytes;
		long status = 0;
		request->curl->easy_getinfo(request->handle, CURLINFO_RESPONSE_CODE, &status);
		if (status < 300 || status > 399)
			return bytes;

		char* current = nullptr;
		request->curl->easy_getinfo(request->handle, CURLINFO_EFFECTIVE_URL, &current);
		if (!current || !StartsWithNoCaseAscii(current, "https:"))
			return bytes;

		std::string_view target = line.substr(9);
		while (!target.empty() && (target.front() == ' ' || target.front() == '\t'))
			target.remove_prefix(1);
		const std::string_view scheme = ReferenceScheme(target);
		if (scheme.empty() || (scheme.size() == 5 && StartsWithNoCaseAscii(scheme, "https")))
			return bytes;

		// Ends the transfer with a write error; the completion reports why.
		request->redirect_refused = true;
		return 0;
	}
} // namespace

std::unique_ptr<HTTPDownloader> HTTPDownloader::Create(std::string user_agent)
{
	std::unique_ptr<HTTPDownloaderCurl> downloader = std::make_unique<HTTPDownloaderCurl>();
	if (!downloader->Initialize(std::move(user_agent)))
		return {};
	return downloader;
}
