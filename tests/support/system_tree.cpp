#include "support/system_tree.h"

#include "support/test_support.h"

#include "platform/card_drive.h"

#include <QDir>
#include <QFile>

CSystemTree::CSystemTree() : m_root(TestRootFolder() + QStringLiteral("/system")) {
    QDir(m_root).removeRecursively();
    QDir().mkpath(m_root + QStringLiteral("/sys/dev/block"));
}

CSystemTree::~CSystemTree() {
    SetSystemFilesForTesting(QString(), QString());
}

void CSystemTree::AddPartition(const QString& device, const QString& path, bool removable) {
    const QString partition = m_root + QStringLiteral("/sys/devices/") + path;
    QDir().mkpath(partition);
    WriteTestFile(partition + QStringLiteral("/../removable"), removable ? "1\n" : "0\n");
    QFile::link(partition, m_root + QStringLiteral("/sys/dev/block/") + device);
}

void CSystemTree::AddMount(const QString& device, const QString& escapedPoint, const QString& type,
                           const QString& source) {
    m_mountInfo += QStringLiteral("%1 1 %2 / %3 rw,relatime shared:1 - %4 %5 rw\n")
                       .arg(++m_id)
                       .arg(device, escapedPoint, type, source)
                       .toUtf8();
}

void CSystemTree::Apply() {
    WriteTestFile(m_root + QStringLiteral("/mountinfo"), m_mountInfo);
    SetSystemFilesForTesting(m_root + QStringLiteral("/mountinfo"), m_root + QStringLiteral("/sys"));
}

void CSystemTree::ApplyWithKernelMountTable() {
    SetSystemFilesForTesting(QString(), m_root + QStringLiteral("/sys"));
}
