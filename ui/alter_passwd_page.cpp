#include "ui/alter_passwd_page.h"

CAlterPasswd::CAlterPasswd(QWidget* parent) : CPage(582, 308, parent) {}
