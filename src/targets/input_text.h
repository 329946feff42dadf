#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <QFile>
#include <QString>

#include "app/log_level.h"
#include "extract/decoding.h"

namespace lumivale {

class StopFlag;

// Receives discovery reports: a level (Error or Warning) and the message.
using ReportFn = std::function<void(LogLevel level, const QString& message)>;

// A list file decoded incrementally, line endings left as they are. Owns the open file; the
// destructor (or close) releases it.
class InputText final
{
public:
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;
    ~InputText();

    // At most `limit` code points, ending after the first line ending (LF, CR or CR LF, kept in
    // the text; a CR LF pair is never split). Empty at the end of the file. Throws Error when the
    // file cannot be read or holds bytes invalid in its encoding.
    QString read_piece(int limit);
    // The rest of the file. Throws like read_piece.
    QString read_all();
    // "utf-8", "utf-16" or "gb18030".
    const QString& encoding() const { return encoding_; }
    void close();

private:
    friend std::unique_ptr<InputText> input_text_stream(const QString& path, const StopFlag* stop);
    InputText() = default;
    bool fill();

    QFile file_;
    QString encoding_;
    ConverterPtr converter_;
    QString buffer_;
    int pos_ = 0;
    bool after_high_ = false;
    bool at_end_ = false;
    QString failure_;
};

// Opens `path` as text: UTF-16 by a byte-order mark, else UTF-8 when the whole file validates
// (an initial UTF-8 mark is skipped), else GB18030. The stop flag is tested before each 64 KiB
// block of validation (throws Cancelled). Throws Error when the file cannot be opened or read.
std::unique_ptr<InputText> input_text_stream(const QString& path, const StopFlag* stop = nullptr);

// Longest line accepted from a list file, counted in code points with its line ending.
inline constexpr int MAX_LIST_LINE = 65536;

// Pull-based lines of a list file: line numbers from 1 and the line with its ending. An over-long
// line is dropped, reported as ERROR "{file name} 第 {n} 行超过 65536 个字符，已跳过；请一行只写一个网址"
// and still counted. next() tests the stop flag before every line and piece (throws Cancelled).
class BoundedLines final
{
public:
    BoundedLines(InputText& text, const StopFlag* stop, ReportFn report, QString file_name);
    // The next line, or nothing at the end of the file. Throws Cancelled or the reader's Error.
    std::optional<std::pair<long long, QString>> next();

private:
    InputText& text_;
    const StopFlag* stop_;
    ReportFn report_;
    QString file_name_;
    long long number_ = 0;
};

inline BoundedLines bounded_lines(InputText& text, const StopFlag* stop, ReportFn report, QString file_name)
{
    return BoundedLines(text, stop, std::move(report), std::move(file_name));
}

} // namespace lumivale
