#pragma once
// Whether bytes are a PNG picture that decodes whole (libpng): signature,
// chunks, checksums and the compressed pixels, within the sizes we accept.
#include <string_view>

#include "framework/result.h"

namespace fw::detail {

Result<void> check_png(std::string_view bytes);

}  // namespace fw::detail
