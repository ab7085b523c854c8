/*
 * Keeps a short sliding window of progress samples and works out speed and time left from its
 * first and last sample whenever they are asked for. Add alone fills the window, and Text joins
 * the results into one line through the two formatting functions at the end.
 */
#include "engine/download_meter.h"

#include "core/ui_strings.h"

#include <cmath>

namespace {

// How far back the speed looks.
constexpr qint64 kWindowMs = 3000;

} // namespace

void CDownloadMeter::Start() {
    m_samples.clear();
    m_total = -1;
}

void CDownloadMeter::Add(qint64 received, qint64 total, qint64 atMs) {
    if (!m_samples.isEmpty() && received < m_samples.last().received)
        Start();
    // Set after the possible restart, which resets the total to -1.
    m_total = total;
    // With samples at 0, 1000 and 2900 ms, one at 4100 drops the first, as 4100 - 1000 reaches
    // 3000, and then stops at 2900. Two samples always stay, so a speed can be given even after a
    // long pause.
    m_samples.append({received, atMs});
    // Keep one sample at or beyond the window's start, so the window is always spanned whole.
    while (m_samples.size() > 2 && atMs - m_samples[1].atMs >= kWindowMs)
        m_samples.removeFirst();
}

qint64 CDownloadMeter::Received() const {
    return m_samples.isEmpty() ? 0 : m_samples.last().received;
}

double CDownloadMeter::BytesPerSecond() const {
    if (m_samples.size() < 2)
        return 0;
    const Sample& first = m_samples.first();
    const Sample& last = m_samples.last();
    // Reports within the same millisecond would divide by zero.
    if (last.atMs <= first.atMs)
        return 0;
    return double(last.received - first.received) * 1000.0 / double(last.atMs - first.atMs);
}

qint64 CDownloadMeter::SecondsLeft() const {
    const double speed = BytesPerSecond();
    if (m_total < 0 || speed <= 0)
        return -1;
    // More bytes than announced count as nothing left, not as a negative time.
    const qint64 remaining = qMax<qint64>(0, m_total - Received());
    // 2500 bytes at 1000 per second give 3 seconds.
    return qint64(std::ceil(double(remaining) / speed));
}

QString CDownloadMeter::Text() const {
    if (!HasData())
        return QString();
    QStringList parts;
    parts << (m_total >= 0
                  ? LookupText("dlprogress_of").arg(ByteCountText(Received()), ByteCountText(m_total))
                  : LookupText("dlprogress_bytes").arg(ByteCountText(Received())));
    const double speed = BytesPerSecond();
    if (speed > 0)
        parts << LookupText("dlprogress_speed").arg(ByteCountText(qint64(speed)));
    const qint64 left = SecondsLeft();
    if (left >= 0 && Received() < m_total)
        parts << LookupText("dlprogress_left").arg(DurationText(left));
    return parts.join(QStringLiteral("  "));
}

QString ByteCountText(qint64 bytes) {
    static const char* const kUnits[] = {"unit_kb", "unit_mb", "unit_gb"};
    if (bytes < 1024)
        return QStringLiteral("%1 %2").arg(bytes).arg(LookupText("unit_b"));
    double value = double(bytes) / 1024;
    int unit = 0;
    // 1610612736 bytes pass through 1572864 KB and 1536 MB to 1.50 GB. GB is the last unit, so
    // larger values just grow.
    while (value >= 1024 && unit < 2) {
        value /= 1024;
        ++unit;
    }
    // Two decimals only where one would hide the difference between large sizes.
    return QStringLiteral("%1 %2").arg(value, 0, 'f', unit == 2 ? 2 : 1).arg(LookupText(kUnits[unit]));
}

// 3723 seconds split into 1 hour, 62 % 60 = 2 minutes and 3 seconds: "1:02:03". Hours do not wrap
// into days.
QString DurationText(qint64 seconds) {
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    const QString secondsText = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(secondsText);
    return QStringLiteral("%1:%2").arg(minutes).arg(secondsText);
}
