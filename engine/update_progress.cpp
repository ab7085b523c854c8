#include "engine/update_progress.h"

#include <algorithm>
#include <cmath>

void CUpdateProgress::AddRow(int row) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.try_emplace(row);
}

void CUpdateProgress::DropRow(int row) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.erase(row);
}

void CUpdateProgress::Downloaded(int row, qint64 received, qint64 total) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_rows.find(row);
    if (found == m_rows.end())
        return;
    if (total > 0)
        found->second.size = total;
    found->second.received = std::max(found->second.received, received);
}

void CUpdateProgress::DownloadEnded(int row, qint64 bytes) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_rows.find(row);
    if (found == m_rows.end())
        return;
    found->second.size = std::max<qint64>(bytes, 0);
    found->second.downloaded = true;
}

void CUpdateProgress::Extracted(int row) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto found = m_rows.find(row); found != m_rows.end())
        found->second.extracted = true;
}

void CUpdateProgress::RowEnded(int row) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (const auto found = m_rows.find(row); found != m_rows.end())
        found->second.ended = true;
}

int CUpdateProgress::Percent() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    // 100 is the update's end, which its receiver hears of otherwise.
    return std::min(99, int(std::floor(Fraction() * 100.0)));
}

double CUpdateProgress::Fraction() const {
    qint64 knownBytes = 0;
    int knownRows = 0;
    for (const auto& [number, row] : m_rows) {
        if (row.size >= 0) {
            knownBytes += row.size;
            ++knownRows;
        }
    }
    // A row of unknown size weighs what the known ones do on average; with none known, all weigh alike.
    const double unknownSize = knownRows > 0 ? std::max(1.0, double(knownBytes) / knownRows) : 1.0;
    double work = 0;
    double done = 0;
    for (const auto& [number, row] : m_rows) {
        // An empty package still has its turn to count.
        const double size = row.size > 0 ? double(row.size) : row.size == 0 ? 1.0 : unknownSize;
        work += 2 * size;
        if (row.ended)
            done += 2 * size;
        else
            done += (row.downloaded ? size : std::min(size, double(row.received))) +
                    (row.extracted ? size / 2 : 0);
    }
    return work > 0 ? done / work : 0;
}
