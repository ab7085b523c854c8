#include "stand_in_server.h"

#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* kCatalogueFile = "catalogue.json";
constexpr const char* kFilesPrefix = "/files/";
// The password a dealer reset gives the scanner owner, unless the catalogue names another.
constexpr const char* kDefaultResetPassword = "123456";
// How long a stalled answer pauses: far beyond any stall limit a test sets, and short enough that a client
// without stall detection never keeps a server thread for long.
constexpr auto kLongestStall = std::chrono::seconds(30);

// The stand-in's own refusal codes (documented in README.md).
constexpr int kUnknownToken = 4001;
constexpr int kNoSuchFile = 4044;

std::string ToJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string HtmlEscaped(const std::string& text) {
    std::string escaped;
    for (const char character : text) {
        switch (character) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

// Percent-encodes a file path for a URL, keeping its '/' separators.
std::string UrlPath(const std::string& path) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char character : path) {
        const auto byte = static_cast<unsigned char>(character);
        if (std::isalnum(byte) || character == '/' || character == '-' || character == '.' ||
            character == '_' || character == '~') {
            encoded += character;
        } else {
            encoded += '%';
            encoded += kHexDigits[byte >> 4];
            encoded += kHexDigits[byte & 0x0F];
        }
    }
    return encoded;
}

int IntParam(const httplib::Request& request, const char* name) {
    try {
        return std::stoi(request.get_param_value(name));
    } catch (const std::exception&) {
        return 0;
    }
}

Json::Value VersionEntries(const Json::Value& versions) {
    Json::Value entries(Json::arrayValue);
    for (const Json::Value& version : versions) {
        Json::Value entry;
        entry["version"] = version["version"];
        entry["path"] = version["path"];
        entry["publishTime"] = version["publishTime"];
        entries.append(entry);
    }
    return entries;
}

std::string HtmlPage(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
           body + "</body></html>\n";
}

bool ContainsControlCharacter(const std::string& text) {
    for (const char character : text) {
        if (static_cast<unsigned char>(character) < 0x20)
            return true;
    }
    return false;
}

// The member number of a "member=<number>" cookie, or 0.
int CookieMemberId(const std::string& cookies) {
    const std::string key = "member=";
    size_t start = 0;
    while (start < cookies.size()) {
        while (start < cookies.size() && cookies[start] == ' ')
            ++start;
        const size_t end = std::min(cookies.find(';', start), cookies.size());
        if (cookies.compare(start, key.size(), key) == 0)
            return std::atoi(cookies.substr(start + key.size(), end - start - key.size()).c_str());
        start = end + 1;
    }
    return 0;
}

StandInRequest LoggedRequest(const httplib::Request& request) {
    StandInRequest logged;
    logged.path = request.path;
    const size_t queryStart = request.target.find('?');
    if (queryStart != std::string::npos)
        logged.query = request.target.substr(queryStart + 1);
    for (const auto& [name, value] : request.headers) {
        std::string lowerName;
        for (const char character : name)
            lowerName += char(std::tolower(static_cast<unsigned char>(character)));
        logged.headers[lowerName] = value;
    }
    return logged;
}

} // namespace

CStandInServer::CStandInServer(std::string catalogueFolder) : m_catalogueFolder(std::move(catalogueFolder)) {}

CStandInServer::~CStandInServer() {
    Stop();
}

bool CStandInServer::LoadCatalogue() {
    const std::string path = m_catalogueFolder + "/" + kCatalogueFile;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        m_lastError = "cannot read " + path;
        return false;
    }
    Json::Value catalogue;
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), file, &catalogue, &errors) ||
        !catalogue.isObject()) {
        m_lastError = path + " is not a JSON object: " + errors;
        return false;
    }
    std::set<std::string> served;
    try {
        for (Json::Value& account : catalogue["accounts"]) {
            if (!account["token"].isString())
                account["token"] = "tk" + std::to_string(account["memberID"].asInt());
        }
        for (const Json::Value& brand : catalogue["brands"]) {
            for (const Json::Value& version : brand["carKindFiles"])
                served.insert(version["path"].asString());
        }
        for (const Json::Value& package : catalogue["commonPackages"]) {
            for (const Json::Value& version : package["vers"])
                served.insert(version["path"].asString());
        }
        for (const Json::Value& file : catalogue["menuConfig"])
            served.insert(file.asString());
        for (const Json::Value& files : catalogue["customFiles"]) {
            for (const Json::Value& file : files)
                served.insert(file.asString());
        }
    } catch (const Json::Exception& error) {
        m_lastError = path + " has a value of the wrong type: " + error.what();
        return false;
    }
    std::lock_guard lock(m_mutex);
    m_catalogue = std::move(catalogue);
    m_servedFiles = std::move(served);
    return true;
}

bool CStandInServer::Start(int port) {
    if (m_server || !LoadCatalogue())
        return false;
    m_stopping = false;
    m_server = std::make_unique<httplib::Server>();
    // One request per connection: a connection a client keeps open would hold Stop() for the whole
    // keep-alive time.
    m_server->set_keep_alive_max_count(1);
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Handle(request, response);
    });
    if (port == 0) {
        m_port = m_server->bind_to_any_port("127.0.0.1");
    } else {
        m_port = m_server->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (m_port <= 0) {
        m_lastError = "cannot bind 127.0.0.1:" + std::to_string(port);
        m_server.reset();
        m_port = 0;
        return false;
    }
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Requests made before the server runs would race its start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!m_server->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_server->is_running();
}

void CStandInServer::Stop() {
    if (!m_server)
        return;
    m_stopping = true;
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

std::string CStandInServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void CStandInServer::InjectFault(const std::string& path, const StandInFault& fault) {
    std::lock_guard lock(m_mutex);
    m_faults[path] = fault;
}

void CStandInServer::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

std::vector<StandInRequest> CStandInServer::RequestLog() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

std::vector<std::string> CStandInServer::QueriesFor(const std::string& path) const {
    std::vector<std::string> queries;
    for (const StandInRequest& request : RequestLog()) {
        if (request.path == path)
            queries.push_back(request.query);
    }
    return queries;
}

void CStandInServer::SetRequestHook(RequestHook hook) {
    std::lock_guard lock(m_mutex);
    m_requestHook = std::move(hook);
}

void CStandInServer::ClearRequestLog() {
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

bool CStandInServer::TakeFault(const std::string& path, StandInFault& fault) {
    const auto found = m_faults.find(path);
    if (found == m_faults.end())
        return false;
    if (found->second.times == 0) {
        m_faults.erase(found);
        return false;
    }
    fault = found->second;
    if (found->second.times > 0 && --found->second.times == 0)
        m_faults.erase(found);
    return true;
}

void CStandInServer::Handle(const httplib::Request& request, httplib::Response& response) {
    Reply reply;
    StandInFault fault;
    bool faulty = false;
    RequestHook hook;
    const StandInRequest logged = LoggedRequest(request);
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(logged);
        hook = m_requestHook;
    }
    // Outside the lock: the hook may well ask the server for its log.
    if (hook)
        hook(logged);
    {
        std::lock_guard lock(m_mutex);
        faulty = TakeFault(request.path, fault);
        reply = Route(request);
    }
    Send(reply, faulty ? &fault : nullptr, response);
}

CStandInServer::Reply CStandInServer::Route(const httplib::Request& request) {
    const std::string& path = request.path;
    if (path == "/autodown/login")
        return Login(request);
    if (path == "/autodown/listlang")
        return ListLanguages(request);
    if (path == "/autodown/listinfo")
        return ListBrands(request);
    if (path == "/autodown/getfile4member")
        return ListCommonPackages(request);
    if (path == "/autodown/getdownloadurl")
        return DownloadUrl(request);
    if (path == "/autodown/getmenuconfig")
        return MenuConfig(request);
    if (path == "/autodown/downcustom")
        return CustomFiles(request);
    if (path == "/autodown/updateuser")
        return UpdateUser(request);
    if (path == "/autodown/resetPassword")
        return ResetPassword(request);
    if (path == "/autodown/resetPasswordbytrader")
        return ResetPasswordByDealer(request);
    if (path == "/en/user")
        return AccountPage(request);
    if (path.rfind(kFilesPrefix, 0) == 0)
        return ServeFile(path.substr(std::string(kFilesPrefix).size()));
    return NotFound();
}

void CStandInServer::SetFileSendRate(int64_t bytesPerSecond) {
    m_fileSendRate = bytesPerSecond;
}

void CStandInServer::Send(const Reply& reply, const StandInFault* fault, httplib::Response& response) {
    const auto answer = [&](int status, const std::string& body, const std::string& contentType) {
        response.status = status;
        response.set_content(body, contentType);
    };
    // A file of the catalogue goes at the line's speed, and so does a body put in its place.
    const int64_t rate = m_fileSendRate.load();
    if (reply.isFile && rate > 0 && (!fault || fault->kind == StandInFault::Kind::Raw)) {
        Reply sent = reply;
        if (fault) {
            sent.status = fault->value;
            sent.body = fault->body;
        }
        SendSlowly(sent, rate, response);
        return;
    }
    if (!fault) {
        if (!reply.location.empty())
            response.set_header("Location", reply.location);
        if (!reply.cookie.empty())
            response.set_header("Set-Cookie", reply.cookie);
        answer(reply.status, reply.body, reply.contentType);
        return;
    }
    switch (fault->kind) {
    case StandInFault::Kind::Code: {
        Json::Value body;
        body[reply.resultMember] = fault->value;
        answer(200, ToJson(body), "application/json");
        return;
    }
    case StandInFault::Kind::NotJson:
        answer(200, "this answer is not JSON", "text/plain");
        return;
    case StandInFault::Kind::WrongType: {
        Json::Value body;
        std::istringstream normal(reply.body);
        Json::parseFromStream(Json::CharReaderBuilder(), normal, &body, nullptr);
        if (!body.isObject())
            body = Json::Value(Json::objectValue);
        body[reply.resultMember] =
            std::to_string(body[reply.resultMember].isInt() ? body[reply.resultMember].asInt() : 0);
        answer(200, ToJson(body), "application/json");
        return;
    }
    case StandInFault::Kind::HttpError: {
        const std::string title = std::to_string(fault->value) + " Error";
        answer(fault->value, HtmlPage(title, "<h1>" + title + "</h1><p>The server met an error.</p>"),
               "text/html; charset=utf-8");
        return;
    }
    case StandInFault::Kind::Raw:
        if (!fault->location.empty())
            response.set_header("Location", fault->location);
        answer(fault->value, fault->body, "application/json");
        return;
    case StandInFault::Kind::CutShort:
    case StandInFault::Kind::Stall:
        break;
    }
    // Both announce the whole body and send its first bytes; a cut answer then ends the connection, a
    // stalled one pauses.
    const std::string body = reply.body;
    const size_t firstBytes = std::min(body.size(), size_t(std::max(fault->value, 0)));
    const bool stall = fault->kind == StandInFault::Kind::Stall;
    std::atomic<bool>* stopping = &m_stopping;
    response.status = reply.status;
    response.set_content_provider(
        body.size(), reply.contentType,
        [body, firstBytes, stall, stopping](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < firstBytes)
                return sink.write(body.data() + offset, firstBytes - offset);
            if (stall) {
                const auto deadline = std::chrono::steady_clock::now() + kLongestStall;
                while (!*stopping && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // A client that waited the whole pause gets the rest, so that missing stall detection
                // shows as a call that succeeds.
                if (!*stopping)
                    return sink.write(body.data() + offset, body.size() - offset);
            }
            return false;
        });
}

// A tenth of a second's worth of bytes at a time, then the rest of that tenth asleep.
void CStandInServer::SendSlowly(const Reply& reply, int64_t bytesPerSecond, httplib::Response& response) {
    const std::string body = reply.body;
    const size_t slice = size_t(std::max<int64_t>(1, bytesPerSecond / 10));
    std::atomic<bool>* stopping = &m_stopping;
    response.status = reply.status;
    response.set_content_provider(
        body.size(), reply.contentType,
        [body, slice, stopping](size_t offset, size_t length, httplib::DataSink& sink) {
            const auto started = std::chrono::steady_clock::now();
            if (*stopping || !sink.write(body.data() + offset, std::min(length, slice)))
                return false;
            std::this_thread::sleep_until(started + std::chrono::milliseconds(100));
            return true;
        });
}

Json::Value* CStandInServer::AccountByMemberId(int memberId) {
    for (Json::Value& account : m_catalogue["accounts"]) {
        if (account["memberID"].asInt() == memberId)
            return &account;
    }
    return nullptr;
}

Json::Value* CStandInServer::AccountByToken(const std::string& token) {
    for (Json::Value& account : m_catalogue["accounts"]) {
        if (!token.empty() && account["token"].asString() == token)
            return &account;
    }
    return nullptr;
}

std::string CStandInServer::FileUrl(const std::string& relativePath) const {
    return BaseUrl() + kFilesPrefix + UrlPath(relativePath);
}

namespace {

Json::Value CodeAnswer(int code) {
    Json::Value answer;
    answer["code"] = code;
    return answer;
}

Json::Value DataAnswer(const Json::Value& data) {
    Json::Value answer = CodeAnswer(0);
    answer["data"] = data;
    return answer;
}

} // namespace

CStandInServer::Reply CStandInServer::PlainReply(int status, const std::string& contentType,
                                                 const std::string& body) {
    Reply reply;
    reply.status = status;
    reply.contentType = contentType;
    reply.body = body;
    return reply;
}

CStandInServer::Reply CStandInServer::NotFound() {
    return PlainReply(404, "text/html; charset=utf-8", HtmlPage("Not Found", "<h1>404 Not Found</h1>"));
}

CStandInServer::Reply CStandInServer::JsonReply(const Json::Value& answer, const std::string& resultMember) {
    Reply reply;
    reply.body = ToJson(answer);
    reply.resultMember = resultMember;
    return reply;
}

CStandInServer::Reply CStandInServer::Login(const httplib::Request& request) {
    const std::string name = request.get_param_value("memberAccount");
    const std::string password = request.get_param_value("password");
    for (const Json::Value& account : m_catalogue["accounts"]) {
        if (account["memberAccount"].asString() != name || account["password"].asString() != password)
            continue;
        Json::Value user;
        for (const char* member : {"memberID", "identity", "memberAccount", "email", "phone", "address"})
            user[member] = account[member];
        Json::Value data;
        data["token"] = account["token"];
        data["user"] = user;
        data["sns"] = account["sns"].isArray() ? account["sns"] : Json::Value(Json::arrayValue);
        m_lastLoginMemberId = account["memberID"].asInt();
        Reply reply = JsonReply(DataAnswer(data));
        reply.cookie = "member=" + std::to_string(m_lastLoginMemberId) + "; Path=/";
        return reply;
    }
    return JsonReply(CodeAnswer(4000));
}

CStandInServer::Reply CStandInServer::ListLanguages(const httplib::Request& request) {
    Json::Value answer;
    if (!AccountByToken(request.get_param_value("token"))) {
        answer["reader"] = 1;
        return JsonReply(answer, "reader");
    }
    Json::Value langs(Json::arrayValue);
    for (const Json::Value& language : m_catalogue["languages"][request.get_param_value("sns")]) {
        Json::Value entry;
        entry["langID"] = language["langID"];
        entry["name"] = language["name"];
        entry["langname"] = language["langname"];
        langs.append(entry);
    }
    Json::Value group;
    group["langs"] = langs;
    answer["reader"] = 0;
    answer["data"].append(group);
    return JsonReply(answer, "reader");
}

CStandInServer::Reply CStandInServer::ListBrands(const httplib::Request& request) {
    if (!AccountByToken(request.get_param_value("token")))
        return JsonReply(CodeAnswer(kUnknownToken));
    const std::string langId = request.get_param_value("langId");
    Json::Value brands(Json::arrayValue);
    for (const Json::Value& brand : m_catalogue["brands"]) {
        if (brand.isMember("langId") && brand["langId"].asString() != langId)
            continue;
        Json::Value entry;
        entry["path"] = brand["path"];
        entry["carKindName"] = brand["carKindName"];
        entry["carKindFiles"] = VersionEntries(brand["carKindFiles"]);
        brands.append(entry);
    }
    return JsonReply(DataAnswer(brands));
}

CStandInServer::Reply CStandInServer::ListCommonPackages(const httplib::Request& request) {
    if (!AccountByToken(request.get_param_value("token")))
        return JsonReply(CodeAnswer(kUnknownToken));
    Json::Value packages(Json::arrayValue);
    for (const Json::Value& package : m_catalogue["commonPackages"]) {
        Json::Value entry;
        entry["name"] = package["name"];
        entry["productInfoID"] = package["productInfoID"];
        entry["vers"] = VersionEntries(package["vers"]);
        packages.append(entry);
    }
    return JsonReply(DataAnswer(packages));
}

CStandInServer::Reply CStandInServer::DownloadUrl(const httplib::Request& request) {
    const std::string path = request.get_param_value("path");
    if (!m_servedFiles.count(path))
        return JsonReply(CodeAnswer(kNoSuchFile));
    return JsonReply(DataAnswer(FileUrl(path)));
}

CStandInServer::Reply CStandInServer::MenuConfig(const httplib::Request& request) {
    const Json::Value& file = m_catalogue["menuConfig"][request.get_param_value("lang")];
    if (!file.isString())
        return JsonReply(CodeAnswer(kNoSuchFile));
    return JsonReply(DataAnswer(FileUrl(file.asString())));
}

CStandInServer::Reply CStandInServer::CustomFiles(const httplib::Request& request) {
    Json::Value files(Json::objectValue);
    const Json::Value& given = m_catalogue["customFiles"][request.get_param_value("sn")];
    for (const std::string& name : given.getMemberNames())
        files[name] = FileUrl(given[name].asString());
    return JsonReply(DataAnswer(files));
}

CStandInServer::Reply CStandInServer::UpdateUser(const httplib::Request& request) {
    Json::Value* account = AccountByMemberId(IntParam(request, "memberID"));
    if (!account)
        return JsonReply(CodeAnswer(kUnknownToken));
    if (request.has_param("memberAccount")) {
        const std::string name = request.get_param_value("memberAccount");
        if (name.empty() || name.size() > 64 || ContainsControlCharacter(name))
            return JsonReply(CodeAnswer(4051));
        for (const Json::Value& other : m_catalogue["accounts"]) {
            if (&other != account && other["memberAccount"].asString() == name)
                return JsonReply(CodeAnswer(4004));
        }
    }
    if (request.has_param("email") && request.get_param_value("email").find('@') == std::string::npos)
        return JsonReply(CodeAnswer(4050));
    for (const char* member : {"memberAccount", "phone", "email", "address"}) {
        if (request.has_param(member))
            (*account)[member] = request.get_param_value(member);
    }
    return JsonReply(CodeAnswer(0));
}

CStandInServer::Reply CStandInServer::ResetPassword(const httplib::Request& request) {
    Json::Value* account = AccountByMemberId(IntParam(request, "memberID"));
    if (!account)
        return JsonReply(CodeAnswer(kUnknownToken));
    if ((*account)["password"].asString() != request.get_param_value("oldPassword"))
        return JsonReply(CodeAnswer(4007));
    const std::string password = request.get_param_value("password");
    if (password.size() < 6)
        return JsonReply(CodeAnswer(4009));
    (*account)["password"] = password;
    return JsonReply(CodeAnswer(0));
}

CStandInServer::Reply CStandInServer::ResetPasswordByDealer(const httplib::Request& request) {
    const Json::Value* dealer = AccountByMemberId(IntParam(request, "memberID"));
    if (!dealer)
        return JsonReply(CodeAnswer(kUnknownToken));
    if ((*dealer)["identity"].asInt() != 2)
        return JsonReply(CodeAnswer(4055));
    const std::string serialNumber = request.get_param_value("sn");
    bool known = false;
    for (Json::Value& account : m_catalogue["accounts"]) {
        for (const Json::Value& listed : account["sns"]) {
            if (listed.asString() != serialNumber)
                continue;
            known = true;
            if (account["identity"].asInt() != 2) {
                account["password"] = m_catalogue.get("resetPassword", kDefaultResetPassword);
                return JsonReply(CodeAnswer(0));
            }
        }
    }
    return JsonReply(CodeAnswer(known ? 4007 : 3007));
}

CStandInServer::Reply CStandInServer::AccountPage(const httplib::Request& request) {
    // The page request carries no account data of its own: the page shows the account of the login cookie
    // when the client kept it, otherwise the account that logged in last.
    const Json::Value* account = AccountByMemberId(CookieMemberId(request.get_header_value("Cookie")));
    if (!account)
        account = AccountByMemberId(m_lastLoginMemberId);
    const auto input = [account](const char* id, const char* member) {
        const std::string value = account ? (*account)[member].asString() : std::string();
        return std::string("<p><input type=\"text\" id=\"") + id + "\" value=\"" + HtmlEscaped(value) +
               "\"></p>";
    };
    const std::string form = "<form>" + input("id_contact", "memberAccount") +
                             input("id_address", "address") + input("id_email", "email") +
                             input("id_tel", "phone") + "</form>";
    return PlainReply(200, "text/html; charset=utf-8", HtmlPage("User", form));
}

CStandInServer::Reply CStandInServer::ServeFile(const std::string& relativePath) {
    // Only the files the catalogue names are served, so no request can reach anything else on the machine.
    if (m_servedFiles.count(relativePath)) {
        std::ifstream file(m_catalogueFolder + "/" + relativePath, std::ios::binary);
        if (file) {
            std::ostringstream bytes;
            bytes << file.rdbuf();
            Reply reply = PlainReply(200, "application/octet-stream", bytes.str());
            reply.isFile = true;
            return reply;
        }
    }
    return NotFound();
}
