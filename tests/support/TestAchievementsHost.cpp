/*
 * Supplies the achievements host and lets three of its calls be diverted to installed receivers.
 * Each of these calls copies its receiver under the mutex, then runs the copy with the mutex
 * released, or falls back to AchievementsDirectHost when the copy is empty. The setters swap
 * receivers under the same mutex, so they may run while other threads use the host.
 */
#include "tests/support/TestAchievementsHost.h"

#include "core/Achievements/AchievementsDirectHost.h"

#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace
{
	using GSTaskSink = std::function<void(std::function<void()>)>;
	using SoundPlayer = std::function<void(const std::string&)>;
	using Login = std::function<bool(const char*, const char*, Error*)>;

	class TestAchievementsHost final : public AchievementsDirectHost
	{
	public:
		void PostGSTask(std::function<void()> task) override
		{
			// The copy keeps the sink alive through the call even if another thread replaces it; a
			// call under way can therefore still run the old sink after SetGSTaskSink has
			// returned.
			if (const GSTaskSink sink = Current(m_gs_task_sink))
				sink(std::move(task));
			else
				AchievementsDirectHost::PostGSTask(std::move(task));
		}

		bool PlaySound(const char* path) override
		{
			if (const SoundPlayer player = Current(m_sound_player))
			{
				// A null path becomes an empty string, as std::string must not be built from null.
				player(path ? std::string(path) : std::string());
				return true;
			}
			return AchievementsDirectHost::PlaySound(path);
		}

		bool LoginWithService(const char* username, const char* password, Error* error) override
		{
			if (const Login login = Current(m_login))
				return login(username, password, error);
			return AchievementsDirectHost::LoginWithService(username, password, error);
		}

		void SetGSTaskSink(GSTaskSink sink) { Install(m_gs_task_sink, std::move(sink)); }
		void SetSoundPlayer(SoundPlayer player) { Install(m_sound_player, std::move(player)); }
		void SetLogin(Login login) { Install(m_login, std::move(login)); }

	private:
		// The receiver installed now (empty: none); it is called without the host's lock.
		template <typename T>
		T Current(const T& receiver)
		{
			std::unique_lock lock(m_mutex);
			return receiver;
		}

		// The receiver before goes away once the host's lock is let go.
		template <typename T>
		void Install(T& slot, T receiver)
		{
			// Destroying a receiver can run its captures' destructors; under the lock, one that
			// called back into this host would deadlock on the non-recursive mutex.
			T old;
			std::unique_lock lock(m_mutex);
			old = std::exchange(slot, std::move(receiver));
			lock.unlock();
		}

		std::mutex m_mutex;
		GSTaskSink m_gs_task_sink;
		SoundPlayer m_sound_player;
		Login m_login;
	};

	TestAchievementsHost& TheHost()
	{
		static TestAchievementsHost s_host;
		return s_host;
	}
} // namespace

AchievementsHost& Host::GetAchievementsHost()
{
	return TheHost();
}

void TestAchievements::SetGSTaskSink(std::function<void(std::function<void()> task)> sink)
{
	TheHost().SetGSTaskSink(std::move(sink));
}

void TestAchievements::SetSoundPlayer(std::function<void(const std::string& path)> player)
{
	TheHost().SetSoundPlayer(std::move(player));
}

void TestAchievements::SetLogin(std::function<bool(const char* username, const char* password, Error* error)> login)
{
	TheHost().SetLogin(std::move(login));
}
