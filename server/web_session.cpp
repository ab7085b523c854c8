#include "server/web_session.h"

#include "server/curl_setup.h"

#include <ctime>

namespace {

// The session waits longer for a connection than the single downloads: the account page is read while the
// user looks at the page.
constexpr long kSessionConnectSeconds = 90;
constexpr int kConnectRetries = 5;

struct ReadTarget {
    const std::function<bool(const QByteArray&)>* onData;
};

size_t DeliverPiece(char* data, size_t size, size_t count, void* target) {
    const size_t bytes = size * count;
    const auto* reader = static_cast<ReadTarget*>(target);
    // Returning fewer bytes than curl delivered makes it abort with a write error, which is how a
    // false from the callback ends the transfer. The piece is a deep copy, so the callback may
    // keep it after curl reuses its buffer.
    return (*reader->onData)(QByteArray(data, qsizetype(bytes))) ? bytes : 0;
}

} // namespace

CWebSession::CWebSession(const QString& userAgent) : m_userAgent(userAgent), m_share(curl_share_init()) {
    if (!m_share)
        return;
    curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &CWebSession::Lock);
    curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &CWebSession::Unlock);
    // Curl passes this pointer to both lock callbacks, so the session must stay at the same
    // address while the share exists.
    curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

CWebSession::~CWebSession() {
    // Curl refuses to free a share that a handle still uses, so the transfers joined to it must
    // have ended before this.
    if (m_share)
        curl_share_cleanup(m_share);
}

void CWebSession::Lock(CURL*, curl_lock_data data, curl_lock_access, void* session) {
    // Each kind of shared data has its own lock, so a transfer working on cookies does not hold up
    // one that is resolving a name.
    static_cast<CWebSession*>(session)->m_locks[data].lock();
}

void CWebSession::Unlock(CURL*, curl_lock_data data, void* session) {
    static_cast<CWebSession*>(session)->m_locks[data].unlock();
}

bool CWebSession::Read(const QString& address, const std::function<bool(const QByteArray&)>& onData,
                       QString* errorText) {
    if (!m_share || address.isEmpty()) {
        if (errorText)
            *errorText = QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT));
        return false;
    }
    const QByteArray url = address.toUtf8();
    const QByteArray userAgent = m_userAgent.toUtf8();
    ReadTarget target{&onData};
    CURLcode result = CURLE_FAILED_INIT;
    for (int attempt = 0; attempt <= kConnectRetries; ++attempt) {
        CCurlEasy curl;
        CURL* handle = curl.Handle();
        if (!handle)
            break;
        ApplyTransferDefaults(handle);
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kSessionConnectSeconds);
        ShareWith(handle);
        curl_easy_setopt(handle, CURLOPT_URL, url.constData());
        curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.constData());
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, DeliverPiece);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target);
        result = curl_easy_perform(handle);
        // Only a refused or unreachable connection is tried again: no byte has reached onData then.
        if (result != CURLE_COULDNT_CONNECT)
            break;
    }
    if (result != CURLE_OK && errorText) {
        *errorText = QString::fromUtf8(curl_easy_strerror(result));
        if (const QString note = ProxyNote(address); !note.isEmpty())
            *errorText += QLatin1Char(' ') + note;
    }
    return result == CURLE_OK;
}

bool CWebSession::ReadAll(const QString& address, QByteArray& body, QString* errorText) {
    // Emptied first because pieces are appended; after a failure body holds what arrived until
    // then.
    body.clear();
    return Read(
        address,
        [&body](const QByteArray& piece) {
            body += piece;
            return true;
        },
        errorText);
}

void CWebSession::ShareWith(CURL* handle) const {
    if (!m_share || !handle)
        return;
    curl_easy_setopt(handle, CURLOPT_SHARE, m_share);
    // An empty file name switches the cookie engine on without reading any file.
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
}

// The text always has eight hex digits: 255 gives "BremHelper000000FF", and so does 4294967551,
// which is 255 past the wrap.
QString SessionUserAgent(uint64_t millisecondsSinceBoot) {
    // The tick count it stands for is 32 bits wide and wraps after 49 days.
    const uint32_t ticks = uint32_t(millisecondsSinceBoot & 0xFFFFFFFFu);
    return QStringLiteral("BremHelper") +
           QString::number(ticks, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

uint64_t MillisecondsSinceBoot() {
    timespec now{};
    // CLOCK_BOOTTIME also counts time spent suspended. A reading of 12 s and 345678901 ns gives
    // 12345.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

std::shared_ptr<CWebSession> MakeWebSession() {
    return std::make_shared<CWebSession>(SessionUserAgent(MillisecondsSinceBoot()));
}
