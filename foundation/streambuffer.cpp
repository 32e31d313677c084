#include "foundation/streambuffer.h"

namespace io {

FileStreamBuffer::~FileStreamBuffer()
{
    std::fflush(file_);
}

FileStreamBuffer::int_type FileStreamBuffer::overflow(int_type ch)
{
    // End-of-file is no character: writing it would put a 0xff byte out.
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    return std::putc(ch, file_);
}

}  // namespace io
