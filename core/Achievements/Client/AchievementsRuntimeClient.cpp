/*
 * Runs one user's achievements for one loaded game on the rcheevos runtime, with requests sent
 * through the HTTP downloader and memory read through the owner's function. A login sets the user;
 * a load then goes through hash, game data, session and both unlock lists before the runtime is
 * filled. From then on DoFrame collects the runtime's events, passes them on to the owner and
 * queues awards and leaderboard entries, while Idle retries those, hides a stale indicator and
 * pings. A weak reference to m_alive and the counter m_game_generation tell code that runs on
 * after a callback whether the client and its records still exist.
 */
#include "core/Achievements/Client/AchievementsRuntimeClient.h"

#include "core/Achievements/Client/AchievementsJson.h"
#include "core/Achievements/Client/AchievementsProgressBlock.h"

#include "common/HTTP/HTTPDownloader.h"
#include "common/ProgressCallback.h"

#include <rcheevos/rc_api_runtime.h>
#include <rcheevos/rc_api_user.h>
#include <rcheevos/rc_runtime_types.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>

namespace
{
	// The library's achievement categories in the game data.
	constexpr unsigned kServiceCategoryUnofficial = 5;
	// Seconds between presence pings while a game is loaded.
	constexpr double kPingIntervalSeconds = 120.0;
	// A progress indicator with no update for this long is hidden.
	constexpr double kProgressIndicatorSeconds = 2.0;
	// Retries of a submission wait 1, 2, 4, ... seconds, at most this long.
	constexpr double kMaxRetryDelaySeconds = 60.0;
	// The largest answer of the service taken: the game data of the largest sets is a few MiB.
	constexpr size_t kMaxServiceAnswerBytes = 16 * 1024 * 1024;

	// The client whose frame the runtime is evaluating: its event handler takes no user data.
	thread_local std::vector<rc_runtime_event_t>* s_runtime_event_sink = nullptr;

	// Statuses that say the service could not answer now, so a submission is tried again later.
	bool IsRetryableStatus(int status)
	{
		// Another server error, such as 500, is not retried: its body is read like an ordinary
		// answer, and the submission is dropped with an error event if that body is unusable.
		return status == AchievementsClient::SERVER_STATUS_RETRYABLE_CLIENT_ERROR || status == 502 || status == 503 ||
			   status == 504;
	}

	// Narrows the library's formats to the three kinds the owner knows. The leaderboard record
	// keeps the library's own format beside this one, because FormatLeaderboardValue needs it to
	// write the text.
	uint8_t ToDisplayFormat(int rc_format)
	{
		switch (rc_format)
		{
			case RC_FORMAT_FRAMES:
			case RC_FORMAT_SECONDS:
			case RC_FORMAT_CENTISECS:
			case RC_FORMAT_MINUTES:
			case RC_FORMAT_SECONDS_AS_MINUTES:
				return AchievementsClient::LEADERBOARD_FORMAT_TIME;
			case RC_FORMAT_SCORE:
				return AchievementsClient::LEADERBOARD_FORMAT_SCORE;
			default:
				return AchievementsClient::LEADERBOARD_FORMAT_VALUE;
		}
	}

	// Builds an image address from a name and one of the library's image types. Empty text means
	// that no address could be made, which the callers turn into RESULT_INVALID_STATE or store as
	// it is.
	std::string ImageUrl(const char* name, int type)
	{
		rc_api_fetch_image_request_t params = {};
		params.image_name = name;
		params.image_type = type;
		rc_api_request_t request;
		if (rc_api_init_fetch_image_request(&request, &params) != RC_OK)
			return {};
		// The URL belongs to the request and is freed with it, so it is copied before the request
		// is destroyed.
		std::string url = request.url ? request.url : "";
		rc_api_destroy_request(&request);
		return url;
	}

	// Returns one of its two pointers without copying, so the result lives no longer than the text
	// behind it; the callers turn it into a std::string at once.
	const char* TextOr(const char* text, const char* fallback)
	{
		return (text && text[0] != '\0') ? text : fallback;
	}

	std::string UnexpectedAnswer(int status)
	{
		return fmt::format("Unexpected answer from the service (HTTP status {}).", status);
	}

	// Why an answer cannot be used, empty when it can: no JSON object (RESULT_INVALID_JSON) or the
	// service's refusal (RESULT_API_FAILURE, its text or `refused`). `result` gets the code.
	std::string UnusableAnswer(bool read, const AchievementsServiceAnswer& answer, int status, const char* refused,
		int* result)
	{
		// An empty return is the sign of success and leaves `result` untouched, so callers set it
		// to RESULT_OK beforehand. The refusal text must not be empty, or a refusal without a text
		// of its own would look like success.
		if (!read)
		{
			*result = AchievementsClient::RESULT_INVALID_JSON;
			return UnexpectedAnswer(status);
		}
		if (!answer.succeeded)
		{
			*result = AchievementsClient::RESULT_API_FAILURE;
			return TextOr(answer.error.c_str(), refused);
		}
		return {};
	}
} // namespace

// Tells the downloader that a request's answer is no longer wanted. The downloader only asks whether
// to stop; progress and messages are not shown anywhere.
class AchievementsRuntimeClient::CancelSink final : public SilentProgressCallback
{
public:
	void Cancel() { m_cancelled.store(true, std::memory_order_relaxed); }

	bool IsCancelled() const override { return m_cancelled.load(std::memory_order_relaxed); }
	bool IsCancellable() const override { return true; }

private:
	// Relaxed order is enough for this flag: no other data is handed over through it, and a reader
	// that sees it late merely stops a little later.
	std::atomic<bool> m_cancelled{false};
};

// Both the downloader and the memory function are required, and without either there is no client.
// This lets the other methods use them without checking.
std::unique_ptr<AchievementsClient> AchievementsClient::Create(HTTPDownloader* downloader, ReadMemoryFunction read_memory)
{
	if (!downloader || !read_memory)
		return nullptr;
	return std::make_unique<AchievementsRuntimeClient>(downloader, std::move(read_memory));
}

AchievementsRuntimeClient::AchievementsRuntimeClient(HTTPDownloader* downloader, ReadMemoryFunction read_memory)
	: m_downloader(downloader)
	, m_read_memory(std::move(read_memory))
{
}

AchievementsRuntimeClient::~AchievementsRuntimeClient()
{
	// Requests still queued complete into nothing: their completions see the client gone, and the
	// downloader drops them at its next poll.
	*m_alive = false;
	// This is what makes the weak references in pending completions expire. It comes before the
	// cancelling, and from here on no completion touches a member. The callbacks of operations
	// still open are dropped without being called.
	m_alive.reset();
	for (auto& [handle, op] : m_operations)
	{
		if (op.call)
			op.call->Cancel();
	}
	for (auto& [handle, fetch] : m_entry_fetches)
	{
		if (fetch.call)
			fetch.call->Cancel();
	}
	CancelSubmissions();
	// The runtime is initialised by ActivateLoadedGame and destroyed by UnloadGame, so here it
	// needs freeing only when a game is still loaded.
	if (m_runtime_ready)
		rc_runtime_destroy(&m_runtime);
}

void AchievementsRuntimeClient::SetMessageCallback(MessageFunction callback)
{
	m_message = std::move(callback);
}

void AchievementsRuntimeClient::SetEventHandler(EventHandler handler)
{
	m_event_handler = std::move(handler);
}

void AchievementsRuntimeClient::Message(const std::string& text) const
{
	if (m_message)
		m_message(text.c_str());
}

void AchievementsRuntimeClient::RaiseEvent(Event event)
{
	if (m_event_handler)
		m_event_handler(event, this);
}

AchievementsClient::RequestHandle AchievementsRuntimeClient::NewHandle()
{
	// 0 stands for "no request" throughout the client (m_login_handle, m_load_handle, a failed
	// Begin call), so when the counter comes round to 0 the next number is taken instead.
	RequestHandle handle = m_next_handle++;
	if (handle == 0)
		handle = m_next_handle++;
	return handle;
}

// --- Server calls ---------------------------------------------------------------------------

std::shared_ptr<AchievementsRuntimeClient::CancelSink> AchievementsRuntimeClient::SendRequest(
	const rc_api_request_t& request, const char* api, ServerCallDone done)
{
	return SendRaw(request.url ? request.url : "", request.post_data ? request.post_data : "", api, std::move(done));
}

std::shared_ptr<AchievementsRuntimeClient::CancelSink> AchievementsRuntimeClient::SendRaw(
	const std::string& url, const std::string& post_data, const char* api, ServerCallDone done)
{
	// The sink is shared between the completion and the caller, who may cancel through it. A
	// cancelled request still reaches the completion, which then ends before `done`, so the
	// handlers see no answer to something that was aborted.
	auto sink = std::make_shared<CancelSink>();
	std::weak_ptr<bool> alive = m_alive;
	// The completion owns the sink: the downloader keeps only a plain pointer to it for as long
	// as the request (and so the completion) exists.
	auto completion = [this, alive, sink, api, done = std::move(done)](
						  int32_t status_code, const std::string&, HTTPDownloader::Data data) {
		// This check has to come first: `this` may point to a destroyed client, and
		// MapDownloaderStatus, Message and `done` all come after it.
		if (alive.expired())
			return;
		// The handlers work with the mapped status: a negative one means that no HTTP answer
		// arrived, others are HTTP statuses whose body may still hold a refusal in JSON.
		const int status = MapDownloaderStatus(status_code);
		if (status < 0)
			Message(fmt::format("{} request failed with status {}", api, status));
		if (sink->IsCancelled())
			return;
		done(status, std::string(data.begin(), data.end()));
	};
	// Requests that carry form data are posted (the form holds the credentials, never the URL).
	if (!post_data.empty())
		m_downloader->CreatePostRequest(url, post_data, std::move(completion), sink.get(), kMaxServiceAnswerBytes);
	else
		m_downloader->CreateRequest(url, std::move(completion), sink.get(), kMaxServiceAnswerBytes);
	return sink;
}

// --- Login ----------------------------------------------------------------------------------

AchievementsClient::RequestHandle AchievementsRuntimeClient::BeginLoginWithPassword(
	std::string_view username, std::string_view password, Callback callback)
{
	return BeginLogin(username, password, {}, std::move(callback));
}

AchievementsClient::RequestHandle AchievementsRuntimeClient::BeginLoginWithToken(
	std::string_view username, std::string_view token, Callback callback)
{
	return BeginLogin(username, {}, token, std::move(callback));
}

AchievementsClient::RequestHandle AchievementsRuntimeClient::BeginLogin(
	std::string_view username, std::string_view password, std::string_view token, Callback callback)
{
	// One login runs at a time. Aborting the older one drops its callback uncalled, but a game
	// load that was waiting for it is finished with RESULT_LOGIN_REQUIRED, and that callback does
	// run.
	if (m_login_handle != 0)
		Abort(m_login_handle);

	// The request parameters are C strings, while a string_view need not end in a null character,
	// so terminated copies are made. They have to live until the request has been built.
	const std::string user(username);
	const std::string pass(password);
	const std::string tok(token);
	if (user.empty() || (pass.empty() && tok.empty()))
	{
		// On a failure before anything is sent, the callback runs inside this call and 0 is
		// returned, so the caller must be ready for it before it has a handle.
		if (callback)
			callback(RESULT_INVALID_STATE, "A user name and a password or token are needed.");
		return 0;
	}

	rc_api_login_request_t params = {};
	params.username = user.c_str();
	// The credential that is not used is passed as null rather than as empty text.
	// BeginLoginWithPassword leaves the token empty and BeginLoginWithToken the password.
	params.password = pass.empty() ? nullptr : pass.c_str();
	params.api_token = tok.empty() ? nullptr : tok.c_str();
	rc_api_request_t request;
	const int rc = rc_api_init_login_request(&request, &params);
	if (rc != RC_OK)
	{
		if (callback)
			callback(rc, "Failed to create login request.");
		return 0;
	}

	const RequestHandle handle = NewHandle();
	m_login_handle = handle;
	m_pending_username = user;
	Operation& op = m_operations[handle];
	op.callback = std::move(callback);
	op.call = SendRequest(request, "login",
		[this, handle](int status, const std::string& body) { OnLoginResponse(handle, status, body); });
	rc_api_destroy_request(&request);
	return handle;
}

// Ends a login, whether it worked or not. m_user is replaced only on full success, so a failed
// second login leaves an earlier user logged in.
void AchievementsRuntimeClient::OnLoginResponse(RequestHandle handle, int status, const std::string& body)
{
	if (m_login_handle != handle)
		return;
	// Cleared before the callback runs, so that the callback finds no login pending and can start
	// a new one without aborting this one.
	m_login_handle = 0;

	int result = RESULT_OK;
	std::string error;
	if (status < 0)
	{
		result = RESULT_NO_RESPONSE;
		error = (status == SERVER_STATUS_RETRYABLE_CLIENT_ERROR) ? "The request timed out." : "The request failed.";
	}
	else
	{
		AchievementsServiceAnswer answer;
		User user;
		if (!answer.Read(body))
		{
			// A server error without a JSON object counts as no response, since the body is then
			// likely a gateway's page. Status 503 with such a body gives RESULT_NO_RESPONSE,
			// status 200 with the same body gives RESULT_INVALID_JSON.
			result = (status >= 500) ? RESULT_NO_RESPONSE : RESULT_INVALID_JSON;
			error = UnexpectedAnswer(status);
		}
		else if (!answer.succeeded)
		{
			result = RESULT_API_FAILURE;
			error = TextOr(answer.error.c_str(), "Login failed.");
		}
		else if (!answer.root.GetString("User", &user.username) || !answer.root.GetString("Token", &user.token) ||
				 user.username.empty() || user.token.empty())
		{
			result = RESULT_API_FAILURE;
			error = "The service's answer holds no user or token.";
		}
		else
		{
			// The display name, score and message count are extras: their results are ignored, so
			// a missing one does not fail the login, and a missing display name falls back to the
			// user name.
			answer.root.GetString("DisplayName", &user.display_name);
			if (user.display_name.empty())
				user.display_name = user.username;
			answer.root.GetUnsigned("Score", &user.score);
			answer.root.GetUnsigned("Messages", &user.num_unread_messages);
			m_user = std::move(user);
			Message(fmt::format("Logged in as {} ({} points, {} unread messages)", m_user->username, m_user->score,
				m_user->num_unread_messages));
		}
	}
	m_pending_username.clear();

	// The callback may destroy the client, or unload and so drop m_load. Both are therefore looked
	// at afresh after it, the weak reference first because m_load is a member.
	std::weak_ptr<bool> alive = m_alive;
	FinishOperation(handle, result, result == RESULT_OK ? nullptr : error.c_str());
	if (alive.expired() || !m_load || !m_load->waiting_for_login)
		return;

	// A load that waited for this login goes on now, or fails for want of a user.
	m_load->waiting_for_login = false;
	// The test is for a user, not for the success of this login: if this one failed but an earlier
	// user is still set, the load goes on with that user.
	if (m_user)
		StartLoad();
	else
		FinishLoad(RESULT_LOGIN_REQUIRED, "Login required.");
}

// Ends an operation by calling its callback at most once: the entry is removed first, so a second
// finish or an aborted handle finds nothing. The message is null on success and need only last
// through the callback, so the callback must copy what it keeps.
void AchievementsRuntimeClient::FinishOperation(RequestHandle handle, int result, const char* message)
{
	auto it = m_operations.find(handle);
	if (it == m_operations.end())
		return;
	// Moved out before the erase, which would destroy it. Erasing before the call also lets the
	// callback begin or abort operations without disturbing this entry.
	Callback callback = std::move(it->second.callback);
	m_operations.erase(it);
	if (callback)
		callback(result, message);
}

const AchievementsClient::User* AchievementsRuntimeClient::GetUserInfo() const
{
	return m_user ? &*m_user : nullptr;
}

bool AchievementsRuntimeClient::IsLoginPending() const
{
	return m_login_handle != 0;
}

void AchievementsRuntimeClient::Logout()
{
	// The game goes first. This drops a load that is still waiting for the login, so the abort
	// below finds no such load and does not run its callback.
	UnloadGame();
	if (m_login_handle != 0)
		Abort(m_login_handle);
	// Waiting submissions carry the token of the user who is leaving in their form data, so they
	// are given up here. UnloadGame alone leaves them in the queue.
	CancelSubmissions();
	if (m_user)
		Message(fmt::format("Logged out {}", m_user->username));
	m_user.reset();
}

int AchievementsRuntimeClient::GetUserImageUrl(std::string* url) const
{
	if (!m_user)
		return RESULT_LOGIN_REQUIRED;
	*url = ImageUrl(m_user->username.c_str(), RC_IMAGE_TYPE_USER);
	return url->empty() ? RESULT_INVALID_STATE : RESULT_OK;
}

// --- Game load ------------------------------------------------------------------------------

AchievementsClient::RequestHandle AchievementsRuntimeClient::BeginLoadGame(std::string_view hash, Callback callback)
{
	// The old game is unloaded before the arguments are checked, so a call that fails for want of
	// a user or a hash still leaves no game loaded.
	UnloadGame();
	if (!m_user && m_login_handle == 0)
	{
		if (callback)
			callback(RESULT_LOGIN_REQUIRED, "Login required.");
		return 0;
	}
	if (hash.empty())
	{
		if (callback)
			callback(RESULT_NO_GAME_LOADED, "No hash to identify.");
		return 0;
	}

	const RequestHandle handle = NewHandle();
	m_load_handle = handle;
	m_load = std::make_unique<LoadState>();
	m_load->hash = std::string(hash);
	// The operation is entered before the first request, because StartLoad can already fail and
	// FinishLoad then looks for the callback here.
	m_operations[handle].callback = std::move(callback);
	// With a login pending the load just waits, and OnLoginResponse starts it or Abort ends it.
	// This holds even when an older user is still set.
	if (m_login_handle != 0)
		m_load->waiting_for_login = true;
	else
		StartLoad();
	return handle;
}

bool AchievementsRuntimeClient::IsGameLoadPending() const
{
	return m_load_handle != 0;
}

void AchievementsRuntimeClient::StartLoad()
{
	// A single handle stands for the whole chain: StartLoad, OnResolveHash, OnGameData,
	// OnStartSession and OnUnlocks twice. Each step asks for the next, so a failure anywhere ends
	// the load through FinishLoad.
	const RequestHandle handle = m_load_handle;
	rc_api_resolve_hash_request_t params = {};
	params.game_hash = m_load->hash.c_str();
	rc_api_request_t request;
	SendLoadRequest(handle, rc_api_init_resolve_hash_request(&request, &params), &request,
		"Failed to create the hash request.", "resolve_hash",
		[this, handle](int status, const std::string& body) { OnResolveHash(handle, status, body); });
}

// Sends one step of the load. The caller builds the request in the argument list: `init` is the
// result of that and `request` the structure it filled, which is complete by the time this body
// runs.
void AchievementsRuntimeClient::SendLoadRequest(RequestHandle handle, int init, rc_api_request_t* request,
	const char* create_failed, const char* api, ServerCallDone done)
{
	if (init != RC_OK)
	{
		FinishLoad(init, create_failed);
		return;
	}
	// Replaces the sink of the step before, whose answer has already arrived, so Abort cancels the
	// request now under way.
	m_operations[handle].call = SendRequest(*request, api, std::move(done));
	// SendRequest has copied the URL and the form data into strings by now, so the library's
	// buffer can go.
	rc_api_destroy_request(request);
}

// Entry check of the load's handlers. False means "return at once": either the answer belongs to a
// load that is over, or the load has just been finished here, whose callback may even have
// destroyed the client.
bool AchievementsRuntimeClient::CheckLoadStatus(RequestHandle handle, int status, const std::string& body)
{
	if (handle != m_load_handle || !m_load)
		return false;
	if (status < 0)
	{
		FinishLoad(RESULT_NO_RESPONSE,
			status == SERVER_STATUS_RETRYABLE_CLIENT_ERROR ? "The request timed out." : "The request failed.");
		return false;
	}
	return true;
}

void AchievementsRuntimeClient::OnResolveHash(RequestHandle handle, int status, const std::string& body)
{
	if (!CheckLoadStatus(handle, status, body))
		return;

	AchievementsServiceAnswer answer;
	const bool read = answer.Read(body);
	int result = RESULT_OK;
	std::string error = UnusableAnswer(read, answer, status, "Identifying the game failed.", &result);
	uint32_t game_id = 0;
	// The id is looked up only when the answer is usable. A missing GameID is an error of the
	// answer, while a GameID of 0 is a proper answer saying that the hash is unknown.
	if (error.empty() && !answer.root.GetUnsigned("GameID", &game_id))
	{
		result = RC_MISSING_VALUE;
		error = UnexpectedAnswer(status);
	}
	if (!error.empty())
	{
		FinishLoad(result, error.c_str());
		return;
	}
	if (game_id == 0)
	{
		// Logged before FinishLoad, which destroys m_load and the hash with it.
		Message(fmt::format("Unknown game hash {}", m_load->hash));
		FinishLoad(RESULT_NO_GAME_LOADED, "Unknown game.");
		return;
	}

	m_load->game.id = game_id;
	m_load->game.hash = m_load->hash;
	rc_api_fetch_game_data_request_t params = {};
	// m_user is set for the whole of a load: a load starts only with a user, and Logout, the one
	// place that clears the user, unloads first.
	params.username = m_user->username.c_str();
	params.api_token = m_user->token.c_str();
	params.game_id = game_id;
	rc_api_request_t request;
	SendLoadRequest(handle, rc_api_init_fetch_game_data_request(&request, &params), &request,
		"Failed to create the game data request.", "fetch_game_data",
		[this, handle](int status, const std::string& body) { OnGameData(handle, status, body); });
}

// The game data is read with our own JSON reader, not the service library's: that one compares
// each achievement's badge name, as it stands in the answer, with the author it kept for the one
// before, reading as many bytes as the badge name has from the shorter copy. Two badge names of one
// length in a row (most sets) read past the author; at the end of its buffer that is past the
// answer's record on the stack or past the library's block on the heap.
int AchievementsRuntimeClient::ReadGameData(const std::string& body, int status, std::string* error)
{
	// Fills m_load from the answer. After a failure it may be half filled, which does no harm
	// because OnGameData then ends the load and throws it away. Nothing of m_game changes here.
	const std::string unexpected = UnexpectedAnswer(status);
	AchievementsServiceAnswer answer;
	if (!answer.Read(body))
	{
		Message(fmt::format("Game data of game {} is no JSON object", m_load->game.id));
		*error = unexpected;
		return RESULT_INVALID_JSON;
	}
	if (!answer.succeeded)
	{
		*error = TextOr(answer.error.c_str(), "Loading the game data failed.");
		return RESULT_API_FAILURE;
	}

	// Logs which member was at fault, while the caller gets the general text with the HTTP status.
	// It returns the code, so that a failed check is a single return.
	const auto missing = [this, &unexpected, error](const char* what) {
		Message(fmt::format("Game data of game {} has no usable {}", m_load->game.id, what));
		*error = unexpected;
		return RC_MISSING_VALUE;
	};
	const AchievementsJsonValue* patch = answer.root.Find("PatchData");
	if (!patch || !patch->IsObject())
		return missing("PatchData");

	LoadState& load = *m_load;
	// The ID has to be there for the data to count as complete, but load.game.id keeps the number
	// that the hash was resolved to.
	uint32_t game_id = 0;
	if (!patch->GetUnsigned("ID", &game_id))
		return missing("ID");
	if (!patch->GetString("Title", &load.game.title))
		return missing("Title");
	if (!patch->GetUnsigned("ConsoleID", &load.game.console_id))
		return missing("ConsoleID");
	// "/Images/012345.png" names the badge "012345".
	std::string icon;
	// The icon is optional. The path is cut before the extension, so a dot in a directory name
	// cannot shorten the badge name. Text without a slash is taken as it stands.
	patch->GetString("ImageIcon", &icon);
	if (const size_t slash = icon.rfind('/'); slash != std::string::npos)
	{
		icon.erase(0, slash + 1);
		if (const size_t dot = icon.rfind('.'); dot != std::string::npos)
			icon.erase(dot);
	}
	load.game.badge_name = std::move(icon);
	if (!load.game.badge_name.empty())
		load.game.badge_url = ImageUrl(load.game.badge_name.c_str(), RC_IMAGE_TYPE_GAME);
	// A game without a script is normal: the script stays empty and ActivateLoadedGame then leaves
	// rich presence off.
	patch->GetString("RichPresencePatch", &load.rich_presence_script);

	const AchievementsJsonValue* achievements = patch->Find("Achievements");
	if (!achievements || !achievements->IsArray())
		return missing("Achievements");
	const AchievementsJsonValue* leaderboards = patch->Find("Leaderboards");
	if (!leaderboards || !leaderboards->IsArray())
		return missing("Leaderboards");

	// One incomplete entry fails the whole load instead of being skipped. Entries are checked
	// before the category is looked at, so this also holds for an unofficial achievement that
	// would be left out.
	for (const AchievementsJsonValue& def : achievements->Items())
	{
		auto record = std::make_unique<AchievementRecord>();
		uint32_t category = 0;
		if (!def.GetUnsigned("ID", &record->info.id) || !def.GetString("Title", &record->info.title) ||
			!def.GetString("Description", &record->info.description) || !def.GetUnsigned("Flags", &category) ||
			!def.GetUnsigned("Points", &record->info.points) || !def.GetString("MemAddr", &record->definition) ||
			!def.GetString("BadgeName", &record->info.badge_name))
		{
			return missing("achievement");
		}
		// Category 5 is unofficial and any other number counts as core. The setting is read here,
		// so changing it matters from the next load on.
		const bool unofficial = (category == kServiceCategoryUnofficial);
		if (unofficial && !m_unofficial)
			continue;
		record->info.category = unofficial ? ACHIEVEMENT_CATEGORY_UNOFFICIAL : ACHIEVEMENT_CATEGORY_CORE;
		load.achievements.push_back(std::move(record));
	}
	for (const AchievementsJsonValue& def : leaderboards->Items())
	{
		auto record = std::make_unique<LeaderboardRecord>();
		std::string format;
		bool lower_is_better = false;
		if (!def.GetUnsigned("ID", &record->info.id) || !def.GetString("Title", &record->info.title) ||
			!def.GetString("Description", &record->info.description) || !def.GetString("Mem", &record->definition) ||
			!def.GetString("Format", &format))
		{
			return missing("leaderboard");
		}
		// Optional, and false when the answer does not say. The definition's text is not checked
		// at this point; the runtime does that when SyncLeaderboardActivation hands it over.
		def.GetBool("LowerIsBetter", &lower_is_better);
		record->rc_format = rc_parse_format(format.c_str());
		record->info.format = ToDisplayFormat(record->rc_format);
		record->info.lower_is_better = lower_is_better;
		load.leaderboards.push_back(std::move(record));
	}
	return RESULT_OK;
}

void AchievementsRuntimeClient::OnGameData(RequestHandle handle, int status, const std::string& body)
{
	if (!CheckLoadStatus(handle, status, body))
		return;

	std::string error;
	if (const int result = ReadGameData(body, status, &error); result != RESULT_OK)
	{
		FinishLoad(result, error.c_str());
		return;
	}

	// The definitions are already in m_load, but the runtime gets none of them until the unlocks
	// are known, so an achievement earned earlier is not activated by mistake.
	LoadState& load = *m_load;
	rc_api_start_session_request_t params = {};
	params.username = m_user->username.c_str();
	params.api_token = m_user->token.c_str();
	params.game_id = load.game.id;
	rc_api_request_t request;
	SendLoadRequest(handle, rc_api_init_start_session_request(&request, &params), &request,
		"Failed to create the session request.", "start_session",
		[this, handle](int status, const std::string& body) { OnStartSession(handle, status, body); });
}

void AchievementsRuntimeClient::OnStartSession(RequestHandle handle, int status, const std::string& body)
{
	if (!CheckLoadStatus(handle, status, body))
		return;

	// Nothing is taken from this answer. It only has to be a success for the load to go on to the
	// unlocks.
	AchievementsServiceAnswer answer;
	const bool read = answer.Read(body);
	int result = RESULT_OK;
	if (const std::string error = UnusableAnswer(read, answer, status, "Starting the session failed.", &result);
		!error.empty())
	{
		FinishLoad(result, error.c_str());
		return;
	}

	// The unlocks of both modes: hardcore first, then softcore.
	RequestUnlocks(handle, true);
}

void AchievementsRuntimeClient::RequestUnlocks(RequestHandle handle, bool hardcore)
{
	rc_api_fetch_user_unlocks_request_t params = {};
	params.username = m_user->username.c_str();
	params.api_token = m_user->token.c_str();
	params.game_id = m_load->game.id;
	params.hardcore = hardcore ? 1 : 0;
	rc_api_request_t request;
	SendLoadRequest(handle, rc_api_init_fetch_user_unlocks_request(&request, &params), &request,
		"Failed to create the unlocks request.", "fetch_user_unlocks",
		[this, handle, hardcore](int status, const std::string& body) { OnUnlocks(handle, hardcore, status, body); });
}

void AchievementsRuntimeClient::OnUnlocks(RequestHandle handle, bool hardcore, int status, const std::string& body)
{
	if (!CheckLoadStatus(handle, status, body))
		return;

	AchievementsServiceAnswer answer;
	const bool read = answer.Read(body);
	int result = RESULT_OK;
	std::string error = UnusableAnswer(read, answer, status, "Fetching the unlocks failed.", &result);
	// The ids of the unlocked achievements, each a number.
	std::unordered_set<uint32_t> unlocked;
	// `ids` is null whenever `error` is set, directly or through the check below. The loop tests
	// `error` before it uses `ids`, and that order is needed.
	const AchievementsJsonValue* ids = error.empty() ? answer.root.Find("UserUnlocks") : nullptr;
	if (error.empty() && (!ids || !ids->IsArray()))
	{
		result = RC_MISSING_VALUE;
		error = UnexpectedAnswer(status);
	}
	for (size_t i = 0; error.empty() && i < ids->Items().size(); i++)
	{
		uint32_t value = 0;
		if (!ids->Items()[i].AsUnsigned(&value))
		{
			result = RC_MISSING_VALUE;
			error = UnexpectedAnswer(status);
			break;
		}
		unlocked.insert(value);
	}
	// Reached before any record is marked, so a list with one bad id marks nothing from that
	// answer.
	if (!error.empty())
	{
		FinishLoad(result, error.c_str());
		return;
	}
	// The two answers add up in the same field: an achievement found in both lists ends with both
	// bits, one found in the softcore list alone has just that bit. Ids that are not in the loaded
	// set are ignored.
	const uint8_t bit = hardcore ? ACHIEVEMENT_UNLOCKED_HARDCORE : ACHIEVEMENT_UNLOCKED_SOFTCORE;
	for (auto& record : m_load->achievements)
	{
		if (unlocked.count(record->info.id))
			record->info.unlocked |= bit;
	}

	// The softcore list comes second, so both bits are in place when the runtime is filled.
	// Activation depends on them through IsUnlockedInMode.
	if (!hardcore)
	{
		ActivateLoadedGame();
		FinishLoad(RESULT_OK, nullptr);
		return;
	}

	RequestUnlocks(handle, false);
}

// Moves the loaded data from m_load into the client and fills the runtime. It comes before
// FinishLoad, so the callback already finds the game loaded; the script is still read from m_load,
// which FinishLoad then drops.
void AchievementsRuntimeClient::ActivateLoadedGame()
{
	LoadState& load = *m_load;
	m_game = std::move(load.game);
	m_core_subset = {};
	m_core_subset.id = m_game.id;
	m_core_subset.title = m_game.title;
	m_core_subset.badge_name = m_game.badge_name;
	m_core_subset.badge_url = m_game.badge_url;
	// The vector holds pointers to the records, so moving it leaves the records where they are.
	// Events hand out pointers to record->info, which stay valid until the game is unloaded.
	m_achievements = std::move(load.achievements);
	m_leaderboards = std::move(load.leaderboards);

	// The runtime has to be initialised before the first activation below, and m_runtime_ready
	// notes that it must be destroyed later.
	rc_runtime_init(&m_runtime);
	m_runtime_ready = true;
	m_game_loaded = true;

	for (auto& record : m_achievements)
		SyncAchievementActivation(*record);
	for (auto& record : m_leaderboards)
		SyncLeaderboardActivation(*record);

	m_has_rich_presence = false;
	if (!load.rich_presence_script.empty())
	{
		const int rc = rc_runtime_activate_richpresence(&m_runtime, load.rich_presence_script.c_str(), nullptr, 0);
		if (rc == RC_OK)
			m_has_rich_presence = true;
		else
			Message(fmt::format("Rich presence of game {} not supported: {}", m_game.id, rc_error_str(rc)));
	}
	// Starts the ping interval at the load, so the first ping goes out about 120 seconds later and
	// not in the first frame.
	m_ping_timer.Reset();

	const UserGameSummary summary = GetUserGameSummary();
	Message(fmt::format("Loaded game {} '{}': {} achievements ({} unlocked), {} leaderboards{}", m_game.id, m_game.title,
		summary.num_core_achievements, summary.num_unlocked_achievements, m_leaderboards.size(),
		m_has_rich_presence ? ", rich presence" : ""));
}

// Closes a load with success or failure. The handle and m_load are cleared before the callback
// runs, so that it sees no pending load and may begin another. The message must therefore not
// point into m_load.
void AchievementsRuntimeClient::FinishLoad(int result, const char* message)
{
	const RequestHandle handle = m_load_handle;
	m_load_handle = 0;
	m_load.reset();
	FinishOperation(handle, result, message);
}

// Drops a pending load without calling its callback, and then the loaded game. No hide events are
// raised for indicators still showing, so the owner has to clear its display itself. Queued
// submissions stay and go on being sent, as they hold their own URL and form data.
void AchievementsRuntimeClient::UnloadGame()
{
	if (m_load_handle != 0)
		Abort(m_load_handle);
	if (!m_game_loaded)
		return;

	m_game_loaded = false;
	// Pointers to records taken before this are dead once the lists are cleared. Code that called
	// the owner in between compares this number to find that out, even if another game has been
	// loaded since.
	m_game_generation++;
	if (m_runtime_ready)
	{
		rc_runtime_destroy(&m_runtime);
		m_runtime_ready = false;
	}
	m_game = {};
	m_core_subset = {};
	m_achievements.clear();
	m_leaderboards.clear();
	m_has_rich_presence = false;
	m_trackers.clear();
	m_progress_shown = false;
	m_progress_achievement = 0;
}

const AchievementsClient::Game* AchievementsRuntimeClient::GetGameInfo() const
{
	return m_game_loaded ? &m_game : nullptr;
}

bool AchievementsRuntimeClient::HasAchievements() const
{
	return m_game_loaded && !m_achievements.empty();
}

bool AchievementsRuntimeClient::HasLeaderboards() const
{
	return m_game_loaded && !m_leaderboards.empty();
}

bool AchievementsRuntimeClient::HasRichPresence() const
{
	return m_game_loaded && m_has_rich_presence;
}

// Unofficial achievements are counted apart and add no points. A disabled one stays in the core
// count as well as in the unsupported count: with 10 core achievements, 9 unlocked and the last
// one disabled, the summary says 9 of 10 and the game is not complete.
AchievementsClient::UserGameSummary AchievementsRuntimeClient::GetUserGameSummary() const
{
	UserGameSummary summary;
	if (!m_game_loaded)
		return summary;
	for (const auto& record : m_achievements)
	{
		const Achievement& info = record->info;
		if (info.category == ACHIEVEMENT_CATEGORY_UNOFFICIAL)
		{
			summary.num_unofficial_achievements++;
			continue;
		}
		summary.num_core_achievements++;
		summary.points_core += info.points;
		if (info.state == ACHIEVEMENT_STATE_DISABLED)
			summary.num_unsupported_achievements++;
		if (IsUnlockedInMode(*record))
		{
			summary.num_unlocked_achievements++;
			summary.points_unlocked += info.points;
		}
	}
	return summary;
}

// Searches the loaded leaderboards in order and gives null for an unknown id or with no game
// loaded. The pointer is good until UnloadGame.
const AchievementsClient::Leaderboard* AchievementsRuntimeClient::GetLeaderboardInfo(uint32_t id) const
{
	for (const auto& record : m_leaderboards)
	{
		if (record->info.id == id)
			return &record->info;
	}
	return nullptr;
}

// The state asked for picks the picture, not the achievement's own state, so a caller can get the
// unlocked badge of a locked achievement. Any state but UNLOCKED gives the locked one.
int AchievementsRuntimeClient::GetAchievementImageUrl(const Achievement& achievement, int state, std::string* url) const
{
	if (achievement.badge_name.empty())
		return RESULT_INVALID_STATE;
	*url = ImageUrl(achievement.badge_name.c_str(),
		state == ACHIEVEMENT_STATE_UNLOCKED ? RC_IMAGE_TYPE_ACHIEVEMENT : RC_IMAGE_TYPE_ACHIEVEMENT_LOCKED);
	return url->empty() ? RESULT_INVALID_STATE : RESULT_OK;
}

std::string AchievementsRuntimeClient::GetRichPresenceMessage(size_t max_length)
{
	if (!m_game_loaded || !m_has_rich_presence || max_length == 0)
		return {};
	// One byte more than asked for holds the terminator: SendPing asks for 255 characters and the
	// library gets a buffer of 256. The last byte is set to zero again afterwards, so the text
	// ends within the buffer in any case.
	std::vector<char> buffer(max_length + 1, '\0');
	rc_runtime_get_richpresence(&m_runtime, buffer.data(), static_cast<unsigned>(buffer.size()), &PeekMemory, this, nullptr);
	buffer.back() = '\0';
	return std::string(buffer.data());
}

// --- Activation -----------------------------------------------------------------------------

bool AchievementsRuntimeClient::IsUnlockedInMode(const AchievementRecord& record) const
{
	// A hardcore unlock counts in softcore too; a softcore one does not count in hardcore.
	return m_hardcore ? (record.info.unlocked & ACHIEVEMENT_UNLOCKED_HARDCORE) != 0 : record.info.unlocked != 0;
}

// Brings one achievement in the runtime into line with the current mode and may be called
// repeatedly: when nothing differs, nothing is activated or removed. An achievement unlocked in
// softcore alone becomes active again when hardcore is switched on, and leaves the runtime when it
// is switched off, unless encore mode keeps it.
void AchievementsRuntimeClient::SyncAchievementActivation(AchievementRecord& record)
{
	if (record.info.state == ACHIEVEMENT_STATE_DISABLED)
		return;
	const bool unlocked = IsUnlockedInMode(record);
	const bool wanted = !unlocked || m_encore;
	if (wanted && !record.in_runtime)
	{
		const int rc = rc_runtime_activate_achievement(&m_runtime, record.info.id, record.definition.c_str(), nullptr, 0);
		if (rc != RC_OK)
		{
			Message(fmt::format("Achievement {} not supported: {}", record.info.id, rc_error_str(rc)));
			// This state is kept until the game is unloaded, since the check at the top returns on
			// it. A definition the library cannot read is thus tried and logged once.
			record.info.state = ACHIEVEMENT_STATE_DISABLED;
			return;
		}
		record.in_runtime = true;
	}
	else if (!wanted && record.in_runtime)
	{
		// The indicator goes first, as an achievement outside the runtime sends no further event
		// that could hide it.
		HideChallenge(record);
		rc_runtime_deactivate_achievement(&m_runtime, record.info.id);
		record.in_runtime = false;
	}
	// In encore mode an unlocked achievement is active again until it triggers.
	record.info.state = record.in_runtime ? ACHIEVEMENT_STATE_ACTIVE : ACHIEVEMENT_STATE_UNLOCKED;
}

// Follows the hardcore switch for one leaderboard. A disabled one is left alone, and one that
// already matches the mode keeps its state, including a running attempt.
void AchievementsRuntimeClient::SyncLeaderboardActivation(LeaderboardRecord& record)
{
	if (record.info.state == LEADERBOARD_STATE_DISABLED)
		return;
	// Leaderboard entries count only in hardcore mode.
	if (m_hardcore && !record.in_runtime)
	{
		const int rc = rc_runtime_activate_lboard(&m_runtime, record.info.id, record.definition.c_str(), nullptr, 0);
		if (rc != RC_OK)
		{
			Message(fmt::format("Leaderboard {} not supported: {}", record.info.id, rc_error_str(rc)));
			record.info.state = LEADERBOARD_STATE_DISABLED;
			return;
		}
		record.in_runtime = true;
		record.info.state = LEADERBOARD_STATE_ACTIVE;
	}
	else if (!m_hardcore && record.in_runtime)
	{
		// A running attempt ends here without a failed event; the owner just sees its tracker
		// disappear.
		HideTracker(record);
		rc_runtime_deactivate_lboard(&m_runtime, record.info.id);
		record.in_runtime = false;
		record.info.state = LEADERBOARD_STATE_INACTIVE;
	}
}

// Null for an id outside the loaded set, which callers treat as an event to ignore. The pointer
// lasts until the game is unloaded, so it must not be used after a callback without checking the
// generation.
AchievementsRuntimeClient::AchievementRecord* AchievementsRuntimeClient::FindAchievement(uint32_t id)
{
	for (auto& record : m_achievements)
	{
		if (record->info.id == id)
			return record.get();
	}
	return nullptr;
}

AchievementsRuntimeClient::LeaderboardRecord* AchievementsRuntimeClient::FindLeaderboard(uint32_t id)
{
	for (auto& record : m_leaderboards)
	{
		if (record->info.id == id)
			return record.get();
	}
	return nullptr;
}

// Formats with the library's own format code, so values in events, trackers and scoreboards of one
// leaderboard read alike. The last byte is set to zero in case the text fills the buffer.
std::string AchievementsRuntimeClient::FormatLeaderboardValue(const LeaderboardRecord& record, int value) const
{
	char buffer[64];
	rc_runtime_format_lboard_value(buffer, sizeof(buffer), value, record.rc_format);
	buffer[sizeof(buffer) - 1] = '\0';
	return buffer;
}

// --- Frames ---------------------------------------------------------------------------------

unsigned AchievementsRuntimeClient::PeekMemory(unsigned address, unsigned num_bytes, void* ud)
{
	auto* client = static_cast<AchievementsRuntimeClient*>(ud);
	uint8_t bytes[4] = {};
	// The result has room for four bytes, so other sizes are answered with 0 before anything is
	// read.
	if (num_bytes == 0 || num_bytes > sizeof(bytes))
		return 0;
	// A short read counts as 0 as a whole, so a value is not put together from bytes that were
	// read and bytes that were not.
	if (client->m_read_memory(address, bytes, num_bytes) != num_bytes)
		return 0;
	// The lowest address gives the lowest byte: the two bytes 0x34, 0x12 become 0x1234.
	unsigned value = 0;
	for (unsigned i = 0; i < num_bytes; i++)
		value |= static_cast<unsigned>(bytes[i]) << (8 * i);
	return value;
}

// Called by the runtime during its pass. The event is copied by value into the list that DoFrame
// set for this thread; without such a list it is dropped.
void AchievementsRuntimeClient::CollectRuntimeEvent(const rc_runtime_event_t* event)
{
	if (s_runtime_event_sink)
		s_runtime_event_sink->push_back(*event);
}

void AchievementsRuntimeClient::DoFrame()
{
	if (m_game_loaded)
	{
		// The runtime's events are handled after its pass: handling one may change the set of
		// active achievements and leaderboards, which the pass walks.
		m_runtime_events.clear();
		s_runtime_event_sink = &m_runtime_events;
		rc_runtime_do_frame(&m_runtime, &CollectRuntimeEvent, &PeekMemory, this, nullptr);
		// Cleared straight after the pass, so no event can reach the list of a client that is not
		// in its frame.
		s_runtime_event_sink = nullptr;

		std::vector<rc_runtime_event_t> events;
		// The events move to a local list, which outlives the client if a handler destroys it and
		// is not changed if a handler runs another frame.
		events.swap(m_runtime_events);
		std::weak_ptr<bool> alive = m_alive;
		const uint32_t generation = m_game_generation;
		for (const rc_runtime_event_t& event : events)
		{
			// Checked before each event, because the one before may have led the owner to unload
			// the game. The weak reference comes first, as the other two tests read members. The
			// remaining events are dropped, and Idle is left out for this frame.
			if (alive.expired() || !m_game_loaded || m_game_generation != generation)
				return;
			HandleRuntimeEvent(event);
		}
		if (alive.expired())
			return;
	}
	// Runs without a game too, so that submissions waiting for a retry still go out after the game
	// was unloaded.
	Idle();
}

void AchievementsRuntimeClient::HandleRuntimeEvent(const rc_runtime_event_t& event)
{
	// After a handler that unloaded the game (or destroyed the client), its records are gone.
	std::weak_ptr<bool> alive = m_alive;
	const uint32_t generation = m_game_generation;
	const auto records_valid = [this, &alive, generation]() { return !alive.expired() && m_game_generation == generation; };
	switch (event.type)
	{
		case RC_RUNTIME_EVENT_ACHIEVEMENT_TRIGGERED:
			if (AchievementRecord* record = FindAchievement(event.id))
				OnAchievementTriggered(*record);
			break;

		case RC_RUNTIME_EVENT_ACHIEVEMENT_PRIMED:
			if (AchievementRecord* record = FindAchievement(event.id); record && !record->challenge_shown)
			{
				// Set before the event is raised, since the handler may destroy the record. The
				// flag also keeps the show and hide events in pairs.
				record->challenge_shown = true;
				Event ev;
				ev.type = EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW;
				ev.achievement = &record->info;
				RaiseEvent(ev);
			}
			break;

		case RC_RUNTIME_EVENT_ACHIEVEMENT_UNPRIMED:
		case RC_RUNTIME_EVENT_ACHIEVEMENT_RESET:
		case RC_RUNTIME_EVENT_ACHIEVEMENT_PAUSED:
			// All three mean that the challenge is no longer on. HideChallenge does nothing when
			// no indicator is showing, so the order or number of these events does not matter.
			if (AchievementRecord* record = FindAchievement(event.id))
				HideChallenge(*record);
			break;

		case RC_RUNTIME_EVENT_ACHIEVEMENT_PROGRESS_UPDATED:
			if (AchievementRecord* record = FindAchievement(event.id))
			{
				// The text and percentage are brought up to date first, because the owner reads
				// them through ev.achievement.
				UpdateMeasured(*record);
				Event ev;
				ev.achievement = &record->info;
				// There is one progress indicator for all achievements. While it shows, progress
				// of a different achievement arrives as an update with that achievement in the
				// event, and the two seconds start again.
				ev.type = m_progress_shown ? EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE : EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW;
				m_progress_shown = true;
				m_progress_achievement = record->info.id;
				m_progress_timer.Reset();
				RaiseEvent(ev);
			}
			break;

		case RC_RUNTIME_EVENT_ACHIEVEMENT_DISABLED:
			if (AchievementRecord* record = FindAchievement(event.id))
			{
				HideChallenge(*record);
				Message(fmt::format("Achievement {} disabled: its memory cannot be read", record->info.id));
				rc_runtime_deactivate_achievement(&m_runtime, record->info.id);
				record->in_runtime = false;
				// With this state SyncAchievementActivation leaves the achievement out, so a
				// switch of mode does not bring it back while this game is loaded.
				record->info.state = ACHIEVEMENT_STATE_DISABLED;
			}
			break;

		case RC_RUNTIME_EVENT_LBOARD_STARTED:
			if (LeaderboardRecord* record = FindLeaderboard(event.id))
			{
				// The state and the first value are set before the started event, so the handler
				// can read both from the leaderboard. The tracker follows as a second event, if
				// the records are still there.
				record->info.state = LEADERBOARD_STATE_TRACKING;
				record->info.tracker_value = FormatLeaderboardValue(*record, event.value);
				Event ev;
				ev.type = EVENT_LEADERBOARD_STARTED;
				ev.leaderboard = &record->info;
				RaiseEvent(ev);
				if (records_valid())
					ShowTracker(*record, event.value);
			}
			break;

		case RC_RUNTIME_EVENT_LBOARD_UPDATED:
			// A leaderboard without a tracker (tracker_id 0) has nothing on screen to update. The
			// owner is told only when the formatted text differs, so values that read alike cause
			// no further event.
			if (LeaderboardRecord* record = FindLeaderboard(event.id); record && record->tracker_id != 0)
			{
				const std::string text = FormatLeaderboardValue(*record, event.value);
				record->info.tracker_value = text;
				for (auto& tracker : m_trackers)
				{
					if (tracker->id == record->tracker_id && tracker->display != text)
					{
						tracker->display = text;
						Event ev;
						ev.type = EVENT_LEADERBOARD_TRACKER_UPDATE;
						ev.leaderboard_tracker = tracker.get();
						RaiseEvent(ev);
						// Leaves the loop right after the event: the handler may have changed
						// m_trackers, and the loop's position in it would no longer be valid.
						break;
					}
				}
			}
			break;

		case RC_RUNTIME_EVENT_LBOARD_CANCELED:
			// An attempt counts as failed only if it was being tracked. After HideAllIndicators
			// has put the leaderboard back to ACTIVE, a late cancel is ignored.
			if (LeaderboardRecord* record = FindLeaderboard(event.id); record && record->info.state == LEADERBOARD_STATE_TRACKING)
			{
				record->info.state = LEADERBOARD_STATE_ACTIVE;
				Event ev;
				ev.type = EVENT_LEADERBOARD_FAILED;
				ev.leaderboard = &record->info;
				RaiseEvent(ev);
				if (records_valid())
					HideTracker(*record);
			}
			break;

		case RC_RUNTIME_EVENT_LBOARD_TRIGGERED:
			if (LeaderboardRecord* record = FindLeaderboard(event.id); record && record->info.state == LEADERBOARD_STATE_TRACKING)
			{
				// The state returns to ACTIVE before the event, so the leaderboard is ready for
				// another attempt. tracker_value keeps the final value for the handler to show.
				record->info.state = LEADERBOARD_STATE_ACTIVE;
				record->info.tracker_value = FormatLeaderboardValue(*record, event.value);
				Event ev;
				ev.type = EVENT_LEADERBOARD_SUBMITTED;
				ev.leaderboard = &record->info;
				RaiseEvent(ev);
				if (!records_valid())
					break;
				HideTracker(*record);
				if (!records_valid())
					break;

				// In spectator mode the owner gets the same events but nothing is sent. The
				// conditions are tested after the events above, so a handler that logs out also
				// stops the entry from being sent.
				if (!m_spectator && m_user && m_game_loaded)
				{
					rc_api_submit_lboard_entry_request_t params = {};
					params.username = m_user->username.c_str();
					params.api_token = m_user->token.c_str();
					params.leaderboard_id = record->info.id;
					params.score = event.value;
					params.game_hash = m_game.hash.c_str();
					rc_api_request_t request;
					if (rc_api_init_submit_lboard_entry_request(&request, &params) == RC_OK)
					{
						auto submission = std::make_unique<Submission>();
						submission->api = "submit_lboard_entry";
						submission->url = request.url ? request.url : "";
						// The submission keeps its own copies of the URL and form data, because
						// the library's request is destroyed below and a retry may come much
						// later, even after the game is gone.
						submission->post_data = request.post_data ? request.post_data : "";
						submission->id = record->info.id;
						submission->value = event.value;
						rc_api_destroy_request(&request);
						QueueSubmission(std::move(submission));
					}
				}
			}
			break;

		case RC_RUNTIME_EVENT_LBOARD_DISABLED:
			if (LeaderboardRecord* record = FindLeaderboard(event.id))
			{
				HideTracker(*record);
				Message(fmt::format("Leaderboard {} disabled: its memory cannot be read", record->info.id));
				rc_runtime_deactivate_lboard(&m_runtime, record->info.id);
				record->in_runtime = false;
				record->info.state = LEADERBOARD_STATE_DISABLED;
			}
			break;

		default:
			// Activation and the other transitions change nothing the owner sees.
			break;
	}
}

void AchievementsRuntimeClient::OnAchievementTriggered(AchievementRecord& record)
{
	// An achievement that has left the runtime was handled before, so a second trigger event is
	// ignored and no second award goes out.
	if (!record.in_runtime)
		return;

	HideChallenge(record);
	if (m_progress_shown && m_progress_achievement == record.info.id)
		HideProgressIndicator();

	// A hardcore unlock sets both bits, a softcore one just its own. The unlock is noted here at
	// once, without waiting for the service, so the summary below already counts it.
	record.info.unlocked |= ACHIEVEMENT_UNLOCKED_SOFTCORE | (m_hardcore ? ACHIEVEMENT_UNLOCKED_HARDCORE : 0);
	record.info.state = ACHIEVEMENT_STATE_UNLOCKED;
	record.info.unlock_time = std::time(nullptr);
	// Taken out of the runtime so it cannot trigger again. In encore mode too it stays out until
	// the next synchronisation.
	rc_runtime_deactivate_achievement(&m_runtime, record.info.id);
	record.in_runtime = false;

	const uint32_t id = record.info.id;
	// Kept in a local because the record may be gone after the event, while the test behind it
	// still needs this.
	const bool core = (record.info.category == ACHIEVEMENT_CATEGORY_CORE);
	Message(fmt::format("Achievement {} unlocked{}", id, m_hardcore ? " (hardcore)" : ""));

	// Unofficial achievements are never sent: the service does not rank them.
	if (core && !m_spectator && m_user)
	{
		rc_api_award_achievement_request_t params = {};
		params.username = m_user->username.c_str();
		params.api_token = m_user->token.c_str();
		params.achievement_id = id;
		params.hardcore = m_hardcore ? 1 : 0;
		params.game_hash = m_game.hash.c_str();
		rc_api_request_t request;
		if (rc_api_init_award_achievement_request(&request, &params) == RC_OK)
		{
			auto submission = std::make_unique<Submission>();
			submission->api = "award_achievement";
			submission->url = request.url ? request.url : "";
			submission->post_data = request.post_data ? request.post_data : "";
			submission->is_award = true;
			submission->id = id;
			rc_api_destroy_request(&request);
			// Queued before the event is raised, so the award is on its way even if the handler
			// unloads the game.
			QueueSubmission(std::move(submission));
		}
	}

	std::weak_ptr<bool> alive = m_alive;
	const uint32_t generation = m_game_generation;
	Event ev;
	ev.type = EVENT_ACHIEVEMENT_TRIGGERED;
	ev.achievement = &record.info;
	RaiseEvent(ev);
	// Unofficial achievements do not count towards completion, so the summary is not worked out
	// for them.
	if (alive.expired() || m_game_generation != generation || !core)
		return;

	const UserGameSummary summary = GetUserGameSummary();
	if (summary.num_core_achievements > 0 && summary.num_unlocked_achievements == summary.num_core_achievements)
	{
		Event completed;
		completed.type = EVENT_GAME_COMPLETED;
		RaiseEvent(completed);
	}
}

// Refreshes the progress text and percentage from the runtime. Without a measured value, or with a
// target of 0 that could not be divided by, both are cleared.
void AchievementsRuntimeClient::UpdateMeasured(AchievementRecord& record)
{
	unsigned value = 0;
	unsigned target = 0;
	if (!rc_runtime_get_achievement_measured(&m_runtime, record.info.id, &value, &target) || target == 0)
	{
		record.info.measured_progress.clear();
		record.info.measured_percent = 0.0f;
		return;
	}
	char buffer[32] = {};
	rc_runtime_format_achievement_measured(&m_runtime, record.info.id, buffer, sizeof(buffer));
	buffer[sizeof(buffer) - 1] = '\0';
	record.info.measured_progress = buffer;
	// 3 of 4 gives 75 percent. A value past its target, say 150 of 100, is held at 100.
	record.info.measured_percent = std::min(100.0f, static_cast<float>(value) * 100.0f / static_cast<float>(target));
}

// A leaderboard has at most one tracker, so a second call changes nothing. The record keeps the
// tracker's number instead of a pointer, and m_trackers owns the object, whose address does not
// change when the list grows.
void AchievementsRuntimeClient::ShowTracker(LeaderboardRecord& record, int value)
{
	if (record.tracker_id != 0)
		return;
	auto tracker = std::make_unique<LeaderboardTracker>();
	tracker->id = m_next_tracker_id++;
	tracker->display = FormatLeaderboardValue(record, value);
	record.tracker_id = tracker->id;
	m_trackers.push_back(std::move(tracker));
	Event ev;
	ev.type = EVENT_LEADERBOARD_TRACKER_SHOW;
	ev.leaderboard_tracker = m_trackers.back().get();
	RaiseEvent(ev);
}

void AchievementsRuntimeClient::HideTracker(LeaderboardRecord& record)
{
	if (record.tracker_id == 0)
		return;
	const uint32_t id = record.tracker_id;
	// Cleared before the event, so a handler that leads back here finds no tracker and no second
	// hide event is raised.
	record.tracker_id = 0;
	auto it = std::find_if(m_trackers.begin(), m_trackers.end(), [id](const auto& t) { return t->id == id; });
	if (it == m_trackers.end())
		return;
	// The record stays valid through the handler's call.
	std::unique_ptr<LeaderboardTracker> tracker = std::move(*it);
	m_trackers.erase(it);
	Event ev;
	ev.type = EVENT_LEADERBOARD_TRACKER_HIDE;
	ev.leaderboard_tracker = tracker.get();
	RaiseEvent(ev);
}

// Does nothing unless the indicator is showing, so callers need not check. The flag is cleared
// before the event for the same reason as in HideTracker.
void AchievementsRuntimeClient::HideChallenge(AchievementRecord& record)
{
	if (!record.challenge_shown)
		return;
	record.challenge_shown = false;
	Event ev;
	ev.type = EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE;
	ev.achievement = &record.info;
	RaiseEvent(ev);
}

void AchievementsRuntimeClient::HideProgressIndicator()
{
	if (!m_progress_shown)
		return;
	m_progress_shown = false;
	m_progress_achievement = 0;
	Event ev;
	ev.type = EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE;
	RaiseEvent(ev);
}

// Takes down what is on screen before the runtime's state is reset or replaced. Attempts under way
// return to ACTIVE without a failed event, and the progress indicator can be shown afresh
// afterwards.
void AchievementsRuntimeClient::HideAllIndicators()
{
	for (auto& record : m_achievements)
		HideChallenge(*record);
	HideProgressIndicator();
	for (auto& record : m_leaderboards)
	{
		HideTracker(*record);
		if (record->info.state == LEADERBOARD_STATE_TRACKING)
			record->info.state = LEADERBOARD_STATE_ACTIVE;
	}
}

// Work that depends on time and not on the frame. DoFrame calls it at its end, and a retry or a
// ping goes out no earlier than the next call after it falls due.
void AchievementsRuntimeClient::Idle()
{
	if (m_progress_shown && m_progress_timer.GetTimeSeconds() >= kProgressIndicatorSeconds)
		HideProgressIndicator();

	const Timer::Value now = Timer::GetCurrentValue();
	for (auto& submission : m_submissions)
	{
		// A submission is either under way or waiting for its time. Without the first test a slow
		// answer would lead to the same award being sent again.
		if (!submission->in_flight && now >= submission->retry_at)
			SendSubmission(*submission);
	}

	// The timer is tested last: it restarts when the interval has passed, and that must not happen
	// while a ping could not be sent anyway.
	if (m_game_loaded && !m_spectator && m_user && m_ping_timer.ResetIfSecondsPassed(kPingIntervalSeconds))
		SendPing();
}

void AchievementsRuntimeClient::Reset()
{
	if (!m_game_loaded)
		return;
	Message("Resetting the runtime");
	// Comes before the reset, after which the runtime has forgotten the primed achievements and
	// running attempts that these indicators belong to.
	HideAllIndicators();
	rc_runtime_reset(&m_runtime);
}

// --- Modes ----------------------------------------------------------------------------------

void AchievementsRuntimeClient::SetHardcoreEnabled(bool enabled)
{
	if (m_hardcore == enabled)
		return;
	// The mode has to change before the records are synchronised, because both functions below
	// read it. Without a game it is merely kept and takes effect at the next load.
	m_hardcore = enabled;
	if (!m_game_loaded)
		return;

	for (auto& record : m_achievements)
		SyncAchievementActivation(*record);
	for (auto& record : m_leaderboards)
		SyncLeaderboardActivation(*record);

	// Nothing earned before the switch may count in hardcore: the owner resets the machine.
	if (enabled)
	{
		// Raised when hardcore is switched on, not off, and after the runtime holds the new set,
		// so a Reset from the handler covers the achievements just activated.
		Event ev;
		ev.type = EVENT_RESET;
		RaiseEvent(ev);
	}
}

bool AchievementsRuntimeClient::IsHardcoreEnabled() const
{
	return m_hardcore;
}

void AchievementsRuntimeClient::SetEncoreModeEnabled(bool enabled)
{
	// Changes no record by itself. It is read when an achievement is synchronised, at a load or a
	// switch of hardcore mode.
	m_encore = enabled;
}

void AchievementsRuntimeClient::SetUnofficialEnabled(bool enabled)
{
	m_unofficial = enabled;
}

void AchievementsRuntimeClient::SetSpectatorModeEnabled(bool enabled)
{
	// Looked at when a submission is created and when a ping is due. What is already in the queue
	// is still sent and retried.
	m_spectator = enabled;
}

// Gives up a request without calling its callback. The handle 0 and handles of finished requests
// are ignored, so it can be called at any time. What else is cleaned up depends on whether the
// handle was that of the login or of the load.
void AchievementsRuntimeClient::Abort(RequestHandle handle)
{
	if (handle == 0)
		return;
	if (auto fetch = m_entry_fetches.find(handle); fetch != m_entry_fetches.end())
	{
		if (fetch->second.call)
			fetch->second.call->Cancel();
		m_entry_fetches.erase(fetch);
		return;
	}
	auto it = m_operations.find(handle);
	if (it == m_operations.end())
		return;
	if (it->second.call)
		it->second.call->Cancel();
	m_operations.erase(it);

	if (handle == m_login_handle)
	{
		// Cleared before FinishLoad, whose callback may begin a new login and must not find the
		// old one pending.
		m_login_handle = 0;
		m_pending_username.clear();
		// A load that waited for this login cannot go on.
		if (m_load && m_load->waiting_for_login)
			FinishLoad(RESULT_LOGIN_REQUIRED, "Login required.");
	}
	else if (handle == m_load_handle)
	{
		// Unlike FinishLoad, this leaves the callback uncalled: whoever aborts a load knows it has
		// ended. UnloadGame relies on this to drop a load silently.
		m_load_handle = 0;
		m_load.reset();
	}
}

// --- Submissions ----------------------------------------------------------------------------

void AchievementsRuntimeClient::QueueSubmission(std::unique_ptr<Submission> submission)
{
	// The list takes ownership, and the submission stays at one address while the list changes
	// around it, which the completion's pointer needs. The first attempt goes out at once, without
	// waiting for Idle.
	m_submissions.push_back(std::move(submission));
	SendSubmission(*m_submissions.back());
}

void AchievementsRuntimeClient::SendSubmission(Submission& submission)
{
	// Marks it as under way until OnSubmissionResponse clears the mark, so Idle passes it over.
	// The attempts count sets the length of the next wait.
	submission.in_flight = true;
	submission.attempts++;
	// The completion holds a plain pointer. OnSubmissionResponse looks it up in the list before
	// using it, since the submission may have been removed by then.
	Submission* target = &submission;
	submission.call = SendRaw(submission.url, submission.post_data, submission.api.c_str(),
		[this, target](int status, const std::string& body) { OnSubmissionResponse(target, status, body); });
}

void AchievementsRuntimeClient::OnSubmissionResponse(Submission* submission, int status, const std::string& body)
{
	// Compares addresses without reading through the pointer, so a submission that was already
	// freed just ends the call here.
	if (std::none_of(m_submissions.begin(), m_submissions.end(), [submission](const auto& s) { return s.get() == submission; }))
		return;
	submission->in_flight = false;
	submission->call.reset();

	std::weak_ptr<bool> alive = m_alive;
	if (IsRetryableStatus(status))
	{
		// The wait doubles with each attempt: after the first it is 1 second, after the fourth 8,
		// and after the seventh 64, which is cut to 60. Holding the shift at 6 keeps it in range
		// however many attempts there are.
		const double delay = std::min(kMaxRetryDelaySeconds, static_cast<double>(1u << std::min(submission->attempts - 1, 6u)));
		submission->retry_at = Timer::GetCurrentValue() + Timer::ConvertSecondsToValue(delay);
		Message(fmt::format("{} for {} will be retried in {} seconds", submission->api, submission->id, delay));
		// The owner is told once per outage, however many submissions fail. The submission stays
		// in the list, and Idle sends it again when retry_at has come.
		if (!m_disconnected)
		{
			m_disconnected = true;
			Event ev;
			ev.type = EVENT_DISCONNECTED;
			RaiseEvent(ev);
		}
		return;
	}

	// Copied because the submission is removed before the error event, which still names the call.
	const std::string api = submission->api;
	std::string error;
	bool failed = false;
	if (status < 0)
	{
		// A failure that is not worth a retry: the submission is dropped and the owner hears of it
		// through the server error event below.
		failed = true;
		error = "The request failed.";
	}
	else if (submission->is_award)
	{
		AchievementsServiceAnswer answer;
		const bool read = answer.Read(body);
		// The service refuses an award the user already has, which is no failure: it is unlocked.
		if (read && !answer.succeeded && answer.error.starts_with("User already has"))
			answer.succeeded = true;
		int result = RESULT_OK;
		error = UnusableAnswer(read, answer, status, "The award was refused.", &result);
		if (!error.empty())
		{
			failed = true;
		}
		else
		{
			uint32_t score = 0;
			// A score that is missing or 0 leaves the known one as it is. The user is checked
			// because the score has nowhere to go without one.
			if (m_user && answer.root.GetUnsigned("Score", &score) && score != 0)
			{
				if (m_hardcore)
					m_user->score = score;
				else
					m_user->score_softcore = score;
			}
			Message(fmt::format("Achievement {} awarded", submission->id));
		}
	}
	else
	{
		AchievementsServiceAnswer answer;
		const bool read = answer.Read(body);
		int result = RESULT_OK;
		error = UnusableAnswer(read, answer, status, "The entry was refused.", &result);
		// "Response": the scores and "RankInfo" with the rank and the number of entries.
		const AchievementsJsonValue* entry = error.empty() ? answer.root.Find("Response") : nullptr;
		const AchievementsJsonValue* rank = entry ? entry->Find("RankInfo") : nullptr;
		// Scores are read as signed numbers, while the rank and the number of entries cannot be
		// negative. All four have to be present for a scoreboard.
		int32_t submitted_score = 0;
		int32_t best_score = 0;
		uint32_t new_rank = 0;
		uint32_t num_entries = 0;
		// The order matters: the null tests stand before the reads through `entry` and `rank`.
		if (error.empty() && (!entry || !rank || !entry->GetInt("Score", &submitted_score) ||
								 !entry->GetInt("BestScore", &best_score) || !rank->GetUnsigned("Rank", &new_rank) ||
								 !rank->GetUnsigned("NumEntries", &num_entries)))
		{
			error = UnexpectedAnswer(status);
		}
		if (!error.empty())
		{
			failed = true;
		}
		else if (LeaderboardRecord* record = FindLeaderboard(submission->id); record && m_game_loaded)
		{
			// Lives on the stack for the length of the event, so the handler has to copy what it
			// keeps. If the game has been unloaded meanwhile there is no record to format with,
			// and the entry is accepted without a scoreboard.
			LeaderboardScoreboard scoreboard;
			scoreboard.leaderboard_id = submission->id;
			scoreboard.submitted_score = FormatLeaderboardValue(*record, submitted_score);
			scoreboard.best_score = FormatLeaderboardValue(*record, best_score);
			scoreboard.new_rank = new_rank;
			scoreboard.num_entries = num_entries;
			// Removed before the event and not after it, as the handler may destroy the client and
			// the list with it. This frees the submission, so the pointer is set to null below and
			// the general removal is passed over.
			RemoveSubmission(submission);
			Event ev;
			ev.type = EVENT_LEADERBOARD_SCOREBOARD;
			ev.leaderboard_scoreboard = &scoreboard;
			RaiseEvent(ev);
			submission = nullptr;
		}
	}

	if (submission)
		RemoveSubmission(submission);
	if (alive.expired())
		return;

	if (failed)
	{
		// Points into the two local strings, so the handler must not keep the pointers past the
		// event.
		ServerError server_error;
		server_error.api = api.c_str();
		server_error.error_message = error.c_str();
		Event ev;
		ev.type = EVENT_SERVER_ERROR;
		ev.server_error = &server_error;
		RaiseEvent(ev);
		if (alive.expired())
			return;
	}

	// The connection counts as restored when no submission left is waiting or on a repeated
	// attempt. With two awards that both needed retries, the answer to the first is not enough:
	// the second still has more than one attempt, and the event waits for it.
	if (m_disconnected && std::none_of(m_submissions.begin(), m_submissions.end(), [](const auto& s) { return s->attempts > 1 || !s->in_flight; }))
	{
		m_disconnected = false;
		Event ev;
		ev.type = EVENT_RECONNECTED;
		RaiseEvent(ev);
	}
}

// Destroys the submission, so the caller must not use the pointer afterwards. One that is not in
// the list changes nothing.
void AchievementsRuntimeClient::RemoveSubmission(Submission* submission)
{
	auto it = std::find_if(m_submissions.begin(), m_submissions.end(), [submission](const auto& s) { return s.get() == submission; });
	if (it != m_submissions.end())
		m_submissions.erase(it);
}

void AchievementsRuntimeClient::CancelSubmissions()
{
	// Cancelling before the list is emptied makes completions that arrive later end before their
	// handler. The awards and entries in it are lost, and the outage mark is cleared without a
	// reconnected event.
	for (auto& submission : m_submissions)
	{
		if (submission->call)
			submission->call->Cancel();
	}
	m_submissions.clear();
	m_disconnected = false;
}

void AchievementsRuntimeClient::SendPing()
{
	// Idle calls this only with a user and a loaded game, which the lines below count on. An empty
	// presence text is passed as null, so the ping then carries no such text.
	const std::string presence = GetRichPresenceMessage(255);
	rc_api_ping_request_t params = {};
	params.username = m_user->username.c_str();
	params.api_token = m_user->token.c_str();
	params.game_id = m_game.id;
	params.rich_presence = presence.empty() ? nullptr : presence.c_str();
	rc_api_request_t request;
	if (rc_api_init_ping_request(&request, &params) != RC_OK)
		return;
	// The answer carries nothing the client keeps; a failure is only logged.
	SendRequest(request, "ping", [](int, const std::string&) {});
	rc_api_destroy_request(&request);
}

// --- Progress -------------------------------------------------------------------------------

size_t AchievementsRuntimeClient::GetProgressSize() const
{
	if (!m_game_loaded)
		return 0;
	const int size = rc_runtime_progress_size(&m_runtime, nullptr);
	return size > 0 ? static_cast<size_t>(size) : 0;
}

int AchievementsRuntimeClient::SerializeProgress(uint8_t* buffer, size_t size)
{
	if (!m_game_loaded)
		return RESULT_NO_GAME_LOADED;
	// Asked afresh at each call, because the size follows the set that is active now. A buffer
	// measured earlier may be too small after a switch of mode.
	const size_t needed = GetProgressSize();
	if (!buffer || size < needed)
		return RESULT_INSUFFICIENT_BUFFER;
	// The library writes without being told the buffer's length, which is why the size is checked
	// above. Its result code is returned as it is.
	return rc_runtime_serialize_progress(buffer, &m_runtime, nullptr);
}

int AchievementsRuntimeClient::DeserializeProgress(const uint8_t* data, size_t size)
{
	if (!m_game_loaded)
		return RESULT_NO_GAME_LOADED;
	// Refused before anything changes, so the runtime and the indicators stay as they were.
	if (!AchievementsProgressBlock::Fits(data, size))
	{
		Message(fmt::format("Refused a progress block of {} bytes: it is not a complete progress block", size));
		return RESULT_INVALID_STATE;
	}

	// Inside a chunk the runtime reads as much as its own records need, whatever the chunk's size:
	// the copy is followed by zeros for the largest state the loaded set has, so no read leaves it.
	std::vector<unsigned char> copy(data, data + size);
	// A block of 100 bytes with a progress size of 300 gives a copy of 464 bytes, the last 364 of
	// them zero.
	copy.resize(size + GetProgressSize() + 64, 0);
	// The indicators show the old state, so they go before it is replaced. If the library then
	// refuses the block, they stay hidden until new events arrive.
	HideAllIndicators();
	const int rc = rc_runtime_deserialize_progress(&m_runtime, copy.data(), nullptr);
	if (rc != RC_OK)
		return rc;
	SyncIndicatorsWithRuntime();
	return RESULT_OK;
}

// Shows the indicators that fit the state just loaded, since the runtime sends no events for
// achievements already primed or attempts already running. It expects HideAllIndicators to have
// run before.
void AchievementsRuntimeClient::SyncIndicatorsWithRuntime()
{
	for (auto& record : m_achievements)
	{
		if (!record->in_runtime)
			continue;
		const rc_trigger_t* trigger = rc_runtime_get_achievement(&m_runtime, record->info.id);
		if (trigger && trigger->state == RC_TRIGGER_STATE_PRIMED && !record->challenge_shown)
		{
			record->challenge_shown = true;
			Event ev;
			ev.type = EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW;
			ev.achievement = &record->info;
			RaiseEvent(ev);
		}
	}
	for (unsigned i = 0; i < m_runtime.lboard_count; i++)
	{
		const rc_runtime_lboard_t& runtime_lboard = m_runtime.lboards[i];
		LeaderboardRecord* record = FindLeaderboard(runtime_lboard.id);
		// Slots without a leaderboard and records that are not active are passed over. For a
		// running attempt the tracker appears without a started event, as it began before the
		// state was saved.
		if (!record || !record->in_runtime || !runtime_lboard.lboard || runtime_lboard.lboard->state != RC_LBOARD_STATE_STARTED)
			continue;
		record->info.state = LEADERBOARD_STATE_TRACKING;
		record->info.tracker_value = FormatLeaderboardValue(*record, runtime_lboard.value);
		ShowTracker(*record, runtime_lboard.value);
	}
}
