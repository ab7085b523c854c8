#include "ui/card_handback.h"

#include "core/ui_strings.h"
#include "engine/card_finder.h"
#include "platform/card_drive.h"
#include "ui/message_box.h"
#include "ui/run_aside.h"

#include <QPointer>
#include <QPushButton>

bool CanOfferEject(const QString& cardRoot) {
    return !cardRoot.isEmpty() && IsRemovableRoot(cardRoot, {});
}

bool ShowFinalMessageOfferingEject(QWidget* parent, const QString& text, const QString& cardRoot) {
    const std::unique_ptr<QMessageBox> box =
        MakeMessageBox(parent, QMessageBox::Information, text, QMessageBox::Ok);
    if (!CanOfferEject(cardRoot)) {
        box->exec();
        return false;
    }
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Ok);
    bool unmounted = false;
    QMessageBox* shown = box.get();
    QPointer<QPushButton> eject;
    eject = AddActionButton(*box, LookupText("ejectcard"), [shown, &eject, &unmounted, cardRoot] {
        SetMessageBoxWaiting(*shown, true);
        shown->setText(LookupText("ejectingcard").arg(cardRoot));
        // The box waits for the answer and cannot close meanwhile, so the answer finds it, and this call's
        // frame, still there.
        RunAside<CEjectResult>(
            shown, [cardRoot] { return EjectCard(cardRoot); },
            [shown, &eject, &unmounted, cardRoot](const CEjectResult& result) {
                SetMessageBoxWaiting(*shown, false);
                shown->setText(result.Text(cardRoot));
                // Another volume of the card still mounted keeps the card in, but this root is gone all
                // the same; so is one whose drive refused only to power off.
                unmounted = result.end == EjectEnd::Done || result.end == EjectEnd::OtherVolumeMounted ||
                            !IsRemovableRoot(cardRoot, {});
                if (unmounted && eject)
                    eject->hide();
            });
    });
    box->exec();
    return unmounted;
}
