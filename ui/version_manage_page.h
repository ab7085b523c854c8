#pragma once

#include "ui/page.h"

// The version management page: deleting older versions from the card. Reachable after a login.
class CVerManageDlg : public CPage {
    Q_OBJECT
public:
    explicit CVerManageDlg(QWidget* parent);
};
