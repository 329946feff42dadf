#include "app/thread_own.h"

#ifdef Q_OS_WIN

#include <windows.h>

#include "app/error.h"

namespace lumivale::detail {

namespace {

void NTAPI delete_value(void* value)
{
    delete static_cast<ThreadValue*>(value);
}

} // namespace

ThreadSlot::ThreadSlot() : index_(FlsAlloc(delete_value))
{
    if (index_ == FLS_OUT_OF_INDEXES)
        throw Error(QStringLiteral("系统线程存储已用尽"));
}

ThreadValue* ThreadSlot::get() const
{
    return static_cast<ThreadValue*>(FlsGetValue(index_));
}

void ThreadSlot::set(ThreadValue* value)
{
    FlsSetValue(index_, value);
}

} // namespace lumivale::detail

#endif
