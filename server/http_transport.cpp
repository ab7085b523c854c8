#include "server/http_transport.h"

#include "core/session.h"
#include "core/settings.h"
#include "core/ui_strings.h"
#include "platform/system_error.h"
#include "platform/task_control.h"
#include "platform/temp_folder.h"
#include "server/curl_setup.h"
#include "server/json_answer.h"
#include "server/web_session.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The longest UTF-8 form of a query value the encoder takes.
constexpr qsizetype kMaxEncodedValueBytes = 256;
constexpr long kReadBufferBytes = 40960;

QMutex g_limitsLock; // guards both below
TransportLimits g_limits;
std::optional<QString> g_proxySetting;

QMutex g_fetchHookLock;
FetchHook g_fetchHook;

enum class StatusRule { FailOnHttpError, AcceptAnyStatus };

// The final status of a file download that counts: below 300. An error status is no download, and neither is
// a redirect that was not followed (one to an address that is not http or https, or one too many): its body
// is no package.
bool IsDownloadStatus(long status) {
    return status < 300;
}

bool NeedsPercentEncoding(unsigned char byte) {
    return (byte >= 0x20 && byte <= 0x2F) || (byte >= 0x3A && byte <= 0x40) ||
           (byte >= 0x5B && byte <= 0x60) || byte >= 0x7B;
}

// Bytes that cannot stand in an address as they are: the blank and the other control bytes, every byte
// above 0x7F, and the characters that an address never holds unencoded.
bool CannotStandInAddress(unsigned char byte) {
    return byte <= 0x20 || byte >= 0x7F || std::strchr("\"<>\\^`{|}", byte) != nullptr;
}

void AppendPercentEncoded(QByteArray& encoded, unsigned char byte) {
    static const char kHexDigits[] = "0123456789ABCDEF";
    encoded += '%';
    encoded += kHexDigits[byte >> 4];
    encoded += kHexDigits[byte & 0x0F];
}

// Where a transfer writes, and how much it may take: a JSON answer far larger than any real one is read no
// further, so that a hostile or broken server cannot fill the memory or the disk.
struct WriteTarget {
    QFile* file = nullptr;
    qint64 limit = -1; // -1: no limit
    bool overLimit = false;
    // Called with the answer's HTTP status before its first body bytes are written (a followed redirect's
    // body never comes here); false ends the transfer with nothing written.
    std::function<bool(long status)> beforeFirstBytes;
    CURL* handle = nullptr; // set by the transfer, for the status
    bool started = false;
};

size_t WriteToFile(char* data, size_t size, size_t count, void* targetData) {
    auto* target = static_cast<WriteTarget*>(targetData);
    const qint64 bytes = qint64(size * count);
    if (!target->started) {
        target->started = true;
        long status = 0;
        if (target->handle)
            curl_easy_getinfo(target->handle, CURLINFO_RESPONSE_CODE, &status);
        if (target->beforeFirstBytes && !target->beforeFirstBytes(status))
            return 0;
    }
    if (target->limit >= 0 && target->file->size() + bytes > target->limit) {
        target->overLimit = true;
        return 0;
    }
    // Anything short of the whole chunk makes curl end the transfer with a write error.
    const qint64 written = target->file->write(data, bytes);
    if (written == bytes)
        return size_t(bytes);
    // A short write leaves its cause unsaid: the rest, tried once more, sets the file's error (no room, say).
    if (written >= 0 && target->file->error() == QFileDevice::NoError)
        target->file->write(data + written, bytes - written);
    return 0;
}

// The headers of the final answer that a kept file is checked and resumed with. A new status line (the
// answer after a redirect) starts them anew.
struct ResponseHeaders {
    QByteArray etag;
    QByteArray lastModified;
    QByteArray date;
    QByteArray contentRange;
    QByteArray contentLength;
};

size_t CollectHeader(char* data, size_t size, size_t count, void* headersData) {
    auto* headers = static_cast<ResponseHeaders*>(headersData);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        *headers = ResponseHeaders();
        return size * count;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "etag")
            headers->etag = value;
        else if (name == "last-modified")
            headers->lastModified = value;
        else if (name == "date")
            headers->date = value;
        else if (name == "content-range")
            headers->contentRange = value;
        else if (name == "content-length")
            headers->contentLength = value;
    }
    return size * count;
}

// Curl calls this often while data flows and about once a second while it waits: the transfer stops there
// while its task is paused (nothing is read or written), ends once a stop is asked for, and passes its
// figures on to a progress function no more often than the interval allows.
struct TransferRelay {
    CTaskControl* control = nullptr;
    const DownloadProgressFn* progress = nullptr;
    const QFile* file = nullptr;
    QElapsedTimer sinceLastReport;
    bool reported = false;
    qint64 totalOffset = 0; // bytes the file held before a resumed answer, which curl's total leaves out
};

int RelayTransfer(void* relayData, curl_off_t downloadTotal, curl_off_t, curl_off_t, curl_off_t) {
    auto* relay = static_cast<TransferRelay*>(relayData);
    if (!relay->control->Proceed())
        return 1;
    if (!*relay->progress)
        return 0;
    if (relay->reported && relay->sinceLastReport.elapsed() < kDownloadProgressIntervalMs)
        return 0;
    relay->reported = true;
    relay->sinceLastReport.restart();
    // What reached the file, not what curl has read: a redirect's or an error page's body never counts.
    (*relay->progress)(relay->file->size(),
                       downloadTotal > 0 ? relay->totalOffset + qint64(downloadTotal) : -1);
    return 0;
}

FetchHook CurrentFetchHook() {
    QMutexLocker lock(&g_fetchHookLock);
    return g_fetchHook;
}

// How a transfer ended: curl's code, for a failed connection the system's error number, and the final
// answer's HTTP status (0 when none came).
struct TransferEnd {
    CURLcode code = CURLE_OK;
    long osErrno = 0;
    long status = 0;
};

// What a kept file's transfer adds to a plain one: further request headers, the final answer's headers,
// and the bytes of the file kept from before (for the progress of a resumed answer).
struct KeptTransfer {
    QList<QByteArray> requestHeaders;
    ResponseHeaders answer;
    TransferRelay* relay = nullptr; // set by the transfer
};

// The transfer as a hook answers it, with the results curl would give.
TransferEnd FetchThroughHook(const FetchHook& hook, const QString& url, WriteTarget& target,
                             StatusRule rule) {
    QByteArray body;
    long status = 200;
    if (!hook(url, body, status))
        return {CURLE_COULDNT_CONNECT};
    if (rule == StatusRule::FailOnHttpError && !IsDownloadStatus(status))
        return {CURLE_HTTP_RETURNED_ERROR};
    if (target.limit >= 0 && body.size() > target.limit) {
        target.overLimit = true;
        return {CURLE_WRITE_ERROR};
    }
    return {target.file->write(body) == body.size() ? CURLE_OK : CURLE_WRITE_ERROR};
}

TransferEnd FetchThroughCurl(const QString& url, WriteTarget& target, StatusRule rule,
                             const CWebSession* session, const DownloadProgressFn& progress,
                             SharedCache cache, KeptTransfer* kept = nullptr) {
    CCurlEasy curl;
    CURLcode result = CURLE_FAILED_INIT;
    long osErrno = 0;
    long status = 0;
    TransferRelay relay{&TaskControlOfThisThread(), &progress, target.file, {}, false};
    if (CURL* handle = curl.Handle()) {
        const QByteArray address = url.toUtf8();
        ApplyTransferDefaults(handle);
        curl.AddHeader("Accept: */*");
        if (cache == SharedCache::Bypassed) {
            curl.AddHeader("Cache-Control: no-cache");
            curl.AddHeader("Pragma: no-cache");
        }
        target.handle = handle;
        if (kept) {
            for (const QByteArray& header : kept->requestHeaders)
                curl.AddHeader(header.constData());
            kept->relay = &relay;
            curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, CollectHeader);
            curl_easy_setopt(handle, CURLOPT_HEADERDATA, &kept->answer);
        }
        curl_easy_setopt(handle, CURLOPT_URL, address.constData());
        curl_easy_setopt(handle, CURLOPT_USERAGENT, "Download From HTTP");
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, curl.Headers());
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReadBufferBytes);
        curl_easy_setopt(handle, CURLOPT_FAILONERROR, rule == StatusRule::FailOnHttpError ? 1L : 0L);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteToFile);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &target);
        if (session)
            session->ShareWith(handle);
        relay.sinceLastReport.start();
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, RelayTransfer);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &relay);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        // A body cut short of its announced length ends as CURLE_PARTIAL_FILE, a stall as a time-out.
        result = curl_easy_perform(handle);
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        if (result == CURLE_OK && rule == StatusRule::FailOnHttpError && !IsDownloadStatus(status))
            result = CURLE_HTTP_RETURNED_ERROR;
        if (result != CURLE_OK)
            curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
    }
    return {result, osErrno, status};
}

// The server's host as the user gave it, with the port when the address names one.
QString HostOf(const QString& url) {
    const QUrl address(url);
    return address.port() < 0 ? address.host()
                              : QStringLiteral("%1:%2").arg(address.host()).arg(address.port());
}

// The text of key with the host, and curl's words when given, in its placeholders. Without loaded UI strings
// (tests that need none) the marker of a missing text stays as it is rather than being filled.
QString FailureText(const char* key, const QString& host, const QString& curlWords = QString()) {
    const QString text = LookupText(key);
    if (text == QLatin1String(kUndefinedText))
        return text;
    return curlWords.isNull() ? text.arg(host) : text.arg(host, curlWords);
}

bool IsTlsFailure(int curlCode) {
    switch (curlCode) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return true;
    default:
        return false;
    }
}

// What TransferFailureText says of the server, without the proxy.
QString ReachFailureText(int curlCode, long osErrno, const QString& url) {
    const QString host = HostOf(url);
    const QString curlWords = QString::fromUtf8(curl_easy_strerror(CURLcode(curlCode)));
    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return FailureText("net_hostnotfound", host);
    case CURLE_OPERATION_TIMEDOUT:
        return FailureText("net_timedout", host);
    case CURLE_COULDNT_CONNECT:
        if (osErrno == ECONNREFUSED)
            return FailureText("net_refused", host);
        if (osErrno == ETIMEDOUT)
            return FailureText("net_timedout", host);
        break;
    default:
        if (IsTlsFailure(curlCode))
            return FailureText("net_tls", host, curlWords);
        // Anything else ended after the server answered, or was asked to end: the answer or the stop tells.
        if (curlCode != CURLE_SEND_ERROR && curlCode != CURLE_RECV_ERROR && curlCode != CURLE_GOT_NOTHING)
            return QString();
    }
    return FailureText("net_failed", host, curlWords);
}

enum class FetchResult { Fetched, Failed, TooLarge };

// Downloads url into filePath, taking at most limit bytes (-1: any number). A failure removes what was
// written, so no partial body or error page stays. With a session the transfer sends and keeps the
// session's cookies.
// failure, when given, receives what TransferFailureText tells of a failed transfer; writeError, the file's
// own error (DownloadToFile).
FetchResult FetchIntoFile(const QString& url, const QString& filePath, StatusRule rule, qint64 limit = -1,
                          const CWebSession* session = nullptr, const DownloadProgressFn& progress = {},
                          QString* failure = nullptr, QString* writeError = nullptr,
                          SharedCache cache = SharedCache::Bypassed) {
    if (url.isEmpty() || filePath.isEmpty())
        return FetchResult::Failed;
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (writeError)
            *writeError = file.errorString();
        return FetchResult::Failed;
    }
    WriteTarget target;
    target.file = &file;
    target.limit = limit;
    const QString address = EncodeAddressText(url);
    const FetchHook hook = CurrentFetchHook();
    const TransferEnd end = hook ? FetchThroughHook(hook, address, target, rule)
                                 : FetchThroughCurl(address, target, rule, session, progress, cache);
    const bool flushed = file.flush();
    // Taken before the close, which forgets an error of an earlier write once its own flush went well.
    const QString fileError = file.error() == QFileDevice::NoError ? QString() : file.errorString();
    file.close();
    if (end.code == CURLE_OK && flushed && file.error() == QFileDevice::NoError) {
        if (progress)
            progress(file.size(), file.size());
        return FetchResult::Fetched;
    }
    QFile::remove(filePath);
    if (writeError)
        *writeError =
            fileError.isEmpty() && file.error() != QFileDevice::NoError ? file.errorString() : fileError;
    if (failure)
        *failure = TransferFailureText(end.code, end.osErrno, url);
    return target.overLimit ? FetchResult::TooLarge : FetchResult::Failed;
}

// The first byte and the whole length of a "bytes first-last/length" Content-Range; false for any other
// form.
bool ParseContentRange(const QByteArray& value, qint64& first, qint64& length) {
    if (!value.startsWith("bytes "))
        return false;
    const qsizetype dash = value.indexOf('-');
    const qsizetype slash = value.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool firstIsNumber = false;
    bool lengthIsNumber = false;
    first = value.mid(6, dash - 6).trimmed().toLongLong(&firstIsNumber);
    length = value.mid(slash + 1).trimmed().toLongLong(&lengthIsNumber);
    return firstIsNumber && lengthIsNumber && first >= 0 && length > first;
}

// A validator as an answer sent it, or none when it cannot be sent back.
QString ValidatorText(const QByteArray& value) {
    const QString text = QString::fromUtf8(value);
    return IsUsableValidator(text) ? text : QString();
}

// The validators of an answer with the status given: the ETag, Last-Modified and Date it sent, and the
// length of the whole file (from the Content-Range of a 206, else the Content-Length).
CFileValidators ValidatorsOf(const ResponseHeaders& answer, long status) {
    CFileValidators validators;
    validators.etag = ValidatorText(answer.etag);
    validators.lastModified = ValidatorText(answer.lastModified);
    validators.date = ValidatorText(answer.date);
    qint64 first = 0;
    qint64 length = -1;
    bool lengthIsNumber = false;
    if (status == 206 && ParseContentRange(answer.contentRange, first, length))
        validators.length = length;
    else if (const qint64 announced = answer.contentLength.toLongLong(&lengthIsNumber);
             status == 200 && lengthIsNumber && announced >= 0)
        validators.length = announced;
    return validators;
}

// Whether a 206 continues the kept part of keptBytes bytes: asked under a strong validator that the answer
// repeats as its own, its range starting where the part ends, its length the one the part was kept under.
bool ContinuesPart(const ResponseHeaders& answer, const CFileValidators& known, const QString& rangeValidator,
                   qint64 keptBytes) {
    if (rangeValidator.isEmpty())
        return false;
    const QString repeated =
        rangeValidator == known.etag ? ValidatorText(answer.etag) : ValidatorText(answer.lastModified);
    qint64 first = 0;
    qint64 length = -1;
    return repeated == rangeValidator && ParseContentRange(answer.contentRange, first, length) &&
           first == keptBytes && length == known.length;
}

// How one request for a kept file ended.
enum class KeptFetchEnd { Fetched, Unchanged, StartOver, Failed, WriteFailed };

// One request for url into file: plainly, conditionally (the validators of a whole copy kept elsewhere), or
// for the rest of the part the file holds. The answer decides what is written: a 200 replaces what the file
// held; a 206 that ContinuesPart appends; a 304 to a conditional request writes nothing. A 416, or any other
// 206, asks for a start from zero. validators receives those of the answer whose body the file now holds.
KeptFetchEnd FetchKeptOnce(const QString& address, QFile& file, KeptFile kept, const CFileValidators& known,
                           const DownloadProgressFn& progress, const KeptFileStartedFn& started,
                           CFileValidators& validators) {
    const qint64 keptBytes = kept == KeptFile::Part ? file.size() : 0;
    const QString rangeValidator = kept == KeptFile::Part ? known.RangeValidator() : QString();
    KeptTransfer transfer;
    if (kept == KeptFile::WholeElsewhere) {
        if (!known.etag.isEmpty() && IsUsableValidator(known.etag))
            transfer.requestHeaders.append("If-None-Match: " + known.etag.toUtf8());
        if (!known.lastModified.isEmpty() && IsUsableValidator(known.lastModified))
            transfer.requestHeaders.append("If-Modified-Since: " + known.lastModified.toUtf8());
    } else if (kept == KeptFile::Part) {
        transfer.requestHeaders.append("Range: bytes=" + QByteArray::number(keptBytes) + '-');
        transfer.requestHeaders.append("If-Range: " + rangeValidator.toUtf8());
    }
    bool startOver = false;
    bool notWritten = false;
    WriteTarget target;
    target.file = &file;
    target.beforeFirstBytes = [&](long status) {
        if (status == 206) {
            if (kept != KeptFile::Part || !ContinuesPart(transfer.answer, known, rangeValidator, keptBytes)) {
                startOver = true;
                return false;
            }
            transfer.relay->totalOffset = keptBytes;
        } else if (!IsDownloadStatus(status)) {
            return false;
        } else if (!file.resize(0)) {
            // A whole answer replaces the part: the file changed, or the server does not take ranges.
            notWritten = true;
            return false;
        }
        const CFileValidators answered = ValidatorsOf(transfer.answer, status);
        if (started && !started(answered, status == 206 ? keptBytes : 0)) {
            notWritten = true;
            return false;
        }
        validators = answered;
        return true;
    };
    const TransferEnd end = FetchThroughCurl(address, target, StatusRule::AcceptAnyStatus, nullptr, progress,
                                             SharedCache::MayAnswer, &transfer);
    // An empty whole body reaches no write: the file is emptied all the same.
    if (!target.started && end.code == CURLE_OK && end.status == 200) {
        target.started = true;
        if (!target.beforeFirstBytes(end.status))
            return notWritten ? KeptFetchEnd::WriteFailed : KeptFetchEnd::Failed;
    }
    if (notWritten || file.error() != QFileDevice::NoError)
        return KeptFetchEnd::WriteFailed;
    if (startOver || end.status == 416)
        return KeptFetchEnd::StartOver;
    if (end.code != CURLE_OK)
        return KeptFetchEnd::Failed;
    if (end.status == 304 && kept == KeptFile::WholeElsewhere)
        return KeptFetchEnd::Unchanged;
    if (!target.started || (end.status != 200 && end.status != 206))
        return KeptFetchEnd::Failed;
    if (validators.length < 0)
        validators.length = file.size();
    return file.size() == validators.length ? KeptFetchEnd::Fetched : KeptFetchEnd::StartOver;
}

// Closes a descriptor when the scope ends, after the file object that used it (declared after this) is gone.
struct CDescriptorCloser {
    int descriptor = -1;
    ~CDescriptorCloser() {
        if (descriptor >= 0)
            close(descriptor);
    }
};

// Deletes the answer file when the call ends, however it ends.
struct TempFileRemover {
    QString path;
    ~TempFileRemover() {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

} // namespace

QString UrlEncodeValue(const QString& value) {
    const QByteArray bytes = value.toUtf8();
    if (bytes.size() > kMaxEncodedValueBytes)
        return QString();
    QByteArray encoded;
    encoded.reserve(bytes.size() * 3);
    for (const char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        if (NeedsPercentEncoding(byte))
            AppendPercentEncoded(encoded, byte);
        else
            encoded += character;
    }
    return QString::fromLatin1(encoded);
}

QString EncodeAddressText(const QString& address) {
    const QByteArray bytes = address.toUtf8();
    QByteArray encoded;
    encoded.reserve(bytes.size());
    for (const char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        if (CannotStandInAddress(byte))
            AppendPercentEncoded(encoded, byte);
        else
            encoded += character;
    }
    return QString::fromLatin1(encoded);
}

bool DownloadToFile(const QString& url, const QString& filePath, const DownloadProgressFn& progress,
                    QString* writeError, SharedCache cache) {
    return FetchIntoFile(url, filePath, StatusRule::FailOnHttpError, -1, nullptr, progress, nullptr,
                         writeError, cache) == FetchResult::Fetched;
}

QString CFileValidators::RangeValidator() const {
    if (etag.size() >= 2 && etag.startsWith(QLatin1Char('"')) && etag.endsWith(QLatin1Char('"')) &&
        IsUsableValidator(etag))
        return etag;
    if (lastModified.isEmpty() || date.isEmpty() || !IsUsableValidator(lastModified) ||
        !IsUsableValidator(date))
        return QString();
    const time_t modified = curl_getdate(lastModified.toLatin1().constData(), nullptr);
    const time_t answered = curl_getdate(date.toLatin1().constData(), nullptr);
    return modified >= 0 && answered >= 0 && answered - modified >= 1 ? lastModified : QString();
}

bool IsUsableValidator(const QString& text) {
    if (text.size() > kMaxValidatorLength)
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar character) {
        return character.unicode() < 0x20 || character.unicode() == 0x7F;
    });
}

CKeptDownload DownloadKeptFile(const QString& url, const QString& filePath, KeptFile kept,
                               const CFileValidators& known, const DownloadProgressFn& progress,
                               const KeptFileStartedFn& started) {
    CKeptDownload result;
    result.validators = known;
    if (url.isEmpty() || filePath.isEmpty())
        return result;
    if (CurrentFetchHook()) {
        // An answer of a test's own has no validators: the file is fetched whole and cannot be kept.
        result.validators = CFileValidators();
        result.end = DownloadToFile(url, filePath, progress, nullptr, SharedCache::MayAnswer)
                         ? KeptDownloadEnd::Fetched
                         : KeptDownloadEnd::Failed;
        return result;
    }
    // A link planted in place of the file must not have its target written to or its mode changed.
    const int descriptor = open(QFile::encodeName(filePath).constData(),
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    // Closed here, not by the file object, so that ThreadSanitizer sees the close (see ReadRecord's reason in
    // the package cache).
    const CDescriptorCloser closer{descriptor};
    QFile file;
    if (descriptor < 0 ||
        !file.open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        result.end = KeptDownloadEnd::WriteFailed;
        result.writeError = SystemErrorText(errno);
        return result;
    }
    // A part can only be continued under a validator the server must repeat, and up to a known length.
    if (kept == KeptFile::Part && (known.RangeValidator().isEmpty() || file.size() >= known.length))
        kept = KeptFile::Nothing;
    if (kept != KeptFile::Part && !file.resize(0)) {
        result.end = KeptDownloadEnd::WriteFailed;
        result.writeError = file.errorString();
        return result;
    }
    const QString address = EncodeAddressText(url);
    KeptFetchEnd end = FetchKeptOnce(address, file, kept, known, progress, started, result.validators);
    // A part that does not fit what the server now holds is no use: the body is fetched from zero once more.
    if (end == KeptFetchEnd::StartOver && kept == KeptFile::Part) {
        if (file.resize(0)) {
            result.validators = CFileValidators();
            end = FetchKeptOnce(address, file, KeptFile::Nothing, CFileValidators(), progress, started,
                                result.validators);
        } else {
            end = KeptFetchEnd::WriteFailed;
        }
    }
    if (end == KeptFetchEnd::WriteFailed)
        result.writeError = file.error() == QFileDevice::NoError ? QString() : file.errorString();
    file.close();
    switch (end) {
    case KeptFetchEnd::Fetched:
        if (progress)
            progress(result.validators.length, result.validators.length);
        result.end = KeptDownloadEnd::Fetched;
        break;
    case KeptFetchEnd::Unchanged:
        result.end = KeptDownloadEnd::Unchanged;
        break;
    case KeptFetchEnd::WriteFailed:
        result.end = KeptDownloadEnd::WriteFailed;
        break;
    case KeptFetchEnd::StartOver:
    case KeptFetchEnd::Failed:
        break;
    }
    return result;
}

QString ServerCallAddress(const CSession& session, const QString& path, const QString& query) {
    const QString base = session.baseUrl.isEmpty() ? ServerBaseUrl(session.regionHost) : session.baseUrl;
    const QString address = base + path + query;
    if (address.contains(QLatin1String("http")))
        return address;
    return QStringLiteral("http://") + address;
}

CCallResult CallServer(const CSession& session, const QString& path, const QString& query,
                       const QString& tempPrefix, Json::Value& answer, CallCookies cookies) {
    const CWebSession* web = cookies == CallCookies::KeptInSession ? session.web.get() : nullptr;
    const QString folder = PrivateTempFolder();
    const TempFileRemover answerFile{folder.isEmpty() ? QString() : MakeUniqueTempFile(folder, tempPrefix)};
    QString failure;
    const FetchResult fetched =
        answerFile.path.isEmpty()
            ? FetchResult::Failed
            : FetchIntoFile(ServerCallAddress(session, path, query), answerFile.path,
                            StatusRule::AcceptAnyStatus, kMaxAnswerBytes, web, {}, &failure);
    if (fetched == FetchResult::TooLarge)
        return CCallResult::Failed(CCallResult::Kind::Unreadable);
    if (fetched != FetchResult::Fetched) {
        CCallResult noAnswer = CCallResult::Failed(CCallResult::Kind::NoAnswer);
        noAnswer.detail = failure;
        return noAnswer;
    }
    QFile file(answerFile.path);
    if (!file.open(QIODevice::ReadOnly))
        return CCallResult::Failed(CCallResult::Kind::NoAnswer);
    Json::Value document;
    if (!ParseJsonDocument(file.readAll(), document))
        return CCallResult::Failed(CCallResult::Kind::Unreadable);
    answer = std::move(document);
    return CCallResult::Done();
}

QString TransferFailureText(int curlCode, long osErrno, const QString& url) {
    const QString text = ReachFailureText(curlCode, osErrno, url);
    if (text.isEmpty())
        return text;
    const QString note = ProxyNote(url);
    return note.isEmpty() ? text : text + QLatin1Char(' ') + note;
}

TransportLimits CurrentTransportLimits() {
    QMutexLocker lock(&g_limitsLock);
    return g_limits;
}

void SetTransportLimits(const TransportLimits& limits) {
    QMutexLocker lock(&g_limitsLock);
    g_limits = limits;
}

void ApplyTransportSettings() {
    const long stallSeconds = StallSecondsSetting();
    std::optional<QString> proxy = ProxySetting();
    QMutexLocker lock(&g_limitsLock);
    g_limits.stallSeconds = stallSeconds;
    g_proxySetting = std::move(proxy);
}

std::optional<QString> CurrentProxySetting() {
    QMutexLocker lock(&g_limitsLock);
    return g_proxySetting;
}

void SetFetchHookForTesting(FetchHook hook) {
    QMutexLocker lock(&g_fetchHookLock);
    g_fetchHook = std::move(hook);
}
