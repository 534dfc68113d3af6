// HTTPDownloader: an HTTP client with a request queue that its owner polls. The owner queues GET or
// POST requests, each with a completion callback and an optional progress sink, and calls
// PollRequests regularly (or WaitForAllRequests to block); completion callbacks always run inside
// those calls, on the polling thread, with the queue lock released, so a callback may queue another
// request. At most four requests (SetMaxActiveRequests) are in flight at a time; the others wait in
// the queue in the order they were made.
//
// Only "http" and "https" URLs are fetched; redirects are followed within those schemes, never from
// https back to http. Certificates are verified, and proxies come from the environment (http_proxy,
// https_proxy, no_proxy). A started request that receives nothing for the time-out completes with
// HTTP_STATUS_TIMEOUT; the time counts from its last data. Besides, a started request may run for
// at most REQUEST_TIME_LIMIT seconds in all (HTTP_STATUS_TIMEOUT too), so a slow endless body ends. A
// body larger than the request's bound (given by its maker for its purpose) ends the request with
// HTTP_STATUS_ERROR and the reason logged; nothing beyond the bound is kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class ProgressCallback;

class HTTPDownloader
{
public:
	// Negative status codes given to completion callbacks.
	static constexpr int32_t HTTP_STATUS_ERROR = -1;
	static constexpr int32_t HTTP_STATUS_TIMEOUT = -2;
	static constexpr int32_t HTTP_STATUS_CANCELLED = -3;

	static constexpr float DEFAULT_TIMEOUT = 30.0f;
	static constexpr float REQUEST_TIME_LIMIT = 180.0f;
	// The body bound of a request whose maker names none.
	static constexpr size_t DEFAULT_MAX_BODY_SIZE = 64 * 1024 * 1024;
	static constexpr uint32_t DEFAULT_MAX_ACTIVE_REQUESTS = 4;

	using Data = std::vector<uint8_t>;
	// (status code: the HTTP status or a negative code above, content type, body)
	using Callback = std::function<void(int32_t status_code, const std::string& content_type, Data data)>;

	struct Request
	{
		enum class Type : uint32_t
		{
			Get = 0,
			Post = 1,
		};

		enum class State : int32_t
		{
			// Queued, not started.
			Pending = 0,
			// Removed after a time-out or a cancellation.
			Cancelled = 1,
			// Sent.
			Started = 2,
			// Response headers received.
			Receiving = 3,
			// Body received, or failed with a negative status.
			Complete = 4,
		};

		virtual ~Request();

		HTTPDownloader* parent = nullptr;
		Callback callback;
		ProgressCallback* progress = nullptr;
		std::string url;
		std::string post_data;
		std::string content_type;
		Data data;
		// Creation, then start, then the last data received.
		uint64_t start_time = 0;
		// When the request was started (0 before), for the request time limit.
		uint64_t begin_time = 0;
		// The largest body accepted.
		size_t max_body_size = DEFAULT_MAX_BODY_SIZE;
		int32_t status_code = 0;
		// From the response headers; 0 when absent (clamped to 32 bits).
		uint32_t content_length = 0;
		// The data size last reported to the progress sink.
		size_t last_progress_update = 0;
		Type type = Type::Get;
		std::atomic<State> state{State::Pending};
	};

	HTTPDownloader();
	virtual ~HTTPDownloader();

	// The downloader of this platform (libcurl, loaded by the first call and kept until the process
	// ends); null (logged) when it cannot be set up, as when the library cannot be loaded.
	static std::unique_ptr<HTTPDownloader> Create(std::string user_agent);

	// The file extension of a MIME type from the downloader's table (the first type that equals the
	// text, ignoring ASCII case); empty when none does. Parameters after a ";" are not stripped.
	static std::string GetExtensionForContentType(std::string_view content_type);

	// Inactivity limit of a started request, in seconds.
	void SetTimeout(float timeout);
	void SetMaxActiveRequests(uint32_t max_active_requests);
	// A file of certificate authorities trusted beside the system's (empty: only the system's).
	// Applies to requests started from now on.
	void SetCertificateAuthorityFile(std::string path);

	// `max_body_size` bounds the response's body: a longer one (or one announced longer) fails.
	void CreateRequest(std::string url, Callback callback, ProgressCallback* progress = nullptr,
		size_t max_body_size = DEFAULT_MAX_BODY_SIZE);
	// The body is sent as "application/x-www-form-urlencoded".
	void CreatePostRequest(std::string url, std::string post_data, Callback callback,
		ProgressCallback* progress = nullptr, size_t max_body_size = DEFAULT_MAX_BODY_SIZE);

	// One pass: completes finished, timed-out and cancelled requests (their callbacks run here) and
	// starts waiting ones.
	void PollRequests();
	// Polls every millisecond until no request is left.
	void WaitForAllRequests();
	bool HasAnyRequests();

protected:
	// An empty request of the implementation's kind.
	virtual Request* InternalCreateRequest() = 0;
	// Called at the start of each poll pass, with the queue lock held.
	virtual void InternalPollRequests() = 0;
	// Starts a queued request, with the queue lock held. False when it could not be started: the
	// request then carries its status code (HTTP_STATUS_ERROR) and the caller completes and closes it.
	virtual bool StartRequest(Request* request) = 0;
	// Releases a finished or abandoned request.
	virtual void CloseRequest(Request* request) = 0;

	// Closes every queued request without calling its callback (the implementation's destructor).
	void AbandonRequests();

	float m_timeout = DEFAULT_TIMEOUT;
	uint32_t m_max_active_requests = DEFAULT_MAX_ACTIVE_REQUESTS;
	std::string m_ca_file;

private:
	void QueueRequest(Request* request);
	void LockedPollRequests(std::unique_lock<std::mutex>& lock);
	// Calls the callback with the lock released, closes the request and takes the lock again.
	void CompleteUnlocked(std::unique_lock<std::mutex>& lock, Request* request, int32_t status_code,
		std::string content_type, Data data);

	std::mutex m_pending_http_request_lock;
	std::vector<Request*> m_pending_http_requests;
};
