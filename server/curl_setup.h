#pragma once

#include <curl/curl.h>

// The options every transfer of the program shares, whichever handle makes it: only http and https (also
// for redirects, so a server-sent address such as file:///etc/passwd is never fetched), at most 10
// redirects, the connect and stall limits of CurrentTransportLimits(), no signals (the calls run on worker
// threads), loopback never sent through a proxy from the environment, and the task control of the calling
// thread (TaskControlOfThisThread): a paused task transfers nothing, and a stopped one ends its transfer
// within a second, whatever the server does. A transfer that reports its progress replaces that callback
// with one that does both.
void ApplyTransferDefaults(CURL* handle);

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
