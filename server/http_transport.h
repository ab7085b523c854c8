#pragma once

#include "core/settings.h"
#include "server/call_result.h"

#include <QString>

#include <json/value.h>

#include <functional>
#include <optional>

struct CSession;

// The pieces every exchange with the update server is built from: percent-encoding of query values,
// downloading an address into a file, and the JSON call convention. All of them are safe to use from
// several worker threads at once; they share nothing but the time limits below.

// Percent-encodes a query value that may hold user input. Every byte of the UTF-8 form in 0x20-0x2F,
// 0x3A-0x40, 0x5B-0x60 or 0x7B-0xFF becomes '%' and two upper-case hex digits; control bytes, digits and
// ASCII letters stay as they are (so "-", ".", "_" and "~" are encoded too, which the server expects). A
// value longer than 256 UTF-8 bytes gives an empty text.
QString UrlEncodeValue(const QString& value);

// Percent-encodes what cannot stand in an address as it is, for addresses built from server-given values
// (version paths, download addresses, serial numbers): the blank and the other control bytes, bytes above
// 0x7F (of the UTF-8 form) and the characters " < > \ ^ ` { | }. Every other byte stays, '%' too, so an
// existing "%XX" is never encoded twice and an address without such bytes is sent exactly as it is. Every
// transfer applies it to its address.
QString EncodeAddressText(const QString& address);

// The largest JSON answer a call reads: far above any real answer. A larger one is not read (nor kept).
inline constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;

// How far a download has come: the bytes written so far and the size the server announced (-1 when it
// announced none). Called on the downloading thread.
using DownloadProgressFn = std::function<void(qint64 received, qint64 total)>;

// How often a download reports its progress at most, so that a fast transfer does not spend its time on
// reports.
inline constexpr int kDownloadProgressIntervalMs = 200;

// Whether a shared HTTP cache on the way (a workshop's nginx or Squid behind http_proxy) may answer a
// download from what it keeps. A package is the same bytes for everyone at its address, so its download sends
// nothing that defeats such a cache; every other transfer asks for the server's own answer ("Cache-Control:
// no-cache", "Pragma: no-cache"), so that no cache hands out an answer that was meant for another member or
// is out of date.
enum class SharedCache { Bypassed, MayAnswer };

// Downloads url into filePath (created or truncated) with a fresh connection of its own. True only when
// the whole body arrived with a final HTTP status below 300: an error status fails, and so does a redirect
// that was not followed (to an address that is not http or https, or one too many). On any failure no file is
// left at filePath, so a partial package or an error page can never travel on towards the card. Only http and
// https are fetched, also across redirects. An empty url or file name gives false. progress, when given,
// hears of the bytes written at most every kDownloadProgressIntervalMs while the body arrives, and once more
// with the whole size (received == total) when the download succeeded. Like every transfer, it reads and
// writes nothing while the calling thread's task is paused, and fails within a second of a stop request
// (TaskControlOfThisThread), whatever it is waiting for. writeError, when given, receives the system's words
// when it was the file that failed (it could not be made, or the disk refused bytes: no room, say), so that a
// full disk is not taken for a failed transfer; it is left empty for any other failure. cache says whether a
// shared cache on the way may answer (the package cache's plain downloads say so).
bool DownloadToFile(const QString& url, const QString& filePath, const DownloadProgressFn& progress = {},
                    QString* writeError = nullptr, SharedCache cache = SharedCache::Bypassed);

// What a server said of a file it sent, so that a copy kept of it can be checked and resumed: the ETag and
// the Last-Modified date as sent, the Date of the answer they came with, and the length of the whole file (-1
// when unknown). A copy of a file the server gave neither validator can be checked against nothing, and is
// not kept. A validator holding a control character (or longer than any real one) counts as none: it would
// let the server write headers of its own into the next request.
struct CFileValidators {
    QString etag;
    QString lastModified;
    QString date;
    qint64 length = -1;
    bool CanBeChecked() const { return !etag.isEmpty() || !lastModified.isEmpty(); }
    // The validator a range may be asked under (If-Range): the ETag when it is strong, else the Last-Modified
    // date when it is strong (at least a second older than the Date it came with: a file changed within that
    // second would keep it); empty when there is none, and then a kept part cannot be continued. Weak
    // validators still serve for If-None-Match, which compares weakly.
    QString RangeValidator() const;
};

// The longest validator taken from an answer or the cache.
inline constexpr qsizetype kMaxValidatorLength = 512;

// Whether text may be sent back as a validator: no control characters and not longer than
// kMaxValidatorLength.
bool IsUsableValidator(const QString& text);

// What is kept of a file before it is downloaded again: nothing; the first bytes of it in the file written
// to (the rest is asked for with a range request); or the whole of it elsewhere (asked for only if it
// changed, with a conditional request).
enum class KeptFile { Nothing, Part, WholeElsewhere };

enum class KeptDownloadEnd {
    Fetched,     // the file written to holds the whole file, of the length its validators give
    Unchanged,   // the copy kept elsewhere is still the server's file; nothing was written
    Failed,      // what the file written to holds is at most a part of the file its validators describe
    WriteFailed, // the file written to could not be opened or written, or started refused the answer
};

struct CKeptDownload {
    KeptDownloadEnd end = KeptDownloadEnd::Failed;
    // Those of the answer whose body the file written to holds; when nothing was written, the known ones.
    CFileValidators validators;
    // For WriteFailed, the system's words of why the file could not be written (empty when started refused).
    QString writeError;
};

// Told when the body of an answer starts to arrive, before a byte of it is written: the validators it came
// with, and how many bytes of the file were kept from before (0 for a whole answer, which replaces them).
// False ends the download (WriteFailed) with nothing of the answer written.
using KeptFileStartedFn = std::function<bool(const CFileValidators& validators, qint64 keptBytes)>;

// Downloads url into filePath, building on what was kept of it (known: the validators it was kept with).
// filePath is never followed when it is a symbolic link, and is made owner-only when it is created.
// With a part, the server is asked for the bytes after it if the file is unchanged ("Range" and "If-Range"
// with known's RangeValidator; a part without one, or of no known length, is dropped and the file fetched
// from zero). A 206 answer is appended only when it repeats that validator as its own, its range starts
// exactly where the part ends and its length is the known one (progress counts from the kept bytes); a whole
// answer replaces the part; a 416 or any other 206 starts from zero once more: a server that ignored If-Range
// would otherwise join two versions of the file. With a whole copy elsewhere, the request is conditional
// ("If-None-Match", "If-Modified-Since"): 304 means Unchanged, a whole answer is written. Unlike
// DownloadToFile, a failure leaves what arrived in the file, with the validators it arrived under, so that a
// later call can resume it. A shared cache on the way may answer (SharedCache::MayAnswer): the conditional
// and range headers go to it as they are. Pauses and stops as every transfer does. With a fetch hook set the
// file is fetched whole, without validators.
CKeptDownload DownloadKeptFile(const QString& url, const QString& filePath, KeptFile kept,
                               const CFileValidators& known, const DownloadProgressFn& progress = {},
                               const KeptFileStartedFn& started = {});

// Whether a call's cookies take part in the session's web session (CSession::web): the login calls keep
// theirs there, so that the account page the session reads later belongs to the account that logged in.
enum class CallCookies { Ignored, KeptInSession };

// The JSON call convention, for session's server. The address is the session's base address + path + query
// (path such as "/autodown/login?"),
// with "http://" put in front when it holds no "http" anywhere. The answer is downloaded into a new unique
// file named after the first three characters of tempPrefix in the private temporary folder, parsed into
// answer, and the file is deleted whatever happens. Unlike DownloadToFile, the body is read whatever the
// HTTP status, because the server may send its JSON error answer with an error status.
// Done when answer holds the parsed document; NoAnswer when nothing arrived (or its file could not be made
// or opened); Unreadable when what arrived is not one JSON document that can be read (nested too deep, say)
// or is larger than kMaxAnswerBytes. The result carries no message key: the calls built on this one choose
// what the user is told. With CallCookies::KeptInSession and no web session the call simply keeps no
// cookies.
CCallResult CallServer(const CSession& session, const QString& path, const QString& query,
                       const QString& tempPrefix, Json::Value& answer,
                       CallCookies cookies = CallCookies::Ignored);

// What a transfer that ended with curl's code curlCode (and, for a failed connection, the system's error
// number osErrno) tells the user about the server of url: its host and port, and whether the host was not
// found, refused the connection, did not answer in time or failed the TLS check (another failure to reach
// it in curl's words), followed by the proxy it went through when it went through one (ProxyNote). Empty for
// an ending that the answer or a stop explains. CallServer puts it in the detail of a call that got no
// answer.
QString TransferFailureText(int curlCode, long osErrno, const QString& url);

// The address CallServer fetches for a path and query: session.baseUrl + path + query, or, when the session
// has no base address (no login chose one), ServerBaseUrl(session.regionHost) + path + query.
QString ServerCallAddress(const CSession& session, const QString& path, const QString& query);

// Time limits of every transfer, so that no call can hang for ever on a dead or stalled connection: the
// connection must be made within connectSeconds, and a transfer slower than stallBytesPerSecond for
// stallSeconds fails.
struct TransportLimits {
    long connectSeconds = 30;
    long stallBytesPerSecond = 100;
    long stallSeconds = kDefaultStallSeconds;
};
TransportLimits CurrentTransportLimits();
// Tests shorten the limits so that a stalled server fails a call in seconds.
void SetTransportLimits(const TransportLimits& limits);
// Takes the stall time and the proxy from the settings file ([SERVER] stallSeconds and proxy); each program
// does this at start.
void ApplyTransportSettings();
// [SERVER] proxy as ApplyTransportSettings last read it (ProxySetting): none until then, or when the settings
// name none.
std::optional<QString> CurrentProxySetting();

// Tests and fuzz targets answer transfers themselves instead of the network: the hook receives the address
// and fills in the body and the HTTP status, or returns false for a transfer that failed. Everything after
// the transfer (the status rule, the file, the clean-up, the JSON reading) runs as it does for a real
// transfer. An empty hook restores the network.
using FetchHook = std::function<bool(const QString& url, QByteArray& body, long& status)>;
void SetFetchHookForTesting(FetchHook hook);
