#pragma once

#include <QtGlobal>

namespace lumivale {

// The calling thread's own `T`, made (value-initialised) on first use and destroyed when the thread
// ends. `Tag` keeps two uses of one type apart. Use this instead of a `thread_local` with a
// destructor: MinGW's emulated TLS frees a thread's variables before their destructors run, so
// those destructors read freed memory and corrupt the heap as the thread ends.
template <typename T, typename Tag = T> T& thread_own();

#ifdef Q_OS_WIN
namespace detail {

// What a thread keeps in a ThreadSlot: deleted when that thread ends.
struct ThreadValue
{
    virtual ~ThreadValue() = default;
};

// One fiber-local slot (FlsAlloc) whose values are deleted on their thread's exit, before any
// library's thread-detach work. Lives for the whole process: never freed.
class ThreadSlot final
{
public:
    ThreadSlot();
    ThreadValue* get() const;
    void set(ThreadValue* value);

private:
    unsigned long index_;
};

} // namespace detail

template <typename T, typename Tag> T& thread_own()
{
    struct Value final : detail::ThreadValue
    {
        T data{};
    };
    static detail::ThreadSlot slot;
    auto* value = static_cast<Value*>(slot.get());
    if (!value) {
        value = new Value();
        slot.set(value);
    }
    return value->data;
}
#else
// Elsewhere a thread's variables outlive their destructors, as the language says.
template <typename T, typename Tag> T& thread_own()
{
    thread_local T value{};
    return value;
}
#endif

} // namespace lumivale
