#pragma once

#include <QByteArray>
#include <QString>

// A sysfs tree and a mountinfo file of the test's own, as the kernel shows block devices; the card finder
// reads them once applied, and the kernel's own files again when the tree goes.
class CSystemTree {
public:
    CSystemTree();
    ~CSystemTree();
    CSystemTree(const CSystemTree&) = delete;
    CSystemTree& operator=(const CSystemTree&) = delete;

    // A partition at device (major:minor) below the device folder path (relative to sys/devices), its disk
    // reporting removable.
    void AddPartition(const QString& device, const QString& path, bool removable);
    void AddMount(const QString& device, const QString& escapedPoint, const QString& type,
                  const QString& source);
    void ClearMounts() { m_mountInfo.clear(); }
    // Writes the mountinfo file and points the card finder at the tree (again, after a change).
    void Apply();
    // Points the card finder at the tree's sysfs and the kernel's own mount table.
    void ApplyWithKernelMountTable();

private:
    QString m_root;
    QByteArray m_mountInfo;
    int m_id = 20;
};
