#include "app/utf8.h"

namespace lumivale {

bool Utf8Validator::feed(const char* data, qint64 size) noexcept
{
    if (!valid_)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (qint64 i = 0; i < size; ++i) {
        const unsigned char byte = bytes[i];
        if (need_ == 0) {
            if (byte < 0x80)
                continue;
            const Utf8Lead lead = utf8_lead(byte);
            if (lead.length == 0)
                return valid_ = false;
            need_ = lead.length - 1;
            low_ = lead.low;
            high_ = lead.high;
            continue;
        }
        if (byte < low_ || byte > high_)
            return valid_ = false;
        low_ = 0x80;
        high_ = 0xBF;
        --need_;
    }
    return true;
}

bool is_strict_utf8(const QByteArray& bytes) noexcept
{
    Utf8Validator validator;
    validator.feed(bytes.constData(), bytes.size());
    return validator.complete();
}

} // namespace lumivale
