#pragma once

#include "ui/page.h"

// The change-password page. Reachable after a login.
class CAlterPasswd : public CPage {
    Q_OBJECT
public:
    explicit CAlterPasswd(QWidget* parent);
};
