#include "app/error.h"

#include <new>

#include <QtGlobal>

namespace lumivale {

QString exception_text(const std::exception& failure)
{
#ifdef Q_OS_WIN
    // The runtime's system messages come in the console's code page there.
    return QString::fromLocal8Bit(failure.what());
#else
    return QString::fromUtf8(failure.what());
#endif
}

QString current_failure_message()
{
    try {
        throw;
    } catch (const Error& failure) {
        return failure.message();
    } catch (const Cancelled&) {
        return QStringLiteral("已停止");
    } catch (const std::bad_alloc&) {
        return QStringLiteral("内存不足");
    } catch (const std::exception& failure) {
        return exception_text(failure);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace lumivale
