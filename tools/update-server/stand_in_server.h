#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// A fault the stand-in server answers with instead of its normal answer, for one request path.
struct StandInFault {
    enum class Kind {
        // A JSON answer holding only the result member ("code", or "reader" for the language list).
        Code,
        // A plain-text body that is not JSON, status 200.
        NotJson,
        // The normal answer with its result member sent as a text ("code":"0").
        WrongType,
        // The HTTP status `value` with an HTML error page.
        HttpError,
        // The normal answer's full Content-Length, but only `value` bytes; then the connection ends.
        CutShort,
        // The normal answer's full Content-Length and `value` bytes; then a 30 s pause (cut off by
        // Stop), then the rest.
        Stall,
        // The HTTP status `value`, `body` as it is, and `location` as a Location header when set.
        Raw,
        // Nothing at all, not even a status line, until Stop; then the connection ends.
        Silent,
    };
    Kind kind = Kind::Code;
    int value = 0;
    std::string body;
    std::string location;
    int times = -1; // how many requests it answers; -1 for every request until cleared, 0 for none

    static StandInFault Code(int code) { return {Kind::Code, code, {}, {}, -1}; }
    static StandInFault NotJson() { return {Kind::NotJson, 0, {}, {}, -1}; }
    static StandInFault WrongType() { return {Kind::WrongType, 0, {}, {}, -1}; }
    static StandInFault HttpError(int status) { return {Kind::HttpError, status, {}, {}, -1}; }
    static StandInFault CutShort(int bytes) { return {Kind::CutShort, bytes, {}, {}, -1}; }
    static StandInFault Stall(int bytesFirst = 0) { return {Kind::Stall, bytesFirst, {}, {}, -1}; }
    static StandInFault Raw(int status, std::string body, std::string location = {}) {
        return {Kind::Raw, status, std::move(body), std::move(location), -1};
    }
    static StandInFault Silent() { return {Kind::Silent, 0, {}, {}, -1}; }
};

// One request as the server received it: the path without the query, the query exactly as sent, and the
// request headers (names in lower case; of a repeated header the last one); and what the server answered.
struct StandInRequest {
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;
    // The status of the answer, 0 while it is being made.
    int status = 0;
    // The bytes of body the answer is meant to carry: the file for a 200, the range for a 206, nothing for a
    // 304 or 416. A CutShort fault counts the bytes it lets through, a Stall the whole body.
    int64_t bodyBytes = 0;
};

// The stand-in update server: serves the update protocol on loopback from a catalogue folder (its
// catalogue.json, described in README.md, and the files beside it). Tests start it in-process on an
// ephemeral port; the program zelka-update-server wraps it for the demo and the benchmarks. Account changes
// (contact data, passwords) live in memory for the life of the object.
class CStandInServer {
public:
    explicit CStandInServer(std::string catalogueFolder);
    ~CStandInServer();
    CStandInServer(const CStandInServer&) = delete;
    CStandInServer& operator=(const CStandInServer&) = delete;

    // Loads the catalogue and starts serving on address:port (0 picks a free port). address is a loopback
    // address of IPv4 (127.x.y.z): another one, such as 127.0.0.2, serves as a host that the program's
    // transfers do send through a proxy. False, with LastError() saying why, when the address is no such
    // address, the catalogue cannot be read or the port cannot be bound.
    bool Start(int port = 0, const std::string& address = "127.0.0.1");
    void Stop();
    // Takes no further connection, as a server that went down: the requests under way are still answered.
    // Unlike Stop it may be called from a request hook. Stop still ends the server.
    void GoAway();
    int Port() const { return m_port; }
    // "http://<address>:<port>", the base address clients are given.
    std::string BaseUrl() const;
    std::string LastError() const { return m_lastError; }

    // Faults are matched on the request path without the query, such as "/autodown/login" or
    // "/files/pkg/a.7z".
    void InjectFault(const std::string& path, const StandInFault& fault);
    void ClearFaults();

    std::vector<StandInRequest> RequestLog() const;
    // The queries received on one path, in order.
    std::vector<std::string> QueriesFor(const std::string& path) const;
    void ClearRequestLog();

    // Sends the files of the catalogue (below /files/) at this many bytes a second per connection, as a line
    // of that speed would; 0 (the default) sends them as fast as the machine can. A Raw fault on a file is
    // sent at that speed too; the other faults are sent as they are.
    void SetFileSendRate(int64_t bytesPerSecond);

    // The files of the catalogue are answered as a web server answers them: with Accept-Ranges, an ETag made
    // from their content and Last-Modified; to If-None-Match and If-Modified-Since with 304, and to a single
    // byte range (under If-Range) with 206 or 416. On, the server ignores Range and the If- headers and
    // sends none of those three headers, as a plain old server would.
    void SetRangesAndValidatorsIgnored(bool ignored);

    // On, a range is answered whatever If-Range names, as a careless server does: the client asking for the
    // rest of an older version of a file gets the rest of the current one, under its own ETag.
    void SetIfRangeIgnored(bool ignored);

    // Called on the server's thread with every request, after it is logged and before it is answered, so
    // that a test can change the world at an exact point of the client's work (remove its card when a
    // package is asked for, say). An empty hook removes it.
    using RequestHook = std::function<void(const StandInRequest&)>;
    void SetRequestHook(RequestHook hook);

private:
    struct Reply {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
        std::string location;
        std::string resultMember = "code";
        std::string cookie;  // a Set-Cookie value
        bool isFile = false; // a file of the catalogue
        // More headers of the normal answer (a file's validators, its Content-Range).
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // What an answer was: its status and the bytes of body it is meant to carry.
    struct Answered {
        int status = 0;
        int64_t bodyBytes = 0;
    };
    class CServer;

    static Reply PlainReply(int status, const std::string& contentType, const std::string& body);
    static Reply NotFound();
    static Reply JsonReply(const Json::Value& answer, const std::string& resultMember = "code");
    bool LoadCatalogue();
    void Handle(const httplib::Request& request, httplib::Response& response);
    Reply Route(const httplib::Request& request);
    bool TakeFault(const std::string& path, StandInFault& fault);
    Answered Send(const Reply& reply, const StandInFault* fault, httplib::Response& response);
    void SendSlowly(const Reply& reply, int64_t bytesPerSecond, httplib::Response& response);

    Reply Login(const httplib::Request& request);
    Reply ListLanguages(const httplib::Request& request);
    Reply ListBrands(const httplib::Request& request);
    Reply ListCommonPackages(const httplib::Request& request);
    Reply DownloadUrl(const httplib::Request& request);
    Reply MenuConfig(const httplib::Request& request);
    Reply CustomFiles(const httplib::Request& request);
    Reply UpdateUser(const httplib::Request& request);
    Reply ResetPassword(const httplib::Request& request);
    Reply ResetPasswordByDealer(const httplib::Request& request);
    Reply AccountPage(const httplib::Request& request);
    Reply ServeFile(const httplib::Request& request, const std::string& relativePath);

    Json::Value* AccountByMemberId(int memberId);
    Json::Value* AccountByToken(const std::string& token);
    std::string FileUrl(const std::string& relativePath) const;

    std::string m_catalogueFolder;
    std::unique_ptr<CServer> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::string m_address = "127.0.0.1";
    std::string m_lastError;
    std::atomic<bool> m_stopping{false};
    std::atomic<int64_t> m_fileSendRate{0};
    std::atomic<bool> m_plainFiles{false};
    std::atomic<bool> m_ifRangeIgnored{false};

    mutable std::mutex m_mutex; // guards everything below
    Json::Value m_catalogue;
    std::set<std::string> m_servedFiles;
    int m_lastLoginMemberId = 0;
    std::map<std::string, StandInFault> m_faults;
    std::vector<StandInRequest> m_log;
    uint64_t m_logCleared = 0; // the requests logged before m_log begins
    RequestHook m_requestHook;
};
