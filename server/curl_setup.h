#pragma once

#include <QString>

#include <curl/curl.h>

// The options every transfer of the program shares, whichever handle makes it: only http and https (also
// for redirects, so a server-sent address such as file:///etc/passwd is never fetched), at most 10
// redirects, the connect and stall limits of CurrentTransportLimits(), no signals (the calls run on worker
// threads), the proxy of CurrentProxySetting() when the settings name one (an empty one: none at all) over
// the environment's, loopback never sent through a proxy, and the task control of the calling thread
// (TaskControlOfThisThread): a paused task transfers nothing, and a stopped one ends its transfer within a
// second, whatever the server does. A transfer that reports its progress replaces that callback with one that
// does both.
void ApplyTransferDefaults(CURL* handle);

// The proxy a transfer of url goes through, as curl chooses it under ApplyTransferDefaults: none when the
// no-proxy list exempts the host (loopback, and the hosts of no_proxy or NO_PROXY); else [SERVER] proxy when
// the settings have the key (empty: none); else the environment's for the address's scheme (http_proxy for
// http, https_proxy or HTTPS_PROXY for https, then all_proxy or ALL_PROXY). Empty when the transfer goes
// direct. The text is the proxy as given, with any user name and password in it.
QString ProxyForAddress(const QString& url);

// A proxy address as a user may see it: without the user name and password it may carry
// ("http://user:secret@10.0.0.5:3128" shows as "http://10.0.0.5:3128").
QString ProxyShownAs(const QString& proxy);

// What a failure message of a transfer of url ends with when the transfer went through a proxy: "(through
// the proxy ...)" with the proxy as ProxyShownAs gives it; empty when the transfer went direct.
QString ProxyNote(const QString& url);

// libcurl's global state, set up for as long as this object lives: each front end makes one before its first
// transfer, and it is released however the program ends. Ready() is false when libcurl could not set it up.
class CCurlGlobal {
public:
    CCurlGlobal();
    ~CCurlGlobal();
    CCurlGlobal(const CCurlGlobal&) = delete;
    CCurlGlobal& operator=(const CCurlGlobal&) = delete;

    bool Ready() const { return m_ready; }

private:
    bool m_ready;
};

// Owns one easy handle and the header list given to it.
class CCurlEasy {
public:
    CCurlEasy();
    ~CCurlEasy();
    CCurlEasy(const CCurlEasy&) = delete;
    CCurlEasy& operator=(const CCurlEasy&) = delete;

    CURL* Handle() const { return m_handle; }
    // Adds one request header line; the list lives as long as this object.
    void AddHeader(const char* line);
    curl_slist* Headers() const { return m_headers; }

private:
    CURL* m_handle;
    curl_slist* m_headers = nullptr;
};
