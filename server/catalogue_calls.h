#pragma once

#include "server/call_result.h"

#include <QString>

#include <cstdint>
#include <json/value.h>

struct CSession;

// The update server calls that tell the tool what it may install and where to fetch it. Every call takes the
// serial number, token and region from the session and puts server-issued values into the query as they are
// (the transport encodes only what cannot stand in an address). Answer files are deleted whatever happens
// (CallServer). The message key of a failed list is "expressxmlerror", which the pages show.

// The brand entries of the catalogue for a language ID, in the server's order. entries is an array in every
// outcome (empty unless the call succeeded; an answer without "data" lists none).
CCallResult ListCatalogue(const CSession& session, const QString& languageId, Json::Value& entries);

// The common package entries for a language ID, in the same way.
CCallResult ListCommonFiles(const CSession& session, const QString& languageId, Json::Value& entries);

// The download address of a package file by its server-side path; url is empty on any failure.
CCallResult GetDownloadUrl(const CSession& session, const QString& path, QString& url);

// Fetches the menu configuration of the common package productInfoId for a language code into
// stagingFolder + "sys/<code>/config.xml". Succeeds only when a file arrived whose first line holds
// "encoding", as an XML declaration does (else Unreadable, the file staying where it arrived). A refusal by
// the server touches nothing. A code that is not a safe relative name, or no staging folder, is Unreadable.
CCallResult GetMenuConfig(const CSession& session, int32_t productInfoId, const QString& languageCode,
                          const QString& stagingFolder);

// Fetches the serial number's custom files into stagingFolder, each under the relative name the server
// gives it (its folders made as needed), in ascending byte order of the names. Every file is tried even
// after one failed; succeeds only when all arrived (else NoAnswer). A name that is not a safe relative name
// is refused and counts as a failure, since the staging folder is copied onto the card as it is.
CCallResult GetCustomFiles(const CSession& session, const QString& stagingFolder);
