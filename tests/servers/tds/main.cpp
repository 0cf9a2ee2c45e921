// Serves a SQLite database as a SQL Server on loopback until SIGINT or SIGTERM.
// Prints the bound port as the first line of output so that scripts can pick it up.
#include "TdsServer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Returns the exit status for a bad command line, so that main can return the call directly.
// Status 1 is kept for failures while starting or running, and 0 for a stop by signal.
int usage()
{
    std::cerr << "usage: tds-test-server [--port N] [--db FILE.sqlite] [--init FILE.sql]\n"
                 "                       [--user NAME --password SECRET]\n"
                 "                       [--tls-certificate FILE.pem --tls-key FILE.pem]\n"
                 "                       [--failure flood-rows]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    tds_test::ServerOptions options;
    std::string init;
    std::string user;
    std::string password;
    bool restrictLogin = false;
    bool floodRows = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so arguments are consumed in pairs, and a last option
        // without one ends in the usage text.
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (arg == "--port") {
            options.port = static_cast<std::uint16_t>(std::stoi(value));
        } else if (arg == "--db") {
            options.sqlitePath = value;
        } else if (arg == "--init") {
            init = value;
        } else if (arg == "--user") {
            user = value;
            // Either option alone turns the restriction on; acceptOnly() then gets whatever the
            // other variable holds.
            restrictLogin = true;
        } else if (arg == "--password") {
            password = value;
            restrictLogin = true;
        } else if (arg == "--tls-certificate") {
            options.tlsCertificateFile = value;
            // The certificate option is what switches encryption on; the key option only records
            // its path.
            options.encryption = tds_test::Encryption::On;
        } else if (arg == "--tls-key") {
            // An unknown failure name fails this test as well and falls through to the usage text.
            options.tlsKeyFile = value;
        } else if (arg == "--failure" && value == "flood-rows") {
            floodRows = true;
        } else {
            return usage();
        }
    }

    // Block the stop signals before any thread starts so that only sigwait sees them
    // and the server is torn down in order.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) {
        std::cerr << "tds-test-server: cannot block signals\n";
        return 1;
    }

    try {
        // The server lives inside the try block, so each way out of it, the early returns
        // included, destroys the server before the process exits.
        tds_test::TdsServer server(options);
        if (!init.empty()) {
            std::ifstream file(init);
            if (!file) {
                std::cerr << "tds-test-server: cannot read " << init << "\n";
                return 1;
            }
            std::stringstream sql;
            sql << file.rdbuf();
            // The script runs before the port is printed, so whoever waits for that line finds the
            // database already filled.
            server.execute(sql.str());
        }
        if (restrictLogin)
            server.acceptOnly(user, password);
        if (floodRows)
            server.setFailure(tds_test::Failure::FloodRows);
        // The flush matters: output to a pipe is buffered, and a script waiting for the port would
        // otherwise see nothing while the server runs.
        std::cout << server.port() << std::endl;
        int signal = 0;
        // A stop signal that arrived during startup stayed pending because it is blocked, so it is
        // not lost: this call takes it and returns at once.
        if (sigwait(&stop, &signal) != 0) {
            std::cerr << "tds-test-server: sigwait failed\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "tds-test-server: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
