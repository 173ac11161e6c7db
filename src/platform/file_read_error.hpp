#pragma once
// Why `read_file` did not read a file, beside the system's own errors: the
// name leads to something that is not a regular file, or the file is larger
// than the caller reads. Their messages complete "cannot read {file}: ...".

#include <cstddef>
#include <system_error>

namespace kest {

const std::error_category& file_read_category();

// "not a regular file": a FIFO, a device or a socket.
std::error_code file_not_regular_error();

// "larger than {limit}" (in MiB, KiB or bytes, as it divides).
std::error_code file_too_large_error(std::size_t limit);

}  // namespace kest
