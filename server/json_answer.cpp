/*
 * Parses the bytes of a server answer and reads typed values out of the result. The readers throw
 * JsonCpp's error on a wrong type, so callers run a whole series of reads inside one ReadAnswer,
 * where the first error ends the series.
 */
#include "server/json_answer.h"

#include <json/reader.h>

#include <exception>
#include <memory>

bool ReadAnswer(const std::function<void()>& read) {
    try {
        read();
        return true;
    } catch (const Json::Exception&) {
        return false;
    }
}

bool ParseJsonDocument(const QByteArray& bytes, Json::Value& document) {
    try {
        Json::CharReaderBuilder builder;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        return reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &document, nullptr);
    } catch (const std::exception&) {
        return false;
    }
}

const Json::Value& Member(const Json::Value& object, const char* name) {
    if (!object.isNull() && !object.isObject())
        Json::throwLogicError("an object was expected");
    return object[name];
}

int IntValue(const Json::Value& value) {
    if (value.isNull())
        return 0;
    // JsonCpp's isInt also accepts a real number without a fraction in the int range: 3.0 reads as
    // 3, while 3.5 and 3000000000 throw.
    if (!value.isInt())
        Json::throwLogicError("an integer was expected");
    return value.asInt();
}

QString TextValue(const Json::Value& value) {
    if (value.isNull())
        return QString();
    if (!value.isString())
        Json::throwLogicError("a text was expected");
    return QString::fromStdString(value.asString());
}
