#include "server/curl_setup.h"

#include "core/ui_strings.h"
#include "platform/task_control.h"
#include "server/http_transport.h"

#include <QByteArray>
#include <QUrl>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/socket.h>

namespace {

// Loopback is never proxied: a proxy cannot reach this machine's own servers.
constexpr char kLoopbackHosts[] = "127.0.0.1,localhost,::1";

// The environment's variable as curl reads it: the lower-case name first, then the upper-case one. Null when
// neither is set (an empty value is set).
QByteArray EnvironmentValue(const char* lowerName, const char* upperName) {
    if (const char* value = std::getenv(lowerName))
        return QByteArray(value);
    if (upperName)
        if (const char* value = std::getenv(upperName))
            return QByteArray(value);
    return QByteArray();
}

// The hosts no transfer sends through a proxy: the environment's own exceptions with loopback added rather
// than replacing them. A lone "*" (no proxy for any host) stays alone, as curl only reads it so.
QByteArray NoProxyList() {
    const QByteArray list = EnvironmentValue("no_proxy", "NO_PROXY").trimmed();
    if (list == "*")
        return list;
    return list.isEmpty() ? QByteArray(kLoopbackHosts) : list + ',' + kLoopbackHosts;
}

// Whether the numeric address host lies in the network of pattern ("10.1.0.0/16", or one address), of the
// same family; a pattern without bits names one address.
bool AddressInNetwork(int family, const QByteArray& host, const QByteArray& pattern) {
    const qsizetype slash = pattern.indexOf('/');
    const int maxBits = family == AF_INET ? 32 : 128;
    int bits = maxBits;
    if (slash >= 0) {
        bool isNumber = false;
        bits = pattern.mid(slash + 1).toInt(&isNumber);
        if (!isNumber || bits > maxBits || bits < 0)
            return false;
        if (bits == 0)
            bits = maxBits;
    }
    unsigned char hostBytes[16] = {};
    unsigned char networkBytes[16] = {};
    if (inet_pton(family, host.constData(), hostBytes) != 1 ||
        inet_pton(family, pattern.left(slash < 0 ? pattern.size() : slash).constData(), networkBytes) != 1)
        return false;
    const int wholeBytes = bits / 8;
    if (std::memcmp(hostBytes, networkBytes, size_t(wholeBytes)) != 0)
        return false;
    const int restBits = bits % 8;
    if (restBits == 0)
        return true;
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - restBits));
    return (hostBytes[wholeBytes] & mask) == (networkBytes[wholeBytes] & mask);
}

// Whether list exempts host, read as curl reads a no-proxy list: "*" alone exempts every host; otherwise
// patterns separated by commas or blanks; a name matches itself and every name below it, leading and
// trailing dots aside; a numeric address matches an address or network ("10.0.0.0/8") of its family.
bool ExemptedFromProxy(QByteArray host, const QByteArray& list) {
    if (host.isEmpty() || list.isEmpty())
        return false;
    if (list == "*")
        return true;
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    unsigned char scratch[16];
    const int family = inet_pton(AF_INET, host.constData(), scratch) == 1    ? AF_INET
                       : inet_pton(AF_INET6, host.constData(), scratch) == 1 ? AF_INET6
                                                                             : AF_UNSPEC;
    if (family == AF_UNSPEC && host.endsWith('.'))
        host.chop(1);
    const auto isBlank = [](char character) { return character == ' ' || character == '\t'; };
    qsizetype at = 0;
    while (at < list.size()) {
        while (at < list.size() && (isBlank(list[at]) || list[at] == ','))
            ++at;
        const qsizetype start = at;
        while (at < list.size() && !isBlank(list[at]) && list[at] != ',')
            ++at;
        QByteArray pattern = list.mid(start, at - start);
        if (family != AF_UNSPEC) {
            if (!pattern.isEmpty() && AddressInNetwork(family, host, pattern))
                return true;
        } else {
            if (pattern.endsWith('.'))
                pattern.chop(1);
            if (pattern.startsWith('.'))
                pattern.remove(0, 1);
            const QByteArray name = host.toLower();
            pattern = pattern.toLower();
            if (!pattern.isEmpty() && (name == pattern || (name.endsWith(pattern) &&
                                                           name[name.size() - pattern.size() - 1] == '.')))
                return true;
        }
        while (at < list.size() && (isBlank(list[at]) || list[at] == ','))
            ++at;
    }
    return false;
}

// Curl calls this about once a second while it waits, and often while data flows.
int FollowTaskControl(void* control, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<CTaskControl*>(control)->Proceed() ? 0 : 1;
}

} // namespace

void ApplyTransferDefaults(CURL* handle) {
    const TransportLimits limits = CurrentTransportLimits();
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.stallBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, NoProxyList().constData());
    // Curl copies the texts it is given. An empty proxy turns the environment's off.
    if (const std::optional<QString> proxy = CurrentProxySetting())
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy->toUtf8().constData());
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, FollowTaskControl);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &TaskControlOfThisThread());
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

QString ProxyForAddress(const QString& url) {
    const QUrl address(url);
    if (ExemptedFromProxy(address.host(QUrl::FullyEncoded).toUtf8(), NoProxyList()))
        return QString();
    if (const std::optional<QString> proxy = CurrentProxySetting())
        return *proxy;
    const QString scheme = address.scheme().toLower();
    // Curl never reads HTTP_PROXY: a web server's programs get the client's "Proxy:" header under that name.
    QByteArray proxy = scheme == QLatin1String("http")    ? EnvironmentValue("http_proxy", nullptr)
                       : scheme == QLatin1String("https") ? EnvironmentValue("https_proxy", "HTTPS_PROXY")
                                                          : QByteArray();
    if (proxy.isNull())
        proxy = EnvironmentValue("all_proxy", "ALL_PROXY");
    return QString::fromLocal8Bit(proxy);
}

QString ProxyShownAs(const QString& proxy) {
    const qsizetype schemeEnd = proxy.indexOf(QLatin1String("://"));
    const qsizetype hostStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    // The last '@' ends the credentials: a password may hold '@' or '/' of its own.
    const qsizetype at = proxy.lastIndexOf(QLatin1Char('@'));
    return at < hostStart ? proxy : proxy.left(hostStart) + proxy.mid(at + 1);
}

QString ProxyNote(const QString& url) {
    const QString proxy = ProxyForAddress(url);
    if (proxy.isEmpty())
        return QString();
    const QString text = LookupText("net_throughproxy");
    return text == QLatin1String(kUndefinedText) ? text : text.arg(ProxyShownAs(proxy));
}

CCurlGlobal::CCurlGlobal() : m_ready(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

CCurlGlobal::~CCurlGlobal() {
    if (m_ready)
        curl_global_cleanup();
}

CCurlEasy::CCurlEasy() : m_handle(curl_easy_init()) {}

CCurlEasy::~CCurlEasy() {
    if (m_handle)
        curl_easy_cleanup(m_handle);
    curl_slist_free_all(m_headers);
}

void CCurlEasy::AddHeader(const char* line) {
    if (curl_slist* extended = curl_slist_append(m_headers, line))
        m_headers = extended;
}
