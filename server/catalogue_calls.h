#pragma once

#include <QString>

#include <json/value.h>

// The update server calls that tell the tool what it may install and where to fetch it. Every call takes
// the serial number, token and region from theApp and puts server-issued values into the query as they
// are. Answer files are deleted whatever happens (CallServer).

// What a list call came to. The pages tell "no answer at all" apart from the other failures.
enum class ListOutcome {
    NotFetched, // the answer could not be downloaded, or its file could not be opened
    Unreadable, // the answer is not JSON, or a member has an unexpected type
    Refused,    // the server answered with a "code" other than 0
    Listed,     // the entries are there (an answer without "data" lists none)
};

// The brand entries of the catalogue for a language ID, in the server's order. entries is an array in every
// outcome (empty unless Listed).
ListOutcome ListCatalogue(const QString& languageId, Json::Value& entries);

// The common package entries for a language ID, in the same way.
ListOutcome ListCommonFiles(const QString& languageId, Json::Value& entries);

// The download address of a package file by its server-side path; empty on any failure.
QString GetDownloadUrl(const QString& path);

// Fetches the menu configuration for a language code into stagingFolder + "sys/<code>/config.xml". True
// only when a file arrived whose first line holds "encoding", as an XML declaration does; a file that fails
// that test is removed again, so that it never replaces the card's configuration. A refusal by the server
// touches nothing. A code that is not a safe relative name, or no staging folder, gives false.
bool GetMenuConfig(const QString& languageCode, const QString& stagingFolder);

// Fetches the serial number's custom files into stagingFolder, each under the relative name the server
// gives it (its folders made as needed), in ascending byte order of the names. Every file is tried even
// after one failed; true only when all arrived. A name that is not a safe relative name is refused and
// counts as a failure, since the staging folder is copied onto the card as it is.
bool GetCustomFiles(const QString& stagingFolder);
