#include "ui/message_box.h"

#include "ui/caption_fit.h"

#include <QGridLayout>

namespace {

QString ProgramCaption() {
    return QStringLiteral("Zelka Update Utility");
}

} // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                            QMessageBox::StandardButtons buttons) {
    auto box = std::make_unique<QMessageBox>(icon, ProgramCaption(), text, buttons, parent);
    // The box sizes itself to its text; a row of nothing as wide as the title keeps a short message from
    // making a box whose title the window manager cuts.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(WidthForTitle(box->windowTitle()), 0), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return box;
}

void ShowInfoMessage(QWidget* parent, const QString& text) {
    MakeMessageBox(parent, QMessageBox::Information, text, QMessageBox::Ok)->exec();
}

bool AskYesNo(QWidget* parent, const QString& text) {
    return MakeMessageBox(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No)->exec() ==
           QMessageBox::Yes;
}
