// zelka-update-server [--rate BYTES_PER_SECOND] [--plain-files] [--address ADDRESS] [--summary]
//                     CATALOGUE_FOLDER [PORT]
//                     (or --help, --version)
// Serves the update protocol on 127.0.0.1 (or another loopback address) from a catalogue folder (see
// README.md), prints the port it got on one line, and runs until it receives SIGINT or SIGTERM.

#include "stand_in_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: zelka-update-server [--rate BYTES_PER_SECOND] [--plain-files] [--address ADDRESS] [--summary]\n"
    "                           CATALOGUE_FOLDER [PORT]\n"
    "Serves the update protocol on 127.0.0.1 from CATALOGUE_FOLDER (its catalogue.json and the files it\n"
    "names), prints the port it got (a free one when PORT is 0 or left out) and runs until SIGINT or "
    "SIGTERM.\n"
    "--rate sends the package files at that many bytes a second per connection, as a slow line would.\n"
    "--plain-files serves the files as a plain old server would: whole, without Accept-Ranges, ETag or\n"
    "Last-Modified, ignoring Range and the If- headers.\n"
    "--address listens on another loopback address of IPv4 (such as 127.0.0.2) instead of 127.0.0.1.\n"
    "--summary prints, when the server ends, one more line: the requests answered and the bytes of body\n"
    "their answers carried, in all and of the catalogue's files.\n"
    "--help prints this text, --version the version.\n";

// A command line that cannot be used: what is wrong, and where the help is.
int UsageError(const char* what) {
    std::fprintf(stderr, "zelka-update-server: %s\nTry 'zelka-update-server --help'.\n", what);
    return 2;
}

// A whole decimal number from text; false when text is anything else.
bool ReadNumber(const char* text, long long& number) {
    char* end = nullptr;
    number = std::strtoll(text, &end, 10);
    return *text != '\0' && *end == '\0';
}

} // namespace

int main(int argc, char** argv) {
    std::vector<const char*> positional;
    long long rate = 0;
    bool plainFiles = false;
    std::string address = "127.0.0.1";
    bool summary = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zelka-update-server (Zelka Update Utility) %s\n", ZELKA_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--rate") == 0) {
            if (i + 1 >= argc || !ReadNumber(argv[i + 1], rate) || rate < 0)
                return UsageError("--rate needs a number of bytes a second");
            ++i;
            continue;
        }
        if (std::strcmp(argv[i], "--address") == 0) {
            if (i + 1 >= argc)
                return UsageError("--address needs a loopback address such as 127.0.0.2");
            address = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--plain-files") == 0) {
            plainFiles = true;
            continue;
        }
        if (std::strcmp(argv[i], "--summary") == 0) {
            summary = true;
            continue;
        }
        positional.push_back(argv[i]);
    }
    long long port = 0;
    if (positional.empty())
        return UsageError("no catalogue folder given");
    if (positional.size() > 2)
        return UsageError("too many arguments");
    if (positional.size() == 2 && (!ReadNumber(positional[1], port) || port < 0 || port > 65535))
        return UsageError("the port must be a number from 0 to 65535");
    // Blocked before the server's threads exist, so that they inherit the mask and only sigwait sees them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    CStandInServer server(positional[0]);
    server.SetFileSendRate(rate);
    server.SetRangesAndValidatorsIgnored(plainFiles);
    if (!server.Start(int(port), address)) {
        std::fprintf(stderr, "%s\n", server.LastError().c_str());
        return 1;
    }
    std::printf("%d\n", server.Port());
    std::fflush(stdout);
    int received = 0;
    sigwait(&endSignals, &received);
    server.Stop();
    if (summary) {
        long long bodyBytes = 0;
        long long fileBytes = 0;
        const std::vector<StandInRequest> requests = server.RequestLog();
        for (const StandInRequest& request : requests) {
            bodyBytes += request.bodyBytes;
            if (request.path.rfind("/files/", 0) == 0)
                fileBytes += request.bodyBytes;
        }
        std::printf("requests %zu bytes %lld files %lld\n", requests.size(), bodyBytes, fileBytes);
        std::fflush(stdout);
    }
    return 0;
}
