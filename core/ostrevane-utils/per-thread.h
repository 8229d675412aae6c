#pragma once

// One object for each thread that asks for it, made on the thread's first
// use and destroyed when the thread ends.
//
// A `thread_local` object with a destructor does as much, except with
// mingw-w64's GCC: its emulated thread-local storage frees the object's
// memory before the object's destructor runs at the thread's end, and the
// destructor reads what the heap has written over it. Here the object is the
// heap's own, and the system's thread key hands it to its destructor.
//
// Made once for each place that keeps such an object, as a function-local
// static, and never destroyed. The main thread's object stays until the
// process ends.

#include <pthread.h>

#include <memory>
#include <new>

namespace ostrevane {

template <class T>
class PerThread {
public:
    PerThread() {
        if (pthread_key_create(&key_, [](void* object) { delete static_cast<T*>(object); }) != 0)
            throw std::bad_alloc();
    }
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    // The calling thread's object.
    T& get() {
        if (void* object = pthread_getspecific(key_)) return *static_cast<T*>(object);
        auto made = std::make_unique<T>();
        if (pthread_setspecific(key_, made.get()) != 0) throw std::bad_alloc();
        return *made.release();
    }

private:
    pthread_key_t key_;
};

}  // namespace ostrevane
