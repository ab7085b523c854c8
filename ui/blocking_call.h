#pragma once

#include <functional>

class QObject;

// Runs work on the thread of receiver and returns once it has run there (a blocking queued call): how a
// worker reports to a page or window. Everything the worker wrote before the call is visible to work, and
// everything work wrote is visible to the worker after it.
void RunBlockingOnThreadOf(QObject* receiver, const std::function<void()>& work);
