#pragma once

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// The HTTP session of a login that the account page reader uses. Its reads share cookies, DNS answers and
// connections, so a page read after another sees the cookies the first one got. A CSession holds it
// (CSession::web), shared by the session's copies, and it goes with the last of them. Reads may come from any
// thread.
class CWebSession {
public:
    explicit CWebSession(const QString& userAgent);
    ~CWebSession();
    CWebSession(const CWebSession&) = delete;
    CWebSession& operator=(const CWebSession&) = delete;

    // False when libcurl could not give the session its shared state.
    bool IsValid() const { return m_share != nullptr; }
    QString UserAgent() const { return m_userAgent; }

    // Reads address and hands the body to onData piece by piece as it arrives (onData returns false to stop
    // the read). Whatever the HTTP status, the body is what the server sent; the reader decides what an error
    // page means. True when the body was read to its end; otherwise *errorText (when given) holds the
    // transport's own text for the failure, and the proxy the read went through (ProxyNote). A refused
    // connection is tried again up to five times.
    bool Read(const QString& address, const std::function<bool(const QByteArray&)>& onData,
              QString* errorText = nullptr);
    // The same, collecting the whole body.
    bool ReadAll(const QString& address, QByteArray& body, QString* errorText = nullptr);

    // Lets a transfer of another handle take part in the session: it sends the session's cookies and the
    // cookies it gets are kept for the session's later reads (it also shares DNS answers and connections).
    // The login uses it, so that the account page read afterwards is the logged-in member's.
    void ShareWith(CURL* handle) const;

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* session);
    static void Unlock(CURL*, curl_lock_data data, void* session);

    QString m_userAgent;
    CURLSH* m_share = nullptr;
    std::mutex m_locks[CURL_LOCK_DATA_LAST];
};

// "BremHelper" and the low 32 bits of the milliseconds since boot as eight upper-case hex digits.
QString SessionUserAgent(uint64_t millisecondsSinceBoot);
uint64_t MillisecondsSinceBoot();

// A new web session with the user agent of this moment (SessionUserAgent), for a front end's session.
std::shared_ptr<CWebSession> MakeWebSession();
