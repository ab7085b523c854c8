#include "server/call_result.h"

#include "core/ui_strings.h"

#include <cstring>

QString CCallResult::Text() const {
    if (!messageKey)
        return QString();
    const QString text = LookupText(messageKey);
    if (std::strcmp(messageKey, "unknownerror") == 0)
        return text + QStringLiteral(" ,code = ") + QString::number(code);
    return text;
}
