#include "ui/location_dialog.h"

#include "core/settings.h"
#include "core/ui_strings.h"
#include "ui/caption_fit.h"
#include "ui/message_box.h"
#include "ui/page.h"
#include "ui/run_aside.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>

#include <algorithm>

namespace {

struct CMountedCard {
    bool mounted = false;
    CCardVolume volume;
    QString error;
};

QString CardItemText(const CCardVolume& volume) {
    if (volume.mountPoint.isEmpty())
        return LookupText("card_itemunmounted").arg(volume.device, volume.label);
    const QLocale locale;
    return LookupText("card_item")
        .arg(volume.mountPoint, volume.label, locale.formattedDataSize(qint64(volume.freeBytes)),
             locale.formattedDataSize(qint64(volume.bytes)));
}

} // namespace

CCardLocationDialog::CCardLocationDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(LookupText("plsselectsdpath"));
    setFixedSize(DialogUnitSize(250, 138));
    auto* label = new QLabel(LookupText("sdpath"), this);
    label->setGeometry(DialogUnitRect(10, 14, 60, 10));
    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setGeometry(DialogUnitRect(10, 26, 186, 14));
    CenterEditTextVertically(m_pathEdit);
    auto* choose = new QPushButton(LookupText("choose"), this);
    choose->setGeometry(DialogUnitRect(202, 26, 38, 14));
    choose->setAutoDefault(false);
    m_foundLabel = new QLabel(LookupText("card_found"), this);
    m_foundLabel->setGeometry(DialogUnitRect(10, 46, 230, 10));
    m_cardList = new QListWidget(this);
    m_cardList->setGeometry(DialogUnitRect(10, 58, 230, 54));
    CaptionField(m_foundLabel, m_cardList);
    auto* ok = new QPushButton(LookupText("idok"), this);
    ok->setGeometry(DialogUnitRect(136, 118, 50, 14));
    ok->setDefault(true);
    auto* cancel = new QPushButton(LookupText("idcancle"), this);
    cancel->setGeometry(DialogUnitRect(190, 118, 50, 14));
    cancel->setAutoDefault(false);
    CaptionField(label, m_pathEdit);
    NameAfterCaption({choose, ok, cancel});

    FitCaptions(this);
    FitWindowToTitle(this);

    // Until the disk service has answered, the caption says that the cards are being looked for (in every
    // language a shorter text than the one it was fitted for).
    m_foundLabel->setText(LookupText("card_searching"));
    RunAside<QList<CCardVolume>>(
        this, [] { return FindCardVolumes(); },
        [this](const QList<CCardVolume>& cards) { ShowCards(cards); });
    connect(m_cardList, &QListWidget::itemClicked, this, &CCardLocationDialog::PickCard);
    // The browser starts where the listed cards are mounted, without asking the disk service again.
    connect(choose, &QPushButton::clicked, this, [this] { ChooseFolder(m_pathEdit, m_cards); });
    m_okButton = ok;
    connect(ok, &QPushButton::clicked, this, &CCardLocationDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CCardLocationDialog::reject);
}

void CCardLocationDialog::ShowCards(const QList<CCardVolume>& cards) {
    m_cards = cards;
    m_foundLabel->setText(LookupText("card_found"));
    for (const CCardVolume& volume : m_cards) {
        auto* item = new QListWidgetItem(CardItemText(volume), m_cardList);
        // A long mount point does not fit the list's width.
        item->setToolTip(item->text());
        // A scanner's card stands out among the other sticks and cards.
        QFont font = item->font();
        font.setBold(volume.looksLikeCard);
        item->setFont(font);
    }
    // With one card there is nothing to choose, unless the user typed meanwhile; a volume not mounted yet
    // waits for a pick, which mounts it.
    if (m_cards.size() == 1 && !m_cards.first().mountPoint.isEmpty() && m_pathEdit->text().isEmpty()) {
        m_pathEdit->setText(m_cards.first().mountPoint);
        m_cardList->setCurrentRow(0);
    }
}

void CCardLocationDialog::ChooseFolder(QLineEdit* target, const QList<CCardVolume>& cards) {
    const QString folder = BrowseForFolder(target->window(), cards);
    if (!folder.isEmpty())
        target->setText(folder);
}

QString CCardLocationDialog::BrowseForFolder(QWidget* parent, const QList<CCardVolume>& cards) {
    QFileDialog browser(parent, QStringLiteral("Choose path:"), CardMediaFolder(cards));
    browser.setFileMode(QFileDialog::Directory);
    browser.setOption(QFileDialog::ShowDirsOnly);
    if (browser.exec() != QDialog::Accepted || browser.selectedFiles().isEmpty())
        return QString();
    return browser.selectedFiles().constFirst();
}

void CCardLocationDialog::PickCard(QListWidgetItem* item) {
    const int row = m_cardList->row(item);
    if (row < 0 || row >= m_cards.size())
        return;
    const CCardVolume& volume = m_cards.at(row);
    if (!volume.mountPoint.isEmpty()) {
        m_pathEdit->setText(volume.mountPoint);
        return;
    }
    // Until the service has mounted it the list waits; the dialog itself goes on.
    m_cardList->setEnabled(false);
    RunAside<CMountedCard>(
        this,
        [volume] {
            CMountedCard mounted{false, volume, {}};
            mounted.mounted = MountCardVolume(mounted.volume, mounted.error);
            return mounted;
        },
        [this, row](const CMountedCard& mounted) {
            m_cardList->setEnabled(true);
            if (!mounted.mounted) {
                ShowInfoMessage(this,
                                LookupText("card_mountfailed").arg(mounted.volume.device, mounted.error));
                return;
            }
            ShowPicked(row, mounted.volume);
        });
}

void CCardLocationDialog::ShowPicked(int row, const CCardVolume& volume) {
    m_cards[row] = volume;
    if (QListWidgetItem* item = m_cardList->item(row)) {
        item->setText(CardItemText(volume));
        item->setToolTip(item->text());
    }
    m_pathEdit->setText(volume.mountPoint);
}

void CCardLocationDialog::accept() {
    m_result = m_pathEdit->text();
    // Only the root of a removable medium passes, not a folder below it: the card's layout starts there. A
    // card the list shows is one without asking the disk service again.
    const bool listed = std::any_of(m_cards.cbegin(), m_cards.cend(), [this](const CCardVolume& volume) {
        return !volume.mountPoint.isEmpty() && volume.mountPoint == m_result;
    });
    if (listed) {
        TakeResult();
        return;
    }
    // Any other folder is asked about aside, since the disk service may be slow to answer; OK waits for the
    // answer, and a dialog closed meanwhile drops it.
    m_okButton->setEnabled(false);
    RunAside<bool>(
        this, [path = m_result] { return IsCardRoot(path); },
        [this, path = m_result](bool cardRoot) {
            m_okButton->setEnabled(true);
            if (!isVisible() || path != m_result)
                return;
            if (cardRoot)
                TakeResult();
            else
                ShowInfoMessage(this, LookupText("patherror"));
        });
}

bool CCardLocationDialog::CheckingPath() const {
    return !m_okButton->isEnabled();
}

void CCardLocationDialog::TakeResult() {
    RememberCardRoot(m_result);
    QDialog::accept();
}
