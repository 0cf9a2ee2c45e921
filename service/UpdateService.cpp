#include "service/UpdateService.h"

#include "core/Error.h"
#include "core/LogLine.h"
#include "update/UpdateLogFields.h"

#include <chrono>

namespace service {

namespace {

using namespace std::chrono_literals;
namespace protocol = update::service;

// A caller sends its request at once, so one that stays silent this long is dropped.
constexpr auto kRequestPatience = 5s;
// A caller that reads nothing for this long has stopped reading and is let go.
constexpr auto kWritePatience = 30s;

} // namespace

UpdateService::UpdateService(const site::SiteSettings& site, QString pipeName, const platform::SystemLog& log)
    : m_log(log), m_pipeName(std::move(pipeName)), m_server(std::make_shared<update::UpdateServer>(site.update)),
      m_folder(site.installDir), m_record(update::ReleaseRecord::serviceFile(m_folder)),
      m_update([this](const update::Tell& tell, const std::function<bool()>& keepGoing) {
          // The administrators' log gets the run's outcome; the callers get every message.
          update::bringUpToDate(
              *m_server, m_folder, m_record,
              [&](const protocol::Message& message) {
                  logForAdministrators(message);
                  tell(message);
              },
              [&] { return keepGoing() && !m_stopping; });
      })
{
}

void UpdateService::logForAdministrators(const protocol::Message& message) const
{
    const auto line = [](const QString& event, const core::LogFields& fields) {
        return core::formatLogEvent(event, fields);
    };
    if (const auto* checked = std::get_if<protocol::VersionsChecked>(&message)) {
        if (!checked->listFailure.empty())
            m_log.error(line(QStringLiteral("version-list"), update::versionListFailedFields(*checked)));
        m_log.information(line(QStringLiteral("version"), update::versionFields(*checked)));
        return;
    }
    const auto end = [&](const QString& outcome, const std::string& reason,
                         const std::optional<protocol::Delivery>& delivery) {
        core::LogFields fields{{QStringLiteral("outcome"), outcome}};
        if (!reason.empty())
            fields.emplace_back(QStringLiteral("reason"), QString::fromStdString(reason));
        if (delivery) {
            const core::LogFields how = update::deliveryFields(*delivery);
            fields.insert(fields.end(), how.begin(), how.end());
        }
        return line(QStringLiteral("update"), fields);
    };
    if (const auto* done = std::get_if<protocol::Done>(&message))
        m_log.information(end(QStringLiteral("done"), {}, done->delivery));
    else if (const auto* failed = std::get_if<protocol::Failed>(&message))
        m_log.error(end(QStringLiteral("failed"), failed->reason, failed->delivery));
}

UpdateService::~UpdateService()
{
    stop();
    // Threads are left here only if serve() ended by an exception, since it otherwise joins and
    // clears them itself. They use the other members, so they must end before those go; stop()
    // comes first to end their loops.
    for (CallerThread& caller : m_callers)
        caller.thread.join();
}

void UpdateService::serve()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopping)
            return;
        m_pipe = std::make_unique<platform::PipeServer>(m_pipeName);
    }
    m_log.information(QStringLiteral("serving folder=%1").arg(m_folder.path()));
    while (std::unique_ptr<platform::PipeConnection> caller = m_pipe->accept()) {
        reapFinishedCallers();
        const std::lock_guard lock(m_mutex);
        if (int(m_callers.size()) >= kMaxCallers) {
            m_log.error(QStringLiteral("caller turned away: %1 callers at once").arg(kMaxCallers));
            continue;
        }
        auto finished = std::make_shared<std::atomic<bool>>(false);
        m_callers.push_back({std::thread([this, finished, connection = std::shared_ptr(std::move(caller))] {
                                 try {
                                     serveCaller(*connection);
                                 } catch (const std::exception& error) {
                                     m_log.error(QStringLiteral("caller let go: ") +
                                                 QString::fromStdString(core::withCause(error)));
                                 }
                                 *finished = true;
                             }),
                             finished});
    }
    const std::lock_guard lock(m_mutex);
    for (CallerThread& caller : m_callers)
        caller.thread.join();
    m_callers.clear();
    m_log.information(QStringLiteral("stopped"));
}

void UpdateService::stop()
{
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
    if (m_pipe)
        m_pipe->stop();
}

void UpdateService::reapFinishedCallers()
{
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_callers, [](CallerThread& caller) {
        // The flag is the last thing a thread sets, so the join below is short and a busy caller
        // never holds up serve().
        if (!*caller.finished)
            return false;
        // Joined before the entry is erased: destroying or overwriting a joinable std::thread
        // terminates the process.
        caller.thread.join();
        return true;
    });
}

void UpdateService::serveCaller(platform::PipeConnection& caller)
{
    protocol::MessageReader reader;
    std::optional<protocol::Message> request;
    const auto requestDeadline = std::chrono::steady_clock::now() + kRequestPatience;
    while (!request) {
        const std::optional<std::string> bytes = caller.read(protocol::kMaxMessageBytes + 2, requestDeadline);
        if (!bytes || bytes->empty())
            return;
        reader.append(*bytes);
        request = reader.next();
    }
    if (!std::holds_alternative<protocol::UpdateRequest>(*request))
        throw protocol::ProtocolError("a caller sent what only the service sends");

    const std::unique_ptr<update::SharedUpdate::Caller> listener = m_update.join();
    while (!m_stopping) {
        const std::optional<protocol::Message> message = listener->next(std::chrono::steady_clock::now() + 1s);
        if (!message)
            continue;
        caller.write(protocol::encode(*message), std::chrono::steady_clock::now() + kWritePatience);
        if (protocol::isEnd(*message))
            return;
    }
}

} // namespace service
