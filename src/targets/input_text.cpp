#include "targets/input_text.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <vector>

#include "app/error.h"
#include "app/stop_flag.h"
#include "app/utf8.h"

namespace lumivale {

namespace {

constexpr qint64 BLOCK = 65536;

QString read_failure(const QFile& file)
{
    return QStringLiteral("读取文件失败：") + file.errorString();
}

} // namespace

InputText::~InputText()
{
    close();
}

void InputText::close()
{
    converter_.reset();
    file_.close();
    buffer_.clear();
    pos_ = 0;
    at_end_ = true;
}

bool InputText::fill()
{
    buffer_.clear();
    pos_ = 0;
    while (buffer_.isEmpty()) {
        if (!failure_.isEmpty())
            throw Error(failure_);
        if (at_end_ || !converter_)
            return false;
        QByteArray bytes(BLOCK, Qt::Uninitialized);
        const qint64 got = file_.read(bytes.data(), BLOCK);
        if (got < 0)
            throw Error(read_failure(file_));
        const bool flush = got == 0;
        const char* source = bytes.constData();
        const char* source_end = source + got;
        // Every input byte yields at most one UTF-16 unit, plus what the converter held back.
        std::vector<UChar> out(static_cast<size_t>(got) + 8);
        UChar* target = out.data();
        UErrorCode status = U_ZERO_ERROR;
        ucnv_toUnicode(converter_.get(), &target, out.data() + out.size(), &source, source_end, nullptr, flush,
                       &status);
        if (U_FAILURE(status)) {
            // The text before the bad bytes is still handed out; the failure comes when it is used up.
            const qint64 offset = file_.pos() - (source_end - source);
            failure_ =
                QStringLiteral("文件内容不是有效的 %1 文本（约第 %2 字节）").arg(encoding_, QString::number(offset));
        }
        buffer_ = QString(reinterpret_cast<const QChar*>(out.data()), static_cast<int>(target - out.data()));
        if (flush)
            at_end_ = true;
    }
    return true;
}

QString InputText::read_piece(int limit)
{
    const QChar lf(u'\n');
    const QChar cr(u'\r');
    QString out;
    int count = 0;
    for (;;) {
        if (pos_ >= buffer_.size() && !fill())
            break;
        const QChar* data = buffer_.constData();
        const int size = buffer_.size();
        const int start = pos_;
        int i = pos_;
        bool done = false;
        bool ended_cr = false;
        while (i < size) {
            const QChar c = data[i];
            const bool pair_tail = after_high_ && c.isLowSurrogate();
            if (!pair_tail && count >= limit) {
                done = true;
                break;
            }
            ++i;
            if (pair_tail) {
                after_high_ = false;
                continue;
            }
            after_high_ = c.isHighSurrogate();
            ++count;
            if (c == lf) {
                done = true;
                break;
            }
            if (c == cr) {
                done = ended_cr = true;
                break;
            }
        }
        out.append(data + start, i - start);
        pos_ = i;
        if (ended_cr && (pos_ < buffer_.size() || fill()) && buffer_.at(pos_) == lf) {
            out.append(lf);
            ++pos_;
        }
        if (done)
            break;
    }
    return out;
}

QString InputText::read_all()
{
    QString out;
    if (pos_ < buffer_.size())
        out = buffer_.mid(pos_);
    while (fill())
        out.append(buffer_);
    buffer_.clear();
    pos_ = 0;
    return out;
}

std::unique_ptr<InputText> input_text_stream(const QString& path, const StopFlag* stop)
{
    std::unique_ptr<InputText> text(new InputText());
    QFile& file = text->file_;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法打开文件：") + file.errorString());

    QByteArray head = file.peek(4);
    const char* name = nullptr;
    qint64 skip = 0;
    if (head.startsWith("\xFF\xFE")) {
        name = "UTF-16LE";
        skip = 2;
        text->encoding_ = QStringLiteral("utf-16");
    } else if (head.startsWith("\xFE\xFF")) {
        name = "UTF-16BE";
        skip = 2;
        text->encoding_ = QStringLiteral("utf-16");
    } else {
        if (head.startsWith("\xEF\xBB\xBF"))
            skip = 3;
        Utf8Validator check;
        bool valid = file.seek(skip);
        QByteArray block(BLOCK, Qt::Uninitialized);
        while (valid) {
            check_stop(stop);
            const qint64 got = file.read(block.data(), BLOCK);
            if (got < 0)
                throw Error(read_failure(file));
            if (got == 0) {
                valid = check.complete();
                break;
            }
            valid = check.feed(block.constData(), got);
        }
        if (valid) {
            name = "UTF-8";
            text->encoding_ = QStringLiteral("utf-8");
        } else {
            name = "GB18030";
            skip = 0;
            text->encoding_ = QStringLiteral("gb18030");
        }
    }
    if (!file.seek(skip))
        throw Error(read_failure(file));

    UErrorCode status = U_ZERO_ERROR;
    text->converter_.reset(ucnv_open(name, &status));
    if (U_FAILURE(status))
        throw Error(QStringLiteral("无法使用文字编码 ") + text->encoding_);
    // Invalid bytes must fail the reading, never turn silently into replacement characters.
    ucnv_setToUCallBack(text->converter_.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return text;
}

BoundedLines::BoundedLines(InputText& text, const StopFlag* stop, ReportFn report, QString file_name)
    : text_(text), stop_(stop), report_(std::move(report)), file_name_(std::move(file_name))
{
}

namespace {

bool ends_line(const QString& piece)
{
    return piece.endsWith(QChar(u'\n')) || piece.endsWith(QChar(u'\r'));
}

} // namespace

std::optional<std::pair<long long, QString>> BoundedLines::next()
{
    for (;;) {
        check_stop(stop_);
        QString line = text_.read_piece(MAX_LIST_LINE + 1);
        if (line.isEmpty())
            return std::nullopt;
        ++number_;
        // The piece is cut at MAX_LIST_LINE + 1 code points, so a longer count means an over-long line
        // (a CR LF pair may add one unit beyond the cut).
        int count = line.size();
        for (int i = 1; count > MAX_LIST_LINE && i < line.size(); ++i) {
            if (line.at(i).isLowSurrogate() && line.at(i - 1).isHighSurrogate())
                --count;
        }
        if (count <= MAX_LIST_LINE)
            return std::make_pair(number_, std::move(line));
        QString piece = std::move(line);
        while (!ends_line(piece)) {
            check_stop(stop_);
            piece = text_.read_piece(MAX_LIST_LINE + 1);
            if (piece.isEmpty())
                break;
        }
        if (report_) {
            const QString message = QStringLiteral("%1 第 %2 行超过 ") + QString::number(MAX_LIST_LINE) +
                                    QStringLiteral(" 个字符，已跳过；请一行只写一个网址");
            report_(LogLevel::Error, message.arg(file_name_, QString::number(number_)));
        }
    }
}

} // namespace lumivale
