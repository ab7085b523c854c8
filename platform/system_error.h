#pragma once

#include <QString>

#include <cstring>

// The system's words for an error number (errno), as the user's locale gives them.
inline QString SystemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
