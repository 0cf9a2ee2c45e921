#pragma once

#include "TdsServer.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tds_test {

// What a test sets (who may log in, the failure to act out, errors to inject) and what it reads
// back (logins, requests, counts). All connections share one instance.
class ServerControl final
{
public:
    void acceptOnly(std::string user, std::string password);
    void acceptAnyone();
    // Records the login and returns true when the user may log in.
    bool admit(LoginRecord record);

    void setFailure(Failure failure);
    Failure failure() const;
    // Returns true once, for the connection whose query trips a pending
    // Failure::DropOnNextQuery.
    bool takeDropOnQuery();

    void injectErrors(std::vector<ServerError> errors);
    std::vector<ServerError> takeInjected();

    void record(RequestRecord request);
    int newPreparedHandle();
    // Counts a new connection and returns its number.
    int countConnection();
    void countEncryptionAttempt();

    std::vector<LoginRecord> logins() const;
    std::vector<RequestRecord> requests() const;
    int connectionCount() const;
    int encryptionAttempts() const;
    void clearRecords();

private:
    mutable std::mutex m_mutex;
    std::optional<std::pair<std::string, std::string>> m_acceptedLogin;
    Failure m_failure = Failure::None;
    std::vector<ServerError> m_injected;
    std::vector<LoginRecord> m_logins;
    std::vector<RequestRecord> m_requests;
    int m_nextHandle = 0;
    int m_connectionCount = 0;
    int m_encryptionAttempts = 0;
};

} // namespace tds_test
