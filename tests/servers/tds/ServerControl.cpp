/*
 * Keeps the test's settings and the server's records behind one mutex, so that the test and the
 * connections can use them at the same time. Methods hold the lock for their whole body, and the
 * readers return copies, which stay as they were while connections go on recording.
 */
#include "ServerControl.h"

namespace tds_test {

void ServerControl::acceptOnly(std::string user, std::string password)
{
    std::lock_guard lock(m_mutex);
    m_acceptedLogin = std::make_pair(std::move(user), std::move(password));
}

void ServerControl::acceptAnyone()
{
    std::lock_guard lock(m_mutex);
    m_acceptedLogin.reset();
}

bool ServerControl::admit(LoginRecord record)
{
    std::lock_guard lock(m_mutex);
    // With no accepted login set, anyone gets in; otherwise user and password must both match
    // exactly.
    record.accepted =
        !m_acceptedLogin || (m_acceptedLogin->first == record.user && m_acceptedLogin->second == record.password);
    // Refused logins are kept as well. The record has been moved from, so the verdict is read back
    // from the stored one.
    m_logins.push_back(std::move(record));
    return m_logins.back().accepted;
}

void ServerControl::setFailure(Failure failure)
{
    std::lock_guard lock(m_mutex);
    m_failure = failure;
}

Failure ServerControl::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

bool ServerControl::takeDropOnQuery()
{
    std::lock_guard lock(m_mutex);
    // Test and reset share one lock, so two connections querying at once cannot both take the same
    // drop.
    if (m_failure != Failure::DropOnNextQuery)
        return false;
    m_failure = Failure::None;
    return true;
}

void ServerControl::injectErrors(std::vector<ServerError> errors)
{
    std::lock_guard lock(m_mutex);
    m_injected = std::move(errors);
}

std::vector<ServerError> ServerControl::takeInjected()
{
    std::lock_guard lock(m_mutex);
    // Leaves the list empty, so injected errors are handed out once.
    return std::exchange(m_injected, {});
}

void ServerControl::record(RequestRecord request)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back(std::move(request));
}

int ServerControl::newPreparedHandle()
{
    std::lock_guard lock(m_mutex);
    // Incremented first, so the first handle is 1.
    return ++m_nextHandle;
}

int ServerControl::countConnection()
{
    std::lock_guard lock(m_mutex);
    return ++m_connectionCount;
}

void ServerControl::countEncryptionAttempt()
{
    std::lock_guard lock(m_mutex);
    ++m_encryptionAttempts;
}

std::vector<LoginRecord> ServerControl::logins() const
{
    std::lock_guard lock(m_mutex);
    return m_logins;
}

std::vector<RequestRecord> ServerControl::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

int ServerControl::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return m_connectionCount;
}

int ServerControl::encryptionAttempts() const
{
    std::lock_guard lock(m_mutex);
    return m_encryptionAttempts;
}

void ServerControl::clearRecords()
{
    // Only the two lists go; the counters, the handle sequence and the settings carry on.
    std::lock_guard lock(m_mutex);
    m_logins.clear();
    m_requests.clear();
}

} // namespace tds_test
