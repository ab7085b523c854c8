#include "ui/version_manage_page.h"

CVerManageDlg::CVerManageDlg(QWidget* parent) : CPage(800, 304, parent) {}
