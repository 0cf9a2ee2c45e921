/*
 * Listens on a loopback port and serves each accepted connection on its own thread. The
 * constructor has the socket listening before it starts the accept thread, so port() is usable at
 * once and a failure to listen throws. All connection threads share the options, the control and
 * the database in State, while connectionsMutex guards just the thread list and the open
 * descriptors. The destructor ends the accept thread first, then wakes and joins the connection
 * threads. The remaining methods pass their work on to the database or the control.
 */
#include "TdsServer.h"

#include "ServerControl.h"
#include "SqliteDatabase.h"
#include "TdsConnection.h"
#include "TdsTls.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tds_test {

namespace {

// Closes the descriptor if an exception leaves the constructor of TdsServer. After release() it
// holds -1 and closes nothing.
class Socket final
{
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

std::unique_ptr<TlsContext> tlsFor(const ServerOptions& options)
{
    if (options.tlsCertificateFile.empty() || options.tlsKeyFile.empty())
        return nullptr;
    return std::make_unique<TlsContext>(options.tlsCertificateFile, options.tlsKeyFile);
}

} // namespace

struct TdsServer::State
{
    // The members are built in the order of their declaration, so options must stay ahead of tls
    // and database, which read it.
    explicit State(ServerOptions serverOptions)
        : options(std::move(serverOptions)), tls(tlsFor(options)), database(options.sqlitePath)
    {
    }

    ServerOptions options;
    std::unique_ptr<TlsContext> tls; // Set only when there is a certificate.
    SqliteDatabase database;
    ServerControl control;
    int listenFd = -1;
    std::uint16_t port = 0;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    std::mutex connectionsMutex; // Guards the two members below.
    std::vector<std::thread> connectionThreads;
    std::set<int> clientFds;

    void acceptLoop();
    void serve(int fd, int id);
};

void TdsServer::State::acceptLoop()
{
    while (!stopping) {
        const int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0) {
            // The destructor sets stopping before it shuts the socket down, so the accept that
            // this wakes ends the loop here.
            if (stopping)
                return;
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Other errors, such as running out of descriptors, may last a while. The pause keeps
            // the loop from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Counted before the drop below, so connections closed by DropAtAccept are included in
        // connectionCount().
        const int id = control.countConnection();
        if (control.failure() == Failure::DropAtAccept || stopping) {
            ::close(fd);
            continue;
        }
        // The descriptor and its thread are added under one lock, and the descriptor goes in
        // before the thread that will erase it starts.
        std::lock_guard lock(connectionsMutex);
        clientFds.insert(fd);
        connectionThreads.emplace_back([this, fd, id] { serve(fd, id); });
    }
}

void TdsServer::State::serve(int fd, int id)
{
    // An exception that left the thread function would end the whole test process.
    try {
        Connection(options, tls.get(), control, database, fd, id).run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tds test server: connection %d: %s\n", id, e.what());
    }
    // Erasing and closing happen under the lock. Otherwise the destructor could shut down a
    // descriptor number that the system had already given to something else.
    std::lock_guard lock(connectionsMutex);
    clientFds.erase(fd);
    ::close(fd);
}

// Replaces any certificate paths and encryption answer already in the options.
ServerOptions withTestCertificate(ServerOptions options, Encryption answer)
{
    options.encryption = answer;
    options.tlsCertificateFile = TDS_TLS_FIXTURES "/test-server.pem";
    options.tlsKeyFile = TDS_TLS_FIXTURES "/test-server-key.pem";
    return options;
}

TdsServer::TdsServer(ServerOptions options) : m_state(std::make_unique<State>(std::move(options)))
{
    State& s = *m_state;
    Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.get() < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int one = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s.options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Address reuse has to be set before bind. getsockname then reads back the real port, which
    // matters when the options ask for port 0.
    if (::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 64) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1: " + std::string(std::strerror(errno)));
    s.port = ntohs(address.sin_port);
    // Ownership moves to State only now that every step has succeeded. The thread starts last
    // because it reads listenFd.
    s.listenFd = listener.release();
    s.acceptThread = std::thread([&s] { s.acceptLoop(); });
}

TdsServer::~TdsServer()
{
    State& s = *m_state;
    s.stopping = true;
    ::shutdown(s.listenFd, SHUT_RDWR);
    // Joined before the close, so accept is not called on a closed descriptor, and no new
    // connection thread can be added after this point.
    s.acceptThread.join();
    ::close(s.listenFd);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.connectionsMutex);
        for (const int fd : s.clientFds)
            ::shutdown(fd, SHUT_RDWR);
        // The threads are moved out and joined without the lock, because serve() needs it to
        // finish and joining under it would deadlock. The shutdown above wakes threads that are
        // blocked on their sockets.
        threads = std::move(s.connectionThreads);
    }
    for (auto& t : threads)
        t.join();
}

std::uint16_t TdsServer::port() const
{
    // Written once before the accept thread starts, so it needs no lock.
    return m_state->port;
}

void TdsServer::execute(const std::string& sql)
{
    // Runs on the caller's thread, on the same database object that the connections use.
    m_state->database.execute(sql);
}

void TdsServer::acceptOnly(std::string user, std::string password)
{
    m_state->control.acceptOnly(std::move(user), std::move(password));
}

void TdsServer::acceptAnyone()
{
    m_state->control.acceptAnyone();
}

void TdsServer::setFailure(Failure failure)
{
    m_state->control.setFailure(failure);
}

void TdsServer::injectErrors(std::vector<ServerError> errors)
{
    m_state->control.injectErrors(std::move(errors));
}

std::vector<LoginRecord> TdsServer::logins() const
{
    return m_state->control.logins();
}

std::vector<RequestRecord> TdsServer::requests() const
{
    return m_state->control.requests();
}

int TdsServer::connectionCount() const
{
    return m_state->control.connectionCount();
}

int TdsServer::encryptionAttempts() const
{
    return m_state->control.encryptionAttempts();
}

void TdsServer::clearRecords()
{
    m_state->control.clearRecords();
}

} // namespace tds_test
