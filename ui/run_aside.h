#pragma once

#include <QObject>
#include <QThread>

#include <memory>
#include <mutex>
#include <utility>

// Runs work on a thread of its own and hands what it returned to done on context's thread, unless context is
// gone by then: the disk service may take its time (up to its call limit when it does not answer), and
// neither a window nor its closing may wait for it. The result crosses under a lock of its own.
template <class Result, class Work, class Done> void RunAside(QObject* context, Work work, Done done) {
    struct Shared {
        std::mutex mutex;
        Result result;
    };
    auto shared = std::make_shared<Shared>();
    QThread* thread = QThread::create([shared, work = std::move(work)]() mutable {
        Result result = work();
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->result = std::move(result);
    });
    QObject::connect(thread, &QThread::finished, context, [shared, done = std::move(done)]() mutable {
        Result result;
        {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            result = std::move(shared->result);
        }
        done(std::move(result));
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}
