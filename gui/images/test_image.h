#pragma once

#include "store/run_directory.h"

namespace zendra::ui {

// Puts a small picture of our own into the run directory as "测试图片.jpg" when none is there, so
// that the FTP upload test has something to send. An existing file, the user's own, is kept.
// False when the file is missing and cannot be written.
bool EnsureTestImage(const RunDirectory& run);

} // namespace zendra::ui
