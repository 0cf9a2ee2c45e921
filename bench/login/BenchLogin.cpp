// Times the employee check's round trip against the TDS test server on loopback, and FreeTDS's
// own tsql running the same statement against the same server in the same run.
//
//   bench_login [--runs N] [--repeats N]     (defaults: 30 fresh log-ins, 2000 repeated queries)
//   bench_login --smoke                      (a couple of rounds, to check that it runs)
//
// Figures (medians, with the fastest run beside them):
//   in-process log-in    new OdbcConnection + connect + SET LOCK_TIMEOUT + the parameterised query
//   process start        each program started and ended without a log-in, for context
//   fresh process        process start + driver load + connect + SET LOCK_TIMEOUT + query + exit,
//                        for us (this program with --once) and for tsql fed the same two
//                        statements. This is the fair comparison, since tsql cannot be timed
//                        without its process start. tsql gets the value as a literal because it
//                        cannot bind one.
//   repeated query       one query on an open connection. For tsql it is the difference between
//                        a session of many queries and a session of one, divided by the number
//                        of queries.

#include "core/Error.h"
#include "platform/Odbc.h"
#include "servers/tds/EmployeeTable.h"
#include "servers/tds/TdsServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string Password = "@benchpw1234";
const std::string AfterConnect = "SET LOCK_TIMEOUT 2000";
const std::string& Lookup = tds_test::EmployeeLookup;

platform::OdbcSettings settingsFor(int port)
{
    platform::OdbcSettings s;
    s.server = "127.0.0.1," + std::to_string(port);
    s.database = "ZELVORA1";
    s.user = "erp_login";
    s.password = Password;
    s.applicationName = "bench_login";
    s.queryTimeout = std::chrono::seconds(30);
    s.afterConnect = AfterConnect;
    s.encryption = platform::OdbcEncryption::Request;
    return s;
}

void lookUp(platform::OdbcConnection& connection)
{
    if (connection.query(Lookup, {"HONG"}).rows.size() != 1)
        throw std::runtime_error("the employee was not found");
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs a program with stdin from a file and its output thrown away; returns its exit status.
int run(const std::vector<std::string>& arguments, const std::string& inputFile)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        throw std::runtime_error("posix_spawn_file_actions_init failed");
    const int opened = posix_spawn_file_actions_addopen(
                           &actions, 0, inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY, 0) |
                       posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) |
                       posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = opened == 0 ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) : opened;
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + arguments[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waitpid");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A file of tsql input that holds the statement run after connecting and then the lookup `count`
// times, each sent with "go", so that tsql makes the same round trips as we do.
class TsqlScript final
{
public:
    explicit TsqlScript(int count)
    {
        char pattern[] = "/tmp/bench-login-XXXXXX";
        const int fd = ::mkstemp(pattern);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "mkstemp");
        m_path = pattern;
        // tsql cannot bind a parameter, so its copy carries the value as a literal.
        std::string statement = Lookup;
        statement.replace(statement.find('?'), 1, "'HONG'");
        std::string text = AfterConnect + "\ngo\n";
        for (int i = 0; i < count; ++i)
            text += statement + "\ngo\n";
        text += "exit\n";
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        if (!written)
            throw std::runtime_error("cannot write " + m_path);
    }
    ~TsqlScript() { ::unlink(m_path.c_str()); }
    TsqlScript(const TsqlScript&) = delete;
    TsqlScript& operator=(const TsqlScript&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::vector<std::string> tsqlCommand(int port)
{
    return {"tsql", "-H", "127.0.0.1", "-p", std::to_string(port), "-U", "erp_login", "-P", Password, "-D", "ZELVORA1"};
}

double timeProcess(const std::vector<std::string>& command, const std::string& input)
{
    const auto start = Clock::now();
    if (run(command, input) != 0)
        throw std::runtime_error(command[0] + " failed");
    return millisecondsSince(start);
}

int once(int port)
{
    try {
        platform::OdbcConnection connection(settingsFor(port));
        lookUp(connection);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

void print(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs)
{
    const double o = median(ours);
    const double t = median(theirs);
    std::printf("%-36s ours %8.3f ms (min %7.3f)   tsql %8.3f ms (min %7.3f)   ratio %.2f\n", what, o,
                *std::min_element(ours.begin(), ours.end()), t, *std::min_element(theirs.begin(), theirs.end()), o / t);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 30;
    int repeats = 2000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--once" && i + 1 < argc)
            return once(std::atoi(argv[++i]));
        if (arg == "--start-only")
            return 0;
        if (arg == "--smoke") {
            runs = 2;
            repeats = 3;
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--repeats" && i + 1 < argc) {
            repeats = std::max(2, std::atoi(argv[++i]));
        } else {
            std::cerr << "usage: bench_login [--runs N] [--repeats N] | --smoke\n";
            return 2;
        }
    }
    // tsql's automatic version may pick a dialect the server does not speak, so name the one we use.
    ::setenv("TDSVER", "7.4", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);

    try {
        tds_test::TdsServer server;
        server.execute(tds_test::CreateEmployeeTable +
                       "INSERT INTO tb_sawon VALUES (1001, '홍길동', 'HONG', 'PW1', 0, 1);"
                       "INSERT INTO tb_sawon VALUES (1002, 'KIM', 'KIM', 'PW2', 0, 1);"
                       "INSERT INTO tb_sawon VALUES (1003, 'LEE', 'LEE', 'PW3', 1, 1);");
        server.acceptOnly("erp_login", Password);
        const int port = server.port();
        const std::vector<std::string> ourCommand = {"/proc/self/exe", "--once", std::to_string(port)};
        const TsqlScript one(1);
        const TsqlScript many(repeats + 1);

        // Run one of each first, so that neither side alone pays for a cold cache.
        timeProcess(ourCommand, "");
        timeProcess(tsqlCommand(port), one.path());

        std::vector<double> inProcess;
        std::vector<double> oursFresh;
        std::vector<double> tsqlFresh;
        std::vector<double> oursStart;
        std::vector<double> tsqlStart;
        for (int i = 0; i < runs; ++i) {
            // Time what the two processes cost before any log-in. tsql links the TLS and Kerberos
            // libraries at start, while we load them with the driver on the first connect.
            oursStart.push_back(timeProcess({"/proc/self/exe", "--start-only"}, ""));
            tsqlStart.push_back(timeProcess({"tsql", "-C"}, ""));
            const auto start = Clock::now();
            {
                platform::OdbcConnection connection(settingsFor(port));
                lookUp(connection);
            }
            inProcess.push_back(millisecondsSince(start));
            // The runs are interleaved so that a busy moment of the machine falls on both sides alike.
            oursFresh.push_back(timeProcess(ourCommand, ""));
            tsqlFresh.push_back(timeProcess(tsqlCommand(port), one.path()));
        }

        platform::OdbcConnection open(settingsFor(port));
        lookUp(open);
        std::vector<double> repeated;
        for (int i = 0; i < repeats; ++i) {
            const auto start = Clock::now();
            lookUp(open);
            repeated.push_back(millisecondsSince(start));
        }
        // Use a long session so that the noise of two process timings is small beside it.
        std::vector<double> tsqlPerQuery;
        for (int i = 0; i < 3; ++i)
            tsqlPerQuery.push_back((timeProcess(tsqlCommand(port), many.path()) - median(tsqlFresh)) / repeats);

        std::printf("login round trip on loopback: %d fresh log-ins, %d repeated queries (medians)\n", runs, repeats);
        std::printf("%-36s ours %8.3f ms (min %7.3f)\n", "in-process log-in (connect+query)", median(inProcess),
                    *std::min_element(inProcess.begin(), inProcess.end()));
        print("process start alone (context)", oursStart, tsqlStart);
        print("fresh process (start+login+query)", oursFresh, tsqlFresh);
        print("repeated query on open connection", repeated, tsqlPerQuery);
        std::printf("target: fresh-process ratio <= 1.20 -> %s\n",
                    median(oursFresh) <= 1.2 * median(tsqlFresh) ? "met" : "NOT met");
        std::printf("server saw %d connections\n", server.connectionCount());
    } catch (const std::exception& e) {
        std::cerr << "bench_login: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
