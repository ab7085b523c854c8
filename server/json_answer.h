#pragma once

#include <QByteArray>
#include <QString>

#include <json/value.h>

#include <functional>

// The reading rules of every server answer. A member read as an integer counts as 0 when it is absent or
// null; a member read as text counts as empty when it is absent or null. So an answer without "code" counts
// as success. A value of any other type (a text where a number is read, an object where a text is read)
// makes the whole answer unreadable: the readers below raise JsonCpp's own error for it, as the library does
// itself, and ReadAnswer turns every such error into false. Nothing of it leaves the server layer.

// Runs read and tells whether it finished; false when it met a value of an unexpected type.
bool ReadAnswer(const std::function<void()>& read);

// Parses bytes as one JSON document. False when they are not one that can be read, however that fails
// (JsonCpp throws for one nested too deep).
bool ParseJsonDocument(const QByteArray& bytes, Json::Value& document);

// The member of an object, or null when it is absent or the object itself is null.
const Json::Value& Member(const Json::Value& object, const char* name);

int IntValue(const Json::Value& value);
// Texts are UTF-8 in every answer.
QString TextValue(const Json::Value& value);

inline int IntMember(const Json::Value& object, const char* name) {
    return IntValue(Member(object, name));
}
inline QString TextMember(const Json::Value& object, const char* name) {
    return TextValue(Member(object, name));
}
