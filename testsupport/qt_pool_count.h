#pragma once
// Counts the tasks handed to Qt's thread pools, for the thread that hands them: Qt's raster
// engine splits a blend of 96 spans or more among its pool's threads and waits for them.
// Included by exactly one file of a test program: it defines QThreadPool::start there, which
// counts and goes on to Qt's own.
#include <QThreadPool>

#include <dlfcn.h>
#include <functional>

namespace testsupport {
inline thread_local int qtPoolStarts = 0;
} // namespace testsupport

void QThreadPool::start(std::function<void()> functionToRun, int priority) {
    using Start = void (*)(QThreadPool*, std::function<void()>, int);
    static const auto next =
        reinterpret_cast<Start>(::dlsym(RTLD_NEXT, "_ZN11QThreadPool5startESt8functionIFvvEEi"));
    ++testsupport::qtPoolStarts;
    next(this, std::move(functionToRun), priority);
}
