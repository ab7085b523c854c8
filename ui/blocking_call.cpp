#include "ui/blocking_call.h"

#include <QMetaObject>
#include <QObject>

// Qt orders the two sides of a blocking call with its own futex-based semaphore, which ThreadSanitizer
// cannot see. The same order is stated to the sanitizer here, so that it checks everything around the call
// instead of reporting the hand-over itself.
#if defined(__SANITIZE_THREAD__)
#define ZELKA_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELKA_TSAN 1
#endif
#endif

#ifdef ZELKA_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace {

void Acquire([[maybe_unused]] void* handOver) {
#ifdef ZELKA_TSAN
    __tsan_acquire(handOver);
#endif
}

void Release([[maybe_unused]] void* handOver) {
#ifdef ZELKA_TSAN
    __tsan_release(handOver);
#endif
}

} // namespace

void RunBlockingOnThreadOf(QObject* receiver, const std::function<void()>& work) {
    int handOver = 0;
    Release(&handOver);
    QMetaObject::invokeMethod(
        receiver,
        [&work, &handOver] {
            Acquire(&handOver);
            work();
            Release(&handOver);
        },
        Qt::BlockingQueuedConnection);
    Acquire(&handOver);
}
