#include "ui/message_box.h"

#include "ui/caption_fit.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QPushButton>

namespace {

QString ProgramCaption() {
    return QStringLiteral("Zelka Update Utility");
}

// Refuses the box's closing (the window's close button, Alt+F4) while it lives.
class CCloseRefusal : public QObject {
public:
    explicit CCloseRefusal(QObject* box) : QObject(box) {
        setObjectName(Name());
        box->installEventFilter(this);
    }
    // Found by its name: without a meta-object of its own, a search by its class would find any child.
    static QString Name() { return QStringLiteral("closeRefusal"); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close)
            return false;
        event->ignore();
        return true;
    }
};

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

QPushButton* AddActionButton(QMessageBox& box, const QString& caption, std::function<void()> pressed) {
    QPushButton* button = box.addButton(caption, QMessageBox::ActionRole);
    // Every button of a box closes it: the box hears of a press through the button's clicked signal, which
    // this button keeps for its own work alone.
    QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(button, &QAbstractButton::clicked, &box, std::move(pressed));
    button->setAutoDefault(false);
    return button;
}

void SetMessageBoxWaiting(QMessageBox& box, bool waiting) {
    // A disabled button does not answer Escape or Enter either.
    for (QAbstractButton* button : box.buttons())
        button->setEnabled(!waiting);
    QObject* refusal = box.findChild<QObject*>(CCloseRefusal::Name(), Qt::FindDirectChildrenOnly);
    if (waiting && !refusal)
        new CCloseRefusal(&box);
    else if (!waiting)
        delete refusal;
}
