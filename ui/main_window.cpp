#include "ui/main_window.h"

#include "core/globals.h"
#include "core/ui_strings.h"

CBremHelperDlg::CBremHelperDlg(QWidget* parent) : QDialog(parent) {
    theApp.m_region = 2;
    setWindowTitle(QStringLiteral("Zelka Update Utility-") + LookupText("notlogin"));
    resize(1200, 600);
}
