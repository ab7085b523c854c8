#pragma once

#include <QString>

// How a call to the update server ended: one shape for every call, so that a caller never has to read a
// header to know what a number means.
struct [[nodiscard]] CCallResult {
    enum class Kind {
        Done,       // the server answered and did what was asked
        NoAnswer,   // nothing arrived: no connection, a failed or stopped transfer, no temporary file
        Unreadable, // an answer arrived that cannot be read: not JSON, a member of an unexpected type, too
                    // large
        Refused,    // the server answered with a result code other than success
    };

    Kind kind = Kind::Done;
    int code = 0;                     // the answer's result code when Refused, else 0
    const char* messageKey = nullptr; // the UI string that tells the user; null when there is nothing to tell
    QString detail; // the transport's own words for a failed transfer, where a page shows them

    bool Succeeded() const { return kind == Kind::Done; }
    // The text of messageKey ("unknownerror" followed by the code, as the pages show it); empty for none.
    QString Text() const;
    // What the user is told of the call: the transport's words when it has them (they name the server and
    // why it could not be reached), else Text().
    QString Message() const { return detail.isEmpty() ? Text() : detail; }

    static CCallResult Done() { return {}; }
    static CCallResult Failed(Kind kind, const char* messageKey = nullptr) {
        return {kind, 0, messageKey, {}};
    }
    static CCallResult RefusedWith(int code, const char* messageKey) {
        return {Kind::Refused, code, messageKey, {}};
    }
};
