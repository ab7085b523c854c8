#include "stand_in_server.h"

#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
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

// The single quote is left alone, so an escaped value belongs in text or between double quotes, as
// AccountPage() places it.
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
        // A plain char may be negative, which isalnum() does not accept and which would index
        // kHexDigits out of bounds. With the cast a space (0x20) becomes %20, and a two-byte UTF-8
        // letter C3 A9 becomes %C3%A9.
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

// A missing, empty, non-numeric or too large value makes stoi() throw and comes back as 0. Digits
// followed by something else still count: "12abc" gives 12.
int IntParam(const httplib::Request& request, const char* name) {
    try {
        return std::stoi(request.get_param_value(name));
    } catch (const std::exception&) {
        return 0;
    }
}

// Copies just these three members, so whatever else the catalogue notes about a version stays out
// of the answer. Without versions the result is an empty array and not null.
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

// Title and body are inserted as they are, so a caller escapes the values it puts into them.
std::string HtmlPage(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
           body + "</body></html>\n";
}

// The cast matters for names in UTF-8: where char is signed, their bytes from 0x80 up would be
// negative and pass for control characters.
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
        // The last cookie has no ';' after it; find() then gives npos, and the minimum turns that
        // into the end of the text. In "a=1; member=7" the first round ends at 3 without a match,
        // the second skips the space to 5, ends at 13 and reads "7".
        const size_t end = std::min(cookies.find(';', start), cookies.size());
        if (cookies.compare(start, key.size(), key) == 0)
            return std::atoi(cookies.substr(start + key.size(), end - start - key.size()).c_str());
        start = end + 1;
    }
    return 0;
}

// Works on its own copy, so the caller's text keeps its case. The cast keeps negative char values
// away from tolower(), which is not defined for them.
std::string Lowered(std::string text) {
    for (char& character : text)
        character = char(std::tolower(static_cast<unsigned char>(character)));
    return text;
}

// Removes spaces and tabs but no line ends; ReadHead() cuts those off itself. Text of nothing but
// blanks gives an empty string.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A strong entity tag made from the bytes of a file, so that any change of content changes it, even a
// rewrite with as many bytes within the same tick of the file system's clock.
std::string ContentTag(const std::string& bytes) {
    // The tag is the length in hex, a dash and the hash padded to 16 digits; 10 bytes give a tag
    // that starts with "a-. The double quotes are part of it, and the comparisons of If-None-Match
    // and If-Range count on them. At most 35 characters and the final zero go into the buffer.
    const XXH64_hash_t hash = XXH3_64bits(bytes.data(), bytes.size());
    char tag[48];
    std::snprintf(tag, sizeof tag, "\"%llx-%016llx\"", static_cast<unsigned long long>(bytes.size()),
                  static_cast<unsigned long long>(hash));
    return tag;
}

// Indexed by tm_wday, which counts from Sunday as 0.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, January being 0. ParseHttpDate() also takes the position of a name as the
// month number, so the order must stay.
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), written without the locale.
std::string HttpDate(time_t time) {
    std::tm parts{};
    // gmtime_r() fills the caller's own struct, whereas gmtime() would share one between the
    // server's threads.
    gmtime_r(&time, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDayNames[parts.tm_wday],
                  parts.tm_mday, kMonthNames[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec);
    return text;
}

// Reads an HTTP date in any of its three forms: "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94
// 08:49:37 GMT" and "Sun Nov  6 08:49:37 1994". False for anything else.
bool ParseHttpDate(const std::string& text, time_t& time) {
    std::vector<std::string> words;
    std::string word;
    // The added space closes the last word. Splitting at '-' as well brings the second form to the
    // same parts as the first: "Sunday, 06-Nov-94 08:49:37 GMT" gives Sunday, 06, Nov, 94,
    // 08:49:37 and GMT.
    for (const char character : text + " ") {
        if (character == ' ' || character == ',' || character == '-') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += character;
        }
    }
    // The shortest form, "Sun Nov  6 08:49:37 1994", has exactly five words.
    if (words.size() < 5)
        return false;
    int day = -1, month = -1, year = -1, hour = -1, minute = -1, second = -1;
    // Starts at the second word: the day of the week is skipped and not checked against the date.
    // The other words are told apart by their looks, since month and day swap places between the
    // forms.
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& part = words[i];
        if (part == "GMT" && i + 1 == words.size())
            continue;
        const auto isMonth = [&part](const char* name) { return Lowered(part) == Lowered(name); };
        const auto found = std::find_if(std::begin(kMonthNames), std::end(kMonthNames), isMonth);
        if (found != std::end(kMonthNames) && month < 0) {
            month = int(found - std::begin(kMonthNames));
        } else if (part.find(':') != std::string::npos && hour < 0) {
            char end = 0;
            // The %c catches anything after the seconds: "08:49:37" converts three values,
            // "08:49:37x" four, and is refused.
            if (std::sscanf(part.c_str(), "%2d:%2d:%2d%c", &hour, &minute, &second, &end) != 3)
                return false;
        } else if (part.size() <= 4 && part.find_first_not_of("0123456789") == std::string::npos) {
            const int number = std::atoi(part.c_str());
            // The first number of one or two digits is the day, so a two-digit year must follow
            // it, as it does in the old form. A number of three or four digits goes straight to
            // the year, and a number too many is refused.
            if (day < 0 && part.size() <= 2) {
                day = number;
            } else if (year < 0) {
                // A two-digit year of the old form: from 70 on the 1900s, below that the 2000s.
                year = part.size() > 2 ? number : number + (number < 70 ? 2000 : 1900);
            } else {
                return false;
            }
        } else {
            return false;
        }
    }
    // A part that was not found still has its -1 and fails here. 60 seconds are let through for a
    // leap second.
    if (day < 1 || day > 31 || month < 0 || year < 1970 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return false;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm() reads the parts as UTC; mktime() would shift them by the machine's time zone. The
    // caller's time is written on success alone.
    time = timegm(&parts);
    return true;
}

// Whether an If-None-Match list ("*", or entity tags separated by commas) names the tag, compared weakly.
bool TagListMatches(const std::string& list, const std::string& tag) {
    // "*" stands for whatever version exists, and ServeFile() asks only after it has read the
    // file.
    if (Trimmed(list) == "*")
        return true;
    size_t at = 0;
    while (at < list.size()) {
        at = list.find_first_not_of(" \t,", at);
        if (at == std::string::npos)
            break;
        // Skipping the "W/" is what makes the comparison weak: W/"x" matches the tag "x" just as
        // "x" does.
        if (list.compare(at, 2, "W/") == 0)
            at += 2;
        // An entry without quotes ends the search with false, though a match before it has already
        // returned true.
        if (at >= list.size() || list[at] != '"')
            return false;
        const size_t end = list.find('"', at + 1);
        if (end == std::string::npos)
            return false;
        // Compares with both quotes included, as the tag carries its own. Looking for the closing
        // quote, and not for the next comma, lets a tag contain commas.
        if (list.compare(at, end + 1 - at, tag) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

// A byte range of the Range header: first-last, first- (last < 0) or the last `suffix` bytes (first < 0).
struct ByteRange {
    // -1 means not given, which cannot be mistaken for a number read, as ReadRangeNumber() takes
    // digits and no sign. "bytes=0-" gives first 0 and last -1; "bytes=-500" sets suffix to 500
    // and leaves the other two at -1.
    int64_t first = -1;
    int64_t last = -1;
    int64_t suffix = -1;
};

// Reads a number of a byte range; one too large for int64_t becomes the largest.
bool ReadRangeNumber(const std::string& text, int64_t& number) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = 0;
    for (const char digit : text) {
        // Checked before multiplying, because overflow of a signed number is undefined. Up to this
        // limit, ten times the number plus a digit of 9 still fits. The digits left over can be
        // dropped, since the whole text was checked above.
        if (number > (std::numeric_limits<int64_t>::max() - 9) / 10) {
            number = std::numeric_limits<int64_t>::max();
            return true;
        }
        number = number * 10 + (digit - '0');
    }
    return true;
}

// The single byte range a Range header asks for; false for anything else (another unit, several ranges, a
// header that cannot be read), which the server answers with the whole file.
bool ReadSingleByteRange(const std::string& header, ByteRange& range) {
    const std::string value = Trimmed(header);
    const size_t equals = value.find('=');
    if (equals == std::string::npos || Lowered(Trimmed(value.substr(0, equals))) != "bytes")
        return false;
    const std::string spec = Trimmed(value.substr(equals + 1));
    // Splitting at the first dash also sorts out several ranges: "bytes=0-1,5-9" leaves "1,5-9" as
    // the last byte, which is not a number.
    const size_t dash = spec.find('-');
    if (dash == std::string::npos)
        return false;
    const std::string first = Trimmed(spec.substr(0, dash));
    const std::string last = Trimmed(spec.substr(dash + 1));
    range = ByteRange();
    // No first byte means a suffix. A bare "bytes=-" has no number on either side and is refused
    // by ReadRangeNumber().
    if (first.empty())
        return ReadRangeNumber(last, range.suffix);
    if (!ReadRangeNumber(first, range.first))
        return false;
    if (last.empty())
        return true;
    // A reversed range such as "bytes=9-5" counts as unreadable and brings the whole file, not a
    // 416. After false the range may be half filled, so the caller must not use it.
    return ReadRangeNumber(last, range.last) && range.last >= range.first;
}

// The connection as httplib reads and writes it: the socket itself, except that the request's Range
// header is kept out of httplib's sight. httplib would otherwise cut every answer to the range on its own,
// whatever its status, and answer a Range it cannot read with 416 before the server sees the request. The
// server gets the header back before routing and decides on ranges alone.
class CConnectionStream : public httplib::Stream {
public:
    // The timeouts are in milliseconds, as poll() takes them. The stream does not own the socket:
    // process_and_close_socket() closes it after the stream is gone.
    CConnectionStream(int socket, int readTimeoutMs, int writeTimeoutMs)
        : m_socket(socket), m_readTimeoutMs(readTimeoutMs), m_writeTimeoutMs(writeTimeoutMs) {}

    // Bytes still waiting in m_head count as readable, because poll() knows nothing of them and
    // would wait for new ones from the client.
    bool is_readable() const override { return m_next < m_head.size() || Wait(POLLIN, m_readTimeoutMs); }
    bool is_writable() const override { return Wait(POLLOUT, m_writeTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        // The first read takes in the whole head, so that Range is out before httplib sees a
        // single line. Later reads empty m_head first and then go to the socket, which keeps the
        // bytes in order.
        if (!m_headRead)
            ReadHead();
        if (m_next < m_head.size()) {
            // May hand out less than was asked for, as a socket does, rather than wait for more
            // while bytes are at hand.
            const size_t count = std::min(size, m_head.size() - m_next);
            std::memcpy(ptr, m_head.data() + m_next, count);
            m_next += count;
            return ssize_t(count);
        }
        // A timeout is reported as an error (-1), while 0 from recv() below means that the client
        // has finished sending.
        if (!Wait(POLLIN, m_readTimeoutMs))
            return -1;
        ssize_t got = 0;
        do {
            got = ::recv(m_socket, ptr, size, 0);
        } while (got < 0 && errno == EINTR);
        return got;
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable())
            return -1;
        ssize_t sent = 0;
        do {
            // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise
            // SIGPIPE, which by default ends the whole process. The result may be less than size.
            sent = ::send(m_socket, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        // sockaddr_storage has room for IPv4 and IPv6 alike. When the call fails, ip and port keep
        // what the caller put there.
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ReadAddress(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ReadAddress(address, ip, port);
    }
    socket_t socket() const override { return m_socket; }

    // Settled by ReadHead(), so it tells something after the first read() and not before.
    bool HasRange() const { return m_hasRange; }
    const std::string& Range() const { return m_range; }

private:
    bool Wait(short events, int timeoutMs) const {
        pollfd watched{m_socket, events, 0};
        int ready = 0;
        do {
            ready = ::poll(&watched, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        // A hang-up or an error counts as ready, so that the recv() or send() that follows reports
        // it at once instead of the wait running out.
        return ready > 0 && (watched.revents & (events | POLLHUP | POLLERR)) != 0;
    }

    static void ReadAddress(const sockaddr_storage& address, std::string& ip, int& port) {
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
            ::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
            port = ntohs(ipv4.sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
            ::inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
            port = ntohs(ipv6.sin6_port);
        }
        // For another address family the text is still empty and the port is left as it was.
        ip = text;
    }

    // Reads the request line and the headers up to the blank line after them, and takes out the Range
    // header (the last one when there are several). A head that does not end within the size httplib
    // accepts, or before the client stops sending, goes to httplib as it came.
    void ReadHead() {
        // Set before anything can fail, so that a head that timed out or broke off is not read a
        // second time.
        m_headRead = true;
        constexpr size_t kLongestHead = 64 * 1024;
        size_t end = std::string::npos;
        // The search comes first in the condition, so a head completed by the last recv() is found
        // even when it has reached the size limit, and end holds the result after the loop
        // whichever way it stopped.
        while ((end = m_head.find("\r\n\r\n")) == std::string::npos && m_head.size() < kLongestHead &&
               Wait(POLLIN, m_readTimeoutMs)) {
            char buffer[4096];
            ssize_t got = 0;
            do {
                got = ::recv(m_socket, buffer, sizeof buffer, 0);
            } while (got < 0 && errno == EINTR);
            if (got <= 0)
                break;
            // This may bring bytes from beyond the head too; they stay in m_head behind the blank
            // line and are handed out from there.
            m_head.append(buffer, size_t(got));
        }
        if (end == std::string::npos)
            return;
        std::string kept;
        size_t start = 0;
        // end is where the last header's own line end starts, so end + 2 is just past that header.
        // For "GET / HTTP/1.1", "Range: bytes=0-4" and a blank line, end is 32: the lines start at
        // 0 and 16, the second is taken out, and the loop stops at 34.
        while (start < end + 2) {
            const size_t lineEnd = m_head.find("\r\n", start) + 2;
            const std::string line = m_head.substr(start, lineEnd - start);
            const size_t colon = line.find(':');
            // The request line at 0 is passed over, as its target may contain a colon.
            if (start > 0 && colon != std::string::npos &&
                Lowered(Trimmed(line.substr(0, colon))) == "range") {
                m_hasRange = true;
                // The length leaves out the name, the colon and the two characters of the line
                // end.
                m_range = Trimmed(line.substr(colon + 1, line.size() - 2 - colon - 1));
            } else {
                kept += line;
            }
            start = lineEnd;
        }
        // Puts back the blank line and whatever followed it.
        m_head = kept + m_head.substr(end + 2);
    }

    int m_socket;
    int m_readTimeoutMs;
    int m_writeTimeoutMs;
    bool m_headRead = false;
    std::string m_head; // what was read of the request, without its Range header
    size_t m_next = 0;  // the first byte of m_head not yet read by httplib
    bool m_hasRange = false;
    std::string m_range;
};

StandInRequest LoggedRequest(const httplib::Request& request) {
    StandInRequest logged;
    logged.path = request.path;
    // The query comes from the raw target, so it is logged with its percent-encoding as the client
    // sent it, while path is the one httplib has decoded.
    const size_t queryStart = request.target.find('?');
    if (queryStart != std::string::npos)
        logged.query = request.target.substr(queryStart + 1);
    // Names are lowered so that a lookup need not know how the client wrote them. Of a header sent
    // several times, the one visited last stays.
    for (const auto& [name, value] : request.headers)
        logged.headers[Lowered(name)] = value;
    return logged;
}

} // namespace

// httplib's server, with every connection read through CConnectionStream. Like httplib's own handling with
// keep-alive off, it answers one request per connection, once the client has sent something, and none after
// stop().
class CStandInServer::CServer : public httplib::Server {
private:
    bool process_and_close_socket(socket_t socket) override {
        bool processed = false;
        // A client that connects and sends nothing is dropped without an answer; the socket is
        // shut down and closed below either way.
        if (AwaitRequest(socket)) {
            const auto milliseconds = [](time_t seconds, time_t microseconds) {
                // 5 seconds and 500000 microseconds give 5500.
                return int(seconds * 1000 + microseconds / 1000);
            };
            CConnectionStream stream(socket, milliseconds(read_timeout_sec_, read_timeout_usec_),
                                     milliseconds(write_timeout_sec_, write_timeout_usec_));
            bool closed = false;
            // The true asks httplib to close the connection after this answer. The function runs
            // once the headers are read and before routing, so Handle() finds Range among them and
            // the log shows it.
            processed = process_request(stream, true, closed, [&stream](httplib::Request& request) {
                if (stream.HasRange())
                    request.set_header("Range", stream.Range());
            });
        }
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
        return processed;
    }

    bool AwaitRequest(socket_t socket) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        // Waits in steps of 10 ms, since stop() sets svr_sock_ to INVALID_SOCKET and a single long
        // poll() would not notice. The steady clock keeps the limit right when the system time is
        // changed.
        while (svr_sock_ != INVALID_SOCKET && std::chrono::steady_clock::now() < deadline) {
            pollfd watched{socket, POLLIN, 0};
            const int ready = ::poll(&watched, 1, 10);
            if (ready > 0)
                return true;
            if (ready < 0 && errno != EINTR)
                return false;
        }
        return false;
    }
};

CStandInServer::CStandInServer(std::string catalogueFolder) : m_catalogueFolder(std::move(catalogueFolder)) {}

// Destroying a thread that has not been joined would end the program, so the destructor stops the
// server as well.
CStandInServer::~CStandInServer() {
    Stop();
}

// Reads into local variables and swaps them in at the very end, so a failed load leaves the former
// catalogue in use and m_lastError tells why.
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
    // The paths DownloadUrl() and ServeFile() accept. Collecting them also checks the types on the
    // way, as jsoncpp throws on a value it cannot convert.
    std::set<std::string> served;
    try {
        for (Json::Value& account : catalogue["accounts"]) {
            // An account without a token of its own gets one made from its number: memberID 7 gets
            // "tk7".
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

bool CStandInServer::Start(int port, const std::string& address) {
    if (m_server)
        return false;
    // Nothing it serves may leave the machine.
    in_addr loopback{};
    if (inet_pton(AF_INET, address.c_str(), &loopback) != 1 || (ntohl(loopback.s_addr) >> 24) != 127) {
        m_lastError = "not a loopback address of IPv4: " + address;
        return false;
    }
    if (!LoadCatalogue())
        return false;
    m_address = address;
    m_stopping = false;
    m_server = std::make_unique<CServer>();
    // One request per connection: a connection a client keeps open would hold Stop() for the whole
    // keep-alive time.
    m_server->set_keep_alive_max_count(1);
    m_server->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        Handle(request, response);
    });
    if (port == 0) {
        m_port = m_server->bind_to_any_port(m_address);
    } else {
        m_port = m_server->bind_to_port(m_address, port) ? port : -1;
    }
    if (m_port <= 0) {
        m_lastError = "cannot bind " + m_address + ":" + std::to_string(port);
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
    // The order counts: the flag first, so that answers pausing in Send() or SendSlowly() give up;
    // then stop(), which ends listening; then the wait for the thread; and last the server object,
    // which the thread uses until then. A second call does nothing.
    m_stopping = true;
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
    m_server.reset();
}

void CStandInServer::GoAway() {
    if (m_server)
        m_server->stop();
}

std::string CStandInServer::BaseUrl() const {
    return "http://" + m_address + ":" + std::to_string(m_port);
}

void CStandInServer::InjectFault(const std::string& path, const StandInFault& fault) {
    std::lock_guard lock(m_mutex);
    // One fault per path: a new one replaces the old together with its remaining count. The path
    // is compared without a query.
    m_faults[path] = fault;
}

void CStandInServer::ClearFaults() {
    std::lock_guard lock(m_mutex);
    m_faults.clear();
}

// Returns a copy, so the caller can go through it while new requests are logged. A request still
// being worked on is in it already, but its status and bytes are filled in after Send().
std::vector<StandInRequest> CStandInServer::RequestLog() const {
    std::lock_guard lock(m_mutex);
    return m_log;
}

// Gives the queries in the order the requests came, with an empty string for a request that had
// none.
std::vector<std::string> CStandInServer::QueriesFor(const std::string& path) const {
    std::vector<std::string> queries;
    for (const StandInRequest& request : RequestLog()) {
        if (request.path == path)
            queries.push_back(request.query);
    }
    return queries;
}

// The hook runs on the server's own thread before the answer is made, so the client waits for it.
// It must not call Stop(), which would wait for the very request the hook belongs to.
void CStandInServer::SetRequestHook(RequestHook hook) {
    std::lock_guard lock(m_mutex);
    m_requestHook = std::move(hook);
}

void CStandInServer::ClearRequestLog() {
    std::lock_guard lock(m_mutex);
    // Keeps the numbering of requests going across a clear. After 3 entries are cleared, the next
    // request has number 3 and stands at index 0.
    m_logCleared += m_log.size();
    m_log.clear();
}

// The caller holds m_mutex. With times at 2, the first request leaves 1, the second leaves 0 and
// removes the fault, and the third is answered normally. A negative count is not used up and lasts
// until it is replaced or cleared; a count of 0 has no effect.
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
    uint64_t number = 0; // of the request among all logged
    {
        // Logged before the hook and the answer, so that the hook already finds this request in
        // the log.
        std::lock_guard lock(m_mutex);
        number = m_logCleared + m_log.size();
        m_log.push_back(logged);
        hook = m_requestHook;
    }
    // Outside the lock: the hook may well ask the server for its log.
    if (hook)
        hook(logged);
    {
        std::lock_guard lock(m_mutex);
        // The normal answer is built even when a fault will replace it, so a login or a password
        // change takes effect although the client is told otherwise. The fault is taken under the
        // same lock, so two requests cannot use up the same count.
        faulty = TakeFault(request.path, fault);
        reply = Route(request);
    }
    // Runs without the lock on this request's own copies, so that other requests can go on
    // meanwhile.
    const Answered answered = Send(reply, faulty ? &fault : nullptr, response);
    std::lock_guard lock(m_mutex);
    // Unless the log was cleared meanwhile.
    if (number >= m_logCleared && number - m_logCleared < m_log.size()) {
        m_log[number - m_logCleared].status = answered.status;
        m_log[number - m_logCleared].bodyBytes = answered.bodyBytes;
    }
}

// The caller holds m_mutex, and the methods called here read and change the catalogue on the
// strength of that.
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
    // rfind() from position 0 can match at the very start alone, so this tests for the prefix.
    // "/files/a/b.bin" leaves "a/b.bin", the form the catalogue uses.
    if (path.rfind(kFilesPrefix, 0) == 0)
        return ServeFile(request, path.substr(std::string(kFilesPrefix).size()));
    return NotFound();
}

void CStandInServer::SetFileSendRate(int64_t bytesPerSecond) {
    // 0 or less means full speed. Send() reads the rate once per answer, so a change does not
    // touch an answer already on its way.
    m_fileSendRate = bytesPerSecond;
}

void CStandInServer::SetRangesAndValidatorsIgnored(bool ignored) {
    // While set, ServeFile() sends the whole file with status 200 and without its tag, date and
    // range headers.
    m_plainFiles = ignored;
}

void CStandInServer::SetIfRangeIgnored(bool ignored) {
    // While set, a range is served even if If-Range names another version, like a server that does
    // not know that header.
    m_ifRangeIgnored = ignored;
}

CStandInServer::Answered CStandInServer::Send(const Reply& reply, const StandInFault* fault,
                                              httplib::Response& response) {
    const auto answer = [&](int status, const std::string& body, const std::string& contentType) {
        response.status = status;
        // An answer without body (a 304, a 416) has no type either.
        if (!body.empty() || !contentType.empty())
            response.set_content(body, contentType);
        return Answered{status, int64_t(body.size())};
    };
    // The normal answer's own headers go with it, and with the faults that send a part of it.
    const bool partOfTheAnswer =
        fault && (fault->kind == StandInFault::Kind::CutShort || fault->kind == StandInFault::Kind::Stall);
    if (!fault || partOfTheAnswer) {
        for (const auto& [name, value] : reply.headers)
            response.set_header(name, value);
    }
    // A file of the catalogue goes at the line's speed, and so does a body put in its place.
    const int64_t rate = m_fileSendRate.load();
    if (reply.isFile && rate > 0 && (!fault || fault->kind == StandInFault::Kind::Raw)) {
        Reply sent = reply;
        if (fault) {
            sent.status = fault->value;
            sent.body = fault->body;
        }
        if (sent.body.empty())
            return answer(sent.status, sent.body, sent.contentType);
        SendSlowly(sent, rate, response);
        return {sent.status, int64_t(sent.body.size())};
    }
    // Without body there is nothing to cut or to hold back.
    if (!fault || (partOfTheAnswer && reply.body.empty())) {
        if (!reply.location.empty())
            response.set_header("Location", reply.location);
        if (!reply.cookie.empty())
            response.set_header("Set-Cookie", reply.cookie);
        return answer(reply.status, reply.body, reply.contentType);
    }
    switch (fault->kind) {
    case StandInFault::Kind::Code: {
        Json::Value body;
        body[reply.resultMember] = fault->value;
        return answer(200, ToJson(body), "application/json");
    }
    case StandInFault::Kind::NotJson:
        return answer(200, "this answer is not JSON", "text/plain");
    case StandInFault::Kind::WrongType: {
        Json::Value body;
        std::istringstream normal(reply.body);
        Json::parseFromStream(Json::CharReaderBuilder(), normal, &body, nullptr);
        if (!body.isObject())
            body = Json::Value(Json::objectValue);
        body[reply.resultMember] =
            std::to_string(body[reply.resultMember].isInt() ? body[reply.resultMember].asInt() : 0);
        return answer(200, ToJson(body), "application/json");
    }
    case StandInFault::Kind::HttpError: {
        const std::string title = std::to_string(fault->value) + " Error";
        return answer(fault->value, HtmlPage(title, "<h1>" + title + "</h1><p>The server met an error.</p>"),
                      "text/html; charset=utf-8");
    }
    case StandInFault::Kind::Raw:
        if (!fault->location.empty())
            response.set_header("Location", fault->location);
        return answer(fault->value, fault->body, "application/json");
    case StandInFault::Kind::Silent: {
        // Held here, before anything is sent: a client sees a server that took the request and never
        // answers, whatever stall limit it has.
        while (!m_stopping)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        response.status = 200;
        response.set_content_provider(size_t(1), "application/json",
                                      [](size_t, size_t, httplib::DataSink&) { return false; });
        return {0, 0};
    }
    case StandInFault::Kind::CutShort:
    case StandInFault::Kind::Stall:
        break;
    }
    // Both announce the whole body (of a 206, the range) and send its first bytes; a cut answer then ends
    // the connection, a stalled one pauses.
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
    return {reply.status, int64_t(stall ? body.size() : firstBytes)};
}

// A tenth of a second's worth of bytes at a time, then the rest of that tenth asleep.
void CStandInServer::SendSlowly(const Reply& reply, int64_t bytesPerSecond, httplib::Response& response) {
    // A copy for the same reason as in Send(): the sending starts after the reply is gone.
    const std::string body = reply.body;
    // A rate of 1000 gives slices of 100 bytes. Below 10 the slice is still one byte, so the
    // slowest real rate is about 10 bytes a second.
    const size_t slice = size_t(std::max<int64_t>(1, bytesPerSecond / 10));
    std::atomic<bool>* stopping = &m_stopping;
    response.status = reply.status;
    response.set_content_provider(
        body.size(), reply.contentType,
        [body, slice, stopping](size_t offset, size_t length, httplib::DataSink& sink) {
            const auto started = std::chrono::steady_clock::now();
            if (*stopping || !sink.write(body.data() + offset, std::min(length, slice)))
                return false;
            // Counted from before the write, so the time the write took is part of the tenth and
            // does not slow the rate further.
            std::this_thread::sleep_until(started + std::chrono::milliseconds(100));
            return true;
        });
}

// The pointer leads into m_catalogue itself, so changes through it last, and it may be used only
// while m_mutex is held: a reload replaces what it points to.
Json::Value* CStandInServer::AccountByMemberId(int memberId) {
    for (Json::Value& account : m_catalogue["accounts"]) {
        if (account["memberID"].asInt() == memberId)
            return &account;
    }
    return nullptr;
}

Json::Value* CStandInServer::AccountByToken(const std::string& token) {
    for (Json::Value& account : m_catalogue["accounts"]) {
        // A request without a token reads as an empty string, which must not match an account
        // whose token is empty.
        if (!token.empty() && account["token"].asString() == token)
            return &account;
    }
    return nullptr;
}

std::string CStandInServer::FileUrl(const std::string& relativePath) const {
    // "maps/a b.bin" becomes "/files/maps/a%20b.bin" after the base URL; httplib decodes it again
    // before ServeFile() looks it up.
    return BaseUrl() + kFilesPrefix + UrlPath(relativePath);
}

namespace {

Json::Value CodeAnswer(int code) {
    Json::Value answer;
    answer["code"] = code;
    return answer;
}

// Code 0 marks success. Refusals come from CodeAnswer() with another number and have no data.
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

// resultMember is not sent; it tells Send() which member the Code and WrongType faults have to
// change.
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
        // Name and password are tested together, so a wrong password and an unknown name end in
        // the same code.
        if (account["memberAccount"].asString() != name || account["password"].asString() != password)
            continue;
        Json::Value user;
        // Members are picked by name, so the password stays out of the answer.
        for (const char* member : {"memberID", "identity", "memberAccount", "email", "phone", "address"})
            user[member] = account[member];
        Json::Value data;
        data["token"] = account["token"];
        data["user"] = user;
        // An account without serial numbers gets an empty list, so the client finds an array in
        // either case.
        data["sns"] = account["sns"].isArray() ? account["sns"] : Json::Value(Json::arrayValue);
        // AccountPage() falls back on this when the client does not send the cookie set below.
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
        // This call reports its result in "reader" instead of "code": 0 for success, 1 for a token
        // that is not known.
        answer["reader"] = 1;
        return JsonReply(answer, "reader");
    }
    Json::Value langs(Json::arrayValue);
    // A serial number the catalogue does not list yields no languages, and the answer is still a
    // success with an empty list.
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
        // A brand without a langId is listed whatever language is asked for.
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
        // The versions have the same shape as those of a brand, though under another name.
        entry["vers"] = VersionEntries(package["vers"]);
        packages.append(entry);
    }
    return JsonReply(DataAnswer(packages));
}

CStandInServer::Reply CStandInServer::DownloadUrl(const httplib::Request& request) {
    const std::string path = request.get_param_value("path");
    // Checks the catalogue and not the disk: a listed file that is missing gets its URL here and a
    // 404 from ServeFile().
    if (!m_servedFiles.count(path))
        return JsonReply(CodeAnswer(kNoSuchFile));
    return JsonReply(DataAnswer(FileUrl(path)));
}

CStandInServer::Reply CStandInServer::MenuConfig(const httplib::Request& request) {
    // A language that is not listed reads as null, which is not a string and ends in the refusal.
    const Json::Value& file = m_catalogue["menuConfig"][request.get_param_value("lang")];
    if (!file.isString())
        return JsonReply(CodeAnswer(kNoSuchFile));
    return JsonReply(DataAnswer(FileUrl(file.asString())));
}

CStandInServer::Reply CStandInServer::CustomFiles(const httplib::Request& request) {
    Json::Value files(Json::objectValue);
    const Json::Value& given = m_catalogue["customFiles"][request.get_param_value("sn")];
    // Maps each name to a URL in place of the catalogue's path. An unknown serial number has no
    // names and gives an empty object with code 0.
    for (const std::string& name : given.getMemberNames())
        files[name] = FileUrl(given[name].asString());
    return JsonReply(DataAnswer(files));
}

// The checks all come before the first write, so a refused request changes nothing. A parameter
// that is not sent is neither checked nor changed.
CStandInServer::Reply CStandInServer::UpdateUser(const httplib::Request& request) {
    Json::Value* account = AccountByMemberId(IntParam(request, "memberID"));
    if (!account)
        return JsonReply(CodeAnswer(kUnknownToken));
    if (request.has_param("memberAccount")) {
        const std::string name = request.get_param_value("memberAccount");
        // The length is counted in bytes, so 64 is reached by 32 letters that take two bytes each
        // in UTF-8.
        if (name.empty() || name.size() > 64 || ContainsControlCharacter(name))
            return JsonReply(CodeAnswer(4051));
        for (const Json::Value& other : m_catalogue["accounts"]) {
            // Comparing addresses leaves out the account itself, so a client may send its
            // unchanged name along with other changes.
            if (&other != account && other["memberAccount"].asString() == name)
                return JsonReply(CodeAnswer(4004));
        }
    }
    if (request.has_param("email") && request.get_param_value("email").find('@') == std::string::npos)
        return JsonReply(CodeAnswer(4050));
    for (const char* member : {"memberAccount", "phone", "email", "address"}) {
        // Changes the catalogue in memory and not its file. Later logins and the account page show
        // the new values.
        if (request.has_param(member))
            (*account)[member] = request.get_param_value(member);
    }
    return JsonReply(CodeAnswer(0));
}

CStandInServer::Reply CStandInServer::ResetPassword(const httplib::Request& request) {
    Json::Value* account = AccountByMemberId(IntParam(request, "memberID"));
    if (!account)
        return JsonReply(CodeAnswer(kUnknownToken));
    // The old password is checked before the length of the new one, so a request wrong in both
    // respects gets 4007 and not 4009.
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
    // Identity 2 marks a dealer here, and no other account may reset someone else's password this
    // way.
    if ((*dealer)["identity"].asInt() != 2)
        return JsonReply(CodeAnswer(4055));
    const std::string serialNumber = request.get_param_value("sn");
    // Tells a serial number listed under dealers alone (4007) from one that no account lists
    // (3007).
    bool known = false;
    for (Json::Value& account : m_catalogue["accounts"]) {
        for (const Json::Value& listed : account["sns"]) {
            if (listed.asString() != serialNumber)
                continue;
            known = true;
            // Dealers are passed over, so the search goes on when a dealer's entry comes before
            // the owner's. The first account of another kind that lists the number is reset, and
            // the search ends there.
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
    // Also the way for a cookie naming a member the catalogue does not have.
    if (!account)
        account = AccountByMemberId(m_lastLoginMemberId);
    // With no account at all the page still comes with status 200 and empty fields. The values are
    // escaped because clients can set them through UpdateUser().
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

CStandInServer::Reply CStandInServer::ServeFile(const httplib::Request& request,
                                                const std::string& relativePath) {
    // Only the files the catalogue names are served, so no request can reach anything else on the machine.
    if (!m_servedFiles.count(relativePath))
        return NotFound();
    const std::string path = m_catalogueFolder + "/" + relativePath;
    std::ifstream file(path, std::ios::binary);
    struct stat info {};
    // A file the catalogue names but the disk lacks gets the same answer as an unknown one.
    if (!file || ::stat(path.c_str(), &info) != 0)
        return NotFound();
    std::ostringstream bytes;
    // The whole file is read at once, so the tag, the size and the range below describe the same
    // bytes.
    bytes << file.rdbuf();
    Reply reply = PlainReply(200, "application/octet-stream", bytes.str());
    // Set before the early return, so the send rate applies to plain files too.
    reply.isFile = true;
    if (m_plainFiles)
        return reply;

    // Made from the whole file before a range is cut out, so a 206 has the same tag as the 200 and
    // a client can tell that the parts belong together.
    const std::string tag = ContentTag(reply.body);
    const time_t modified = info.st_mtime;
    reply.headers = {{"Accept-Ranges", "bytes"}, {"ETag", tag}, {"Last-Modified", HttpDate(modified)}};
    // Clears the type along with the body, as Send() sets no content at all when both are empty.
    // The headers collected so far stay.
    const auto bodiless = [&reply](int status) {
        reply.status = status;
        reply.body.clear();
        reply.contentType.clear();
        return reply;
    };
    // The conditions in the order a web server weighs them: If-None-Match, else If-Modified-Since; then the
    // range, unless If-Range names another version of the file.
    time_t date = 0;
    // Once If-None-Match is present the date is not looked at, even if no tag matches. A date that
    // cannot be read is passed over as if it had not been sent.
    if (request.has_header("If-None-Match")) {
        if (TagListMatches(request.get_header_value("If-None-Match"), tag))
            return bodiless(304);
    } else if (request.has_header("If-Modified-Since") &&
               ParseHttpDate(request.get_header_value("If-Modified-Since"), date) && modified <= date) {
        return bodiless(304);
    }
    ByteRange range;
    if (!request.has_header("Range") || !ReadSingleByteRange(request.get_header_value("Range"), range))
        return reply;
    if (request.has_header("If-Range") && !m_ifRangeIgnored) {
        // A tag must be this file's exactly (a weak one never is); a date, its modification time.
        const std::string version = Trimmed(request.get_header_value("If-Range"));
        // The slash in "W/" matters: a date may begin with "Wed". A weak tag reaches the exact
        // comparison and fails it, as this file's tag starts with a quote.
        const bool current = version.rfind('"', 0) == 0 || version.rfind("W/", 0) == 0
                                 ? version == tag
                                 : ParseHttpDate(version, date) && date == modified;
        if (!current)
            return reply;
    }
    const int64_t size = int64_t(reply.body.size());
    int64_t first = range.first;
    // The end is cut to the file: with 10 bytes both "4-" and "4-99" mean 4 to 9.
    int64_t last = range.last < 0 ? size - 1 : std::min(range.last, size - 1);
    if (range.first < 0) {
        // With 10 bytes a suffix of 3 gives 7 to 9, and one of 30 the whole file from 0. A suffix
        // of 0 gives first 10 and last -1, which the check below refuses.
        first = size - std::min(range.suffix, size);
        last = range.suffix > 0 ? size - 1 : -1;
    }
    // In an empty file no range can be met, since even first 0 is not below size 0.
    if (first >= size || last < first) {
        // Tells the client the real size, so that it can ask again with a range that fits.
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return bodiless(416);
    }
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(last) + "/" + std::to_string(size));
    reply.status = 206;
    // Both ends belong to the range, hence the + 1: 4 to 9 are 6 bytes.
    reply.body = reply.body.substr(size_t(first), size_t(last - first + 1));
    return reply;
}
