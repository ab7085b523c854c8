#pragma once

#include <QDialog>

// The main window. Its caption is the program name, a dash and the logged-in user (or "notlogin").
class CBremHelperDlg : public QDialog {
    Q_OBJECT
public:
    explicit CBremHelperDlg(QWidget* parent = nullptr);
};
