#include "app/StartLog.h"

#include "update/UpdateLogFields.h"

namespace app {

namespace {

using Fields = core::LogFields;

QString outcomeText(StartLog::DownloadOutcome outcome)
{
    switch (outcome) {
    case StartLog::DownloadOutcome::Ok:
        return QStringLiteral("ok");
    case StartLog::DownloadOutcome::Failed:
        return QStringLiteral("failed");
    case StartLog::DownloadOutcome::Cancelled:
        break;
    }
    return QStringLiteral("cancelled");
}

QString verdictText(login::LoginVerdict::Kind kind)
{
    switch (kind) {
    case login::LoginVerdict::Kind::NoSuchEmployee:
        return QStringLiteral("no-such-employee");
    case login::LoginVerdict::Kind::WrongPassword:
        return QStringLiteral("wrong-password");
    case login::LoginVerdict::Kind::LockedOut:
        return QStringLiteral("locked-out");
    case login::LoginVerdict::Kind::Accepted:
        break;
    }
    return QStringLiteral("accepted");
}

} // namespace

void StartLog::started(const QString& version, qint64 pid) const
{
    m_log.write(QStringLiteral("start"),
                {{QStringLiteral("version"), version}, {QStringLiteral("pid"), QString::number(pid)}});
}

void StartLog::singleInstanceNotAnswering(const QString& reason) const
{
    m_log.write(QStringLiteral("single-instance"),
                {{QStringLiteral("outcome"), QStringLiteral("not-answering")}, {QStringLiteral("reason"), reason}});
}

void StartLog::versions(const update::service::VersionsChecked& checked) const
{
    if (!checked.listFailure.empty())
        m_log.write(QStringLiteral("version-list"), update::versionListFailedFields(checked));
    m_log.write(QStringLiteral("version"), update::versionFields(checked));
}

void StartLog::download(const Download& download) const
{
    Fields fields{{QStringLiteral("outcome"), outcomeText(download.outcome)}};
    if (download.bytes)
        fields.emplace_back(QStringLiteral("bytes"), QString::number(*download.bytes));
    if (!download.reason.isEmpty())
        fields.emplace_back(QStringLiteral("reason"), download.reason);
    fields.emplace_back(QStringLiteral("ms"), QString::number(download.ms));
    if (download.byService)
        fields.emplace_back(QStringLiteral("by"), QStringLiteral("service"));
    if (download.delivery) {
        const Fields delivery = update::deliveryFields(*download.delivery);
        fields.insert(fields.end(), delivery.begin(), delivery.end());
    }
    m_log.write(QStringLiteral("download"), fields);
}

void StartLog::loginVerdict(const QString& id, const login::LoginVerdict& verdict) const
{
    Fields fields{{QStringLiteral("outcome"), verdictText(verdict.kind)}, {QStringLiteral("id"), id}};
    if (verdict.kind == login::LoginVerdict::Kind::Accepted)
        fields.emplace_back(QStringLiteral("employee"), verdict.employee.number);
    m_log.write(QStringLiteral("login"), fields);
}

void StartLog::loginFailed(const QString& id, const QString& text) const
{
    m_log.write(QStringLiteral("login"), {{QStringLiteral("outcome"), QStringLiteral("error")},
                                          {QStringLiteral("id"), id},
                                          {QStringLiteral("text"), text}});
}

void StartLog::handOffLockNotHeld(const QString& reason) const
{
    m_log.write(QStringLiteral("handoff-lock"),
                {{QStringLiteral("outcome"), QStringLiteral("not-held")}, {QStringLiteral("reason"), reason}});
}

void StartLog::handOffStarted() const
{
    m_log.write(QStringLiteral("handoff"), {{QStringLiteral("outcome"), QStringLiteral("started")}});
}

void StartLog::handOffFailed(const QString& text) const
{
    m_log.write(QStringLiteral("handoff"),
                {{QStringLiteral("outcome"), QStringLiteral("failed")}, {QStringLiteral("text"), text}});
}

void StartLog::releaseRecordFailed(const QString& reason) const
{
    m_log.write(QStringLiteral("release-record"),
                {{QStringLiteral("outcome"), QStringLiteral("failed")}, {QStringLiteral("reason"), reason}});
}

void StartLog::error(const QString& text, const QString& cause) const
{
    Fields fields{{QStringLiteral("text"), text}};
    if (!cause.isEmpty())
        fields.emplace_back(QStringLiteral("cause"), cause);
    m_log.write(QStringLiteral("error"), fields);
}

} // namespace app
