#include "server/curl_setup.h"

#include "platform/task_control.h"
#include "server/http_transport.h"

#include <QByteArray>

namespace {

// Proxies come from the environment as curl reads them. A proxy cannot reach this machine's loopback, so
// loopback addresses are always added to the environment's own exceptions rather than replacing them.
QByteArray NoProxyList() {
    QByteArray list = qgetenv("NO_PROXY");
    if (list.isEmpty())
        list = qgetenv("no_proxy");
    if (!list.isEmpty())
        list += ',';
    return list + "127.0.0.1,localhost,::1";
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
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, FollowTaskControl);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &TaskControlOfThisThread());
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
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
