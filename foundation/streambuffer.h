// An output stream buffer that writes straight through to a C file handle,
// so the stream-based printers can also print to stderr and friends.
#pragma once

#include <cstdio>
#include <streambuf>

namespace io {

class FileStreamBuffer : public std::streambuf
{
public:
    explicit FileStreamBuffer(FILE* file) : file_(file) {}
    ~FileStreamBuffer() override;
    FileStreamBuffer(const FileStreamBuffer&) = delete;
    FileStreamBuffer& operator=(const FileStreamBuffer&) = delete;

protected:
    // No buffer of its own: every character goes to the file handle at once.
    int_type overflow(int_type ch) override;

private:
    FILE* file_;
};

}  // namespace io
