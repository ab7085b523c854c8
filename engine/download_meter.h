#pragma once

#include <QString>
#include <QVector>

// Turns the progress reports of one download into what a user waiting for it wants to know: the bytes so
// far, the speed, and an estimate of the time left. The speed is measured over the last few seconds, so
// that it follows a connection that slows down or picks up, rather than the average since the start.
class CDownloadMeter {
public:
    // Forgets the download measured before.
    void Start();
    // A report: received of total bytes (total -1 when unknown) at atMs milliseconds on any steady clock.
    // A count below the one before means a new download (another attempt), which starts the measuring anew.
    void Add(qint64 received, qint64 total, qint64 atMs);

    bool HasData() const { return !m_samples.isEmpty(); }
    qint64 Received() const;
    qint64 Total() const { return m_total; }
    // Bytes per second over the measuring window; 0 until two reports lie apart in time.
    double BytesPerSecond() const;
    // The whole seconds still to go at the current speed, rounded up; -1 when the size or the speed is not
    // known yet.
    qint64 SecondsLeft() const;

    // The line the expert page shows, such as "Downloaded 12.5 MB of 40.0 MB  1.2 MB/s  about 0:23 left";
    // the parts that are not known yet are left out. Empty before the first report.
    QString Text() const;

private:
    struct Sample {
        qint64 received;
        qint64 atMs;
    };
    QVector<Sample> m_samples; // within the measuring window, oldest first
    qint64 m_total = -1;
};

// A byte count for people: "512 B", "12.5 KB", "3.0 MB", "1.20 GB" (units of 1024, unit names from the UI
// strings).
QString ByteCountText(qint64 bytes);

// A duration for people: "0:07", "12:34", "1:02:03".
QString DurationText(qint64 seconds);
