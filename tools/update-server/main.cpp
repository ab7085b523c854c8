// zelka-update-server CATALOGUE_FOLDER [PORT]
// Serves the update protocol on 127.0.0.1 from a catalogue folder (see README.md), prints the port it got on
// one line, and runs until it receives SIGINT or SIGTERM.

#include "stand_in_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s CATALOGUE_FOLDER [PORT]\n", argv[0]);
        return 2;
    }
    const int port = argc == 3 ? std::atoi(argv[2]) : 0;
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "not a port: %s\n", argv[2]);
        return 2;
    }
    // Blocked before the server's threads exist, so that they inherit the mask and only sigwait sees them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    CStandInServer server(argv[1]);
    if (!server.Start(port)) {
        std::fprintf(stderr, "%s\n", server.LastError().c_str());
        return 1;
    }
    std::printf("%d\n", server.Port());
    std::fflush(stdout);
    int received = 0;
    sigwait(&endSignals, &received);
    server.Stop();
    return 0;
}
